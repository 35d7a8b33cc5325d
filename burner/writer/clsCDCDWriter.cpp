// SPDX-License-Identifier: GPL-3.0-or-later
#include "clsCDCDWriter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "BigEndian.h"
#include "BurnVerify.h"
#include "CdPcmSource.h"
#include "DecCDA.h"
#include "Decoders.h"
#include "EncWAV.h"
#include "MessagePump.h"
#include "SourceReader.h"
#include "TrackLevel.h"
#include "cCDROM.h"
#include "clsCDInf.h"
#include "clsDriveInf.h"
#include "clsWriterParams.h"
#include "mdlMMC.h"

namespace pyrelle {

namespace {

std::string WithSlash(std::string dir)
{
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

// A folder only this user can enter, so that the predictable names of the
// decoded tracks cannot be planted beforehand in a shared temporary folder.
std::string MakePrivateTempDir()
{
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string pattern = (base / "pyrelle-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        return WithSlash(pattern);
    return {};
}

constexpr uint16_t kWriteGroup = 20;  // blocks per WRITE(10)
constexpr int32_t kAudioPause = 150;  // the 2-second pause the recorder writes before a track
constexpr uint8_t kInvisibleTrack = 0xFF;

}  // namespace

// The converter's sample hook: the writer passes the samples unchanged.
class clsCDCDWriter::Hook final : public cCallback {
public:
    void Samples(int16_t* intSamples, int32_t datalength, int16_t channels) override {}
};

clsCDCDWriter::clsCDCDWriter()
{
    m_ownTempDir = MakePrivateTempDir();
    if (!m_ownTempDir.empty()) {
        m_tempDir = m_ownTempDir;
    } else {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        m_tempDir = WithSlash(ec ? std::string("/tmp") : base.string());
    }
}

clsCDCDWriter::~clsCDCDWriter()
{
    CloseCurrentSource();
    // A failed track's decoded file stays until here; nobody else can reach
    // this private folder once the writer is gone.
    if (!m_ownTempDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_ownTempDir, ec);
    }
}

void clsCDCDWriter::Init()
{
    CloseCurrentSource();
    m_decoders = MakeDecoders();
    m_encoder = std::make_unique<EncWAV>();
    m_hook = std::make_unique<Hook>();
    CDReading(m_cdReading);
}

void clsCDCDWriter::CDReading(const CDReadSettings& settings)
{
    m_cdReading = settings;
    for (const auto& decoder : m_decoders)
        if (auto* cda = dynamic_cast<DecCDA*>(decoder.get()))
            cda->ReadSettings(settings);
}

bool clsCDCDWriter::AddFile(const std::string& strFile)
{
    if (!IsBurnable(strFile))
        return false;
    // FileCount is 16-bit; a CD holds 99 tracks anyway.
    if (m_files.size() >= 32767)
        return false;
    m_files.push_back(strFile);
    m_settings.emplace_back();
    return true;
}

int32_t clsCDCDWriter::RemFile(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(m_files.size()))
        return kSubscriptOutOfRange;
    m_files.erase(m_files.begin() + index);
    m_settings.erase(m_settings.begin() + index);
    return 0;
}

int32_t clsCDCDWriter::MoveIndexUp(int32_t index)
{
    const int32_t count = static_cast<int32_t>(m_files.size());
    if (index < 0 || index >= count)
        return kSubscriptOutOfRange;
    std::swap(m_files[index], m_files[index == 0 ? count - 1 : index - 1]);
    std::swap(m_settings[index], m_settings[index == 0 ? count - 1 : index - 1]);
    return 0;
}

int32_t clsCDCDWriter::MoveIndexDown(int32_t index)
{
    const int32_t count = static_cast<int32_t>(m_files.size());
    if (index < 0 || index >= count)
        return kSubscriptOutOfRange;
    std::swap(m_files[index], m_files[index == count - 1 ? 0 : index + 1]);
    std::swap(m_settings[index], m_settings[index == count - 1 ? 0 : index + 1]);
    return 0;
}

void clsCDCDWriter::Clear()
{
    m_files.clear();
    m_settings.clear();
    m_sheetFiles.clear();
}

clsCDCDWriter::TrackSettings* clsCDCDWriter::Track(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(m_settings.size()))
        return nullptr;
    return &m_settings[static_cast<size_t>(index)];
}

std::optional<std::string> clsCDCDWriter::file(int32_t index) const
{
    if (index < 0 || index >= static_cast<int32_t>(m_files.size()))
        return std::nullopt;
    return m_files[index];
}

cSoundSTRM* clsCDCDWriter::DecoderFor(const std::string& path) const
{
    return ChooseDecoder(DecoderList(m_decoders), path);
}

void clsCDCDWriter::CloseCurrentSource()
{
    if (m_current) {
        m_current->CloseSource();
        m_current = nullptr;
    }
}

std::optional<int32_t> clsCDCDWriter::TrackLength(int32_t n)
{
    if (n < 1 || n > static_cast<int32_t>(m_files.size()))
        return std::nullopt;
    CloseCurrentSource();
    if (m_settings[size_t(n - 1)].fromSheet)
        return SheetTrackLength(m_settings[size_t(n - 1)]);
    const std::string& path = m_files[n - 1];
    cSoundSTRM* decoder = DecoderFor(path);
    if (!decoder)
        return 0;
    if (decoder->OpenSource(path) != 0) {
        decoder->CloseSource();
        return 0;
    }
    m_current = decoder;
    // nearbyint rounds halves to the even neighbour in the default mode.
    const auto seconds = static_cast<int32_t>(std::nearbyint(decoder->Info().Duration() / 1000.0));
    CloseCurrentSource();
    return seconds;
}

void clsCDCDWriter::TempDir(const std::string& dir) { m_tempDir = WithSlash(dir); }

std::string clsCDCDWriter::TempFileFor(const std::string& strFile) const
{
    const size_t slash = strFile.find_last_of('/');
    const std::string name = slash == std::string::npos ? strFile : strFile.substr(slash + 1);
    return m_tempDir + name + ".tmp";
}

int16_t clsCDCDWriter::CheckMedium(const std::string& DrvID, int64_t* freeSectors)
{
    if (!m_cd)
        return kBurnInvalidMedium;
    clsCDInf disc(*m_cd);
    if (!disc.GetInfo(DrvID))
        return kBurnInvalidMedium;
    if (disc.MediaType() != 1 && disc.MediaType() != 2)
        return kBurnInvalidMedium;
    if (disc.MediaStatus() != 0)
        return kBurnDiskNotEmpty;
    // A blank disc is free from its first block to the last possible start
    // of the lead-out its ATIP states.
    if (freeSectors)
        *freeSectors = std::max<int32_t>(0, disc.LeadOutMSF().LBA());
    return kBurnSuccess;
}

clsCDCDWriter::DiscFit clsCDCDWriter::FitOnDisc(const std::vector<uint64_t>& audioBytes,
                                                const std::vector<int32_t>& preGaps, int64_t freeSectors)
{
    DiscFit fit;
    fit.free = freeSectors;
    for (size_t i = 0; i < audioBytes.size(); ++i) {
        const auto sectors = static_cast<int64_t>((audioBytes[i] + kBlockSize - 1) / kBlockSize);
        fit.needed += std::max<int64_t>(1, sectors);
        if (i < preGaps.size())
            fit.needed += preGaps[i];
    }
    return fit;
}

std::vector<int32_t> clsCDCDWriter::TrackAtOncePreGaps(size_t tracks)
{
    std::vector<int32_t> gaps(tracks, kAudioPause);
    if (!gaps.empty())
        gaps.front() = 0;
    return gaps;
}

std::string clsCDCDWriter::DoesNotFitText(const DiscFit& fit)
{
    auto time = [](int64_t sectors) {
        char text[32];
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(sectors / 4500),
                      static_cast<long long>(sectors / 75 % 60), static_cast<long long>(sectors % 75));
        return std::string(text);
    };
    const int64_t excess = fit.needed - fit.free;
    return "The tracks do not fit on the disc: with the pauses before them they need " +
           std::to_string(fit.needed) + " sectors (" + time(fit.needed) + "), and the disc has " +
           std::to_string(fit.free) + " free (" + time(fit.free) + "); " + std::to_string(excess) +
           " sectors (" + time(excess) + ") too many.";
}

uint64_t clsCDCDWriter::ExpectedAudioBytes(int32_t n)
{
    const std::string& path = m_files[n - 1];
    std::error_code ec;
    if (!m_decode) {
        const auto bytes = std::filesystem::file_size(path, ec);
        return ec ? 0 : bytes;
    }
    CloseCurrentSource();
    cSoundSTRM* decoder = DecoderFor(path);
    if (!decoder)
        return 0;
    uint64_t bytes = 0;
    if (decoder->OpenSource(path) == 0) {
        // The duration is stated in whole milliseconds and may fall just short
        // of the audio: one millisecond more keeps the figure on the safe side.
        const uint64_t ms = decoder->Info().Duration();
        bytes = ((ms + 1) * 44100 + 999) / 1000 * 4;
    }
    decoder->CloseSource();
    return bytes;
}

int16_t clsCDCDWriter::IsLegalDriveMedia(const std::string& DrvID) { return CheckMedium(DrvID); }

uint8_t clsCDCDWriter::TrackModeFor(const std::string& path)
{
    constexpr uint8_t kPreEmphasis = 0x01;  // control nibble bit 0 (MMC-5 table 648)
    auto* cda = dynamic_cast<DecCDA*>(DecoderFor(path));
    if (!cda)
        return 0;
    CloseCurrentSource();
    uint8_t mode = 0;
    if (cda->OpenSource(path) == 0)
        mode = cda->TrackControl() & kPreEmphasis;
    cda->CloseSource();
    return mode;
}

bool clsCDCDWriter::SendWriteParameters(const std::string& DrvID, bool burnProof, bool testMode, uint8_t trackMode)
{
    clsWriterParams page(*m_cd);
    if (!page.GetData(DrvID))
        return false;
    page.ExtractData();
    page.WriteType = 1;  // track at once
    page.TestMode = testMode;
    page.BURNProof = burnProof;
    page.LinkSizeValid = false;
    page.Multisession = 0;
    page.FixedPacket = false;
    page.Copy = false;
    page.TrackMode = trackMode;  // audio, two channels, copy not permitted; pre-emphasis as the source has it
    page.DataBlockType = 0;  // raw 2352-byte blocks
    page.LinkSize = 0;
    page.ApplicationCode = 0;
    page.SessionFormat = 0;  // CD-DA
    page.AudioPauseLength = kAudioPause;
    return page.SendData(DrvID);
}

bool clsCDCDWriter::MeasureLevels()
{
    m_gains.assign(m_files.size(), 1.0);
    std::vector<std::unique_ptr<TrackLevel>> levels(m_files.size());
    for (size_t i = 0; i < m_files.size(); ++i) {
        // A cue sheet's tracks are pieces of its files, burned as the sheet
        // has them.
        if (i < m_settings.size() && m_settings[i].fromSheet)
            continue;
        const std::string& path = m_files[i];
        const auto track = static_cast<int16_t>(i + 1);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec) && !NamesCDTrack(path))
            return false;
        CloseCurrentSource();
        cSoundSTRM* decoder = DecoderFor(path);
        if (!decoder || decoder->OpenSource(path) != 0) {
            if (decoder)
                decoder->CloseSource();
            return false;
        }
        m_current = decoder;
        CdPcmSource pcm;
        if (!pcm.Init(decoder, nullptr, 44100))
            return false;
        auto level = std::make_unique<TrackLevel>(pcm.Format());
        if (!level->Valid()) {
            pcm.Close();
            return false;
        }
        if (m_events)
            m_events->StartCaching();
        const uint32_t frame = std::max<uint32_t>(1, pcm.Format().nBlockAlign);
        std::vector<uint8_t> buffer(size_t(frame) * 8192);
        const uint32_t duration = decoder->Info().Duration();
        uint32_t got = 0;
        while (!m_cancel && pcm.GetSamples(buffer.data(), uint32_t(buffer.size()), got) && got > 0) {
            level->Add(buffer.data(), got);
            DoEvents();
            if (m_events && duration > 0)
                m_events->CacheProgress(static_cast<int16_t>(std::min(
                                            100.0, std::nearbyint(100.0 * decoder->Info().position() / duration))),
                                        track);
        }
        pcm.Close();
        decoder->SeekTo(0, 0);
        if (m_cancel)
            return false;
        levels[i] = std::move(level);
    }
    std::vector<const TrackLevel*> all;
    for (const auto& l : levels)
        if (l)
            all.push_back(l.get());
    const double albumLoudness = TrackLevel::AlbumIntegrated(all);
    const double albumPeak = TrackLevel::AlbumTruePeak(all);
    for (size_t i = 0; i < levels.size(); ++i) {
        // A silent track stays silent in an album too: it has no loudness to keep.
        if (!levels[i] || !std::isfinite(levels[i]->Integrated()))
            continue;
        m_gains[i] = m_levelAlbum ? LevelGain(m_level, albumLoudness, albumPeak)
                                  : LevelGain(m_level, levels[i]->Integrated(), levels[i]->TruePeak());
    }
    return true;
}

bool clsCDCDWriter::DecodeToTemp(const std::string& path, const std::string& tempPath, int16_t track)
{
    std::error_code ec;
    if (!m_encoder || (!std::filesystem::is_regular_file(path, ec) && !NamesCDTrack(path)))
        return false;
    CloseCurrentSource();
    cSoundSTRM* decoder = DecoderFor(path);
    if (!decoder)
        return false;
    if (decoder->OpenSource(path) != 0) {
        decoder->CloseSource();
        return false;
    }
    m_current = decoder;

    m_encoder->SetFormatX(44100, 2, 16);
    m_encoder->WriteWAVHeader(false);
    CdPcmSource pcm;
    if (!pcm.Init(decoder, m_hook.get(), 44100))
        return false;
    uint32_t blockSize = 0;
    if (m_encoder->InitFormat(tempPath, pcm.Format(), blockSize) != 0 || blockSize == 0) {
        pcm.Close();
        return false;
    }
    std::vector<uint8_t> buffer(blockSize);
    const uint32_t duration = decoder->Info().Duration();
    // The level's gain goes on before the encoder rounds to the disc's 16 bits.
    const double gain = track >= 1 && size_t(track) <= m_gains.size() ? m_gains[size_t(track) - 1] : 1.0;
    auto encode = [&](uint32_t bytes) {
        ApplyGain(pcm.Format(), buffer.data(), bytes, gain);
        return m_encoder->Encode(buffer.data(), bytes);
    };
    do {
        DoEvents();
        uint32_t got = 0;
        if (!pcm.GetSamples(buffer.data(), blockSize, got))
            break;
        if (pcm.EndOfStream()) {
            // The converter may still hold the rest of its last piece.
            bool encoded = got == 0 || encode(got) == 0;
            while (encoded) {
                got = 0;
                if (!pcm.GetSamples(buffer.data(), blockSize, got) || got == 0)
                    break;
                encoded = encode(got) == 0;
            }
            break;
        }
        // Nothing delivered and no end reported: nothing more will come.
        if (got == 0 || encode(got) != 0)
            break;
        int16_t percent = 100;
        if (duration > 0)
            percent = static_cast<int16_t>(
                std::min(100.0, std::nearbyint(100.0 * decoder->Info().position() / duration)));
        if (m_events)
            m_events->CacheProgress(percent, track);
    } while (!m_cancel);

    pcm.Close();
    // A CD track that stopped at a sector the drive could not read is not
    // the track: burning what came before would pass a damaged copy as good.
    const auto* cda = dynamic_cast<const DecCDA*>(decoder);
    const bool readFailed = cda && !m_cancel && (!cda->EndOfStream() || !cda->DamagedSectors().empty());
    const double written = m_encoder->BytesProcessed();
    const int32_t closed = m_encoder->DeInit();
    decoder->SeekTo(0, 0);
    // A full disk or a failing folder must not pass for a short track.
    const auto onDisk = std::filesystem::file_size(tempPath, ec);
    if (closed == 0 && !ec && static_cast<double>(onDisk) >= written && !readFailed)
        return true;
    // The piece that did fit is of no use, and on a full disk it is what
    // keeps the disk full.
    std::filesystem::remove(tempPath, ec);
    return false;
}

void clsCDCDWriter::Record(WrittenTrack& track, const uint8_t* data, uint32_t blocks)
{
    const auto edge = kEdgeBlocks * kBlockSize;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t* block = data + size_t{b} * kBlockSize;
        track.sums.push_back(SectorSum(block));
        if (track.head.size() < edge)
            track.head.insert(track.head.end(), block, block + kBlockSize);
        if (track.firstSound < 0 && std::any_of(block, block + kBlockSize, [](uint8_t v) { return v != 0; }))
            track.firstSound = static_cast<int32_t>(track.sums.size()) - 1;
        if (track.firstSound >= 0 && track.sound.size() < kSoundBlocks * kBlockSize)
            track.sound.insert(track.sound.end(), block, block + kBlockSize);
    }
    const size_t keep = std::min<size_t>(blocks, kEdgeBlocks) * kBlockSize;
    track.tail.insert(track.tail.end(), data + size_t{blocks} * kBlockSize - keep, data + size_t{blocks} * kBlockSize);
    if (track.tail.size() > edge)
        track.tail.erase(track.tail.begin(), track.tail.end() - static_cast<std::ptrdiff_t>(edge));
}

int16_t clsCDCDWriter::WriteFailure(const std::string& DrvID, int16_t code, bool eject)
{
    mdlMMC::SynchronizeCache(*m_cd, DrvID);
    mdlMMC::PreventAllow(*m_cd, DrvID, false);
    if (eject)
        mdlMMC::EjectMedium(*m_cd, DrvID);
    return code;
}

int16_t clsCDCDWriter::WriteSource(const std::string& DrvID, SourceReader& source, int32_t start, int16_t track,
                                   int32_t& end)
{
    // Progress is measured against the file's length plus one, so that an
    // empty source does not divide by zero.
    const double total = static_cast<double>(source.FileBytes()) + 1.0;
    int32_t address = start;
    end = start;
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    while (!m_cancel) {
        const SourceReader::Status status = source.Next(data, bytes);
        if (status == SourceReader::Status::End)
            break;
        if (status == SourceReader::Status::Error) {
            source.Close();
            return WriteFailure(DrvID, kBurnFileAccess, false);
        }
        const uint32_t blocks = (bytes + kBlockSize - 1) / kBlockSize;
        // Kept as sent, the last block's zero padding included.
        if (!m_written.empty())
            Record(m_written.back(), data, blocks);
        // Groups count the file's own whole blocks: 19 blocks and a partial
        // one padded with zeros are a rest, written without a progress event.
        const uint64_t piece = uint64_t(address - start) * kBlockSize;
        const uint64_t fromFile =
            piece < source.FileBytes() ? std::min<uint64_t>(bytes, source.FileBytes() - piece) : 0;
        const auto wholeBlocks = static_cast<uint32_t>(fromFile / kBlockSize);
        uint32_t done = 0;
        while (wholeBlocks - done >= kWriteGroup) {
            if (!mdlMMC::WriteRetry(*m_cd, DrvID, address, kWriteGroup, data + size_t{done} * kBlockSize,
                                    kWriteGroup * kBlockSize)) {
                source.Close();
                return WriteFailure(DrvID, kBurnWriteError, m_ejectAfterWrite);
            }
            const double percent = std::nearbyint(double(address - start) * kBlockSize / total * 100.0);
            if (m_events)
                m_events->WriteProgress(static_cast<int16_t>(std::min(percent, 32767.0)), track);
            DoEvents();
            address += kWriteGroup;
            done += kWriteGroup;
            end = address;
        }
        if (blocks > done) {
            const auto rest = static_cast<uint16_t>(blocks - done);
            if (!mdlMMC::WriteRetry(*m_cd, DrvID, address, rest, data + size_t{done} * kBlockSize,
                                    uint32_t{rest} * kBlockSize)) {
                source.Close();
                return WriteFailure(DrvID, kBurnWriteError, m_ejectAfterWrite);
            }
            address += rest;
            end = address;
        }
    }
    return kBurnSuccess;
}

int16_t clsCDCDWriter::Burn(const std::string& DrvID)
{
    m_written.clear();
    m_driveProblem.clear();
    m_layoutProblem.clear();
    m_layout = {};
    m_layoutPacks.clear();
    if (!m_cd)
        return kBurnInvalidMedium;
    // Held for the whole burn: another burner's commands or a mount in the
    // middle of the write would spoil the disc.
    if (!m_cd->Claim(DrvID)) {
        m_driveProblem = m_cd->ClaimProblemText();
        if (!m_driveProblem.empty())
            return kBurnDriveInUse;
        return kBurnInvalidMedium;
    }
    const int16_t result = BurnHeld(DrvID);
    m_cd->Unclaim(DrvID);
    return result;
}

int16_t clsCDCDWriter::BurnHeld(const std::string& DrvID)
{
    m_lastFit = {};
    int64_t freeSectors = 0;
    const int16_t medium = CheckMedium(DrvID, &freeSectors);
    if (medium != kBurnSuccess)
        return medium;
    // A Cancel that came before the first track stops the burn before
    // anything is written, the disc left blank.
    if (m_cancel)
        return kBurnNoText;
    m_gains.clear();
    if (m_level < 0.0 && m_decode && !MeasureLevels())
        return m_cancel ? kBurnNoText : kBurnFileAccess;

    // A list that runs off the end of the disc ruins the blank: it is refused
    // before the recorder is told anything. (Written at once, the layout is
    // checked against the disc with the pre-gaps the tracks ask for.)
    const int16_t count = FileCount();
    std::vector<uint64_t> expected;
    std::vector<int32_t> preGaps;
    if (m_writeMethod != kSessionAtOnce) {
        expected.resize(static_cast<size_t>(count));
        for (int16_t n = 1; n <= count; ++n)
            expected[n - 1] = ExpectedAudioBytes(n);
        preGaps = TrackAtOncePreGaps(expected.size());
        m_lastFit = FitOnDisc(expected, preGaps, freeSectors);
        if (!m_lastFit.Fits())
            return kBurnDoesNotFit;
    }

    clsDriveInf drive(*m_cd);
    drive.GetInfo(DrvID);
    const bool burnProof =
        m_underrunProtection && (drive.WriteCapabilities() & clsDriveInf::kWriteBufferUnderrunProtection) != 0;
    // Every track of one disc is written the same way, whatever a handler
    // sets meanwhile.
    const bool testMode = m_testMode;
    // A cue sheet's tracks are cut from its files with their own pre-gaps:
    // only a disc written at once can hold them as the sheet says.
    const bool fromSheet =
        std::any_of(m_settings.begin(), m_settings.end(), [](const TrackSettings& t) { return t.fromSheet; });
    if (m_writeMethod == kSessionAtOnce || fromSheet)
        return BurnAtOnce(DrvID, drive.WriteCapabilities(), burnProof, testMode);

    for (int16_t n = 1; n <= count && !m_cancel; ++n) {
        const uint8_t trackMode = TrackModeFor(m_files[n - 1]);
        if (!SendWriteParameters(DrvID, burnProof, testMode, trackMode))
            return kBurnWriteParams;

        // A test write records nothing, so no track n exists after track
        // n - 1 was simulated: ask for the invisible track (MMC-5 6.27.2.2)
        // and close the one the drive names.
        const uint8_t asked = testMode ? kInvisibleTrack : static_cast<uint8_t>(n);
        uint8_t info[35] = {};
        if (!mdlMMC::ReadTrackInformation(*m_cd, DrvID, 1, asked, sizeof info, info))
            return kBurnNoWritableAddr;
        const auto start = static_cast<int32_t>(be::Get32(info + 12));
        const uint8_t closed = testMode ? info[2] : static_cast<uint8_t>(n);
        if (!testMode)
            m_written.push_back({n, start, trackMode, {}, {}, {}, -1, {}});

        const std::string path = m_files[n - 1];
        const std::string temp = TempFileFor(path);
        std::string sourcePath = path;
        if (m_decode) {
            if (m_events)
                m_events->StartCaching();
            if (!DecodeToTemp(path, temp, n))
                return kBurnFileAccess;
            sourcePath = temp;
        }
        SourceReader source(kReadBlockSize);
        if (!source.Open(sourcePath))
            return kBurnFileAccess;

        // The track's true length is known now; a decoded track longer than
        // its stated duration must still leave room for the rest.
        expected[n - 1] = source.FileBytes();
        const std::vector<uint64_t> rest(expected.begin() + (n - 1), expected.end());
        const std::vector<int32_t> restGaps(preGaps.begin() + (n - 1), preGaps.end());
        DiscFit fit = FitOnDisc(rest, restGaps, freeSectors - start);
        fit.needed -= restGaps.empty() ? 0 : restGaps.front();  // already behind the start address
        if (!fit.Fits()) {
            m_lastFit = fit;
            source.Close();
            if (m_decode) {
                std::error_code ec;
                std::filesystem::remove(temp, ec);
            }
            return kBurnDoesNotFit;
        }

        if (m_events)
            m_events->StartWriting();
        int32_t end = start;
        const int16_t written = WriteSource(DrvID, source, start, n, end);
        if (written != kBurnSuccess)
            return written;

        source.Close();
        // Only a file this burn made is removed; without decoding there is
        // none, and a same-named file in the folder is not ours to delete.
        if (m_decode) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
        }
        // A Cancel that came before a block of this track was written (while
        // it was decoded) leaves no track to close, and a drive refuses to
        // close an empty one: the disc is closed after the tracks before it,
        // or, with none, left blank.
        if (m_cancel && end == start) {
            if (!testMode)
                m_written.pop_back();
            if (n == 1)
                return kBurnNoText;
            break;
        }
        mdlMMC::SynchronizeCache(*m_cd, DrvID);
        if (m_events)
            m_events->ClosingTrack(n);
        if (!mdlMMC::CloseTrackSession(*m_cd, DrvID, mdlMMC::kCloseTrack, closed))
            return kBurnCloseTrack;
    }

    if (m_events)
        m_events->ClosingSession();
    if (!mdlMMC::CloseTrackSession(*m_cd, DrvID, mdlMMC::kCloseSession, 0))
        return kBurnCloseSession;
    if (m_events)
        m_events->Finished();
    if (m_ejectAfterWrite)
        mdlMMC::EjectMedium(*m_cd, DrvID);
    return kBurnSuccess;
}

}  // namespace pyrelle
