// SPDX-License-Identifier: GPL-3.0-or-later
#include "ape_tag.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pyrelle {

namespace {

constexpr size_t kFooterSize = 32;
// No tag in the wild comes near this; a larger size is a damaged footer.
constexpr uint32_t kMaxTagSize = 16u << 20;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string CutAtZero(const uint8_t* p, size_t n)
{
    const void* z = std::memchr(p, 0, n);
    return std::string(reinterpret_cast<const char*>(p),
                       z ? static_cast<const uint8_t*>(z) - p : n);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ReadApeTag(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> items;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
        return items;
    const off_t fileSize = ftello(file.get());
    if (fileSize < static_cast<off_t>(kFooterSize))
        return items;

    uint8_t footer[kFooterSize];
    if (fseeko(file.get(), fileSize - kFooterSize, SEEK_SET) != 0
        || std::fread(footer, 1, kFooterSize, file.get()) != kFooterSize
        || std::memcmp(footer, "APETAGEX", 8) != 0)
        return items;
    const uint32_t tagSize = Le32(footer + 12);
    const uint32_t count = Le32(footer + 16);
    if (tagSize < kFooterSize || tagSize > kMaxTagSize || tagSize > static_cast<uint64_t>(fileSize))
        return items;

    std::vector<uint8_t> tag(tagSize);
    if (fseeko(file.get(), fileSize - static_cast<off_t>(tagSize), SEEK_SET) != 0
        || std::fread(tag.data(), 1, tagSize, file.get()) != tagSize)
        return items;
    file.reset();

    // Items end where the footer begins.
    const size_t end = tagSize - kFooterSize;
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (end - at < 8)
            break;
        const uint32_t valueLen = Le32(&tag[at]);
        at += 8;
        const void* zero = std::memchr(&tag[at], 0, end - at);
        if (!zero)
            break;
        const size_t keyLen = static_cast<const uint8_t*>(zero) - &tag[at];
        std::string key(reinterpret_cast<const char*>(&tag[at]), keyLen);
        at += keyLen + 1;
        if (valueLen > end - at)
            break;
        items.emplace_back(std::move(key), CutAtZero(&tag[at], valueLen));
        at += valueLen;
    }
    return items;
}

}  // namespace pyrelle
