// SPDX-License-Identifier: GPL-3.0-or-later
// CD-Text packs (MMC-3 annex J; the pack layout and the size information as
// peers document them): each text of a pack type is written for the disc
// and then for every track, nul-terminated, one after another, cut into
// packs of 12 bytes.
#include "CdText.h"

#include "BigEndian.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>

namespace pyrelle {

namespace {

enum PackType : uint8_t {
    kTitle = 0x80,
    kPerformer = 0x81,
    kSongwriter = 0x82,
    kComposer = 0x83,
    kArranger = 0x84,
    kMessage = 0x85,
    kDiscId = 0x86,
    kGenre = 0x87,
    kSizeInfo = 0x8F,
};

constexpr size_t kPayload = 12;
constexpr uint8_t kCharCodeLatin1 = 0x00;
constexpr uint8_t kLanguageEnglish = 0x09;
constexpr char kRepeat = '\t';  // a track's text that equals the previous track's

constexpr std::array<const char*, 28> kGenres = {
    "Not Used",     "Not Defined",      "Adult Contemporary", "Alternative Rock", "Childrens Music",
    "Classical",    "Contemporary Christian", "Country",      "Dance",            "Easy Listening",
    "Erotic",       "Folk",             "Gospel",             "Hip Hop",          "Jazz",
    "Latin",        "Musical",          "New Age",            "Opera",            "Operetta",
    "Pop Music",    "Rap",              "Reggae",             "Rock Music",       "Rhythm & Blues",
    "Sound Effects", "Spoken Word",     "World Music",
};

struct FieldOf {
    uint8_t type;
    const char* name;
    std::string CdTextFields::*member;
};

constexpr FieldOf kFields[] = {
    {kTitle, "title", &CdTextFields::title},
    {kPerformer, "performer", &CdTextFields::performer},
    {kSongwriter, "songwriter", &CdTextFields::songwriter},
    {kComposer, "composer", &CdTextFields::composer},
    {kMessage, "message", &CdTextFields::message},
};

// One byte of a type's text stream and the text it belongs to.
struct StreamByte {
    uint8_t value;
    int track;     // track number of the text, 0 the disc
    int position;  // characters of that text before this byte
};

void AddText(std::vector<StreamByte>& stream, const std::string& latin1, int track)
{
    for (size_t i = 0; i <= latin1.size(); ++i)
        stream.push_back({i < latin1.size() ? static_cast<uint8_t>(latin1[i]) : uint8_t{0}, track, static_cast<int>(i)});
}

void PutCrc(uint8_t* pack)
{
    be::Put16(pack + 16, CdTextCrc(pack));
}

// UTF-8 decoding of one character; -1 for a malformed sequence (one byte used).
int32_t NextCodePoint(const std::string& s, size_t& i)
{
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    int32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return -1;
    }
    if (i + extra >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    return cp;
}

}  // namespace

bool CdText::Empty() const
{
    if (!album.Empty() || !discId.empty() || genreCode != 0 || !genreText.empty())
        return false;
    return std::all_of(tracks.begin(), tracks.end(), [](const CdTextFields& t) { return t.Empty(); });
}

uint16_t CdTextCrc(const uint8_t* pack)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < 16; ++i) {
        crc ^= static_cast<uint16_t>(pack[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

bool CdTextPackIntact(const uint8_t* pack)
{
    return be::Get16(pack + 16) == CdTextCrc(pack);
}

std::string ToLatin1(const std::string& utf8, bool& lost)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const int32_t cp = NextCodePoint(utf8, i);
        // Control characters would end a text (0) or stand for "as the
        // track before" (TAB).
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0xFF) {
            out += '?';
            lost = true;
        } else {
            out += static_cast<char>(cp);
        }
    }
    return out;
}

std::string Latin1ToUtf8(const std::string& latin1)
{
    std::string out;
    for (const char ch : latin1) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string CdTextGenreName(uint16_t code)
{
    return code < kGenres.size() ? kGenres[code] : "";
}

uint16_t CdTextGenreCode(const std::string& name)
{
    auto lower = [](std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (size_t i = 2; i < kGenres.size(); ++i)
        if (lower(kGenres[i]) == lower(name))
            return static_cast<uint16_t>(i);
    return 0;
}

CdTextEncoding EncodeCdText(const CdText& text, int firstTrack, int trackCount)
{
    CdTextEncoding result;
    if (trackCount < 0)
        trackCount = 0;
    const int lastTrack = firstTrack + trackCount - 1;
    std::vector<uint8_t> packs;
    std::array<uint8_t, 16> countPerType{};
    int sequence = 0;

    auto latin1 = [&](const std::string& s, int track, const char* field) {
        bool lost = false;
        std::string l = ToLatin1(s, lost);
        if (lost)
            result.replaced.push_back({track, field, s});
        return l;
    };
    auto emit = [&](uint8_t type, const std::vector<StreamByte>& stream) {
        for (size_t at = 0; at < stream.size(); at += kPayload) {
            uint8_t pack[kCdTextPackBytes] = {};
            pack[0] = type;
            pack[1] = static_cast<uint8_t>(stream[at].track);
            pack[2] = static_cast<uint8_t>(sequence & 0xFF);
            pack[3] = static_cast<uint8_t>(std::min(stream[at].position, 15));  // block 0, single-byte characters
            for (size_t k = 0; k < kPayload && at + k < stream.size(); ++k)
                pack[4 + k] = stream[at + k].value;
            PutCrc(pack);
            packs.insert(packs.end(), pack, pack + sizeof pack);
            ++countPerType[type & 0x0F];
            ++sequence;
        }
    };

    for (const FieldOf& f : kFields) {
        bool any = !(text.album.*f.member).empty();
        for (int i = 0; i < trackCount && i < static_cast<int>(text.tracks.size()); ++i)
            any = any || !(text.tracks[size_t(i)].*f.member).empty();
        if (!any)
            continue;
        std::vector<StreamByte> stream;
        AddText(stream, latin1(text.album.*f.member, 0, f.name), 0);
        std::string previous;
        for (int i = 0; i < trackCount; ++i) {
            const std::string given = i < static_cast<int>(text.tracks.size()) ? text.tracks[size_t(i)].*f.member : "";
            const std::string encoded = latin1(given, firstTrack + i, f.name);
            // The same text as the track before is written as one TAB.
            if (i > 0 && !encoded.empty() && encoded == previous)
                AddText(stream, std::string(1, kRepeat), firstTrack + i);
            else
                AddText(stream, encoded, firstTrack + i);
            previous = encoded;
        }
        emit(f.type, stream);
    }
    if (!text.discId.empty()) {
        std::vector<StreamByte> stream;
        AddText(stream, latin1(text.discId, 0, "disc id"), 0);
        emit(kDiscId, stream);
    }
    if (text.genreCode != 0 || !text.genreText.empty()) {
        std::vector<StreamByte> stream;
        const uint16_t code = text.genreCode != 0 ? text.genreCode : 1;  // 1: "Not Defined"
        stream.push_back({static_cast<uint8_t>(code >> 8), 0, 0});
        stream.push_back({static_cast<uint8_t>(code & 0xFF), 0, 1});
        const std::string t = latin1(text.genreText, 0, "genre");
        for (size_t i = 0; i <= t.size(); ++i)
            stream.push_back({i < t.size() ? static_cast<uint8_t>(t[i]) : uint8_t{0}, 0, static_cast<int>(i + 2)});
        emit(kGenre, stream);
    }
    if (packs.empty())
        return result;

    result.packCount = sequence + kCdTextSizePacks;
    if (result.packCount > kCdTextPacksPerBlock) {
        result.problem = "the CD-Text needs " + std::to_string(result.packCount) +
                         " packs of 12 characters; the lead-in holds " + std::to_string(kCdTextPacksPerBlock) +
                         " (" + std::to_string(kCdTextPacksPerBlock - kCdTextSizePacks) +
                         " of text and " + std::to_string(kCdTextSizePacks) + " of size information)";
        return result;
    }
    // Size information: three packs carrying one 36-byte record.
    countPerType[kSizeInfo & 0x0F] = kCdTextSizePacks;
    uint8_t info[36] = {};
    info[0] = kCharCodeLatin1;
    info[1] = static_cast<uint8_t>(firstTrack);
    info[2] = static_cast<uint8_t>(std::max(lastTrack, firstTrack));
    info[3] = 0;  // not copyright protected
    for (size_t t = 0; t < countPerType.size(); ++t)
        info[4 + t] = countPerType[t];
    info[20] = static_cast<uint8_t>(result.packCount - 1);  // last sequence number of block 0
    info[28] = kLanguageEnglish;
    for (int part = 0; part < kCdTextSizePacks; ++part) {
        uint8_t pack[kCdTextPackBytes] = {};
        pack[0] = kSizeInfo;
        pack[1] = static_cast<uint8_t>(part);
        pack[2] = static_cast<uint8_t>(sequence++);
        std::memcpy(pack + 4, info + part * kPayload, kPayload);
        PutCrc(pack);
        packs.insert(packs.end(), pack, pack + sizeof pack);
    }
    result.packs = std::move(packs);
    return result;
}

bool DecodeCdText(const uint8_t* packs, size_t count, CdText& out)
{
    out = CdText{};
    // Payload bytes of each type in sequence order, and the track of the
    // first text of each type.
    std::map<uint8_t, std::map<int, const uint8_t*>> byType;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = packs + i * kCdTextPackBytes;
        if (p[0] < 0x80 || p[0] > 0x8F || !CdTextPackIntact(p))
            continue;
        if ((p[3] & 0x80) || ((p[3] >> 4) & 0x07) != 0)
            continue;  // double-byte characters, or a block of another language
        byType[p[0]].emplace(p[2], p);
    }
    int firstTrack = 1;
    int lastTrack = -1;
    if (auto it = byType.find(kSizeInfo); it != byType.end() && it->second.size() >= 1) {
        const uint8_t* first = it->second.begin()->second;
        firstTrack = std::max<int>(1, first[4 + 1]);
        lastTrack = first[4 + 2];
    }
    auto payload = [&](uint8_t type, int& startTrack) {
        std::string bytes;
        auto it = byType.find(type);
        if (it == byType.end())
            return bytes;
        startTrack = it->second.begin()->second[1];
        for (const auto& [seq, p] : it->second)
            bytes.append(reinterpret_cast<const char*>(p + 4), kPayload);
        return bytes;
    };
    bool any = false;
    for (const FieldOf& f : kFields) {
        int track = 0;
        const std::string bytes = payload(f.type, track);
        if (bytes.empty())
            continue;
        std::string previous;
        for (size_t at = 0; at < bytes.size();) {
            const size_t end = bytes.find('\0', at);
            const std::string raw = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? bytes.size() : end + 1;
            if (lastTrack >= 0 ? track > lastTrack : (raw.empty() && at >= bytes.size()))
                break;
            std::string value = raw == std::string(1, kRepeat) ? previous : Latin1ToUtf8(raw);
            previous = value;
            if (track == 0) {
                out.album.*f.member = value;
            } else if (track >= firstTrack && track - firstTrack < 99) {
                const auto index = static_cast<size_t>(track - firstTrack);
                if (out.tracks.size() <= index)
                    out.tracks.resize(index + 1);
                out.tracks[index].*f.member = value;
            }
            any = any || !value.empty();
            ++track;
        }
    }
    int unused = 0;
    if (const std::string id = payload(kDiscId, unused); !id.empty()) {
        out.discId = Latin1ToUtf8(id.substr(0, id.find('\0')));
        any = true;
    }
    if (const std::string genre = payload(kGenre, unused); genre.size() >= 2) {
        out.genreCode = be::Get16(reinterpret_cast<const uint8_t*>(genre.data()));
        out.genreText = Latin1ToUtf8(genre.substr(2, genre.find('\0', 2) - 2));
        any = true;
    }
    if (lastTrack >= firstTrack && out.tracks.size() < static_cast<size_t>(lastTrack - firstTrack + 1))
        out.tracks.resize(static_cast<size_t>(lastTrack - firstTrack + 1));
    // Trailing empty tracks say nothing.
    while (!out.tracks.empty() && out.tracks.back().Empty())
        out.tracks.pop_back();
    return any;
}

bool CdTextFilePacks(const std::vector<uint8_t>& file, std::vector<uint8_t>& packs)
{
    auto headed = [&](size_t n) { return n >= 4 && (n - 4) % kCdTextPackBytes == 0 && be::Get16(file.data()) == n - 2; };
    auto fits = [&](size_t n) { return n % kCdTextPackBytes == 0 || headed(n); };
    size_t size = file.size();
    if (!fits(size) && size > 0 && file.back() == 0 && fits(size - 1))
        --size;
    if (size == 0 || !fits(size))
        return false;
    const size_t begin = headed(size) ? 4 : 0;
    packs.assign(file.begin() + static_cast<std::ptrdiff_t>(begin), file.begin() + static_cast<std::ptrdiff_t>(size));
    return !packs.empty();
}

}  // namespace pyrelle
