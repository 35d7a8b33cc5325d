// SPDX-License-Identifier: GPL-3.0-or-later
// Reading an audio CD one to one: its table of contents, codes and CD-Text
// from the drive's answers, its pre-gaps and indices from the Q sub-channel
// of every sector, which a rip reads anyway.
#include "DiscRip.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "BigEndian.h"
#include "ScsiDefs.h"
#include "cCDROM.h"
#include "mdlMMC.h"

namespace pyrelle {

namespace {

namespace fs = std::filesystem;

// A READ CD answer gives each sector as its 2352 audio bytes followed by 16 bytes of formatted Q,
// so one read of 24 sectors fills 24 × 2368 = 56832 bytes.
constexpr int32_t kSector = 2352;
constexpr int32_t kQBytes = 16;
constexpr int32_t kSectorsPerRead = 24;

// Two decimal digits packed in a byte: 0x12 gives 12. Nibbles above 9 are not checked.
int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// A file written beside its final name and renamed over it when whole.
class PendingFile {
public:
    // The temporary name adds the process id, and O_EXCL makes Open fail rather than reuse a
    // leftover of that name. The final path is kept for the messages of later steps, while an open
    // failure names the temporary file.
    bool Open(const std::string& path, std::string& error)
    {
        m_path = path;
        m_temp = path + ".part-" + std::to_string(::getpid());
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_fd < 0)
            error = m_temp + ": " + std::strerror(errno);
        return m_fd >= 0;
    }
    // Loops over short writes and retries a write interrupted by a signal. A write of zero bytes
    // sets no errno, so it is reported as ENOSPC.
    bool Write(const void* data, size_t bytes, std::string& error)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        while (bytes > 0) {
            const ssize_t n = ::write(m_fd, p, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = m_path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
                return false;
            }
            p += n;
            bytes -= static_cast<size_t>(n);
        }
        return true;
    }
    // The data reaches the disk before the final name appears. The descriptor is marked closed on
    // both paths, so the destructor does not close it again; clearing the temporary name after the
    // link keeps the destructor from unlinking it a second time.
    bool Finish(std::string& error)
    {
        if (::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_fd = -1;
            error = m_path + ": " + std::strerror(errno);
            return false;
        }
        m_fd = -1;
        // Never over a file that is there already: link fails where rename
        // would replace.
        if (::link(m_temp.c_str(), m_path.c_str()) != 0) {
            error = m_path + ": " + (errno == EEXIST ? std::string("is there already") : std::strerror(errno));
            return false;
        }
        ::unlink(m_temp.c_str());
        m_temp.clear();
        return true;
    }
    // Any early return, such as a failed write or a cancelled rip, leaves no temporary file behind
    // and no partial file under the final name.
    ~PendingFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_temp.empty())
            ::unlink(m_temp.c_str());
    }

private:
    std::string m_path;
    std::string m_temp;
    int m_fd = -1;
};

// The && chain stops at the first failing step, whose message stays in `error`; the PendingFile
// destructor then removes the temporary file.
bool WriteWhole(const std::string& path, const std::string& bytes, std::string& error)
{
    PendingFile f;
    return f.Open(path, error) && f.Write(bytes.data(), bytes.size(), error) && f.Finish(error);
}

}  // namespace

// Asks for format 0 in LBA form: a 4-byte header and up to 100 descriptors of 8 bytes, which is
// room for 99 tracks and the lead-out.
bool ReadDiscInfo(cCDROM& cd, const std::string& drvID, DiscInfo& info, std::string& error)
{
    info = {};
    std::vector<uint8_t> toc(4 + 8 * 100, 0);
    if (!mdlMMC::ReadTocPmaAtip(cd, drvID, false, 0, 1, static_cast<uint16_t>(toc.size()), toc)) {
        error = "the disc in drive " + drvID + " has no table of contents";
        return false;
    }
    // The header's length counts the two bytes after itself plus the descriptors. Three tracks and
    // the lead-out give 2 + 4 × 8 = 34, so (34 − 2) / 8 = 4 entries.
    const size_t entries = std::min<size_t>((be::Get16(toc.data()) - 2u) / 8, 100);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = toc.data() + 4 + 8 * i;
        const auto lba = static_cast<int32_t>(be::Get32(e + 4));
        // Track 0xAA is the lead-out; it ends the last track and the rip and is not a track of its
        // own.
        if (e[2] == 0xAA) {
            info.leadOut = lba;
            continue;
        }
        DiscTrackInfo t;
        t.number = e[2];
        t.start = lba;
        // The low nibble of byte 1 is the control; its bit 4 marks a data track, as
        // DiscTrackInfo::Data tests.
        t.control = e[1] & 0x0F;
        info.tracks.push_back(t);
    }
    if (info.tracks.empty()) {
        error = "the disc in drive " + drvID + " holds no tracks";
        return false;
    }
    // Each track runs to the next one's start, and the last to the lead-out. Starts 0 and 15000
    // with the lead-out at 30000 give 15000 each, so the next track's pre-gap counts with the
    // track before.
    for (size_t i = 0; i < info.tracks.size(); ++i)
        info.tracks[i].length = (i + 1 < info.tracks.size() ? info.tracks[i + 1].start : info.leadOut) - info.tracks[i].start;

    uint8_t sub[24] = {};
    // Format 2 answers the catalogue number: bit 7 of byte 8 says it is valid, and 13 characters
    // follow from byte 9. Anything but digits, or all zeros, leaves `mcn` empty.
    if (mdlMMC::ReadSubChannel(cd, drvID, false, 2, 0, sizeof sub, sub) && (sub[8] & 0x80)) {
        std::string mcn(reinterpret_cast<const char*>(sub + 9), 13);
        if (std::all_of(mcn.begin(), mcn.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            mcn != "0000000000000")
            info.mcn = mcn;
    }
    for (DiscTrackInfo& t : info.tracks) {
        if (t.Data())
            continue;
        // Cleared so the valid bit of the previous track's answer cannot pass for this one. Format
        // 3 gives the 12 ISRC characters of the track named in the request.
        std::memset(sub, 0, sizeof sub);
        if (mdlMMC::ReadSubChannel(cd, drvID, false, 3, static_cast<uint8_t>(t.number), sizeof sub, sub) &&
            (sub[8] & 0x80))
            t.isrc.assign(reinterpret_cast<const char*>(sub + 9), 12);
    }
    // CD-Text: a drive without it refuses format 5, which is no error.
    std::vector<uint8_t> text(4 + 18 * 256 * 8, 0);
    // Asks for up to 4 + 18 × 2048 = 36868 bytes, capped to the 16-bit allocation length.
    if (mdlMMC::ReadTocPmaAtip(cd, drvID, false, 5, 0, static_cast<uint16_t>(std::min<size_t>(text.size(), 65535)),
                               text)) {
        // The length counts two reserved bytes before the packs and is held inside the buffer: 722
        // gives (722 − 2) / 18 = 40 packs.
        const size_t length = std::min<size_t>(be::Get16(text.data()), text.size() - 2);
        const size_t count = length >= 2 ? (length - 2) / kCdTextPackBytes : 0;
        // The raw packs are kept only when they decode, so RipDisc writes a .cdt only for CD-Text
        // it could read.
        if (count > 0 && DecodeCdText(text.data() + 4, count, info.cdText))
            info.cdTextPacks.assign(text.begin() + 4, text.begin() + 4 + static_cast<std::ptrdiff_t>(count * kCdTextPackBytes));
    }
    return true;
}

// The .bin is written and finished first, then the .cdt; the .cue comes last, only after both of
// the others succeeded.
bool RipDisc(cCDROM& cd, const std::string& drvID, const std::string& folder, const std::string& name,
             DiscRipResult& result, std::string& error, const std::function<bool(int)>& progress)
{
    result = {};
    DiscInfo info;
    if (!ReadDiscInfo(cd, drvID, info, error))
        return false;
    for (const DiscTrackInfo& t : info.tracks)
        if (t.Data()) {
            error = "track " + std::to_string(t.number) + " is a data track; rip-disc copies audio CDs";
            return false;
        }
    result.binPath = (fs::path(folder) / (name + ".bin")).string();
    result.cuePath = (fs::path(folder) / (name + ".cue")).string();
    const std::string cdtPath = (fs::path(folder) / (name + ".cdt")).string();
    // Checked before the long read so that a name clash fails at once; PendingFile::Finish refuses
    // an existing name again at the end.
    for (const std::string& p : {result.binPath, result.cuePath, cdtPath})
        if (fs::exists(p)) {
            error = p + ": is there already";
            return false;
        }

    // Every sector with its Q: the track and index it belongs to. A Q frame
    // that carries the catalogue number or an ISRC (ADR 2, 3) tells no
    // place; where the place changes after such frames, they are counted
    // with the new place, as a drive puts them at a track's or an index's
    // first sector as readily as anywhere.
    std::map<int, std::map<int, int32_t>> firstOf;  // track -> index -> first LBA
    // No place is known yet. With lastKnown at −1, the first place seen gets LBA lastKnown + 1 =
    // 0, whatever non-time frames came before it.
    std::pair<int, int> place{-1, -1};
    int32_t lastKnown = -1;  // the last sector whose Q told its place
    PendingFile bin;
    if (!bin.Open(result.binPath, error))
        return false;
    std::vector<uint8_t> buffer(size_t{kSectorsPerRead} * (kSector + kQBytes));
    const int32_t end = info.leadOut;
    // Reading starts at LBA 0, so the pre-gap of track 1, which lies before it, is not in the
    // image.
    for (int32_t lba = 0; lba < end;) {
        const int32_t n = std::min(kSectorsPerRead, end - lba);
        // READ CD takes the starting LBA in bytes 2–5 and the number of sectors in bytes 6–8.
        uint8_t cdb[12] = {op::kReadCd, 0};
        be::Put32(cdb + 2, static_cast<uint32_t>(lba));
        be::Put24(cdb + 6, static_cast<uint32_t>(n));
        cdb[9] = 0xF8;   // all 2352 bytes of each sector
        cdb[10] = 0x02;  // formatted Q
        if (!cd.ExecCMD(drvID, cdb, 12, false, 8, buffer.data(), static_cast<uint32_t>(n * (kSector + kQBytes)), 0)) {
            char sense[32];
            std::snprintf(sense, sizeof sense, "%X/%02X/%02X", cd.LastSK(), cd.LastASC(), cd.LastASCQ());
            error = "drive " + drvID + " cannot read sector " + std::to_string(lba) + " (sense " + sense + ")";
            return false;
        }
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* sector = buffer.data() + size_t(i) * (kSector + kQBytes);
            const uint8_t* q = sector + kSector;
            // Only ADR 1 frames tell a place; track 0 (the lead-in) and 0xAA (the lead-out) are
            // passed over. If the last place was seen at 999, an ADR 2 frame follows at 1000, and
            // track 2 index 0 first shows at 1001, then that index's first LBA is 1000. Only the
            // first sighting of each track and index is kept.
            if ((q[0] & 0x0F) == 1 && q[1] != 0xAA && q[1] != 0) {
                const std::pair<int, int> now{FromBcd(q[1]), FromBcd(q[2])};
                if (now != place) {
                    auto& indices = firstOf[now.first];
                    if (!indices.count(now.second))
                        indices[now.second] = lastKnown + 1;
                    place = now;
                }
                lastKnown = lba + i;
            }
            if (!bin.Write(sector, kSector, error))
                return false;
        }
        lba += n;
        // Example: 24 of 1200 sectors give 2 percent, and a lead-out of 0 cannot divide by zero. A
        // false answer returns at once and leaves the partial .bin to PendingFile's destructor.
        if (progress && !progress(static_cast<int>(int64_t{lba} * 100 / std::max(end, 1)))) {
            error = "cancelled";
            return false;
        }
    }
    if (!bin.Finish(error))
        return false;

    // The .bin begins at LBA 0, so every CuePoint is file 0 with its frame equal to the LBA.
    CueSheet& sheet = result.sheet;
    sheet.files.push_back({name + ".bin", result.binPath, CueFile::Kind::Binary, "BINARY"});
    sheet.catalog = info.mcn;
    sheet.album = info.cdText.album;
    for (size_t i = 0; i < info.tracks.size(); ++i) {
        const DiscTrackInfo& t = info.tracks[i];
        CueTrack c;
        c.number = t.number;
        // Keeps pre-emphasis, copy permitted and four channels, and drops the data bit; data
        // tracks were refused above.
        c.control = t.control & 0x0B;
        c.isrc = t.isrc;
        // CD-Text is matched to tracks by position, not by track number.
        if (i < info.cdText.tracks.size())
            c.text = info.cdText.tracks[i];
        // A track whose Q was never seen gets an empty map and keeps only INDEX 01. Track 1's
        // index 00 lies before LBA 0, which is never read, so track 1 gets none.
        const auto& seen = firstOf[t.number];
        // The table of contents places index 01; the Q sub-channel the rest.
        if (auto it = seen.find(0); it != seen.end() && it->second < t.start)
            c.indices.push_back({0, {0, it->second}});
        c.indices.push_back({1, {0, t.start}});
        for (const auto& [index, lba] : seen)
            if (index >= 2 && lba > t.start)
                c.indices.push_back({index, {0, lba}});
        sheet.tracks.push_back(std::move(c));
    }
    // Written in the layout ReadDiscInfo parsed: the 2-byte length also counts the two reserved
    // bytes, so 40 packs give 720 + 2 = 722.
    if (!info.cdTextPacks.empty()) {
        result.cdTextPath = cdtPath;
        // The packs as READ TOC format 5 gives them, after its header.
        std::string packs(4, '\0');
        be::Put16(reinterpret_cast<uint8_t*>(packs.data()), static_cast<uint32_t>(info.cdTextPacks.size() + 2));
        packs.append(info.cdTextPacks.begin(), info.cdTextPacks.end());
        if (!WriteWhole(result.cdTextPath, packs, error))
            return false;
        // The sheet names the .cdt beside it, just as it names the .bin.
        sheet.cdTextFile = name + ".cdt";
    }
    if (!WriteWhole(result.cuePath, CueSheetText(sheet), error))
        return false;
    return true;
}

}  // namespace pyrelle
