// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriveTable.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace pyrelle {

namespace {

const std::string kEmpty;

int SlotOf(char letter)
{
    const int c = std::toupper(static_cast<unsigned char>(letter));
    return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}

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

}  // namespace

DriveTable DriveTable::Build(const std::string& devDir, const std::string& overrides)
{
    DriveTable table;
    std::vector<int> numbers;
    std::error_code ec;
    if (!devDir.empty()) {
        for (std::filesystem::directory_iterator it(devDir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() < 3 || name.compare(0, 2, "sr") != 0)
                continue;
            if (!std::all_of(name.begin() + 2, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                continue;
            if (name.size() > 6)
                continue;
            numbers.push_back(std::stoi(name.substr(2)));
        }
    }
    std::sort(numbers.begin(), numbers.end());
    char letter = 'D';
    for (int n : numbers) {
        if (letter > 'Z')
            break;
        std::string dir = devDir;
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        table.Set(letter++, dir + "sr" + std::to_string(n));
    }
    table.ApplyOverrides(overrides);
    return table;
}

DriveTable DriveTable::FromEnvironment()
{
    const char* env = std::getenv("PYRELLE_DRIVES");
    return Build("/dev", env ? env : "");
}

void DriveTable::ApplyOverrides(const std::string& overrides)
{
    size_t pos = 0;
    while (pos <= overrides.size()) {
        size_t end = overrides.find(';', pos);
        if (end == std::string::npos)
            end = overrides.size();
        const std::string entry = Trim(overrides.substr(pos, end - pos));
        pos = end + 1;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(entry.substr(0, eq));
        if (key.size() != 1 || SlotOf(key[0]) < 0)
            continue;
        std::string target = Trim(entry.substr(eq + 1));
        std::optional<int> offset;
        const size_t comma = target.rfind(',');
        const std::string option = comma == std::string::npos ? std::string() : Trim(target.substr(comma + 1));
        if (option.compare(0, 11, "read_offset") == 0 && Trim(option.substr(11)).compare(0, 1, "=") == 0) {
            const std::string value = Trim(Trim(option.substr(11)).substr(1));
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            if (!value.empty() && *end == '\0' && v >= -100000 && v <= 100000)
                offset = static_cast<int>(v);
            target = Trim(target.substr(0, comma));
        }
        Set(key[0], target);
        readOffsets_[static_cast<size_t>(SlotOf(key[0]))] = offset;
    }
}

std::optional<int> DriveTable::ReadOffset(char letter) const
{
    const int slot = SlotOf(letter);
    return slot < 0 ? std::nullopt : readOffsets_[static_cast<size_t>(slot)];
}

const std::string& DriveTable::Target(char letter) const
{
    const int slot = SlotOf(letter);
    return slot < 0 ? kEmpty : targets_[slot];
}

void DriveTable::Set(char letter, const std::string& target)
{
    const int slot = SlotOf(letter);
    if (slot >= 0)
        targets_[slot] = target;
}

}  // namespace pyrelle
