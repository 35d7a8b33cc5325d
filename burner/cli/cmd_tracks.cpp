// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include "DecCDA.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace pyrelle::cli {

namespace {

int RunTracks(const std::string& drive)
{
    if (drive.empty() || !std::isalpha(static_cast<unsigned char>(drive[0])) || drive.size() > 2 ||
        (drive.size() == 2 && drive[1] != ':')) {
        std::fprintf(stderr, "pyrelle tracks: give a drive letter, for example D\n");
        return 2;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    DecCDA cda;
    if (const std::string problem = cda.Manager().DriveProblem(letter); !problem.empty()) {
        std::fprintf(stderr, "pyrelle tracks: %s\n", problem.c_str());
        return 1;
    }
    if (cda.DeviceCount() == 0) {
        std::fprintf(stderr, "pyrelle tracks: no CD drive can be reached\n");
        return 1;
    }
    int32_t device = -1;
    for (int32_t i = 0; i < cda.DeviceCount() && device < 0; ++i)
        if (cda.DeviceChar(i) == std::string(1, letter))
            device = i;
    if (device < 0 || !cda.SelectDevice(device)) {
        std::fprintf(stderr, "pyrelle tracks: there is no CD drive %c\n", letter);
        return 1;
    }
    const auto toc = cda.toc();
    if (!toc) {
        if (cda.DiscPresent())
            std::fprintf(stderr, "pyrelle tracks: the disc in drive %c holds no tracks\n", letter);
        else
            std::fprintf(stderr, "pyrelle tracks: there is no disc in drive %c\n", letter);
        return 1;
    }
    std::printf("Track  Start     Length    Path\n");
    for (int32_t n = 1; n < toc->TrackCount(); ++n) {
        const cTOCTrack* t = toc->Track(n);
        if (t->TrackNumber() != n || toc->TrackLength(n) < 0)
            continue;
        char path[32];
        std::snprintf(path, sizeof path, "%c:/Track%02d.cda", letter, n);
        // Times as a player shows them: the start counts the two seconds
        // before the first track.
        // Control bit 0: recorded with pre-emphasis, which a copy keeps.
        std::printf("%02d     %s  %s  %s%s\n", n, FramesText(t->StartLBA() + 150).c_str(),
                    FramesText(toc->TrackLength(n)).c_str(), t->IsData() ? "(data track)" : path,
                    !t->IsData() && (t->CTL() & 0x01) ? "  pre-emphasis" : "");
    }
    return 0;
}

}  // namespace

std::string CDTrackProblem(const std::string& path)
{
    DecCDA cda;
    if (cda.OpenSource(path) == 0) {
        cda.CloseSource();
        return {};
    }
    return cda.FailureText();
}

void addTrackCommands(CLI::App& app, int& exitCode)
{
    auto* tracks = app.add_subcommand("tracks", "List the tracks of the audio CD in a drive and the names they go by");
    static std::string drive;
    tracks->add_option("DRIVE", drive, "Drive letter, for example D")->required();
    tracks->callback([&exitCode] { exitCode = RunTracks(drive); });
}

}  // namespace pyrelle::cli
