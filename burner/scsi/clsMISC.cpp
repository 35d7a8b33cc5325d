// SPDX-License-Identifier: GPL-3.0-or-later
#include "clsMISC.h"

#include <cctype>
#include <cstdio>

namespace pyrelle {

namespace {

constexpr int64_t kFramesPerMinute = 4500;
constexpr int64_t kFramesPerSecond = 75;
constexpr int64_t kLeadInOffset = 150;
constexpr int64_t kNegativeOffset = 450150;  // 100 minutes of frames minus the 150-frame offset

// Reads the leading decimal number of a field; anything else reads as 0.
int32_t LeadingNumber(const std::string& text, size_t from, size_t to)
{
    if (from >= text.size())
        return 0;
    if (to > text.size())
        to = text.size();
    size_t i = from;
    while (i < to && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < to && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    while (i < to && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000000)
        value = value * 10 + (text[i++] - '0');
    return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

bool clsMISC::IsBitSet(int32_t InByte, int bit)
{
    if (bit < 0 || bit > 7)
        return false;
    return ((InByte & 0xFF) >> bit) & 1;
}

int32_t clsMISC::RShift(int32_t lThis, int32_t lBits)
{
    if (lBits <= 0)
        return lThis;
    if (lBits > 31)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(lThis) >> lBits);
}

int32_t clsMISC::LShift(int32_t lThis, int32_t lBits)
{
    if (lBits <= 0)
        return lThis;
    if (lBits > 31)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(lThis) << lBits);
}

int32_t clsMISC::MSF2LBA(int32_t mins, int32_t secs, int32_t Frames, bool positive)
{
    const int64_t n = mins * kFramesPerMinute + secs * kFramesPerSecond + Frames;
    const int64_t lba = (positive || mins < 90) ? n - kLeadInOffset : n - kNegativeOffset;
    return static_cast<int32_t>(lba);
}

std::string clsMISC::LBA2MSF(int32_t lba)
{
    const int64_t offset = lba < -kLeadInOffset ? kNegativeOffset : kLeadInOffset;
    const int64_t total = int64_t{lba} + offset;
    const int64_t m = total / kFramesPerMinute;
    const int64_t s = (total - m * kFramesPerMinute) / kFramesPerSecond;
    const int64_t f = total - m * kFramesPerMinute - s * kFramesPerSecond;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(m),
                  static_cast<long long>(s), static_cast<long long>(f));
    return text;
}

clsMSF clsMISC::MSF2Parts(const std::string& text)
{
    clsMSF msf;
    const size_t firstColon = text.find(':');
    msf.M = LeadingNumber(text, 0, firstColon);
    const size_t secondColon = text.find(':', 3);
    msf.s = LeadingNumber(text, 3, secondColon);
    msf.F = LeadingNumber(text, 6, text.size());
    return msf;
}

}  // namespace pyrelle
