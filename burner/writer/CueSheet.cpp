// SPDX-License-Identifier: GPL-3.0-or-later
#include "CueSheet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pyrelle {

namespace {

namespace fs = std::filesystem;

// Returns an upper-cased copy, so keywords, FILE types and flags match in any case; each char goes
// through unsigned char because std::toupper on a negative char value is undefined.
std::string Upper(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Checks only the shape of each sequence: the lead byte's top bits give 0 to 3 continuation bytes,
// and each must be 10xxxxxx. A lone Latin-1 byte such as 0xE9 asks for two continuation bytes and
// fails, so the sheet is then read as Latin-1.
bool ValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // A sequence cut short by the end of the text also fails; for a plain ASCII byte, extra is
        // 0 and i is already below the size.
        if (extra < 0 || i + extra >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// Words of a line; a quoted word keeps its blanks.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < line.size();) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        // A quote opens a quoted word only at the start of a word: a"b stays one word with its
        // quote. A quote that is never closed takes the rest of the line, and "" gives an empty
        // word.
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            out.push_back(line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
            i = close == std::string::npos ? line.size() : close + 1;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
            ++end;
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

// mm:ss:ff with seconds below 60 and frames below 75.
bool ParseTime(const std::string& text, int64_t& frames)
{
    // Parses three numbers split by colons: "03:25:12" gives 3*4500 + 25*75 + 12 = 15387 frames,
    // at 75 frames a second.
    int parts[3] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != ':')
                return false;
            ++p;
        }
        const auto [next, ec] = std::from_chars(p, end, parts[i]);
        // std::from_chars takes a leading minus, so negatives are rejected here; it takes no '+'
        // and no blank, so those fail as well.
        if (ec != std::errc() || next == p || parts[i] < 0)
            return false;
        p = next;
    }
    // Minutes go up to 99; anything left after the frames, such as "01:02:03x", fails.
    if (p != end || parts[0] > 99 || parts[1] > 59 || parts[2] > 74)
        return false;
    frames = int64_t{parts[0]} * 4500 + parts[1] * 75 + parts[2];
    return true;
}

bool IsrcValid(const std::string& isrc)
{
    // Two upper-case letters, then three upper-case letters or digits, then seven digits, for
    // twelve in all.
    if (isrc.size() != 12)
        return false;
    for (size_t i = 0; i < 12; ++i) {
        const auto c = static_cast<unsigned char>(isrc[i]);
        const bool ok = i < 2 ? std::isupper(c) : i < 5 ? (std::isupper(c) || std::isdigit(c)) : std::isdigit(c);
        if (!ok)
            return false;
    }
    return true;
}

// Words knows no escapes, so a double quote inside a text would end it when read back; each one is
// written as a single quote instead.
std::string Quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? '\'' : c;
    return out + "\"";
}

}  // namespace

// A linear search of the track's indices. The pointer points into the vector and goes stale once
// more indices are added.
const CuePoint* CueTrack::Index(int number) const
{
    for (const auto& [n, point] : indices)
        if (n == number)
            return &point;
    return nullptr;
}

std::string CueTimeText(int64_t frames)
{
    // Negative counts print as 00:00:00, and 15387 frames prints as "03:25:12"; minutes above 99
    // print with more digits.
    if (frames < 0)
        frames = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(frames / 4500),
                  static_cast<long long>(frames / 75 % 60), static_cast<long long>(frames % 75));
    return text;
}

std::optional<CueSheet> ReadCueSheet(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // A UTF-8 byte order mark is dropped before the UTF-8 check, so it never reaches the first
    // keyword.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    if (!ValidUtf8(text))
        text = Latin1ToUtf8(text);

    CueSheet sheet;
    sheet.path = path;
    // FILE and CDTEXTFILE names are resolved against the sheet's own folder unless they are
    // absolute.
    const fs::path folder = fs::path(path).parent_path();
    const auto resolve = [&](const std::string& name) {
        const fs::path p = name;
        return (p.is_relative() ? folder / p : p).string();
    };
    // The number of the last TRACK read; the next must be exactly one more.
    int number = 0;
    const auto fail = [&](int line, const std::string& message) {
        error = path + ":" + std::to_string(line) + ": " + message;
        return std::nullopt;
    };
    // The place of the last INDEX line, which every INDEX in the same file follows.
    std::optional<CuePoint> lastPoint;
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        // Lines ending in CR LF lose the CR, which would otherwise stay in the last word.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> w = Words(line);
        if (w.empty())
            continue;
        const std::string keyword = Upper(w[0]);
        // This is taken again on every line because a TRACK's push_back can move the vector; it is
        // null until the first TRACK.
        CueTrack* track = sheet.tracks.empty() ? nullptr : &sheet.tracks.back();
        // Keywords the burn has no use for are skipped whatever follows them.
        if (keyword == "REM" || keyword == "ARRANGER" || keyword == "DISC_ID" || keyword == "GENRE" ||
            keyword == "UPC_EAN" || keyword == "SIZE_INFO" || keyword == "TOC_INFO1" || keyword == "TOC_INFO2")
            continue;
        if (keyword == "TITLE" || keyword == "PERFORMER" || keyword == "SONGWRITER" || keyword == "COMPOSER" ||
            keyword == "MESSAGE") {
            if (w.size() < 2)
                return fail(n, keyword + " needs a text");
            // Text before the first TRACK belongs to the album, and after it to the current track.
            // A repeated keyword overwrites the earlier value, and words after the second are
            // ignored.
            CdTextFields& f = track ? track->text : sheet.album;
            std::string& field = keyword == "TITLE"        ? f.title
                                 : keyword == "PERFORMER"  ? f.performer
                                 : keyword == "SONGWRITER" ? f.songwriter
                                 : keyword == "COMPOSER"   ? f.composer
                                                           : f.message;
            field = w[1];
            continue;
        }
        if (keyword == "CATALOG") {
            if (w.size() != 2 || w[1].size() != 13 || w[1].find_first_not_of("0123456789") != std::string::npos)
                return fail(n, "CATALOG takes the 13 digits of the disc's catalogue number (UPC/EAN)");
            sheet.catalog = w[1];
            continue;
        }
        if (keyword == "CDTEXTFILE") {
            if (w.size() != 2)
                return fail(n, "CDTEXTFILE takes the name of a file of CD-Text packs");
            const std::string file = resolve(w[1]);
            std::error_code ec;
            // The error_code overload reports a missing or unreadable file through the return
            // value, with no exception.
            if (!fs::is_regular_file(file, ec))
                return fail(n, "no such file: " + w[1]);
            sheet.cdTextFile = file;
            continue;
        }
        if (keyword == "FILE") {
            if (w.size() != 3)
                return fail(n, "FILE takes a file name and its type, for example FILE \"album.bin\" BINARY");
            CueFile f;
            f.name = w[1];
            // The type is kept as written, upper-cased, so CueSheetText writes it back unchanged.
            f.type = Upper(w[2]);
            if (f.type == "BINARY")
                f.kind = CueFile::Kind::Binary;
            else if (f.type == "MOTOROLA")
                f.kind = CueFile::Kind::Motorola;
            else if (f.type == "WAVE" || f.type == "MP3" || f.type == "AIFF")
                f.kind = CueFile::Kind::Decoded;
            else
                return fail(n, "FILE of type " + w[2] + " cannot be burned (BINARY, MOTOROLA, WAVE, MP3 or AIFF)");
            f.path = resolve(w[1]);
            std::error_code ec;
            if (!fs::is_regular_file(f.path, ec))
                return fail(n, "no such file: " + w[1]);
            // Each INDEX refers to a file by its place in this vector: the last FILE before it.
            sheet.files.push_back(f);
            continue;
        }
        if (keyword == "TRACK") {
            if (sheet.files.empty())
                return fail(n, "TRACK before any FILE");
            if (w.size() != 3)
                return fail(n, "TRACK takes a number and a type, for example TRACK 01 AUDIO");
            if (Upper(w[2]) != "AUDIO")
                return fail(n, "track type " + w[2] + ": only AUDIO tracks can be burned to an audio CD");
            int value = 0;
            const auto [next, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), value);
            // "01" parses as 1, so the first track must be 1 and each next one the number after,
            // up to 99.
            if (ec != std::errc() || next != w[1].data() + w[1].size() || value != number + 1 || value > 99)
                return fail(n, "TRACK " + w[1] + " where TRACK " + (number + 1 < 10 ? "0" : "") +
                                   std::to_string(number + 1) + " was due: tracks are numbered one after another from 01");
            // A track's INDEX 01 is checked only once the next TRACK starts, and the error points
            // at that earlier track's line; the last track is checked after the loop.
            if (track && !track->Index(1))
                return fail(track->line, "track " + std::to_string(track->number) + " has no INDEX 01");
            number = value;
            CueTrack t;
            t.number = value;
            t.line = n;
            sheet.tracks.push_back(t);
            continue;
        }
        if (!track)
            return fail(n, keyword + " before the first TRACK");
        if (keyword == "INDEX") {
            int64_t frames = 0;
            int index = 0;
            // When the count of words is wrong, a failed result is made up so that the binding
            // still exists; the check below then rejects the line.
            const auto [next, ec] = w.size() == 3 ? std::from_chars(w[1].data(), w[1].data() + w[1].size(), index)
                                                  : std::from_chars_result{nullptr, std::errc::invalid_argument};
            if (w.size() != 3 || ec != std::errc() || next != w[1].data() + w[1].size() || index < 0 || index > 99)
                return fail(n, "INDEX takes a number from 00 to 99 and a time, for example INDEX 01 03:25:12");
            if (!ParseTime(w[2], frames))
                return fail(n, "INDEX time " + w[2] + " is not minutes:seconds:frames (frames 0 to 74)");
            // A track's first index may be 00 or 01, and each later one the number after the last.
            // INDEX 00 followed by INDEX 02 fails, asking for 01.
            const int expected = track->indices.empty() ? (index == 0 ? 0 : 1) : track->indices.back().first + 1;
            if (index != expected)
                return fail(n, "INDEX " + w[1] + " of track " + std::to_string(track->number) + " where INDEX " +
                                   (expected < 10 ? "0" : "") + std::to_string(expected) + " was due");
            const CuePoint point{static_cast<int>(sheet.files.size()) - 1, frames};
            // Inside one file, times must rise strictly across tracks as well. A new FILE starts
            // its times again, since the file part differs.
            if (lastPoint && lastPoint->file == point.file && point.frame <= lastPoint->frame)
                return fail(n, "INDEX " + w[1] + " of track " + std::to_string(track->number) + " at " + w[2] +
                                   " does not come after the INDEX before it (" + CueTimeText(lastPoint->frame) + ")");
            lastPoint = point;
            track->indices.emplace_back(index, point);
            continue;
        }
        // The time is cast to int32_t; 99:59:74 is 449999 frames, well within range.
        if (keyword == "PREGAP" || keyword == "POSTGAP") {
            int64_t frames = 0;
            if (w.size() != 2 || !ParseTime(w[1], frames))
                return fail(n, keyword + " takes a time, for example " + keyword + " 00:02:00");
            if (keyword == "PREGAP") {
                if (!track->indices.empty())
                    return fail(n, "PREGAP of track " + std::to_string(track->number) + " comes after its INDEX lines");
                track->pregap = static_cast<int32_t>(frames);
            } else {
                if (!track->Index(1))
                    return fail(n, "POSTGAP of track " + std::to_string(track->number) + " comes before its INDEX 01");
                track->postgap = static_cast<int32_t>(frames);
            }
            continue;
        }
        // DCP, PRE and 4CH set the control nibble bits 0x2, 0x1 and 0x8, and a later FLAGS line
        // adds to the earlier ones. SCMS is accepted but sets nothing.
        if (keyword == "FLAGS") {
            for (size_t i = 1; i < w.size(); ++i) {
                const std::string flag = Upper(w[i]);
                if (flag == "DCP")
                    track->control |= 0x2;
                else if (flag == "PRE")
                    track->control |= 0x1;
                else if (flag == "4CH")
                    track->control |= 0x8;
                else if (flag != "SCMS")
                    return fail(n, "FLAGS " + w[i] + ": the flags are DCP, 4CH, PRE and SCMS");
            }
            continue;
        }
        if (keyword == "ISRC") {
            if (w.size() != 2 || !IsrcValid(w[1]))
                return fail(n, "ISRC takes 12 characters: country, owner, year, serial (for example GBAYE9900001)");
            track->isrc = w[1];
            continue;
        }
        return fail(n, "unknown keyword " + w[0]);
    }
    if (sheet.tracks.empty())
        return fail(std::max(n, 1), "the sheet names no TRACK");
    if (!sheet.tracks.back().Index(1))
        return fail(sheet.tracks.back().line, "track " + std::to_string(sheet.tracks.back().number) + " has no INDEX 01");
    return sheet;
}

std::string CueSheetText(const CueSheet& sheet)
{
    std::string out;
    const auto textLines = [&](const CdTextFields& f, const char* indent) {
        const std::pair<const char*, const std::string*> fields[] = {{"TITLE", &f.title},
                                                                     {"PERFORMER", &f.performer},
                                                                     {"SONGWRITER", &f.songwriter},
                                                                     {"COMPOSER", &f.composer},
                                                                     {"MESSAGE", &f.message}};
        for (const auto& [keyword, value] : fields)
            if (!value->empty())
                out += std::string(indent) + keyword + " " + Quoted(*value) + "\n";
    };
    if (!sheet.catalog.empty())
        out += "CATALOG " + sheet.catalog + "\n";
    textLines(sheet.album, "");
    if (!sheet.cdTextFile.empty())
        out += "CDTEXTFILE " + Quoted(sheet.cdTextFile) + "\n";
    // The index of the last FILE written out, so a FILE line is written only when an index moves
    // to another file.
    int file = -1;
    const auto fileLine = [&](int f) {
        if (f == file || f < 0 || f >= static_cast<int>(sheet.files.size()))
            return;
        file = f;
        const CueFile& cf = sheet.files[size_t(f)];
        // Without a stored type, the kind picks the word; Decoded is written as WAVE.
        out += "FILE " + Quoted(cf.name) + " " +
               (cf.type.empty() ? (cf.kind == CueFile::Kind::Motorola ? "MOTOROLA"
                                   : cf.kind == CueFile::Kind::Binary ? "BINARY"
                                                                       : "WAVE")
                                : cf.type) +
               "\n";
    };
    for (const CueTrack& t : sheet.tracks) {
        // The FILE line goes before TRACK when the track's first index starts a new file. Later
        // indices in another file get their FILE line between INDEX lines.
        if (!t.indices.empty())
            fileLine(t.indices.front().second.file);
        char head[32];
        std::snprintf(head, sizeof head, "  TRACK %02d AUDIO\n", t.number);
        out += head;
        textLines(t.text, "    ");
        if (!t.isrc.empty())
            out += "    ISRC " + t.isrc + "\n";
        // 0xB covers only the DCP, PRE and 4CH bits. The data bit 0x4 is left out, since every
        // track is written as AUDIO.
        if (t.control & 0xB) {
            out += "    FLAGS";
            if (t.control & 0x2)
                out += " DCP";
            if (t.control & 0x8)
                out += " 4CH";
            if (t.control & 0x1)
                out += " PRE";
            out += "\n";
        }
        // A zero gap is not written, so reading the text back gives the same zero.
        if (t.pregap > 0)
            out += "    PREGAP " + CueTimeText(t.pregap) + "\n";
        // Each index's time is written from its CuePoint frame, with a FILE line first if its file
        // differs from the last one written.
        for (const auto& [index, point] : t.indices) {
            fileLine(point.file);
            char line[32];
            std::snprintf(line, sizeof line, "    INDEX %02d ", index);
            out += line + CueTimeText(point.frame) + "\n";
        }
        if (t.postgap > 0)
            out += "    POSTGAP " + CueTimeText(t.postgap) + "\n";
    }
    return out;
}

}  // namespace pyrelle
