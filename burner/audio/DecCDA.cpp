// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecCDA.h"

#include "clsMISC.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace pyrelle {

namespace {

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Frame, second, minute, 0: the order a track file keeps them in.
void PutFSM(uint8_t* p, int32_t frames)
{
    const int32_t v = std::max(0, frames);
    p[0] = static_cast<uint8_t>(v % 75);
    p[1] = static_cast<uint8_t>(v / 75 % 60);
    p[2] = static_cast<uint8_t>(v / 4500);
    p[3] = 0;
}

bool ExistsOnDisk(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !ec;
}

}  // namespace

bool ParseCDTrackName(const std::string& path, char& letter, int& track)
{
    if (path.size() != 14 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '/')
        return false;
    std::string rest = path.substr(3);
    std::transform(rest.begin(), rest.end(), rest.begin(), [](unsigned char c) { return std::tolower(c); });
    if (rest.compare(0, 5, "track") != 0 || rest.compare(7, 4, ".cda") != 0 ||
        !std::isdigit(static_cast<unsigned char>(rest[5])) || !std::isdigit(static_cast<unsigned char>(rest[6])))
        return false;
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    track = (rest[5] - '0') * 10 + (rest[6] - '0');
    return true;
}

bool NamesCDTrack(const std::string& path)
{
    char letter = 0;
    int track = 0;
    return ParseCDTrackName(path, letter, track) && !ExistsOnDisk(path);
}

std::array<uint8_t, 44> MakeCDTrackRecord(int track, int32_t startLBA, int32_t sectors)
{
    std::array<uint8_t, 44> r{};
    std::memcpy(&r[0], "RIFF", 4);
    PutLE32(&r[4], 36);
    std::memcpy(&r[8], "CDDA", 4);
    std::memcpy(&r[12], "fmt ", 4);
    PutLE32(&r[16], 24);
    r[20] = 1;  // format version
    r[22] = static_cast<uint8_t>(track);
    PutLE32(&r[28], static_cast<uint32_t>(startLBA));
    PutLE32(&r[32], static_cast<uint32_t>(sectors));
    PutFSM(&r[36], startLBA + 150);
    PutFSM(&r[40], sectors);
    return r;
}

std::string FramesText(int32_t sectors)
{
    const int32_t v = std::max(0, sectors);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d.%02d", v / 4500, v / 75 % 60, v % 75);
    return text;
}

DecCDA::DecCDA(CDAccessOptions options) : m_manager(std::move(options))
{
    m_manager.InitManager(false);
}

DecCDA::~DecCDA()
{
    CloseSource();
}

int32_t DecCDA::Fail(Failure failure, int32_t code)
{
    m_failure = failure;
    return code;
}

bool DecCDA::MakeRecord(char letter, int track, Record& record)
{
    int32_t device = -1;
    for (int32_t i = 0; i < m_manager.DeviceCount() && device < 0; ++i)
        if (m_manager.DeviceChar(i) == std::string(1, letter))
            device = i;
    if (device < 0 || !m_manager.SelectDevice(device)) {
        m_failure = Failure::NoDrive;
        return false;
    }
    const std::unique_ptr<cTOC> toc = m_manager.GetTOC();
    if (!toc) {
        m_failure = m_manager.IsDiscPresent() ? Failure::NoToc : Failure::NoDisc;
        return false;
    }
    m_trackCount = toc->TrackCount() - 1;
    // Entries are numbered by track number; a disc may start above 1.
    const cTOCTrack* entry = track >= 1 && track < toc->TrackCount() ? toc->Track(track) : nullptr;
    const cTOCTrack* next = entry ? toc->Track(track + 1) : nullptr;
    if (!entry || !next || entry->TrackNumber() != track) {
        m_failure = Failure::NoSuchTrack;
        return false;
    }
    if (entry->IsData()) {
        m_failure = Failure::DataTrack;
        return false;
    }
    const int32_t length = toc->TrackLength(track);
    if (length < 0) {
        m_failure = Failure::NoSuchTrack;
        return false;
    }
    record = MakeCDTrackRecord(track, entry->StartLBA(), length);
    return true;
}

bool DecCDA::FindTrack(int32_t start, int32_t length, char preferred)
{
    // A named drive is searched first, so that a track of the same layout
    // on another disc is not taken for it; then every drive in order.
    std::vector<int32_t> order;
    for (int32_t i = 0; i < m_manager.DeviceCount(); ++i)
        if (preferred && m_manager.DeviceChar(i) == std::string(1, preferred))
            order.push_back(i);
    for (int32_t i = 0; i < m_manager.DeviceCount(); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end())
            order.push_back(i);
    for (const int32_t i : order) {
        if (!m_manager.SelectDevice(i))
            continue;
        const std::unique_ptr<cTOC> toc = m_manager.GetTOC();
        if (!toc)
            continue;
        for (int32_t j = 1; j < toc->TrackCount(); ++j) {
            const cTOCTrack* entry = toc->Track(j);
            if (entry->IsData() || entry->StartLBA() != start || toc->TrackLength(j) != length)
                continue;
            if (m_manager.SelectTrack(static_cast<uint8_t>(j)) == 0)
                return true;
        }
    }
    return false;
}

int32_t DecCDA::OpenSource(const std::string& Source)
{
    m_failure = Failure::None;
    m_letter = 0;
    m_track = 0;
    m_trackCount = 0;
    m_manager.CloseSource();
    char named = 0;
    int namedTrack = 0;
    if (ParseCDTrackName(Source, named, namedTrack))
        m_letter = named;
    if (!m_manager.Access())
        return Fail(Failure::NoAccess, kNotFound);
    if (std::count(Source.begin(), Source.end(), '/') >= 2)
        return Fail(Failure::InFolder, kNotTrackFile);

    Record record{};
    char letter = 0;
    int track = 0;
    if (!ExistsOnDisk(Source) && ParseCDTrackName(Source, letter, track)) {
        m_letter = letter;
        m_track = track;
        if (!MakeRecord(letter, track, record))
            return kNotTrackFile;
    } else {
        std::ifstream in(Source, std::ios::binary);
        if (!in)
            return Fail(Failure::Unreadable, kNotTrackFile);
        if (!in.read(reinterpret_cast<char*>(record.data()), record.size()))
            return Fail(Failure::NotTrackFile, kNotTrackFile);
    }
    if (std::memcmp(&record[0], "RIFF", 4) != 0 || std::memcmp(&record[8], "CDDA", 4) != 0 ||
        std::memcmp(&record[12], "fmt ", 4) != 0)
        return Fail(Failure::NotTrackFile, kNotTrackFile);

    // Track times count forward from the disc's start: a start or length of
    // 90 minutes and more is still a place on a 99-minute disc, not the
    // lead-in's negative address.
    const int32_t start = clsMISC::MSF2LBA(record[38], record[37], record[36], true);
    const int32_t length = clsMISC::MSF2LBA(record[42], record[41], record[40], true) + 150;
    if (!FindTrack(start, length, letter))
        return Fail(Failure::NotFound, kNotFound);
    return 0;
}

std::string DecCDA::FailureText() const
{
    const std::string drive = m_letter ? std::string(1, m_letter) : std::string();
    // A drive that exists but cannot be opened says why, rather than seeming absent.
    if (m_letter && (m_failure == Failure::NoAccess || m_failure == Failure::NoDrive)) {
        const std::string problem = m_manager.DriveProblem(m_letter);
        if (!problem.empty())
            return problem;
    }
    switch (m_failure) {
    case Failure::None: return {};
    case Failure::NoAccess: return "no CD drive can be reached";
    case Failure::InFolder: return "a CD track file must be in the root of its drive";
    case Failure::Unreadable: return "no such file";
    case Failure::NotTrackFile: return "not a CD audio track file";
    case Failure::NoDrive: return "there is no CD drive " + drive;
    case Failure::NoDisc: return "there is no disc in drive " + drive;
    case Failure::NoToc: return "the disc in drive " + drive + " holds no tracks";
    case Failure::NoSuchTrack:
        return "the disc in drive " + drive + " has no track " + std::to_string(m_track) + " (it has " +
               std::to_string(m_trackCount) + (m_trackCount == 1 ? " track)" : " tracks)");
    case Failure::DataTrack: return "track " + std::to_string(m_track) + " of the disc in drive " + drive + " holds data, not audio";
    case Failure::NotFound: return "no drive holds a disc with this track";
    }
    return {};
}

}  // namespace pyrelle
