// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's folder: disc.ini, the data file disc.bin, disc.cue, and the
// cue sheet of a pressed disc.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "VirtualRecorder.h"

#include "clsMISC.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace pyrelle {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIniName = "disc.ini";
constexpr const char* kBinName = "disc.bin";
constexpr const char* kCueName = "disc.cue";
constexpr const char* kCdTextName = "disc.cdt";
// A file time is settled once the clock is this far past it: a few kernel
// ticks, or two seconds where the file system keeps whole seconds.
constexpr int64_t kSettleMs = 30;
constexpr int64_t kCoarseSettleMs = 2500;

// Returns a copy with each byte passed through std::tolower; the cast to unsigned char keeps bytes
// above 0x7F from reaching tolower as negative values.
std::string Lower(std::string s)
{
    for (auto& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Strips leading and then trailing whitespace by moving two indices toward each other; an
// all-blank string gives an empty result.
std::string Trim(const std::string& s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Accepts yes/true/on/1 and no/false/off/0 in any case and with surrounding blanks; a missing key
// or any other word keeps `fallback`, so an ini typo leaves the setting as it was.
bool ParseBool(const char* text, bool fallback)
{
    if (!text)
        return fallback;
    const std::string v = Lower(Trim(text));
    if (v == "yes" || v == "true" || v == "on" || v == "1")
        return true;
    if (v == "no" || v == "false" || v == "off" || v == "0")
        return false;
    return fallback;
}

// Succeeds only when the whole trimmed text is one decimal number: "12" passes, "12x" fails
// because `used` stops short, and a value beyond long long fails through the exception std::stoll
// throws.
bool ParseInt(const char* text, long long& out)
{
    if (!text)
        return false;
    const std::string v = Trim(text);
    if (v.empty())
        return false;
    try {
        size_t used = 0;
        out = std::stoll(v, &used, 10);
        return used == v.size();
    } catch (...) {
        return false;
    }
}

// Reads an integer key and falls back when it is missing, malformed or outside [lo, hi]; for
// example ("start", fallback -1, lo 0) turns "-5" into -1, which Load then treats as no usable
// start.
int GetInt(const CSimpleIniA& ini, const char* section, const char* key, int fallback, int lo, int hi)
{
    long long v = 0;
    if (!ParseInt(ini.GetValue(section, key, nullptr), v) || v < lo || v > hi)
        return fallback;
    return static_cast<int>(v);
}

// "mm:ss:ff" as an ATIP time. A lead-in's minutes from 90 on stand for
// negative LBAs; a lead-out lies after the program area, so 90- and 99-minute
// blanks end at positive addresses (`positive`).
bool ParseMsf(const char* text, int32_t& lba, bool positive)
{
    // The %c after the third number catches trailing text: "02:00:00" scans 3 fields and passes,
    // while "02:00:00x" scans 4 and is rejected.
    if (!text)
        return false;
    const std::string v = Trim(text);
    int m = 0;
    int s = 0;
    int f = 0;
    char tail = 0;
    if (std::sscanf(v.c_str(), "%d:%d:%d%c", &m, &s, &f, &tail) != 3)
        return false;
    if (m < 0 || m > 99 || s < 0 || s > 59 || f < 0 || f > 74)
        return false;
    lba = clsMISC::MSF2LBA(m, s, f, positive);
    return true;
}

// MSF text of a leadin/leadout LBA, the inverse of ParseMsf.
std::string MsfText(int32_t lba)
{
    return clsMISC::LBA2MSF(lba);
}

// Bin-relative time of a cue sheet: frames from the start of the file.
std::string CueTime(int64_t frames)
{
    // Negative frame counts print as 00:00:00 rather than as a time with minus signs.
    if (frames < 0)
        frames = 0;
    char text[32];
    // Minutes are frames / 4500 (60 × 75), seconds the remainder in whole seconds, frames the
    // rest; 4576 frames prints as 01:01:01.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(frames / 4500),
                  static_cast<long long>((frames / 75) % 60), static_cast<long long>(frames % 75));
    return text;
}

bool ParseCueTime(const std::string& text, int32_t& frames)
{
    // mm:ss:ff, read without sscanf: a number too large for an int is
    // undefined behaviour there. No CD runs past 99 minutes.
    int parts[3] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    // Reads three numbers with a colon before the second and third; from_chars fails on an empty
    // field or a value too large for int, so "1::3" and oversized numbers are both rejected.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != ':')
                return false;
            ++p;
        }
        const auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || next == p)
            return false;
        p = next;
    }
    const auto [m, s, f] = parts;
    // Trailing text is refused through p != end; "01:02:03" passes and yields 4500 + 150 + 3 =
    // 4653 frames.
    if (p != end || m < 0 || m > 99 || s < 0 || s > 59 || f < 0 || f > 74)
        return false;
    frames = m * 4500 + s * 75 + f;
    return true;
}

// Splits a cue-sheet line on whitespace; a token opened by a double quote runs to the next quote
// with the quotes dropped, so FILE "my disc.bin" BINARY gives three tokens.
std::vector<std::string> Tokens(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i >= line.size())
            break;
        std::string token;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            // A quote that is never closed takes the rest of the line as the token and ends the
            // scan.
            token = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
            i = close == std::string::npos ? line.size() : close + 1;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                token += line[i++];
        }
        out.push_back(token);
    }
    return out;
}

// Comma-separated text of a speed list, the form ParseSpeeds reads back; an empty list gives an
// empty string.
std::string JoinSpeeds(const std::vector<int>& speeds)
{
    std::string text;
    for (size_t i = 0; i < speeds.size(); ++i) {
        if (i)
            text += ',';
        text += std::to_string(speeds[i]);
    }
    return text;
}

// All or nothing: one bad item (not a number, zero, negative or above 65535) returns the whole
// fallback, and text with no items also gives the fallback, so "4,8,x" keeps the previous list.
std::vector<int> ParseSpeeds(const char* text, const std::vector<int>& fallback)
{
    if (!text)
        return fallback;
    std::vector<int> speeds;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        long long v = 0;
        if (!ParseInt(item.c_str(), v) || v <= 0 || v > 65535)
            return fallback;
        speeds.push_back(static_cast<int>(v));
    }
    return speeds.empty() ? fallback : speeds;
}

// "OP/N": an operation code in hex and an occurrence from 1 ("/N" may be left out).
bool ParseCommandOccurrence(const char* text, int& opcode, int& count)
{
    if (!text)
        return false;
    const std::string v = Trim(text);
    unsigned op = 0;
    int n = 1;
    int used = 0;
    // %2x takes at most two hex digits; %n records how many characters were consumed so any tail
    // can be checked.
    if (std::sscanf(v.c_str(), "%2x%n", &op, &used) != 1)
        return false;
    // Anything after the opcode must be exactly "/N" with N ≥ 1: "2A/3" gives opcode 0x2A and
    // count 3, "2A" gives count 1, and "2A/0" or "2A/3x" fail.
    if (static_cast<size_t>(used) < v.size()) {
        int more = 0;
        if (v[used] != '/' || std::sscanf(v.c_str() + used + 1, "%d%n", &n, &more) != 1 ||
            static_cast<size_t>(used + 1 + more) != v.size() || n < 1)
            return false;
    }
    opcode = static_cast<int>(op);
    count = n;
    return true;
}

// Inverse of ParseCommandOccurrence; a negative opcode writes an empty value, which the parser
// rejects on the next load, so Load sets the opcode back to -1.
std::string CommandOccurrenceText(int opcode, int count)
{
    if (opcode < 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%02X/%d", opcode, count);
    return text;
}

// "A-B" or "A", several separated by commas: LBA ranges of [faults] keys
// that may be given more than once. Malformed parts are skipped.
void ParseRanges(const std::string& text, std::vector<VirtualFaults::Range>& out)
{
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        item = Trim(item);
        // The dash is searched from position 1 so a negative first bound keeps its minus sign:
        // "-100-50" gives -100..50 and "-7" a single LBA.
        const size_t dash = item.find('-', 1);
        long long first = 0;
        long long last = 0;
        if (dash == std::string::npos) {
            if (!ParseInt(item.c_str(), first))
                continue;
            last = first;
        } else if (!ParseInt(item.substr(0, dash).c_str(), first) || !ParseInt(item.substr(dash + 1).c_str(), last)) {
            continue;
        }
        // Bounds must fit the int32 LBA range checked here and be in order; a reversed pair such
        // as "9-3" is dropped without a message.
        if (first < -450150 || last > 0x7FFFFFFF || first > last)
            continue;
        out.push_back({static_cast<int32_t>(first), static_cast<int32_t>(last)});
    }
}

// Writes single-LBA ranges without a dash, so "5-5" comes back as "5"; ParseRanges reads either
// form.
std::string RangesText(const std::vector<VirtualFaults::Range>& ranges)
{
    std::string text;
    for (const auto& r : ranges) {
        if (!text.empty())
            text += ',';
        text += std::to_string(r.first);
        if (r.last != r.first)
            text += '-' + std::to_string(r.last);
    }
    return text;
}

// Section name of the n-th track counted from 1: 1 gives "track01", 100 gives "track100".
std::string TrackSection(size_t n)
{
    char name[32];
    std::snprintf(name, sizeof name, "track%02zu", n);
    return name;
}

// Reads the whole file as bytes; success means the file opened and no stream error was flagged
// while copying.
bool ReadText(const fs::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

// "LBA,LBA": where a track's indices 02, 03, ... start; each after the one
// before and after the track's start.
std::vector<int32_t> ParseIndices(const std::string& text, int32_t start)
{
    // Parsing stops at the first item that is not a number, does not rise, or is beyond int32;
    // items already read are kept. With start 1000, "1200,1100,1500" gives just [1200].
    std::vector<int32_t> out;
    std::stringstream in(text);
    std::string item;
    int32_t last = start;
    while (std::getline(in, item, ',')) {
        long long v = 0;
        if (!ParseInt(item.c_str(), v) || v <= last || v > 0x7FFFFFFF)
            break;
        out.push_back(static_cast<int32_t>(v));
        last = static_cast<int32_t>(v);
    }
    return out;
}

// Comma-joined form of the list that ParseIndices reads back.
std::string IndicesText(const std::vector<int32_t>& indices)
{
    std::string text;
    for (int32_t at : indices)
        text += (text.empty() ? "" : ",") + std::to_string(at);
    return text;
}

// CD-Text packs of a file: 18 bytes each, after a 4-byte header (as READ
// TOC format 5 answers) or without one. Nothing when it is neither.
std::vector<uint8_t> ReadPacks(const fs::path& path)
{
    std::string bytes;
    if (!ReadText(path, bytes))
        return {};
    // A headerless file one byte longer than a multiple of 18 whose last byte is zero loses that
    // byte before the size check.
    if (bytes.size() % 18 == 1 && !bytes.empty() && bytes.back() == 0)
        bytes.pop_back();
    size_t begin = 0;
    // The header is accepted only when its big-endian first two bytes equal the file size minus 2:
    // two packs plus a header is 40 bytes, and its length field reads 38.
    if (bytes.size() >= 4 && (bytes.size() - 4) % 18 == 0 &&
        ((static_cast<uint8_t>(bytes[0]) << 8) | static_cast<uint8_t>(bytes[1])) == static_cast<int>(bytes.size() - 2))
        begin = 4;
    else if (bytes.size() % 18 != 0)
        return {};
    // Returns the packs with the header, if any, removed; sizes that fit neither layout return
    // nothing above.
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.end());
}

// The texts of block 0 of CD-Text packs, for the cue sheet: by pack type
// (80h title .. 85h message), the disc's first, then each track's.
std::map<uint8_t, std::vector<std::string>> PackTexts(const std::vector<uint8_t>& packs)
{
    // Keyed by pack type and then by sequence number, so the map puts each type's 12-byte pieces
    // in sequence order however the packs were stored.
    std::map<uint8_t, std::map<int, std::string>> payload;
    for (size_t at = 0; at + 18 <= packs.size(); at += 18) {
        const uint8_t* p = packs.data() + at;
        // Keeps only types 80h–85h from block 0 (upper nibble of byte 3 zero); bytes 4–15 of each
        // pack are the text payload.
        if (p[0] >= 0x80 && p[0] <= 0x85 && (p[3] & 0xF0) == 0)
            payload[p[0]][p[2]].assign(reinterpret_cast<const char*>(p + 4), 12);
    }
    std::map<uint8_t, std::vector<std::string>> out;
    for (const auto& [type, pieces] : payload) {
        std::string all;
        for (const auto& [seq, bytes] : pieces)
            all += bytes;
        std::vector<std::string>& texts = out[type];
        // The joined payload is split at NUL bytes. The first string goes to slot 0 (the disc),
        // the rest to the tracks in turn.
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\0', at);
            std::string text = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? all.size() : end + 1;
            // A lone tab means the same text as the previous entry; it is copied rather than
            // stored literally.
            if (text == "\t" && !texts.empty()) {
                texts.push_back(texts.back());  // as the track before
                continue;
            }
            std::string utf8;
            // Each byte is treated as Latin-1 and widened to UTF-8: 0xE9 becomes C3 A9 and ASCII
            // bytes stay as they are.
            for (char ch : text) {
                const auto b = static_cast<uint8_t>(ch);
                if (b < 0x80) {
                    utf8 += ch;
                } else {
                    utf8 += static_cast<char>(0xC0 | (b >> 6));
                    utf8 += static_cast<char>(0x80 | (b & 0x3F));
                }
            }
            texts.push_back(utf8);
        }
    }
    return out;
}

// Wraps text in double quotes and turns any inner double quote into an apostrophe, since Tokens
// cannot read an escaped quote back.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text)
        out += ch == '"' ? '\'' : ch;
    return out + "\"";
}

// Written beside and renamed over, so a reader never sees half a file; a
// write that fails leaves the earlier file and no leftover.
bool ReplaceFile(const fs::path& path, const std::string& bytes)
{
    // The temporary file sits in the same folder as the target (for disc.ini, ".disc.ini.tmp") so
    // rename stays within one file system.
    const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
    std::error_code ec;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed flush removes the partial temporary file; the target is not touched.
        if (!out.flush()) {
            out.close();
            fs::remove(tmp, ec);
            return false;
        }
    }
    // rename replaces the target in one step, so readers see either the old or the new file; on
    // failure the temporary file is removed.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

// Rebuilds disc_ from disc.ini into a fresh VirtualDisc and swaps it in only after the whole file
// has been read; a read or parse failure returns false with disc_ unchanged.
bool VirtualRecorder::Load()
{
    // A disc folder emptied or refilled behind the recorder's back holds a
    // new disc.bin, which the old descriptor would no longer reach.
    if (dataFd_ >= 0) {
        ::close(dataFd_);
        dataFd_ = -1;
    }
    // Missing disc.ini is not an error: the recorder writes a blank disc's ini from defaults
    // through Save and returns its result.
    const fs::path iniPath = fs::path(folder_) / kIniName;
    std::error_code ec;
    const bool exists = fs::exists(iniPath, ec);
    VirtualDisc fresh;
    // Runtime state belongs to the drive, not to the file.
    fresh.locked = disc_.locked;
    fresh.unitAttention = disc_.unitAttention;
    fresh.bufferFull = disc_.bufferFull;
    fresh.readSpeed = disc_.readSpeed;
    fresh.writeSpeed = disc_.writeSpeed;
    fresh.pages = disc_.pages;
    fresh.writePageSet = disc_.writePageSet;
    fresh.simulatedBlocks = disc_.simulatedBlocks;
    fresh.sao = disc_.sao;
    if (!exists) {
        disc_ = fresh;
        // A blank folder starts with no tracks, and Save then writes a "tracks=0" entry.
        disc_.tracks.clear();
        return Save();
    }

    std::string text;
    struct stat st {};
    // The stat is taken along with the text so iniTime_, iniSize_ and iniInode_ describe the file
    // that was parsed.
    if (!ReadText(iniPath, text) || ::stat(iniPath.c_str(), &st) != 0)
        return false;
    CSimpleIniA ini;
    if (ini.LoadData(text) < 0)
        return false;

    MediaKind media = MediaKind::CdR;
    // An unknown media name keeps the fresh disc's default rather than failing the load.
    if (ParseMedia(Trim(ini.GetValue("disc", "media", "cd-r")), media))
        fresh.media = media;
    fresh.trayOpen = Lower(Trim(ini.GetValue("disc", "tray", "closed"))) == "open";
    int32_t lba = 0;
    // Lead-in MSF is read with positive=false, so minutes from 90 map to negative LBAs; the
    // lead-out always maps to a positive address.
    if (ParseMsf(ini.GetValue("disc", "leadin", nullptr), lba, false))
        fresh.leadIn = lba;
    if (ParseMsf(ini.GetValue("disc", "leadout", nullptr), lba, true))
        fresh.leadOut = lba;
    fresh.image = Trim(ini.GetValue("disc", "image", ""));
    fresh.finalized = ParseBool(ini.GetValue("disc", "finalized", nullptr), false);
    fresh.closedSessions = GetInt(ini, "disc", "sessions", 0, 0, 99);
    fresh.openTrackStart = GetInt(ini, "disc", "open_track_start", -1, -1, 0x7FFFFFFF);
    fresh.mcn = Trim(ini.GetValue("disc", "mcn", ""));
    // A catalogue number is kept only as exactly 13 digits; anything else is dropped.
    if (fresh.mcn.size() != 13 || fresh.mcn.find_first_not_of("0123456789") != std::string::npos)
        fresh.mcn.clear();
    // The packs are read from the file named by the cdtext key, relative to the folder; a missing
    // or badly sized file gives an empty cdText.
    if (const std::string name = Trim(ini.GetValue("disc", "cdtext", "")); !name.empty())
        fresh.cdText = ReadPacks(fs::path(folder_) / name);

    const int trackCount = GetInt(ini, "disc", "tracks", 0, 0, 99);
    for (int n = 1; n <= trackCount; ++n) {
        const std::string section = TrackSection(n);
        VirtualTrack t;
        // Start and length fall back to -1 and 0, values the check further down refuses, so a
        // track with either key missing or bad ends the list.
        t.start = GetInt(ini, section.c_str(), "start", -1, 0, 0x7FFFFFFF);
        t.length = GetInt(ini, section.c_str(), "length", 0, 1, 0x7FFFFFFF);
        t.pregap = GetInt(ini, section.c_str(), "pregap", 0, 0, 0x7FFFFFFF);
        t.session = GetInt(ini, section.c_str(), "session", 1, 1, 99);
        t.control = static_cast<uint8_t>(GetInt(ini, section.c_str(), "control", 0, 0, 15));
        t.indices = ParseIndices(ini.GetValue(section.c_str(), "indices", ""), t.start);
        t.isrc = Trim(ini.GetValue(section.c_str(), "isrc", ""));
        // An ISRC is kept only at exactly 12 characters.
        if (t.isrc.size() != 12)
            t.isrc.clear();
        // A track without a usable place or length ends the list: what
        // follows it cannot be placed on the disc either.
        if (t.start < 0 || t.length <= 0 || (!fresh.tracks.empty() && t.start < fresh.RecordedEnd()))
            break;
        fresh.tracks.push_back(t);
    }

    VirtualDrive& d = fresh.drive;
    // Drive keys missing from the ini fall back to the values the fresh VirtualDrive already
    // holds.
    d.vendor = ini.GetValue("drive", "vendor", d.vendor.c_str());
    d.product = ini.GetValue("drive", "product", d.product.c_str());
    d.revision = ini.GetValue("drive", "revision", d.revision.c_str());
    d.maxReadSpeed = GetInt(ini, "drive", "max_read_speed", d.maxReadSpeed, 0, 65535);
    d.maxWriteSpeed = GetInt(ini, "drive", "max_write_speed", d.maxWriteSpeed, 0, 65535);
    d.writeSpeeds = ParseSpeeds(ini.GetValue("drive", "write_speeds", nullptr), d.writeSpeeds);
    d.bufferKB = GetInt(ini, "drive", "buffer_kb", d.bufferKB, 0, 1 << 20);
    d.underrunProtection = ParseBool(ini.GetValue("drive", "underrun_protection", nullptr), d.underrunProtection);
    d.cavSpeeds = ParseSpeeds(ini.GetValue("drive", "cav_speeds", nullptr), {});
    d.speedDescriptors = ParseBool(ini.GetValue("drive", "speed_descriptors", nullptr), d.speedDescriptors);
    if (const char* modes = ini.GetValue("drive", "write_modes", nullptr))
        d.writeModes = ParseWriteModes(modes);
    d.testWrite = ParseBool(ini.GetValue("drive", "test_write", nullptr), d.testWrite);
    d.blockDescriptors = ParseBool(ini.GetValue("drive", "block_descriptors", nullptr), d.blockDescriptors);
    // Offsets are in samples and limited to ±3000; WriteSpill turns a positive write offset into
    // bytes at the end of disc.bin.
    d.readOffset = GetInt(ini, "drive", "read_offset", 0, -3000, 3000);
    d.writeOffset = GetInt(ini, "drive", "write_offset", 0, -3000, 3000);
    d.jitter = GetInt(ini, "drive", "jitter", 0, 0, 3000);
    d.cacheSectors = GetInt(ini, "drive", "cache_sectors", 0, 0, 10000);
    d.c2 = ParseBool(ini.GetValue("drive", "c2", nullptr), false);
    d.seed = static_cast<uint32_t>(GetInt(ini, "drive", "seed", 0, 0, 0x7FFFFFFF));
    d.writesCd = ParseBool(ini.GetValue("drive", "writes_cd", nullptr), d.writesCd);
    d.oldTocFormat = ParseBool(ini.GetValue("drive", "old_toc_format", nullptr), d.oldTocFormat);
    d.writesCdText = ParseBool(ini.GetValue("drive", "write_cd_text", nullptr), d.writesCdText);

    VirtualFaults& f = fresh.faults;
    f.bufferFullWrites = GetInt(ini, "faults", "buffer_full_writes", 0, 0, 1 << 30);
    // An LBA fault key counts only when it parses and lies in the same range ParseRanges allows;
    // otherwise the fault is off.
    auto lbaFault = [&ini](const char* key) -> std::optional<int32_t> {
        long long v = 0;
        if (ParseInt(ini.GetValue("faults", key, nullptr), v) && v >= -450150 && v <= 0x7FFFFFFF)
            return static_cast<int32_t>(v);
        return std::nullopt;
    };
    f.writeErrorLba = lbaFault("write_error_lba");
    f.corruptLba = lbaFault("corrupt_lba");
    f.readErrorLba = lbaFault("read_error_lba");
    {
        // scratch_lba may stand on several lines, which one reading keeps apart.
        CSimpleIniA multi(false, true);
        // A second parse allows repeated keys, so every scratch_lba line is seen; sorting by load
        // order adds the ranges in file order.
        CSimpleIniA::TNamesDepend values;
        if (multi.LoadData(text) >= 0 && multi.GetAllValues("faults", "scratch_lba", values)) {
            values.sort(CSimpleIniA::Entry::LoadOrder());
            for (const auto& v : values)
                ParseRanges(v.pItem, f.scratches);
        }
    }
    // Samples per scratched sector range from 1 to kRawBlock / 4, 4 bytes per sample.
    f.scratchSamples = GetInt(ini, "faults", "scratch_samples", f.scratchSamples, 1, kRawBlock / 4);
    f.refuseWritePage = ParseBool(ini.GetValue("faults", "refuse_write_page", nullptr), false);
    f.failCloseTrack = ParseBool(ini.GetValue("faults", "fail_close_track", nullptr), false);
    f.failCloseSession = ParseBool(ini.GetValue("faults", "fail_close_session", nullptr), false);
    f.becomingReady = GetInt(ini, "faults", "becoming_ready", 0, 0, 1 << 30);
    f.badPageLengths = ParseBool(ini.GetValue("faults", "bad_page_lengths", nullptr), false);
    f.refuseSetSpeed = ParseBool(ini.GetValue("faults", "refuse_set_speed", nullptr), false);
    f.refuseCapabilitiesPage = ParseBool(ini.GetValue("faults", "refuse_capabilities_page", nullptr), false);
    f.openTrayAfterWrites = GetInt(ini, "faults", "open_tray_after_writes", 0, 0, 1 << 30);
    // An empty or malformed change_medium_before disables the fault by setting the opcode to -1.
    if (!ParseCommandOccurrence(ini.GetValue("faults", "change_medium_before", nullptr), f.changeMediumOpcode,
                                f.changeMediumCount))
        f.changeMediumOpcode = -1;
    // Only "recorded" or a medium name ParseMedia accepts replaces changedMedium; anything else
    // keeps the default.
    const std::string changed = Lower(Trim(ini.GetValue("faults", "changed_medium", "cd-r")));
    if (changed == "recorded" || ParseMedia(changed, media))
        f.changedMedium = changed;
    f.heldBy = Trim(ini.GetValue("faults", "held_by", ""));
    f.mountedOn = Trim(ini.GetValue("faults", "mounted_on", ""));
    // The kernel locks a mounted disc in its drive, and unlocks it when the
    // disc is unmounted.
    if (!f.mountedOn.empty() && fresh.MediumPresent())
        fresh.locked = true;
    else if (f.mountedOn.empty() && !disc_.faults.mountedOn.empty())
        fresh.locked = false;

    // disc_ is replaced only here, after every key is read; ForgetReads then clears read state
    // held for the old disc.
    disc_ = std::move(fresh);
    ForgetReads();
    // A pressed disc takes its tracks from its cue sheet: LoadImage overwrites the track list read
    // above.
    if (disc_.media == MediaKind::CdRom)
        LoadImage();
    if (disc_.HasOpenTrack()) {
        // A write cut off midway (the process killed, the power gone) leaves
        // part of a sector; like a drive that lost its buffer, the recorder
        // keeps only whole sectors (a positive write offset puts the last
        // write's end that many samples further).
        struct stat data {};
        const int fd = DataFd();
        const off_t spill = WriteSpill();
        // Truncates disc.bin to whole blocks past the spill: with a 40-byte spill and size 40 + 3
        // × kRawBlock + 100, the 100 stray bytes go.
        if (fd >= 0 && ::fstat(fd, &data) == 0 && data.st_size > spill && (data.st_size - spill) % kRawBlock != 0 &&
            ::ftruncate(fd, (data.st_size - spill) / kRawBlock * kRawBlock + spill) != 0) {
            // A folder that cannot be written keeps the piece; it is not counted below either.
        }
        // The open track's block count is what disc.bin holds past the track's start, and never
        // negative.
        disc_.openTrackBlocks = std::max<int32_t>(0, DataFileBlocks() - disc_.openTrackStart);
    }

    // Records what was parsed so ReloadIfEdited can tell a later edit apart; settling starts over.
    iniTime_ = st.st_mtim;
    iniSize_ = st.st_size;
    iniInode_ = st.st_ino;
    iniText_ = std::move(text);
    iniSettled_ = false;
    return true;
}

// The held folder descriptor is closed with its owner, which also drops its flock lock.
VirtualRecorder::Hold::~Hold()
{
    if (fd >= 0)
        ::close(fd);
}

// Shared mode releases any exclusive hold. Exclusive mode takes an exclusive non-blocking flock on
// the folder, so a second recorder process on the same folder fails with EBUSY, and a folder whose
// ini names a holder or mount point is refused before any lock is tried.
bool VirtualRecorder::SetMode(OpenMode mode, OpenProblem* problem)
{
    if (mode == OpenMode::Shared) {
        if (hold_.fd >= 0)
            ::close(hold_.fd);
        hold_.fd = -1;
        return true;
    }
    // A hold already taken stays and counts as success, so calling this twice in exclusive mode is
    // harmless.
    if (hold_.fd >= 0)
        return true;
    OpenProblem why{EBUSY, "virtual:" + folder_, {}, {}, {}};
    bool held = HeldElsewhere(folder_, why.holder, why.mountPoint);
    if (!held) {
        hold_.fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (hold_.fd < 0) {
            // A folder that cannot be opened reports the open's errno instead of EBUSY.
            why.error = errno;
            held = true;
        } else if (::flock(hold_.fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(hold_.fd);
            hold_.fd = -1;
            held = true;
        }
    }
    // `problem` is filled only on failure, and only when the caller passed one.
    if (held && problem)
        *problem = why;
    return !held;
}

// Reads held_by and mounted_on straight from disc.ini, apart from the loaded state; a missing or
// unreadable file counts as not held.
bool VirtualRecorder::HeldElsewhere(const std::string& folder, std::string& holder, std::string& mountPoint)
{
    std::string text;
    CSimpleIniA ini;
    if (!ReadText(fs::path(folder) / kIniName, text) || ini.LoadData(text) < 0)
        return false;
    holder = Trim(ini.GetValue("faults", "held_by", ""));
    mountPoint = Trim(ini.GetValue("faults", "mounted_on", ""));
    return !holder.empty() || !mountPoint.empty();
}

bool VirtualRecorder::Save()
{
    const fs::path iniPath = fs::path(folder_) / kIniName;
    CSimpleIniA ini;
    // SetSpaces(false) writes "key=value" without spaces around the equals sign.
    ini.SetSpaces(false);
    std::error_code ec;
    if (fs::exists(iniPath, ec))
        ini.LoadFile(iniPath.c_str());  // keeps the user's comments and extra keys

    const VirtualDisc& d = disc_;
    ini.SetValue("disc", "media", MediaName(d.media));
    ini.SetValue("disc", "tray", d.trayOpen ? "open" : "closed");
    ini.SetValue("disc", "leadin", MsfText(d.leadIn).c_str());
    ini.SetValue("disc", "leadout", MsfText(d.leadOut).c_str());
    ini.SetValue("disc", "image", d.image.c_str());
    // A pressed disc's tracks, sessions, catalogue number and CD-Text come from its cue sheet, so
    // they are not written to the ini.
    if (d.media != MediaKind::CdRom) {
        ini.SetValue("disc", "finalized", d.finalized ? "yes" : "no");
        ini.SetValue("disc", "sessions", std::to_string(d.closedSessions).c_str());
        ini.SetValue("disc", "tracks", std::to_string(d.tracks.size()).c_str());
        ini.SetValue("disc", "open_track_start", std::to_string(d.openTrackStart).c_str());
        CSimpleIniA::TNamesDepend sections;
        ini.GetAllSections(sections);
        // Every existing trackNN section is removed first, so a disc that now has fewer tracks
        // leaves no stale sections for Load to read.
        for (const auto& s : sections) {
            const std::string name = s.pItem;
            if (name.size() > 5 && name.compare(0, 5, "track") == 0 && std::isdigit(static_cast<unsigned char>(name[5])))
                ini.Delete(s.pItem, nullptr);
        }
        for (size_t i = 0; i < d.tracks.size(); ++i) {
            const std::string section = TrackSection(i + 1);
            const VirtualTrack& t = d.tracks[i];
            ini.SetValue(section.c_str(), "start", std::to_string(t.start).c_str());
            ini.SetValue(section.c_str(), "length", std::to_string(t.length).c_str());
            ini.SetValue(section.c_str(), "pregap", std::to_string(t.pregap).c_str());
            ini.SetValue(section.c_str(), "session", std::to_string(t.session).c_str());
            ini.SetValue(section.c_str(), "control", std::to_string(t.control).c_str());
            if (!t.indices.empty())
                ini.SetValue(section.c_str(), "indices", IndicesText(t.indices).c_str());
            if (!t.isrc.empty())
                ini.SetValue(section.c_str(), "isrc", t.isrc.c_str());
        }
        ini.SetValue("disc", "mcn", d.mcn.c_str());
        // The ini names the pack file only when packs exist; an empty value makes Load skip
        // reading one.
        ini.SetValue("disc", "cdtext", d.cdText.empty() ? "" : kCdTextName);
    }

    const VirtualDrive& dr = d.drive;
    ini.SetValue("drive", "vendor", dr.vendor.c_str());
    ini.SetValue("drive", "product", dr.product.c_str());
    ini.SetValue("drive", "revision", dr.revision.c_str());
    ini.SetValue("drive", "max_read_speed", std::to_string(dr.maxReadSpeed).c_str());
    ini.SetValue("drive", "max_write_speed", std::to_string(dr.maxWriteSpeed).c_str());
    ini.SetValue("drive", "write_speeds", JoinSpeeds(dr.writeSpeeds).c_str());
    ini.SetValue("drive", "buffer_kb", std::to_string(dr.bufferKB).c_str());
    ini.SetValue("drive", "underrun_protection", dr.underrunProtection ? "yes" : "no");
    ini.SetValue("drive", "cav_speeds", JoinSpeeds(dr.cavSpeeds).c_str());
    ini.SetValue("drive", "speed_descriptors", dr.speedDescriptors ? "yes" : "no");
    ini.SetValue("drive", "write_modes", WriteModesText(dr.writeModes).c_str());
    ini.SetValue("drive", "test_write", dr.testWrite ? "yes" : "no");
    ini.SetValue("drive", "block_descriptors", dr.blockDescriptors ? "yes" : "no");
    ini.SetValue("drive", "read_offset", std::to_string(dr.readOffset).c_str());
    ini.SetValue("drive", "write_offset", std::to_string(dr.writeOffset).c_str());
    ini.SetValue("drive", "jitter", std::to_string(dr.jitter).c_str());
    ini.SetValue("drive", "cache_sectors", std::to_string(dr.cacheSectors).c_str());
    ini.SetValue("drive", "c2", dr.c2 ? "yes" : "no");
    ini.SetValue("drive", "seed", std::to_string(dr.seed).c_str());
    ini.SetValue("drive", "writes_cd", dr.writesCd ? "yes" : "no");
    ini.SetValue("drive", "old_toc_format", dr.oldTocFormat ? "yes" : "no");
    ini.SetValue("drive", "write_cd_text", dr.writesCdText ? "yes" : "no");

    const VirtualFaults& f = d.faults;
    ini.SetValue("faults", "buffer_full_writes", std::to_string(f.bufferFullWrites).c_str());
    // An unset optional LBA fault is written as an empty value, which Load's lbaFault reads back
    // as unset.
    ini.SetValue("faults", "write_error_lba", f.writeErrorLba ? std::to_string(*f.writeErrorLba).c_str() : "");
    ini.SetValue("faults", "refuse_write_page", f.refuseWritePage ? "yes" : "no");
    ini.SetValue("faults", "fail_close_track", f.failCloseTrack ? "yes" : "no");
    ini.SetValue("faults", "fail_close_session", f.failCloseSession ? "yes" : "no");
    ini.SetValue("faults", "becoming_ready", std::to_string(f.becomingReady).c_str());
    ini.SetValue("faults", "bad_page_lengths", f.badPageLengths ? "yes" : "no");
    ini.SetValue("faults", "refuse_set_speed", f.refuseSetSpeed ? "yes" : "no");
    ini.SetValue("faults", "refuse_capabilities_page", f.refuseCapabilitiesPage ? "yes" : "no");
    ini.SetValue("faults", "corrupt_lba", f.corruptLba ? std::to_string(*f.corruptLba).c_str() : "");
    ini.SetValue("faults", "read_error_lba", f.readErrorLba ? std::to_string(*f.readErrorLba).c_str() : "");
    // All scratch ranges go onto one comma-joined line, which replaces any repeated lines the user
    // wrote.
    ini.SetValue("faults", "scratch_lba", RangesText(f.scratches).c_str());
    ini.SetValue("faults", "scratch_samples", std::to_string(f.scratchSamples).c_str());
    ini.SetValue("faults", "open_tray_after_writes", std::to_string(f.openTrayAfterWrites).c_str());
    ini.SetValue("faults", "change_medium_before", CommandOccurrenceText(f.changeMediumOpcode, f.changeMediumCount).c_str());
    ini.SetValue("faults", "changed_medium", f.changedMedium.c_str());
    ini.SetValue("faults", "held_by", f.heldBy.c_str());
    ini.SetValue("faults", "mounted_on", f.mountedOn.c_str());

    std::string text;
    if (ini.Save(text) < 0)
        return false;
    // Written through ReplaceFile, so a failed save leaves the previous ini whole.
    if (!ReplaceFile(iniPath, text))
        return false;
    struct stat st {};
    // The saved file's identity is recorded so the next ReloadIfEdited does not mistake our own
    // write for an edit; if stat fails the old identity stays and the next check reloads.
    if (::stat(iniPath.c_str(), &st) == 0) {
        iniTime_ = st.st_mtim;
        iniSize_ = st.st_size;
        iniInode_ = st.st_ino;
    }
    iniText_ = std::move(text);
    iniSettled_ = false;
    return true;
}

// Reloads when disc.ini has vanished or its inode, size or modification time differ from what was
// last loaded or saved; a replacement by rename shows up as a new inode.
void VirtualRecorder::ReloadIfEdited()
{
    const std::string iniPath = folder_ + "/" + kIniName;
    struct stat st {};
    if (::stat(iniPath.c_str(), &st) != 0) {
        Load();  // gone: the folder becomes a fresh blank again
        return;
    }
    const bool same = st.st_ino == iniInode_ && st.st_size == iniSize_ && st.st_mtim.tv_sec == iniTime_.tv_sec &&
                      st.st_mtim.tv_nsec == iniTime_.tv_nsec;
    if (!same) {
        Load();
        return;
    }
    // File times move in clock ticks, so a hand edit in the same tick as our
    // own save keeps time and size. Until a command has run well after that
    // tick, compare the text as well.
    if (iniSettled_)
        return;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Age of the file time in milliseconds; the nanosecond difference may be negative and is
    // folded into the same sum.
    const int64_t ageMs = (int64_t{now.tv_sec} - st.st_mtim.tv_sec) * 1000 + (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
    std::string text;
    // Until settled, the text itself is compared, which catches a same-size edit inside one time
    // tick.
    if (ReadText(iniPath, text) && text != iniText_) {
        Load();
        return;
    }
    // A time with zero nanoseconds is taken as a whole-second file system and needs
    // kCoarseSettleMs; otherwise kSettleMs is enough, after which only stat fields are compared.
    iniSettled_ = ageMs > (st.st_mtim.tv_nsec == 0 ? kCoarseSettleMs : kSettleMs);
}

// Resets the disc to a finalized single-session disc with no tracks and imageBad set before
// parsing, so every early return below leaves a disc with no tracks and imageBad still true.
void VirtualRecorder::LoadImage()
{
    if (imageFd_ >= 0)
        ::close(imageFd_);
    imageFd_ = -1;
    imagePath_.clear();
    disc_.tracks.clear();
    disc_.imageSegments.clear();
    disc_.imageBad = true;
    disc_.mcn.clear();
    disc_.cdText.clear();
    disc_.finalized = true;
    disc_.closedSessions = 1;
    disc_.openTrackStart = -1;
    if (disc_.image.empty())
        return;
    // A relative image path is taken from the recorder's folder; paths inside the cue sheet are
    // resolved against the sheet's own folder.
    fs::path cue = disc_.image;
    if (cue.is_relative())
        cue = fs::path(folder_) / cue;
    std::ifstream in(cue);
    if (!in)
        return;

    std::vector<VirtualTrack> tracks;
    std::vector<ImageSegment> segments;
    // fileBase is where the current FILE begins in the image's continuous frame count; every INDEX
    // time is relative to it.
    int32_t fileBase = 0;
    bool haveFile = false;
    int32_t index0 = -1;
    int session = 1;
    std::string mcn;
    std::vector<uint8_t> cdText;
    std::string line;
    while (std::getline(in, line)) {
        const auto tokens = Tokens(line);
        if (tokens.empty())
            continue;
        const std::string keyword = Lower(tokens[0]);
        if (keyword == "rem") {
            // "REM SESSION nn" (as multi-session cue sheets write it): the
            // tracks that follow lie in session nn.
            if (tokens.size() >= 3 && Lower(tokens[1]) == "session") {
                int n = 0;
                const auto [next, ec] = std::from_chars(tokens[2].data(), tokens[2].data() + tokens[2].size(), n);
                // A session number that is malformed, lower than the current one or above 99
                // rejects the whole sheet.
                if (ec != std::errc() || next != tokens[2].data() + tokens[2].size() || n < session || n > 99)
                    return;
                session = n;
            }
        } else if (keyword == "catalog") {
            if (tokens.size() >= 2 && tokens[1].size() == 13 && tokens[1].find_first_not_of("0123456789") == std::string::npos)
                mcn = tokens[1];
        } else if (keyword == "cdtextfile") {
            if (tokens.size() >= 2) {
                fs::path packs = tokens[1];
                if (packs.is_relative())
                    packs = cue.parent_path() / packs;
                cdText = ReadPacks(packs);
            }
        } else if (keyword == "isrc") {
            // ISRC and FLAGS must follow a TRACK; before one, the sheet is refused.
            if (tracks.empty())
                return;
            if (tokens.size() >= 2 && tokens[1].size() == 12)
                tracks.back().isrc = tokens[1];
        } else if (keyword == "flags") {
            if (tracks.empty())
                return;
            for (size_t i = 1; i < tokens.size(); ++i) {
                const std::string flag = Lower(tokens[i]);
                if (flag == "pre")
                    tracks.back().control |= 0x1;  // pre-emphasis
                else if (flag == "dcp")
                    tracks.back().control |= 0x2;  // digital copy permitted
                else if (flag == "4ch")
                    tracks.back().control |= 0x8;
            }
        } else if (keyword == "file") {
            // Only FILE lines whose last word is BINARY are accepted; the next file starts where
            // the previous file's whole blocks end.
            if (tokens.size() < 3 || Lower(tokens.back()) != "binary")
                return;
            if (haveFile)
                fileBase += segments.back().frames;
            fs::path bin = tokens[1];
            if (bin.is_relative())
                bin = cue.parent_path() / bin;
            std::error_code ec;
            const auto size = fs::file_size(bin, ec);
            if (ec)
                return;
            // Partial blocks at a file's end are not counted: size / kRawBlock rounds down.
            segments.push_back({fileBase, static_cast<int32_t>(size / kRawBlock), bin.string(), 0});
            haveFile = true;
        } else if (keyword == "track") {
            if (!haveFile || tokens.size() < 3)
                return;
            const std::string type = Lower(tokens[2]);
            VirtualTrack t;
            t.start = -1;
            t.session = session;
            if (type == "audio")
                t.control = 0;
            else if (type == "mode1/2352" || type == "mode2/2352")
                t.control = 4;
            else
                return;  // only raw 2352-byte sectors can be read back
            // start stays -1 until INDEX 01, and index0 is cleared so a pause from the previous
            // track is not reused.
            tracks.push_back(t);
            index0 = -1;
        } else if (keyword == "index") {
            if (tracks.empty() || tokens.size() < 3)
                return;
            int32_t frames = 0;
            if (!ParseCueTime(tokens[2], frames))
                return;
            // INDEX 00 marks where the pause before the track begins; INDEX 01 sets the track's
            // start, and pregap is start minus that mark, or 0 without one.
            if (tokens[1] == "00" || tokens[1] == "0")
                index0 = fileBase + frames;
            else if ((tokens[1] == "01" || tokens[1] == "1") && tracks.back().start < 0) {
                // A pause after its track's start would lay the previous
                // track over this one.
                if (index0 > fileBase + frames)
                    return;
                tracks.back().start = fileBase + frames;
                tracks.back().pregap = index0 >= 0 ? tracks.back().start - index0 : 0;
            } else if (tracks.back().start >= 0 && tokens[1] != "01" && tokens[1] != "1") {
                // Index 02 on, each after the one before.
                std::vector<int32_t>& indices = tracks.back().indices;
                const int32_t at = fileBase + frames;
                if (at <= (indices.empty() ? tracks.back().start : indices.back()))
                    return;
                indices.push_back(at);
            }
        }
    }
    if (tracks.empty() || segments.empty())
        return;
    // total is the image's whole length in frames; each track's length reaches to the next track's
    // pause or to total. For example, track 2 with INDEX 00 at 1000 and INDEX 01 at 1150 gives
    // pregap 150 and track 1 length 1000.
    const int32_t total = segments.back().start + segments.back().frames;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].start < 0 || tracks[i].start >= total)
            return;
        const int32_t next = i + 1 < tracks.size() ? tracks[i + 1].start - tracks[i + 1].pregap : total;
        tracks[i].length = next - tracks[i].start;
        if (tracks[i].length <= 0)
            return;
    }
    // The image holds the sessions' sectors back to back; on the disc each
    // later session's first track starts 11,400 blocks after the end of the
    // session before (its lead-out, its own lead-in and a pre-gap, of which
    // the image may hold the pre-gap). Those blocks hold no sectors.
    std::vector<ImageSegment> placed;
    int32_t shift = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        // A track's span takes in its pause; the first track's span begins at frame 0 so blocks
        // before its start are placed too.
        const int32_t spanStart = tracks[i].start - tracks[i].pregap;
        if (i > 0 && tracks[i].session != tracks[i - 1].session)
            shift += kSessionGap - tracks[i].pregap;
        const int32_t spanEnd = tracks[i].start + tracks[i].length;
        for (const ImageSegment& seg : segments) {
            // Each file segment is clipped to the track's span and moved by shift; the byte offset
            // advances by kRawBlock for each frame skipped into the file.
            const int32_t from = std::max(seg.start, i == 0 ? 0 : spanStart);
            const int32_t to = std::min(seg.start + seg.frames, spanEnd);
            if (from < to)
                placed.push_back({from + shift, to - from, seg.path, seg.offset + int64_t{from - seg.start} * kRawBlock});
        }
        tracks[i].start += shift;
        for (int32_t& at : tracks[i].indices)
            at += shift;
    }
    // The disc is given the last track's session as its count of closed sessions, and the parsed
    // state replaces the reset one only here, so a sheet refused part way leaves no tracks.
    disc_.closedSessions = tracks.back().session;
    disc_.mcn = mcn;
    disc_.cdText = std::move(cdText);
    disc_.tracks = std::move(tracks);
    disc_.imageSegments = std::move(placed);
    disc_.imageBad = false;
}

bool VirtualRecorder::WriteCue()
{
    // CD-Text as the lines cue sheets carry it, and the packs themselves
    // beside the sheet for tools that copy them whole.
    const auto texts = PackTexts(disc_.cdText);
    static constexpr std::pair<uint8_t, const char*> kKeywords[] = {
        {0x80, "TITLE"}, {0x81, "PERFORMER"}, {0x82, "SONGWRITER"}, {0x83, "COMPOSER"}, {0x85, "MESSAGE"}};
    std::string text;
    const auto textLines = [&](size_t slot, const char* indent) {
        for (const auto& [type, keyword] : kKeywords) {
            const auto it = texts.find(type);
            if (it != texts.end() && slot < it->second.size() && !it->second[slot].empty())
                text += std::string(indent) + keyword + " " + Quoted(it->second[slot]) + "\n";
        }
    };
    if (!disc_.mcn.empty())
        text += "CATALOG " + disc_.mcn + "\n";
    textLines(0, "");
    if (!disc_.cdText.empty())
        text += std::string("CDTEXTFILE \"") + kCdTextName + "\"\n";
    // All tracks refer to one disc.bin, so INDEX times here are absolute block numbers in that
    // file.
    text += "FILE \"disc.bin\" BINARY\n";
    for (size_t i = 0; i < disc_.tracks.size(); ++i) {
        const VirtualTrack& t = disc_.tracks[i];
        char line[64];
        // Control bit 0x4 marks a data track, written as MODE1/2352; every other track is written
        // as AUDIO.
        std::snprintf(line, sizeof line, "  TRACK %02zu %s\n", i + 1, (t.control & 0x4) ? "MODE1/2352" : "AUDIO");
        text += line;
        textLines(i + 1, "    ");
        if (!t.isrc.empty())
            text += "    ISRC " + t.isrc + "\n";
        // 0xB covers the pre-emphasis, copy-permitted and four-channel bits; bit 0x4 appears only
        // in the TRACK type.
        if (t.control & 0xB) {
            text += "    FLAGS";
            if (t.control & 0x2)
                text += " DCP";
            if (t.control & 0x8)
                text += " 4CH";
            if (t.control & 0x1)
                text += " PRE";
            text += "\n";
        }
        // INDEX 00 is written only when the pause begins at or after block 0; a first track
        // starting later than block 0 with no such pause gets INDEX 00 at 00:00:00 so the blocks
        // before it stay part of it.
        if (t.pregap > 0 && t.start - t.pregap >= 0)
            text += "    INDEX 00 " + CueTime(t.start - t.pregap) + "\n";
        else if (i == 0 && t.start > 0)
            text += "    INDEX 00 " + CueTime(0) + "\n";  // a first pre-gap longer than the disc's two seconds
        text += "    INDEX 01 " + CueTime(t.start) + "\n";
        // Indices are numbered from 02, in the order stored.
        for (size_t k = 0; k < t.indices.size(); ++k) {
            std::snprintf(line, sizeof line, "    INDEX %02zu ", k + 2);
            text += line + CueTime(t.indices[k]) + "\n";
        }
    }
    return ReplaceFile(fs::path(folder_) / kCueName, text);
}

// With no packs the file is removed and that counts as success; otherwise the file takes the
// header form ReadPacks recognises.
bool VirtualRecorder::WriteCdTextFile()
{
    const fs::path path = fs::path(folder_) / kCdTextName;
    std::error_code ec;
    if (disc_.cdText.empty()) {
        fs::remove(path, ec);
        return true;
    }
    // As READ TOC/PMA/ATIP format 5 gives them: a 4-byte header, the packs.
    std::string bytes(4, '\0');
    // The length field counts the packs plus the two reserved bytes that follow it: three packs
    // (54 bytes) give 56, stored as 00 38.
    const size_t length = disc_.cdText.size() + 2;
    bytes[0] = static_cast<char>(length >> 8);
    bytes[1] = static_cast<char>(length & 0xFF);
    bytes.append(reinterpret_cast<const char*>(disc_.cdText.data()), disc_.cdText.size());
    return ReplaceFile(path, bytes);
}

// Opens disc.bin read-write on first use, creating it if missing, and keeps the descriptor; Load
// closes it so the next call reaches the current file.
int VirtualRecorder::DataFd()
{
    if (dataFd_ < 0)
        dataFd_ = ::open((fs::path(folder_) / kBinName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return dataFd_;
}

// Whole blocks in disc.bin after the write spill; a file no bigger than the spill, or one that
// cannot be opened, counts as 0.
int32_t VirtualRecorder::DataFileBlocks()
{
    struct stat st {};
    const int fd = DataFd();
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return 0;
    return static_cast<int32_t>(std::max<off_t>(st.st_size - WriteSpill(), 0) / kRawBlock);
}

// A positive write offset shifts writes by that many samples of 4 bytes each: an offset of 10
// gives 40 bytes; a negative offset gives none.
off_t VirtualRecorder::WriteSpill() const
{
    return off_t{std::max(disc_.drive.writeOffset, 0)} * 4;
}

}  // namespace pyrelle
