// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the disc at once (MMC write type 2, session at once): every track
// is made ready first, because the cue sheet announces the whole layout
// before the first block; then the lead-in's CD-Text, the first pre-gap
// from LBA -150 and the program area go to the drive in one stream, and
// flushing the cache ends the session.
#include "clsCDCDWriter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "BigEndian.h"
#include "BurnVerify.h"
#include "MessagePump.h"
#include "SourceReader.h"
#include "cCDROM.h"
#include "clsCDInf.h"
#include "clsDriveInf.h"
#include "clsMISC.h"
#include "clsMSF.h"
#include "clsWriterParams.h"
#include "mdlMMC.h"

namespace pyrelle {

namespace {

namespace fs = std::filesystem;

// One audio block. kWriteGroup of them make 47040 bytes per WRITE(10), and kLeadInGroup lead-in
// blocks make 256 × 96 = 24576 bytes.
constexpr int64_t kBlock = 2352;
constexpr uint16_t kWriteGroup = 20;        // audio blocks per WRITE(10), as track at once writes them
constexpr uint16_t kLeadInGroup = 256;      // lead-in blocks of 96 bytes per WRITE(10)
constexpr int32_t kLeadInBlockBytes = 96;
constexpr int32_t kMinTrackFrames = 300;    // four seconds: the shortest track a disc may hold
constexpr int32_t kMaxTracks = 99;

// Seconds with one decimal and any ".0" dropped: 300 frames give "4", and 280 give "3.7".
std::string Seconds(int64_t frames)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(frames) / 75.0);
    std::string s = text;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    return s;
}

// Minutes and seconds at 4500 frames a minute; leftover frames are cut off, not rounded. For
// example, 337500 frames give "75:00".
std::string Minutes(int64_t frames)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(frames / 4500),
                  static_cast<long long>(frames / 75 % 60));
    return text;
}

// The cast to unsigned char keeps a negative char away from tolower, for which such a value is
// undefined.
std::string Lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Names are compared in lower case, so `name` must be given lowercase; the first tag of that name
// with a value wins.
std::string TagValue(const StrmTags& tags, const char* name)
{
    for (const StrmTag& t : tags)
        if (Lower(t.TagName()) == name && !t.TagValue().empty())
            return t.TagValue();
    return {};
}

std::string SenseText(cCDROM& cd)
{
    char text[32];
    std::snprintf(text, sizeof text, "%X/%02X/%02X", cd.LastSK(), cd.LastASC(), cd.LastASCQ());
    return text;
}

}  // namespace

// A piece of the stream: bytes of a file from `offset` on, or silence.
// Pieces follow each other sample for sample, so that tracks written
// without a gap play without one; a piece that must start on a block (a
// pre-gap, a part of a cue sheet's file) pads the one before with zeros.
struct clsCDCDWriter::Stretch {
    // Length in bytes: the file's bytes to send, or the zeros of a silence.
    uint64_t bytes = 0;
    std::string path;   // empty: silence
    uint64_t offset = 0;
    bool swap = false;  // 16-bit samples stored big-endian
    // When set, WriteStream pads the stream with zeros to the next 2352-byte boundary before this
    // piece.
    bool align = true;  // starts on a block
};

// Turns a sheet into one TrackSettings per track and appends them only after every track has
// passed, so a failing sheet leaves the writer's lists as they were. Pieces refer to m_sheetFiles
// by index.
bool clsCDCDWriter::AddCueSheet(const std::string& path, std::string& error)
{
    const std::optional<CueSheet> sheet = ReadCueSheet(path, error);
    if (!sheet)
        return false;
    // A CD-Text file fills in what the sheet's own lines leave out.
    CdText packed;
    // A missing or unreadable file gives no bytes, and CdTextFilePacks judges those.
    if (!sheet->cdTextFile.empty()) {
        std::ifstream in(sheet->cdTextFile, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<uint8_t> packs;
        if (!CdTextFilePacks(bytes, packs)) {
            error = path + ": " + sheet->cdTextFile + " is not a file of CD-Text packs";
            return false;
        }
        DecodeCdText(packs.data(), packs.size() / kCdTextPackBytes, packed);
    }
    // Only empty fields are filled, so a TITLE line in the sheet wins over the .cdt.
    const auto fill = [](CdTextFields& into, const CdTextFields& from) {
        for (auto member : {&CdTextFields::title, &CdTextFields::performer, &CdTextFields::songwriter,
                            &CdTextFields::composer, &CdTextFields::message})
            if ((into.*member).empty())
                into.*member = from.*member;
    };

    // Piece.file indexes m_sheetFiles, which earlier sheets may already have filled: with 3 files
    // there, this sheet's file 0 becomes 3.
    const int base = static_cast<int>(m_sheetFiles.size());
    const int lastFile = static_cast<int>(sheet->files.size()) - 1;
    using Piece = TrackSettings::Piece;
    // The audio from `from` up to `to` (or the end of the sheet's last file).
    const auto span = [&](const CuePoint& from, const std::optional<CuePoint>& to) {
        std::vector<Piece> pieces;
        if (to && to->file == from.file) {
            if (to->frame > from.frame)
                pieces.push_back({base + from.file, from.frame, to->frame - from.frame});
            return pieces;
        }
        pieces.push_back({base + from.file, from.frame, -1});
        for (int f = from.file + 1; f <= (to ? to->file - 1 : lastFile); ++f)
            pieces.push_back({base + f, 0, -1});
        if (to && to->frame > 0)
            pieces.push_back({base + to->file, 0, to->frame});
        return pieces;
    };
    std::vector<std::string> files;
    std::vector<TrackSettings> settings;
    for (size_t i = 0; i < sheet->tracks.size(); ++i) {
        const CueTrack& t = sheet->tracks[i];
        // Index(1) is dereferenced without a null check, so every track that reaches here must
        // carry INDEX 01.
        const CuePoint start = *t.Index(1);
        TrackSettings s;
        s.fromSheet = true;
        s.control = t.control;
        s.isrc = t.isrc;
        s.text = t.text;
        if (i < packed.tracks.size())
            fill(s.text, packed.tracks[i]);
        // The sheet's PREGAP adds silence on top, and the first track also gets kFirstPregap.
        s.preGap = (i == 0 ? kFirstPregap : 0) + t.pregap;
        // Audio from INDEX 00 to INDEX 01 becomes the sound of the pre-gap, written after its
        // silence.
        if (const CuePoint* index0 = t.Index(0))
            s.pregapAudio = span(*index0, start);
        // The next track's first index, which is its INDEX 00 when it has one, ends this track's
        // audio.
        std::optional<CuePoint> next;
        if (i + 1 < sheet->tracks.size())
            next = sheet->tracks[i + 1].indices.front().second;
        s.audio = span(start, next);
        // POSTGAP is silence, held as a piece of file −1.
        if (t.postgap > 0)
            s.audio.push_back({-1, 0, t.postgap});
        for (const auto& [number, point] : t.indices) {
            if (number < 2)
                continue;
            // Indices from 02 on are kept as frame offsets from INDEX 01, so they must lie in its
            // file: INDEX 01 at 100 and INDEX 02 at 1600 give 1500.
            if (point.file != start.file) {
                error = path + ":" + std::to_string(t.line) + ": INDEX " + std::to_string(number) + " of track " +
                        std::to_string(t.number) + " lies in another FILE than its INDEX 01";
                return false;
            }
            s.indices.push_back(static_cast<int32_t>(point.frame - start.frame));
        }
        // One entry per track, the file of its INDEX 01, which keeps m_files parallel to
        // m_settings.
        files.push_back(sheet->files[size_t(start.file)].path);
        settings.push_back(std::move(s));
    }
    // The limit is the largest int16_t, the type in which track numbers are passed on.
    if (m_files.size() + files.size() > 32767) {
        error = path + ": too many tracks";
        return false;
    }
    m_sheetFiles.insert(m_sheetFiles.end(), sheet->files.begin(), sheet->files.end());
    m_files.insert(m_files.end(), files.begin(), files.end());
    std::move(settings.begin(), settings.end(), std::back_inserter(m_settings));
    // A later sheet replaces the catalogue number only with one of its own.
    if (!sheet->catalog.empty())
        m_catalog = sheet->catalog;
    CdTextFields album = sheet->album;
    fill(album, packed.album);
    if (!album.Empty())
        m_discText.album = album;
    if (!packed.discId.empty())
        m_discText.discId = packed.discId;
    if (packed.genreCode != 0 || !packed.genreText.empty()) {
        m_discText.genreCode = packed.genreCode;
        m_discText.genreText = packed.genreText;
    }
    return true;
}

// Track text from a cue sheet is taken as it stands. For other files, a missing title, performer
// or composer comes from the decoder's tags, and the album title and genre come from the first
// file that has those tags. The result holds one track entry per file.
CdText clsCDCDWriter::CdTextToWrite()
{
    CdText text = m_discText;
    text.tracks.clear();
    std::string albumTag;
    std::string genreTag;
    std::vector<std::string> performers;
    for (size_t i = 0; i < m_files.size(); ++i) {
        CdTextFields fields = m_settings[i].text;
        if (!m_settings[i].fromSheet && (fields.title.empty() || fields.performer.empty() || fields.composer.empty())) {
            // Any open source is closed before the decoder opens this file, and CloseSource
            // follows whether or not the open succeeded.
            CloseCurrentSource();
            if (cSoundSTRM* decoder = DecoderFor(m_files[i]); decoder && decoder->OpenSource(m_files[i]) == 0) {
                const StrmTags& tags = decoder->Info().Tags();
                if (fields.title.empty())
                    fields.title = TagValue(tags, "title");
                if (fields.performer.empty())
                    fields.performer = TagValue(tags, "artist");
                if (fields.composer.empty())
                    fields.composer = TagValue(tags, "composer");
                if (albumTag.empty())
                    albumTag = TagValue(tags, "album");
                if (genreTag.empty())
                    genreTag = TagValue(tags, "genre");
            }
            if (cSoundSTRM* decoder = DecoderFor(m_files[i]))
                decoder->CloseSource();
        }
        performers.push_back(fields.performer);
        text.tracks.push_back(fields);
    }
    if (text.album.title.empty())
        text.album.title = albumTag;
    // The disc's performer is the one every track names, when they agree.
    if (text.album.performer.empty() && !performers.empty() && !performers.front().empty() &&
        std::all_of(performers.begin(), performers.end(), [&](const std::string& p) { return p == performers.front(); }))
        text.album.performer = performers.front();
    // A genre known to CdTextGenreCode is written as its code alone; an unknown one (code 0) keeps
    // the tag's text.
    if (text.genreCode == 0 && text.genreText.empty() && !genreTag.empty()) {
        text.genreCode = CdTextGenreCode(genreTag);
        text.genreText = text.genreCode ? "" : genreTag;
    }
    return text;
}

// Adds up the frames of each piece and rounds the sum to whole seconds. Pieces that run to the end
// are measured from the file, less the piece's first frame. A decoded file is measured by its
// duration in milliseconds (180000 ms gives 13500 frames), a raw one by its size rounded up to
// whole blocks.
int32_t clsCDCDWriter::SheetTrackLength(const TrackSettings& track)
{
    int64_t frames = 0;
    for (const TrackSettings::Piece& p : track.audio) {
        // Silence and fixed-length pieces count as given, with −1 counting as 0 here.
        if (p.file < 0 || p.frames >= 0) {
            frames += std::max<int64_t>(p.frames, 0);
            continue;
        }
        if (p.file >= static_cast<int>(m_sheetFiles.size()))
            continue;
        const CueFile& file = m_sheetFiles[size_t(p.file)];
        int64_t fileFrames = 0;
        if (file.kind == CueFile::Kind::Decoded) {
            CloseCurrentSource();
            if (cSoundSTRM* decoder = DecoderFor(file.path)) {
                if (decoder->OpenSource(file.path) == 0)
                    fileFrames = std::llround(decoder->Info().Duration() * 75.0 / 1000.0);
                decoder->CloseSource();
            }
        } else {
            std::error_code ec;
            const auto size = fs::file_size(file.path, ec);
            fileFrames = ec ? 0 : static_cast<int64_t>((size + kBlock - 1) / kBlock);
        }
        frames += std::max<int64_t>(0, fileFrames - p.first);
    }
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(frames) / 75.0));
}

bool clsCDCDWriter::DriveWritesCdText(const std::string& DrvID)
{
    // Feature 002Eh, CD Mastering: byte 4 bit 0, R-W, says the drive records
    // the R-W sub-channel the host sends (MMC-5 5.3.15).
    uint8_t answer[17] = {};
    // Asks for one feature (RT 2). The answer has an 8-byte header, then the descriptor's code in
    // bytes 8–9, its additional length in byte 11 and its first data byte at byte 12.
    if (!mdlMMC::GetConfiguration(*m_cd, DrvID, 2, 0x002E, 16, answer))
        return false;
    return be::Get16(answer + 8) == 0x002E && answer[11] >= 4 && (answer[12] & 0x01) != 0;
}

// Turns a track's pieces into stretches and totals their frames. A decoded file is decoded once
// into the temporary folder under its index and reused by every later piece of it. Returns false
// with m_layoutProblem set when a piece runs past its file, and false otherwise when a decode or a
// size query fails.
bool clsCDCDWriter::SheetPieces(const std::vector<TrackSettings::Piece>& pieces, int16_t track,
                                std::vector<Stretch>& out, int64_t& frames)
{
    frames = 0;
    for (const TrackSettings::Piece& p : pieces) {
        if (p.file < 0) {
            // Silence is frames × 2352 zero bytes, starting on a block.
            if (p.frames > 0)
                out.push_back({static_cast<uint64_t>(p.frames * kBlock), {}, 0, false, true});
            frames += std::max<int64_t>(p.frames, 0);
            continue;
        }
        if (p.file >= static_cast<int>(m_sheetFiles.size()))
            return false;
        const CueFile& file = m_sheetFiles[size_t(p.file)];
        std::string& decoded = m_sheetDecoded[size_t(p.file)];
        if (file.kind == CueFile::Kind::Decoded && decoded.empty()) {
            if (m_events)
                m_events->StartCaching();
            const std::string temp = m_tempDir + "sheet-" + std::to_string(p.file) + ".raw";
            if (!DecodeToTemp(file.path, temp, track))
                return false;
            decoded = temp;
        }
        const std::string source = file.kind == CueFile::Kind::Decoded ? decoded : file.path;
        std::error_code ec;
        const auto size = static_cast<int64_t>(fs::file_size(source, ec));
        if (ec)
            return false;
        // Frames are rounded up: a file of 10 × 2352 + 1000 bytes lasts 11 frames.
        const int64_t fileFrames = (size + kBlock - 1) / kBlock;
        const int64_t count = p.frames < 0 ? fileFrames - p.first : p.frames;
        // A file of 5000 frames with a piece from frame 4900 for 200 frames reaches 5100, so it is
        // refused with both times in the message.
        if (p.first > fileFrames || count < 0 || p.first + count > fileFrames) {
            m_layoutProblem = "track " + std::to_string(track) + " of the cue sheet reaches " +
                              Minutes(p.first + std::max<int64_t>(count, 0)) + " of " + file.name + ", which lasts " +
                              Minutes(fileFrames);
            return false;
        }
        // From frame 10 of that 11-frame file, the stretch holds 1000 bytes, and the next aligned
        // stretch pads the missing 1352 bytes.
        const int64_t offset = p.first * kBlock;
        // The file's last frame may be short: the next piece starts on a
        // block all the same.
        if (count > 0)
            out.push_back({static_cast<uint64_t>(std::min<int64_t>(count * kBlock, size - offset)), source,
                           static_cast<uint64_t>(offset), file.kind == CueFile::Kind::Motorola, true});
        frames += count;
    }
    return true;
}

// Refuses what cannot be written before touching the disc. Then it prepares every track, computes
// the layout and checks it against the medium, sets the write parameters, sends the cue sheet,
// writes the lead-in's CD-Text and streams the program area. Every exit after preparation begins
// runs cleanUp.
int16_t clsCDCDWriter::BurnAtOnce(const std::string& DrvID, int32_t writeCapabilities, bool burnProof, bool testMode)
{
    // Messages name the drive by the first character of its id.
    const std::string drive = DrvID.empty() ? std::string("?") : DrvID.substr(0, 1);
    const auto refuse = [&](const std::string& why) {
        m_layoutProblem = why;
        return static_cast<int16_t>(kBurnLayout);
    };
    const int count = FileCount();
    if (count == 0)
        return refuse("there is no track to write");
    if (count > kMaxTracks)
        return refuse("a disc holds " + std::to_string(kMaxTracks) + " tracks; the list has " + std::to_string(count));
    if (!(writeCapabilities & clsDriveInf::kWriteSAO))
        return refuse("drive " + drive + " cannot write a disc at once (session at once); write it track at once");

    std::vector<uint8_t> packs;
    if (m_writeCdText) {
        const CdTextEncoding text = EncodeCdText(CdTextToWrite(), 1, count);
        if (!text.problem.empty())
            return refuse("the CD-Text does not fit: " + text.problem);
        packs = text.packs;
        // The drive is asked about CD-Text only when there are packs to write.
        if (!packs.empty() && !DriveWritesCdText(DrvID))
            return refuse("drive " + drive + " cannot write CD-Text");
    }

    // Every track made ready first: decoded where it must be, measured.
    m_sheetDecoded.assign(m_sheetFiles.size(), {});
    std::vector<std::string> temps;
    // Removes the decoded temporary files, both of listed files and of sheet files, and forgets
    // the sheet ones.
    const auto cleanUp = [&] {
        std::error_code ec;
        for (const std::string& t : temps)
            fs::remove(t, ec);
        for (const std::string& t : m_sheetDecoded)
            if (!t.empty())
                fs::remove(t, ec);
        m_sheetDecoded.clear();
    };
    struct Prepared {
        std::vector<Stretch> pregap;
        std::vector<Stretch> audio;
        uint8_t control = 0;
    };
    std::vector<Prepared> prepared(static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
        // A cancel during preparation returns kBurnNoText before anything is written.
        if (m_cancel) {
            cleanUp();
            return kBurnNoText;
        }
        const TrackSettings& s = m_settings[size_t(n - 1)];
        Prepared& p = prepared[size_t(n - 1)];
        // Track 1 needs at least kFirstPregap frames of silence, because the stream starts at LBA
        // −kFirstPregap. Later tracks use their own gap or m_defaultGap, never below 0.
        const int32_t silence =
            n == 1 ? std::max(kFirstPregap, s.preGap.value_or(kFirstPregap)) : std::max(0, s.preGap.value_or(m_defaultGap));
        if (silence > 0)
            p.pregap.push_back({static_cast<uint64_t>(silence) * kBlock, {}, 0, false, true});
        p.control = s.control;
        if (s.fromSheet) {
            int64_t frames = 0;
            if (!SheetPieces(s.pregapAudio, static_cast<int16_t>(n), p.pregap, frames) ||
                !SheetPieces(s.audio, static_cast<int16_t>(n), p.audio, frames)) {
                cleanUp();
                // SheetPieces leaves m_layoutProblem empty when it could not decode or measure a
                // file, and that case is reported as file access.
                return m_layoutProblem.empty() ? kBurnFileAccess : kBurnLayout;
            }
            continue;
        }
        const std::string& path = m_files[size_t(n - 1)];
        std::string source = path;
        if (m_decode) {
            const std::string temp = TempFileFor(path);
            if (m_events)
                m_events->StartCaching();
            if (!DecodeToTemp(path, temp, static_cast<int16_t>(n))) {
                cleanUp();
                return kBurnFileAccess;
            }
            temps.push_back(temp);
            source = temp;
        }
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) {
            cleanUp();
            return kBurnFileAccess;
        }
        // Without a pause before it, a track's first sample follows the last
        // one of the track before: nothing is padded between them.
        p.audio.push_back({static_cast<uint64_t>(fs::file_size(source, ec)), source, 0, false, silence > 0});
        // The file's track mode is added to the control the settings give.
        p.control |= TrackModeFor(path);
    }

    // The layout: the first pre-gap from LBA -150, then each track's pre-gap
    // and audio, back to back. A track that does not start on a block
    // starts at the block nearest to its first sample.
    const auto roundUp = [](uint64_t pos) { return (pos + kBlock - 1) / kBlock * kBlock; };
    // Rounds a byte position to the nearest block, where block 0 is LBA −kFirstPregap. 10 blocks
    // and 1176 bytes give block 10; 10 blocks and 1177 bytes give block 11.
    const auto lbaOf = [](uint64_t pos) { return static_cast<int32_t>((pos + kBlock / 2 - 1) / kBlock) - kFirstPregap; };
    SaoDisc disc;
    disc.mcn = m_catalog.size() == 13 ? m_catalog : std::string();
    disc.cdText = !packs.empty();
    // Byte offset in the stream that begins at LBA −kFirstPregap, advanced with the same padding
    // WriteStream will add.
    uint64_t pos = 0;
    const auto place = [&](const std::vector<Stretch>& part) {
        for (const Stretch& s : part)
            pos = (s.align ? roundUp(pos) : pos) + s.bytes;
    };
    for (int n = 1; n <= count; ++n) {
        const Prepared& p = prepared[size_t(n - 1)];
        SaoTrack t;
        t.number = n;
        const auto startOf = [&](const std::vector<Stretch>& part) {
            return !part.empty() && part.front().align ? roundUp(pos) : pos;
        };
        const uint64_t pregapAt = startOf(p.pregap);
        place(p.pregap);
        // A track with no audio stretches starts where its pre-gap ended.
        const uint64_t startAt = p.audio.empty() ? pos : startOf(p.audio);
        place(p.audio);
        t.start = lbaOf(startAt);
        // Without a pre-gap, index 00 equals index 01, and SaoCueSheet then writes no index 00
        // entry.
        t.pregapStart = p.pregap.empty() ? t.start : lbaOf(pregapAt);
        t.control = p.control & 0x0B;
        const TrackSettings& s = m_settings[size_t(n - 1)];
        t.isrc = s.isrc.size() == 12 ? s.isrc : std::string();
        disc.tracks.push_back(t);
    }
    // Rounded up, because the stream's last block is padded with zeros.
    disc.leadOut = static_cast<int32_t>(roundUp(pos) / kBlock) - kFirstPregap;
    for (size_t i = 0; i < disc.tracks.size(); ++i) {
        SaoTrack& t = disc.tracks[i];
        // A track's length runs from index 01 to the next track's pre-gap, or to the lead-out. A
        // track of 280 frames is refused as lasting 3.7 s.
        const int32_t end = i + 1 < disc.tracks.size() ? disc.tracks[i + 1].pregapStart : disc.leadOut;
        const int32_t length = end - t.start;
        if (length < kMinTrackFrames) {
            cleanUp();
            return refuse("track " + std::to_string(t.number) + " lasts " + Seconds(length) +
                          " s; a disc written at once holds tracks of 4 seconds or more");
        }
        // Offsets must rise strictly and stay inside the track. With a length of 15000, offsets
        // 1500 and 1500 refuse the second one, and an offset of 15000 is refused on its own.
        for (int32_t offset : m_settings[i].indices) {
            const int32_t last = t.indices.empty() ? 0 : t.indices.back() - t.start;
            if (offset <= last || offset >= length) {
                cleanUp();
                return refuse("index " + std::to_string(t.indices.size() + 2) + " of track " + std::to_string(t.number) +
                              " at " + Seconds(offset) + " s lies outside the track (" + Seconds(length) +
                              " s) or before the index before it");
            }
            t.indices.push_back(t.start + offset);
        }
    }

    clsCDInf medium(*m_cd);
    if (!medium.GetInfo(DrvID)) {
        cleanUp();
        return kBurnInvalidMedium;
    }
    // The medium's lead-out LBA, the furthest the program area may reach.
    const int32_t room = medium.LeadOutMSF().LBA();
    if (disc.leadOut > room) {
        cleanUp();
        return refuse("the tracks with their pre-gaps last " + Minutes(disc.leadOut + kFirstPregap) +
                      "; the disc holds " + Minutes(room + kFirstPregap));
    }
    // The lead-in starts at 90 minutes or more, which stands for a negative address.
    const clsMSF& start = medium.LeadInMSF();
    const int32_t leadIn = clsMISC::MSF2LBA(start.M, start.s, start.F, false);

    // Session at once (MMC-5 7.5.4): track modes and block types come from
    // the cue sheet; the page's own are not used.
    clsWriterParams page(*m_cd);
    if (!page.GetData(DrvID)) {
        cleanUp();
        return kBurnWriteParams;
    }
    page.ExtractData();
    // Write type 2 is session at once. Test mode and underrun protection come from the caller, and
    // the rest is cleared because the cue sheet decides it.
    page.WriteType = 2;
    page.TestMode = testMode;
    page.BURNProof = burnProof;
    page.LinkSizeValid = false;
    page.Multisession = 0;
    page.FixedPacket = false;
    page.Copy = false;
    page.TrackMode = 0;
    page.DataBlockType = 0;
    page.LinkSize = 0;
    page.ApplicationCode = 0;
    page.SessionFormat = 0;
    // A pause length of 150 frames, which is two seconds.
    page.AudioPauseLength = 150;
    if (!page.SendData(DrvID)) {
        cleanUp();
        return kBurnWriteParams;
    }
    // The drive must get the whole layout before the first block; a refusal is reported with its
    // sense.
    if (!mdlMMC::SendCueSheet(*m_cd, DrvID, SaoCueSheet(disc))) {
        const std::string sense = SenseText(*m_cd);
        cleanUp();
        return refuse("drive " + drive + " refused the disc's layout (sense " + sense + ")");
    }
    // Only a real burn keeps the layout and the per-track records; WriteStream's note adds sums to
    // m_written as blocks go out.
    if (!testMode) {
        m_layout = disc;
        m_layoutPacks = packs;
        for (const SaoTrack& t : disc.tracks)
            m_written.push_back({static_cast<int16_t>(t.number), t.start, t.control, {}, {}, {}, -1, {}});
    }

    // The lead-in's CD-Text, from the ATIP's start of the lead-in on.
    if (!packs.empty()) {
        // Lead-in blocks run from the lead-in's start up to the first pre-gap. A lead-in at −10000
        // gives 9850 blocks, written as 38 groups of 256 and one of 122.
        const int32_t blocks = -kFirstPregap - leadIn;
        const std::vector<uint8_t> leadInData = LeadInSubChannel(packs, blocks);
        for (int32_t done = 0; done < blocks;) {
            const auto n = static_cast<uint16_t>(std::min<int32_t>(kLeadInGroup, blocks - done));
            if (!mdlMMC::WriteRetry(*m_cd, DrvID, leadIn + done, n, leadInData.data() + size_t(done) * kLeadInBlockBytes,
                                    uint32_t{n} * kLeadInBlockBytes)) {
                cleanUp();
                return WriteFailure(DrvID, kBurnWriteError, m_ejectAfterWrite);
            }
            done += n;
            DoEvents();
        }
    }

    // Parts alternate: part 2i is track i's pre-gap and part 2i + 1 its audio, so part 3 is the
    // second track's audio.
    const int16_t streamed = WriteStream(DrvID, prepared.size(), [&](size_t i) -> const std::vector<Stretch>& {
        return i % 2 == 0 ? prepared[i / 2].pregap : prepared[i / 2].audio;
    }, disc);
    // The temporary files are removed whether or not the stream succeeded.
    cleanUp();
    if (streamed != kBurnSuccess)
        return streamed;
    if (m_cancel) {
        // A session at once cannot be closed half-way: the drive keeps what
        // it has, and the disc stays unfinished.
        mdlMMC::SynchronizeCache(*m_cd, DrvID);
        // The records of a disc left unfinished are dropped.
        m_layout = {};
        m_layoutPacks.clear();
        m_written.clear();
        return kBurnNoText;
    }
    if (m_events)
        m_events->ClosingSession();
    // The drive writes the lead-out once its buffer is flushed (MMC-5 6.33).
    if (!mdlMMC::SynchronizeCache(*m_cd, DrvID))
        return kBurnCloseSession;
    if (m_events)
        m_events->Finished();
    // The drive ejects only after the cache has been flushed and the session closed.
    if (m_ejectAfterWrite)
        mdlMMC::EjectMedium(*m_cd, DrvID);
    return kBurnSuccess;
}

// Puts every stretch into `pending` in order and writes it in groups of kWriteGroup blocks from
// LBA −kFirstPregap on. At the end it pads to a block and then writes zeros up to the announced
// lead-out. Bytes short of a group wait for the next stretch, so tracks without a pause can share
// a block.
int16_t clsCDCDWriter::WriteStream(const std::string& DrvID, size_t tracks,
                                   const std::function<const std::vector<Stretch>&(size_t)>& parts, const SaoDisc& disc)
{
    int32_t address = -kFirstPregap;
    size_t current = 0;
    std::vector<uint8_t> pending;
    pending.reserve(size_t{kWriteGroup} * kBlock * 2);
    const auto trackEnd = [&](size_t i) {
        return i + 1 < disc.tracks.size() ? disc.tracks[i + 1].pregapStart : disc.leadOut;
    };
    // Sums of what lands at or after the first track's start, each with the
    // track whose start it follows: what a reader of that track reads back.
    const auto note = [&](const uint8_t* data, uint32_t blocks) {
        // Each block goes to the last m_written track whose start is at or before it. Blocks
        // before the first start, and every block when m_written is empty, are left out.
        for (uint32_t b = 0; b < blocks; ++b) {
            const int32_t at = address + static_cast<int32_t>(b);
            if (m_written.empty() || at < m_written.front().start)
                continue;
            size_t owner = m_written.size() - 1;
            while (owner > 0 && at < m_written[owner].start)
                --owner;
            Record(m_written[owner], data + size_t{b} * kBlock, 1);
        }
    };
    // Writes whole groups of what is pending; everything, padded to a
    // block, when `all`.
    const auto flush = [&](bool all) -> int16_t {
        if (all && pending.size() % kBlock)
            pending.resize((pending.size() / kBlock + 1) * kBlock, 0);
        size_t done = 0;
        // Runs while a whole group is waiting, or, with `all`, while anything is; a cancel stops
        // it and leaves the rest in `pending`.
        while (!m_cancel && (pending.size() - done >= size_t{kWriteGroup} * kBlock || (all && done < pending.size()))) {
            // Crossing into a later track's pre-gap closes the track before it; several tracks can
            // be crossed at once.
            while (current + 1 < disc.tracks.size() && address >= disc.tracks[current + 1].pregapStart) {
                if (m_events) {
                    m_events->ClosingTrack(static_cast<int16_t>(disc.tracks[current].number));
                    m_events->StartWriting();
                }
                ++current;
            }
            const auto blocks =
                static_cast<uint16_t>(std::min<size_t>(kWriteGroup, (pending.size() - done) / kBlock));
            const uint8_t* data = pending.data() + done;
            if (!mdlMMC::WriteRetry(*m_cd, DrvID, address, blocks, data, uint32_t{blocks} * kBlock))
                return WriteFailure(DrvID, kBurnWriteError, m_ejectAfterWrite);
            note(data, blocks);
            // Progress is reported only after full groups. With pregapStart 0, the next track at
            // 15000 and the address at 7500, it reports 50 percent.
            if (blocks == kWriteGroup) {
                const SaoTrack& t = disc.tracks[current];
                const double span = std::max(1, trackEnd(current) - t.pregapStart);
                const double percent = std::nearbyint(double(address - t.pregapStart) / span * 100.0);
                if (m_events)
                    m_events->WriteProgress(static_cast<int16_t>(std::clamp(percent, 0.0, 100.0)),
                                            static_cast<int16_t>(t.number));
                DoEvents();
            }
            // `address` is always the LBA of the next block to write.
            address += blocks;
            done += size_t{blocks} * kBlock;
        }
        // Only the bytes written are removed; anything short of a group stays for the next call.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
        return kBurnSuccess;
    };

    if (m_events && !disc.tracks.empty())
        m_events->StartWriting();
    for (size_t part = 0; part < tracks * 2 && !m_cancel; ++part) {
        for (const Stretch& s : parts(part)) {
            if (m_cancel)
                break;
            // An aligned stretch first pads the last partial block with zeros; an unaligned one
            // continues mid-block.
            if (s.align && pending.size() % kBlock)
                pending.resize((pending.size() / kBlock + 1) * kBlock, 0);
            if (s.path.empty()) {
                // Silence goes in one group at a time and is flushed at once, so a long pause
                // never piles up in `pending`.
                for (uint64_t left = s.bytes; left > 0 && !m_cancel;) {
                    const uint64_t n = std::min<uint64_t>(left, uint64_t{kWriteGroup} * kBlock);
                    pending.resize(pending.size() + n, 0);
                    left -= n;
                    if (const int16_t rc = flush(false); rc != kBurnSuccess)
                        return rc;
                }
                continue;
            }
            SourceReader source(kReadBlockSize);
            if (!source.OpenRange(s.path, s.offset, s.bytes))
                return WriteFailure(DrvID, kBurnFileAccess, false);
            uint64_t left = s.bytes;
            const uint8_t* data = nullptr;
            uint32_t bytes = 0;
            while (left > 0 && !m_cancel) {
                const SourceReader::Status status = source.Next(data, bytes);
                if (status == SourceReader::Status::Error) {
                    source.Close();
                    return WriteFailure(DrvID, kBurnFileAccess, false);
                }
                if (status == SourceReader::Status::End)
                    break;
                // The reader pads the last piece to a block; only the file's
                // own bytes go on.
                const auto take = static_cast<size_t>(std::min<uint64_t>(bytes, left));
                const size_t at = pending.size();
                pending.insert(pending.end(), data, data + take);
                // Swaps each byte pair of what was just added, turning big-endian samples into
                // little-endian ones.
                if (s.swap)
                    for (size_t i = at; i + 1 < pending.size(); i += 2)
                        std::swap(pending[i], pending[i + 1]);
                left -= take;
                if (const int16_t rc = flush(false); rc != kBurnSuccess) {
                    source.Close();
                    return rc;
                }
            }
            source.Close();
        }
    }
    // A cancel returns success here; BurnAtOnce then sees m_cancel and handles it.
    if (m_cancel)
        return kBurnSuccess;
    if (const int16_t rc = flush(true); rc != kBurnSuccess)
        return rc;
    // The stream must reach the lead-out the sheet announced, whatever a
    // file that shrank meanwhile left out.
    while (address < disc.leadOut && !m_cancel) {
        pending.assign(size_t(std::min<int32_t>(kWriteGroup, disc.leadOut - address)) * kBlock, 0);
        if (const int16_t rc = flush(true); rc != kBurnSuccess)
            return rc;
    }
    // The last track is closed only when the stream reached its end without a cancel.
    if (m_events && !m_cancel && !disc.tracks.empty())
        m_events->ClosingTrack(static_cast<int16_t>(disc.tracks[current].number));
    return kBurnSuccess;
}

}  // namespace pyrelle
