// SPDX-License-Identifier: GPL-3.0-or-later
#include "asf_header.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pyrelle {

namespace {

using Guid = uint8_t[16];

// GUIDs as they are stored in the file (first three groups little-endian).
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                              0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                            0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr Guid kMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                   0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// Headers beyond this size are damaged or hostile; real ones are kilobytes,
// a few megabytes with cover art.
constexpr uint64_t kMaxHeader = 64u << 20;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Bounds-checked little-endian reader over one object's bytes.
class Cursor {
public:
    Cursor(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool Has(size_t n) const { return m_n - m_at >= n; }
    size_t Left() const { return m_n - m_at; }
    const uint8_t* Here() const { return m_p + m_at; }
    bool Skip(size_t n)
    {
        if (!Has(n))
            return false;
        m_at += n;
        return true;
    }
    bool U16(uint16_t& v) { return Get(v, 2); }
    bool U32(uint32_t& v) { return Get(v, 4); }
    bool U64(uint64_t& v) { return Get(v, 8); }

private:
    template <typename T>
    bool Get(T& v, size_t n)
    {
        if (!Has(n))
            return false;
        v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= T(m_p[m_at + i]) << (8 * i);
        m_at += n;
        return true;
    }
    const uint8_t* m_p;
    size_t m_n;
    size_t m_at = 0;
};

void PutUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE bytes to UTF-8, up to the first zero character; unpaired
// surrogates become U+FFFD.
std::string Utf16(const uint8_t* p, size_t bytes)
{
    std::string out;
    const size_t n = bytes / 2;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = p[2 * i] | (p[2 * i + 1] << 8);
        if (c == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
            const uint32_t d = p[2 * i + 2] | (p[2 * i + 3] << 8);
            if (d >= 0xDC00 && d < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        PutUtf8(out, c);
    }
    return out;
}

std::string GuidText(const uint8_t* g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g[0] | g[1] << 8 | g[2] << 16 | unsigned(g[3]) << 24), unsigned(g[4] | g[5] << 8),
                  unsigned(g[6] | g[7] << 8), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return buf;
}

std::string QwordText(uint64_t v)
{
    std::string text = std::to_string(v / 10000);
    uint64_t frac = v % 10000;
    if (frac) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04u", unsigned(frac));
        std::string f(buf);
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        text += "." + f;
    }
    return text;
}

uint64_t LeN(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n && i < 8; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// File type codes of extended content descriptors and metadata records:
// 0 string, 1 bytes, 2 BOOL, 3 DWORD, 4 QWORD, 5 WORD, 6 GUID.
std::string ValueText(uint16_t type, const uint8_t* p, size_t n)
{
    switch (type) {
    case 0:
        return Utf16(p, n);
    case 2:
        return LeN(p, n) ? "True" : "False";
    case 3:
    case 5:
        return std::to_string(LeN(p, n));
    case 4:
        return QwordText(LeN(p, n));
    case 6:
        return n >= 16 ? GuidText(p) : std::string();
    default:
        return {};
    }
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

void ContentDescription(Cursor c, Attributes& out)
{
    static const char* const kNames[] = {"Title", "Author", "Copyright", "Description", "Rating"};
    uint16_t len[5];
    for (auto& l : len)
        if (!c.U16(l))
            return;
    for (int i = 0; i < 5; ++i) {
        if (!c.Has(len[i]))
            return;
        if (len[i] > 0)
            out.emplace_back(kNames[i], Utf16(c.Here(), len[i]));
        c.Skip(len[i]);
    }
}

void ExtendedContentDescription(Cursor c, Attributes& out)
{
    uint16_t count = 0;
    if (!c.U16(count))
        return;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t nameLen = 0, type = 0, valueLen = 0;
        if (!c.U16(nameLen) || !c.Has(nameLen))
            return;
        std::string name = Utf16(c.Here(), nameLen);
        c.Skip(nameLen);
        if (!c.U16(type) || !c.U16(valueLen) || !c.Has(valueLen))
            return;
        out.emplace_back(std::move(name), ValueText(type, c.Here(), valueLen));
        c.Skip(valueLen);
    }
}

// Metadata and metadata library records share one layout.
void MetadataRecords(Cursor c, Attributes& out)
{
    uint16_t count = 0;
    if (!c.U16(count))
        return;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t language = 0, stream = 0, nameLen = 0, type = 0;
        uint32_t valueLen = 0;
        if (!c.U16(language) || !c.U16(stream) || !c.U16(nameLen) || !c.U16(type) || !c.U32(valueLen))
            return;
        if (!c.Has(nameLen))
            return;
        std::string name = Utf16(c.Here(), nameLen);
        c.Skip(nameLen);
        if (!c.Has(valueLen))
            return;
        out.emplace_back(std::move(name), ValueText(type, c.Here(), valueLen));
        c.Skip(valueLen);
    }
}

void Objects(Cursor c, Attributes& out, int depth)
{
    while (c.Left() >= 24) {
        const uint8_t* guid = c.Here();
        c.Skip(16);
        uint64_t size = 0;
        c.U64(size);
        if (size < 24 || size - 24 > c.Left())
            return;
        const Cursor body(c.Here(), static_cast<size_t>(size - 24));
        if (!std::memcmp(guid, kContentDescription, 16))
            ContentDescription(body, out);
        else if (!std::memcmp(guid, kExtendedContentDescription, 16))
            ExtendedContentDescription(body, out);
        else if (!std::memcmp(guid, kMetadata, 16) || !std::memcmp(guid, kMetadataLibrary, 16))
            MetadataRecords(body, out);
        else if (!std::memcmp(guid, kHeaderExtension, 16) && depth == 0 && size >= 24 + 22) {
            // Reserved GUID (16), reserved WORD, data size DWORD, then objects.
            Cursor ext(c.Here() + 22, static_cast<size_t>(size - 24 - 22));
            Objects(ext, out, depth + 1);
        }
        c.Skip(static_cast<size_t>(size - 24));
    }
}

}  // namespace

bool ReadAsfAttributes(const std::string& path, Attributes& attributes)
{
    attributes.clear();
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    uint8_t head[30];
    if (std::fread(head, 1, sizeof head, file.get()) != sizeof head || std::memcmp(head, kHeaderObject, 16) != 0)
        return false;
    const uint64_t size = LeN(head + 16, 8);
    if (size < sizeof head || size > kMaxHeader)
        return false;
    std::vector<uint8_t> body(static_cast<size_t>(size - sizeof head));
    const size_t got = std::fread(body.data(), 1, body.size(), file.get());
    // A header cut short still yields the objects that are whole.
    Objects(Cursor(body.data(), got), attributes, 0);
    return true;
}

}  // namespace pyrelle
