// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include "cCDROM.h"
#include "mdlMMC.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

namespace pyrelle::cli {

namespace {

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\0'))
        ++b;
    return s.substr(b);
}

// Opens the transport; prints why not and gives null when no route works:
// each drive that cannot be opened says why, else "No interfaces".
std::unique_ptr<cCDROM> OpenTransport()
{
    auto cd = std::make_unique<cCDROM>();
    if (!cd->ChooseInterface(false)) {
        bool told = false;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const std::string problem = cd->OpenProblemText(std::string(1, letter));
            if (!problem.empty()) {
                std::fprintf(stderr, "%s\n", problem.c_str());
                told = true;
            }
        }
        if (!told)
            std::fprintf(stderr, "No interfaces\n");
        return nullptr;
    }
    return cd;
}

int ListDrives()
{
    auto cd = OpenTransport();
    if (!cd)
        return 1;
    int status = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string drive(1, letter);
        if (!cd->IsCDROM(drive))
            continue;
        if (const std::string problem = cd->OpenProblemText(drive); !problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            status = 1;
            continue;
        }
        const std::string id = cd->DrvIDFromDrvChr(drive);
        std::printf("%c  %s  %s  %s\n", letter, Trimmed(cd->CDROMGetName(id, 1)).c_str(),
                    Trimmed(cd->CDROMGetName(id, 2)).c_str(), Trimmed(cd->CDROMGetName(id, 4)).c_str());
    }
    return status;
}

int MoveTray(const std::string& drive, bool load)
{
    if (drive.empty() || !std::isalpha(static_cast<unsigned char>(drive[0]))) {
        std::fprintf(stderr, "Not a drive letter: %s\n", drive.c_str());
        return 2;
    }
    auto cd = OpenTransport();
    if (!cd)
        return 1;
    const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0]))));
    if (!cd->IsCDROM(letter)) {
        std::fprintf(stderr, "No optical drive %s\n", letter.c_str());
        return 1;
    }
    if (const std::string problem = cd->OpenProblemText(letter); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    const std::string id = cd->DrvIDFromDrvChr(letter);
    // The tray must not move under another program's burn or mounted disc.
    if (!cd->Claim(id)) {
        std::fprintf(stderr, "%s\n", cd->ClaimProblemText().c_str());
        return 1;
    }
    const bool ok = load ? mdlMMC::LoadMedium(*cd, id) : mdlMMC::EjectMedium(*cd, id);
    cd->Unclaim(id);
    if (!ok) {
        // 53h: medium removal prevented (SPC-3): a program has locked the
        // disc in, as the kernel does for a mounted one.
        if (!load && cd->LastASC() == 0x53)
            std::fprintf(stderr, "The disc in drive %s is in use: a program has locked it in the drive\n",
                         letter.c_str());
        else
            std::fprintf(stderr, "Could not %s drive %s (sense %X/%02X/%02X)\n", load ? "load" : "eject",
                         letter.c_str(), static_cast<unsigned>(cd->LastSK()), static_cast<unsigned>(cd->LastASC()),
                         static_cast<unsigned>(cd->LastASCQ()));
        return 1;
    }
    return 0;
}

}  // namespace

void addDriveCommands(CLI::App& app, int& exitCode)
{
    auto* drives = app.add_subcommand("drives", "List the optical drives: letter, vendor, product, revision");
    drives->callback([&exitCode]() { exitCode = ListDrives(); });

    auto eject = std::make_shared<std::string>();
    auto* ejectCmd = app.add_subcommand("eject", "Open the tray of a drive");
    ejectCmd->add_option("drive", *eject, "drive letter")->required();
    ejectCmd->callback([&exitCode, eject]() { exitCode = MoveTray(*eject, false); });

    auto load = std::make_shared<std::string>();
    auto* loadCmd = app.add_subcommand("load", "Close the tray of a drive");
    loadCmd->add_option("drive", *load, "drive letter")->required();
    loadCmd->callback([&exitCode, load]() { exitCode = MoveTray(*load, true); });
}

}  // namespace pyrelle::cli
