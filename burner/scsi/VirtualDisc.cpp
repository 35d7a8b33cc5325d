// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualDisc.h"

#include "BigEndian.h"

#include <algorithm>
#include <cctype>

namespace pyrelle {

namespace {

struct MediaEntry {
    MediaKind kind;
    const char* name;
};

constexpr MediaEntry kMedia[] = {
    {MediaKind::None, "none"},       {MediaKind::CdR, "cd-r"},         {MediaKind::CdRw, "cd-rw"},
    {MediaKind::CdRom, "cd-rom"},    {MediaKind::DvdRom, "dvd-rom"},   {MediaKind::DvdPlusR, "dvd+r"},
    {MediaKind::DvdMinusR, "dvd-r"},
};

}  // namespace

const char* MediaName(MediaKind media)
{
    for (const auto& entry : kMedia)
        if (entry.kind == media)
            return entry.name;
    return "none";
}

bool ParseMedia(const std::string& text, MediaKind& media)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    for (const auto& entry : kMedia) {
        if (lower == entry.name) {
            media = entry.kind;
            return true;
        }
    }
    return false;
}

int VirtualDisc::DiscStatus() const
{
    if (media == MediaKind::CdRom || media == MediaKind::DvdRom || finalized)
        return 2;
    return (tracks.empty() && !HasOpenTrack()) ? 0 : 1;
}

int VirtualDisc::LastSessionState() const
{
    if (DiscStatus() == 2)
        return 3;
    if (HasOpenTrack())
        return 1;
    for (const auto& t : tracks)
        if (t.session > closedSessions)
            return 1;
    return 0;
}

int VirtualDisc::SessionCount() const
{
    if (DiscStatus() == 2)
        return std::max(closedSessions, 1);
    return closedSessions + 1;
}

int VirtualDisc::FirstTrackInLastSession() const
{
    const int last = SessionCount();
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].session == last)
            return static_cast<int>(i) + 1;
    return static_cast<int>(tracks.size()) + 1;
}

int VirtualDisc::LastTrackNumber() const
{
    if (DiscStatus() == 2)
        return static_cast<int>(tracks.size());
    return static_cast<int>(tracks.size()) + 1;
}

int32_t VirtualDisc::RecordedEnd() const
{
    if (tracks.empty())
        return 0;
    return tracks.back().start + tracks.back().length;
}

int32_t VirtualDisc::NextWritableAddress(int32_t pause) const
{
    if (HasOpenTrack())
        return openTrackStart + openTrackBlocks;
    int32_t start = 0;
    if (!tracks.empty()) {
        const VirtualTrack& last = tracks.back();
        start = last.start + last.length + (last.session <= closedSessions ? kSessionGap : pause);
    }
    return start + simulatedBlocks;
}

namespace {
const std::vector<uint8_t>* WritePage(const std::map<uint8_t, std::vector<uint8_t>>& pages)
{
    auto it = pages.find(0x05);
    return (it == pages.end() || it->second.size() < 16) ? nullptr : &it->second;
}
}  // namespace

int VirtualDisc::WriteType() const
{
    const auto* p = WritePage(pages);
    return p ? ((*p)[2] & 0x0F) : 1;
}

int VirtualDisc::DataBlockType() const
{
    const auto* p = WritePage(pages);
    return p ? ((*p)[4] & 0x0F) : 8;
}

bool VirtualDisc::TestWrite() const
{
    const auto* p = WritePage(pages);
    return p && ((*p)[2] & 0x10);
}

int VirtualDisc::MultiSession() const
{
    const auto* p = WritePage(pages);
    return p ? ((*p)[3] >> 6) : 0;
}

uint8_t VirtualDisc::TrackMode() const
{
    const auto* p = WritePage(pages);
    return p ? ((*p)[3] & 0x0F) : 4;
}

int32_t VirtualDisc::AudioPause() const
{
    const auto* p = WritePage(pages);
    return p ? be::Get16(p->data() + 14) : kDefaultPause;
}

}  // namespace pyrelle
