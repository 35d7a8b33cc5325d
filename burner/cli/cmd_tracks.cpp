// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include "DecCDA.h"
#include "DiscRip.h"
#include "cCDROM.h"
#include "progress.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

namespace pyrelle::cli {

namespace {

bool DriveLetter(const std::string& drive, char& letter)
{
    if (drive.empty() || !std::isalpha(static_cast<unsigned char>(drive[0])) || drive.size() > 2 ||
        (drive.size() == 2 && drive[1] != ':'))
        return false;
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    return true;
}

// The codes and CD-Text of the disc, below the table of tracks; nothing for
// a disc that has none.
void PrintCodesAndText(char letter)
{
    cCDROM cd;
    if (!cd.ChooseInterface(false))
        return;
    DiscInfo info;
    std::string error;
    if (!ReadDiscInfo(cd, std::string(1, letter), info, error))
        return;
    const CdText& text = info.cdText;
    const auto fields = [](const CdTextFields& f) {
        std::string out;
        const std::pair<const char*, const std::string*> named[] = {
            {"title", &f.title}, {"performer", &f.performer}, {"songwriter", &f.songwriter},
            {"composer", &f.composer}, {"message", &f.message}};
        for (const auto& [name, value] : named)
            if (!value->empty())
                out += std::string(out.empty() ? "" : ", ") + name + " \"" + *value + "\"";
        return out;
    };
    if (!info.mcn.empty())
        std::printf("Catalogue number (MCN): %s\n", info.mcn.c_str());
    if (!text.album.Empty() || !text.discId.empty() || text.genreCode || !text.genreText.empty()) {
        std::string line = fields(text.album);
        if (!text.discId.empty())
            line += std::string(line.empty() ? "" : ", ") + "disc id \"" + text.discId + "\"";
        const std::string genre = text.genreCode ? CdTextGenreName(text.genreCode) : text.genreText;
        if (!genre.empty())
            line += std::string(line.empty() ? "" : ", ") + "genre \"" + genre + "\"";
        std::printf("CD-Text of the disc: %s\n", line.c_str());
    }
    for (size_t i = 0; i < info.tracks.size(); ++i) {
        const DiscTrackInfo& t = info.tracks[i];
        const std::string f = i < text.tracks.size() ? fields(text.tracks[i]) : std::string();
        if (!t.isrc.empty())
            std::printf("Track %02d ISRC %s\n", t.number, t.isrc.c_str());
        if (!f.empty())
            std::printf("Track %02d CD-Text: %s\n", t.number, f.c_str());
    }
}

int RunRipDisc(const std::string& drive, const std::string& folder, const std::string& name)
{
    char letter = 0;
    if (!DriveLetter(drive, letter)) {
        std::fprintf(stderr, "pyrelle rip-disc: give a drive letter, for example D\n");
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "pyrelle rip-disc: %s: no such folder\n", folder.c_str());
        return 2;
    }
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        std::fprintf(stderr, "pyrelle rip-disc: --name takes a file name without a folder\n");
        return 2;
    }
    cCDROM cd;
    if (const std::string problem = cd.OpenProblemText(std::string(1, letter)); !problem.empty()) {
        std::fprintf(stderr, "pyrelle rip-disc: %s\n", problem.c_str());
        return 1;
    }
    if (!cd.ChooseInterface(false)) {
        std::fprintf(stderr, "pyrelle rip-disc: no CD drive can be reached\n");
        return 1;
    }
    ProgressBar bar;
    DiscRipResult result;
    std::string error;
    int shown = -1;
    const bool ripped = RipDisc(cd, std::string(1, letter), folder, name, result, error, [&](int percent) {
        if (percent != shown) {
            shown = percent;
            if (bar.terminal())
                bar.Draw("Reading the disc", percent);
        }
        return true;
    });
    bar.End();
    if (!ripped) {
        std::fprintf(stderr, "pyrelle rip-disc: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", result.binPath.c_str(), result.cuePath.c_str());
    if (!result.cdTextPath.empty())
        std::printf("%s\n", result.cdTextPath.c_str());
    return 0;
}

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
    PrintCodesAndText(letter);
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

    auto* rip = app.add_subcommand(
        "rip-disc", "Copy a whole audio CD to FOLDER: one .bin image and a cue sheet with its pre-gaps, indices, "
                    "flags, ISRCs, catalogue number and CD-Text (CD-Text packs in a .cdt beside it)");
    static std::string ripDrive, ripFolder, ripName = "album";
    rip->add_option("DRIVE", ripDrive, "Drive letter, for example D")->required();
    rip->add_option("FOLDER", ripFolder, "Folder to write the image into")->required();
    rip->add_option("--name", ripName, "Name of the image's files (default album: album.bin, album.cue)");
    rip->footer("Files that are there already are not replaced. pyrelle burn --drive E FOLDER/album.cue\n"
                "writes the copy back as it was.");
    rip->callback([&exitCode] { exitCode = RunRipDisc(ripDrive, ripFolder, ripName); });
}

}  // namespace pyrelle::cli
