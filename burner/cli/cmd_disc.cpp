// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include "clsCDInf.h"
#include "clsDriveInf.h"
#include "clsManager.h"
#include "mdlMMC.h"

#include "BigEndian.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace pyrelle::cli {

namespace {

constexpr uint8_t kCapabilitiesPage = 0x2A;
constexpr uint16_t kCapabilitiesLength = 32;

void Fail(const std::string& message, int& exitCode)
{
    std::cerr << "pyrelle: " << message << '\n';
    exitCode = 1;
}

// Opens the transport and turns a drive letter into its identifier; empty
// (with the reason printed) when the letter names no optical drive or one
// that cannot be opened.
std::string OpenDrive(cCDROM& cd, clsManager& manager, const std::string& letter, int& exitCode)
{
    if (letter.empty()) {
        Fail("no drive given", exitCode);
        return {};
    }
    const bool reached = manager.Init(false);
    if (const std::string problem = cd.OpenProblemText(letter); !problem.empty()) {
        Fail(problem, exitCode);
        return {};
    }
    if (!reached) {
        Fail("no optical drive can be reached (no pass-through route and no host-adapter layer)", exitCode);
        return {};
    }
    if (!manager.IsCDVDDrive(letter)) {
        Fail("drive " + letter.substr(0, 1) + " is not an optical drive", exitCode);
        return {};
    }
    std::string id = manager.DrvChr2DrvID(letter);
    if (id.empty())
        Fail("drive " + letter.substr(0, 1) + " cannot be addressed", exitCode);
    return id;
}

std::string MediaTypeName(int32_t type)
{
    switch (type) {
    case clsCDInf::kPressedCD: return "pressed CD or no ATIP";
    case clsCDInf::kCDR: return "CD-R";
    case clsCDInf::kCDRW: return "CD-RW";
    case clsCDInf::kOther: return "other";
    case clsCDInf::kDVDROM: return "DVD-ROM";
    case clsCDInf::kDVDR: return "DVD-R";
    case clsCDInf::kDVDRW: return "DVD-RW";
    case clsCDInf::kDVDRAM: return "DVD-RAM";
    case clsCDInf::kDVDPlusR: return "DVD+R";
    case clsCDInf::kDVDPlusRW: return "DVD+RW";
    case clsCDInf::kUnknownDVD: return "DVD of unknown kind";
    default: return "unknown";
    }
}

const char* DiscStatusName(int32_t status)
{
    static const char* const kNames[] = {"empty", "incomplete", "complete", "other"};
    return kNames[status & 3];
}

const char* SessionStateName(int32_t state)
{
    static const char* const kNames[] = {"empty", "incomplete", "reserved or damaged", "complete"};
    return kNames[state & 3];
}

// 75 blocks a second of audio.
std::string MinutesSeconds(int64_t blocks)
{
    const int64_t seconds = blocks / 75;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

void RunSpeeds(const std::string& letter, int& exitCode)
{
    cCDROM cd;
    clsManager manager(cd);
    const std::string id = OpenDrive(cd, manager, letter, exitCode);
    if (id.empty())
        return;
    // The capabilities page's write bits decide (MMC-5 table 660, byte 3
    // bits 0 and 1: writes CD-R, CD-RW): a reader may still fill in its
    // write speed fields.
    std::vector<uint8_t> page(kCapabilitiesLength + 1, 0);
    if (mdlMMC::ModeSense10(cd, id, kCapabilitiesPage, false, true, kCapabilitiesLength, page) &&
        (page[8 + be::Get16(page.data() + 6) + 3] & 0x03) == 0) {
        std::cout << "drive " << letter.substr(0, 1) << " does not write CDs\n";
        return;
    }
    clsDriveInf drive(cd);
    std::vector<uint16_t> speeds;
    DriveError error;
    if (!drive.GetWriteSpeeds(id, speeds, &error)) {
        Fail("cannot read the write speeds of drive " + letter.substr(0, 1) + ": " + error.Description, exitCode);
        return;
    }
    if (speeds.size() == 1 && speeds[0] == 0) {
        std::cout << "drive " << letter.substr(0, 1) << " does not write CDs\n";
        return;
    }
    // The drive's list ends with its maximum, which a descriptor usually
    // names already; each speed is shown once.
    std::vector<uint16_t> shown;
    for (uint16_t kBps : speeds) {
        if (std::find(shown.begin(), shown.end(), kBps) != shown.end())
            continue;
        shown.push_back(kBps);
        // 1x is 75 sectors of 2352 bytes a second, 176.4 kB/s.
        const long multiple = std::lround(kBps / 176.4);
        std::cout << kBps << " kB/s  " << multiple << "x\n";
    }
}

// A burn that stopped midway leaves the disc's last track open: say how much
// of it the drive holds (READ TRACK INFORMATION of the incomplete track,
// MMC-5 6.27: track start in bytes 8-11, next writable address in 12-15).
void PrintIncompleteTrack(cCDROM& cd, const std::string& id)
{
    uint8_t info[36] = {};
    if (!mdlMMC::ReadTrackInformation(cd, id, 1, 0xFF, 36, info) || !(info[7] & 0x01))
        return;
    const int64_t start = static_cast<int32_t>(be::Get32(info + 8));
    const int64_t written = static_cast<int32_t>(be::Get32(info + 12)) - start;
    if (written <= 0)
        return;
    std::cout << "open track: " << int{info[2]} << ", " << written << " blocks written (" << MinutesSeconds(written)
              << "), not closed\n";
}

void RunDisc(const std::string& letter, int& exitCode)
{
    cCDROM cd;
    clsManager manager(cd);
    const std::string id = OpenDrive(cd, manager, letter, exitCode);
    if (id.empty())
        return;
    const std::string name = letter.substr(0, 1);
    clsCDInf disc(cd);
    if (!disc.GetInfo(id)) {
        const int16_t sk = cd.LastSK();
        const int16_t asc = cd.LastASC();
        const int16_t ascq = cd.LastASCQ();
        if (asc == 0x3A) {
            clsDriveInf drive(cd);
            const bool closed = ascq == 0x02 ? false : ascq == 0x01 ? true : drive.QueryDriveClosed(id);
            Fail(closed ? "no disc in drive " + name : "the tray of drive " + name + " is open", exitCode);
        } else {
            char sense[48];
            std::snprintf(sense, sizeof sense, "sense %X/%02X/%02X", sk, asc, ascq);
            Fail("drive " + name + " is not ready (" + sense + ")", exitCode);
        }
        return;
    }

    const int64_t capacityBlocks = disc.Capacity() / 2048;
    std::cout << "media type: " << disc.MediaType() << " (" << MediaTypeName(disc.MediaType()) << ")\n"
              << "disc status: " << disc.MediaStatus() << " (" << DiscStatusName(disc.MediaStatus()) << ")\n"
              << "last session: " << disc.LastSessionState() << " (" << SessionStateName(disc.LastSessionState())
              << ")\n"
              << "erasable: " << (disc.Erasable() ? "yes" : "no") << '\n'
              << "sessions: " << int{disc.Sessions()} << '\n'
              << "tracks: " << int{disc.Tracks()} << '\n'
              << "capacity: " << disc.Capacity() << " bytes";
    // Only a recordable CD tells its capacity, through its ATIP.
    if (disc.Capacity() > 0)
        std::cout << " (" << capacityBlocks << " x 2048, " << MinutesSeconds(capacityBlocks) << ")\n";
    else
        std::cout << " (no ATIP)\n";
    if (disc.SizeBytes() < 0)
        std::cout << "recorded: unknown (the drive reports no capacity)\n";
    else
        std::cout << "recorded: " << disc.SizeBytes() << " bytes\n";
    std::cout << "maker: " << disc.CDRWVendor() << '\n';
    if (disc.MediaStatus() == 1)
        PrintIncompleteTrack(cd, id);
}

}  // namespace

void addDiscCommands(CLI::App& app, int& exitCode)
{
    static std::string speedsDrive;
    CLI::App* speeds = app.add_subcommand("speeds", "write speeds of a drive, in kB/s and as a CD multiple");
    speeds->add_option("drive", speedsDrive, "drive letter")->required();
    speeds->callback([&exitCode] { RunSpeeds(speedsDrive, exitCode); });

    static std::string discDrive;
    CLI::App* disc = app.add_subcommand("disc", "what is in a drive: medium, state, capacity, maker");
    disc->add_option("drive", discDrive, "drive letter")->required();
    disc->callback([&exitCode] { RunDisc(discDrive, exitCode); });
}

}  // namespace pyrelle::cli
