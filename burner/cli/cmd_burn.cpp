// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BurnResult.h"
#include "ClassRegistry.h"
#include "DecCDA.h"
#include "cCDROM.h"
#include "_cAudioBurner2.h"
#include "commands.h"
#include "progress.h"

namespace pyrelle::cli {

namespace {

// Written by the signal handler and read by the message pump during the burn; atomic because a
// signal handler writes it.
std::atomic<bool> g_interrupted{false};

// extern "C" so it can be installed as a plain C signal handler.
extern "C" void OnInterrupt(int)
{
    g_interrupted = true;
    // A second Ctrl-C ends the program at once.
    signal(SIGINT, SIG_DFL);
}

// Holds one reference to the control and lets it go at the end.
struct ControlRef {
    // Null until CreateControl fills it; while it is null, the destructor does nothing.
    _cAudioBurner2* p = nullptr;
    ~ControlRef()
    {
        if (p) {
            // The pump is emptied first, so a callback that captures the caller's locals is
            // dropped before DeInit and Release.
            p->SetMessagePump({});
            p->DeInit();
            p->Release();
        }
    }
};

// The control as any host gets it: from the library's class object.
HRESULT CreateControl(_cAudioBurner2** out)
{
    *out = nullptr;
    // Asks the library's class object for a factory, creates the control through it, and releases
    // the factory whatever the outcome; *out stays null on any failure.
    void* factoryPtr = nullptr;
    HRESULT hr = DllGetClassObject(&CLSID_cAudioBurner, &IID_IClassFactory, &factoryPtr);
    if (!Succeeded(hr))
        return hr;
    auto* factory = static_cast<IClassFactory*>(factoryPtr);
    void* control = nullptr;
    hr = factory->CreateInstance(nullptr, IID__cAudioBurner2, &control);
    factory->Release();
    if (Succeeded(hr))
        *out = static_cast<_cAudioBurner2*>(control);
    return hr;
}

// Prints the burn's events: on a terminal one bar per track and phase,
// otherwise one line per phase.
class BurnPrinter final : public cAudioBurnerEvents {
public:
    // The track count starts as the number of files and is replaced once the files have been
    // added.
    explicit BurnPrinter(int tracks) : m_tracks(tracks) {}
    void SetTracks(int tracks) { m_tracks = tracks; }

    // A line to show before each track is written, empty for none.
    void SetWarnings(std::vector<std::string> warnings) { m_warnings = std::move(warnings); }

    void StartCaching() override { Begin("decoding"); }
    void StartWriting() override
    {
        m_bar.End();
        // m_nextTrack counts from 1 and warnings from 0, so the warning for track 1 is at index 0;
        // an index out of range or an empty entry prints nothing.
        const size_t index = static_cast<size_t>(m_nextTrack - 1);
        if (index < m_warnings.size() && !m_warnings[index].empty())
            std::fprintf(stderr, "%s\n", m_warnings[index].c_str());
        Begin("writing ");
    }
    void CacheProgress(int16_t& Percent, int16_t& Track) override { Progress(Percent, Track); }
    void BurnProgress(int16_t& Percent, int16_t& Track) override { Progress(Percent, Track); }
    // Closing a track completes its bar at 100%, prints the closing line and moves m_nextTrack on
    // to the next track.
    void ClosingTrack(int16_t& Track) override
    {
        m_track = Track;
        Progress(100, Track);
        m_bar.End();
        std::fprintf(stderr, "Track %d/%d: closing\n", Track, m_tracks);
        ++m_nextTrack;
        // Stays 0 until the next phase begins.
        m_phaseTrack = 0;
    }
    void ClosingSession() override
    {
        m_bar.End();
        std::fprintf(stderr, "Closing the session\n");
    }
    void Finished() override
    {
        m_finished = true;
        std::fprintf(stderr, "Finished\n");
    }
    void Error(int32_t& errnum, std::string& ErrDescription) override
    {
        m_bar.End();
        m_errors.push_back(ErrDescription);
        // Once a verify failure is seen, the flag stays set through later errors.
        m_verifyFailed = m_verifyFailed || errnum == kBurnVerifyFailed;
        std::fprintf(stderr, "pyrelle burn: %s\n", ErrDescription.c_str());
    }

    bool finished() const { return m_finished; }
    bool verifyFailed() const { return m_verifyFailed; }
    const std::vector<std::string>& errors() const { return m_errors; }

private:
    // On a terminal the phase shows as a bar starting at 0%; otherwise it prints one plain line.
    void Begin(const char* phase)
    {
        m_bar.End();
        m_phase = phase;
        m_phaseTrack = m_nextTrack;
        if (!m_bar.terminal())
            std::fprintf(stderr, "Track %d/%d: %s\n", m_phaseTrack, m_tracks, phase);
        else
            Draw(0);
    }
    void Progress(int percent, int track)
    {
        // The track number the control reports replaces ours in the bar's label.
        m_phaseTrack = track;
        Draw(percent);
    }
    void Draw(int percent)
    {
        m_bar.Draw("Track " + std::to_string(m_phaseTrack) + "/" + std::to_string(m_tracks) + " " + m_phase, percent);
    }

    int m_tracks;
    ProgressBar m_bar;
    bool m_finished = false;
    bool m_verifyFailed = false;
    int m_track = 0;
    int m_nextTrack = 1;
    int m_phaseTrack = 1;
    std::string m_phase;
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_errors;
};

struct BurnOptions {
    std::string drive;
    std::string speed = "max";
    bool noDecode = false;
    bool eject = false;
    bool test = false;
    bool noUnderrunProtection = false;
    bool verify = false;
    bool sao = false;
    int gap = -1;         // frames before tracks 2.. of a disc at once; -1: none
    bool cdText = false;
    bool noCdText = false;
    ReadOptions reading;
    // Empty means no levelling.
    std::string level;
    bool album = false;
    std::vector<std::string> files;
};

// The same test as IsCDTrack, for ".cue" in any case.
bool IsCueSheetName(const std::string& path)
{
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext.size() == 4 && std::tolower(static_cast<unsigned char>(ext[1])) == 'c' &&
           std::tolower(static_cast<unsigned char>(ext[2])) == 'u' &&
           std::tolower(static_cast<unsigned char>(ext[3])) == 'e';
}

// "-16LUFS", "-16 LUFS" or "-16": a loudness below 0 LUFS.
bool ParseLevel(const std::string& text, double& lufs)
{
    // Trailing blanks, then a case-insensitive LUFS suffix, then the blanks before it are cut, so
    // "-16 LUFS" becomes "-16"; strtod skips any leading blanks.
    std::string t = text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.pop_back();
    if (t.size() >= 4 && strcasecmp(t.c_str() + t.size() - 4, "LUFS") == 0)
        t.resize(t.size() - 4);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.pop_back();
    char* end = nullptr;
    lufs = std::strtod(t.c_str(), &end);
    // The rest must parse whole, be finite and lie in [-70, 0): "-16dB" leaves text unparsed, and
    // "0" is not below zero.
    return !t.empty() && end == t.c_str() + t.size() && std::isfinite(lufs) && lufs < 0.0 && lufs >= -70.0;
}

int RunBurn(const BurnOptions& opt)
{
    // 65535 stands for "max".
    int32_t speed = 65535;
    if (opt.speed != "max") {
        try {
            size_t used = 0;
            // stol throws on non-numbers. Leftover characters, as in "12x", or values outside
            // 1..65535 are turned into out_of_range, so every bad value shares one message.
            const long v = std::stol(opt.speed, &used);
            if (used != opt.speed.size() || v < 1 || v > 65535)
                throw std::out_of_range("speed");
            speed = static_cast<int32_t>(v);
        } catch (...) {
            std::fprintf(stderr, "pyrelle burn: --speed takes a write speed in kB/s (1..65535) or \"max\"\n");
            return 2;
        }
    }
    double level = 0.0;
    if (!opt.level.empty() && !ParseLevel(opt.level, level)) {
        std::fprintf(stderr, "pyrelle burn: --level takes a loudness below 0 LUFS, for example -16LUFS\n");
        return 2;
    }
    // Each usage error returns 2 before any drive is touched.
    if (opt.album && opt.level.empty()) {
        std::fprintf(stderr, "pyrelle burn: --album goes with --level\n");
        return 2;
    }
    if (!opt.level.empty() && opt.noDecode) {
        std::fprintf(stderr, "pyrelle burn: --level needs decoding; it cannot go with --no-decode\n");
        return 2;
    }
    const std::string& d = opt.drive;
    // Accepts "D" or "D:" only; "DE" fails because a second character must be a colon.
    if (d.empty() || !std::isalpha(static_cast<unsigned char>(d[0])) || d.size() > 2 ||
        (d.size() == 2 && d[1] != ':')) {
        std::fprintf(stderr, "pyrelle burn: --drive takes a drive letter, for example D\n");
        return 2;
    }
    const std::string drive(1, static_cast<char>(std::toupper(static_cast<unsigned char>(d[0]))));
    bool sheets = false;
    for (const std::string& file : opt.files)
        sheets = sheets || IsCueSheetName(file);
    // A cue sheet is written at once, as it lays the disc out.
    const bool atOnce = opt.sao || sheets;
    // --gap and CD-Text apply only to a disc written at once.
    if (!atOnce && (opt.gap >= 0 || opt.cdText || opt.noCdText)) {
        std::fprintf(stderr, "pyrelle burn: --gap and --cd-text need --sao (a disc written at once)\n");
        return 2;
    }
    if (opt.cdText && opt.noCdText) {
        std::fprintf(stderr, "pyrelle burn: --cd-text and --no-cd-text exclude each other\n");
        return 2;
    }
    CDReadSettings reading;
    // Read settings are built only when some file is a CD track; otherwise `reading` keeps its
    // defaults.
    if (std::any_of(opt.files.begin(), opt.files.end(), IsCDTrack) && !MakeReadSettings(opt.reading, reading, "burn"))
        return 2;

    {
        // A drive the user may not open is named with the fix, not taken
        // for a missing one.
        cCDROM probe;
        // The probe lives only in this block, so it is gone before the control is created.
        if (const std::string problem = probe.OpenProblemText(drive); !problem.empty()) {
            std::fprintf(stderr, "pyrelle burn: %s\n", problem.c_str());
            return 1;
        }
    }

    ControlRef control;
    // On failure the HRESULT is printed as eight hex digits.
    if (HRESULT hr = CreateControl(&control.p); !Succeeded(hr)) {
        std::fprintf(stderr, "pyrelle burn: cannot create the burner control (0x%08X)\n",
                     static_cast<unsigned>(hr));
        return 1;
    }
    BurnPrinter printer(static_cast<int>(opt.files.size()));
    control.p->Advise(&printer);
    // A non-zero result from Init means failure.
    if (control.p->Init()) {
        std::fprintf(stderr, "pyrelle burn: no drive can be reached\n");
        return 1;
    }
    control.p->EjectAfterWrite(opt.eject);
    control.p->Decode(!opt.noDecode);
    control.p->TestMode(opt.test);
    control.p->UnderrunProtection(!opt.noUnderrunProtection);
    control.p->Verify(opt.verify);
    if (atOnce) {
        control.p->WriteMethod(_cAudioBurner2::kSessionAtOnce);
        // CD-Text is on by default for a disc written at once; --no-cd-text turns it off.
        control.p->CDText(!opt.noCdText);
    }
    // The reading settings go to the control even when no file is a CD track, then as defaults.
    control.p->SecureReading(reading.secure);
    control.p->ReadRetries(reading.retries);
    control.p->ReadOffset(reading.readOffset);
    control.p->Level(level);
    control.p->LevelAlbum(opt.album);

    for (const std::string& file : opt.files) {
        std::error_code ec;
        if (NamesCDTrack(file)) {
            // A track of a CD is found now, not half-way through the burn.
            if (const std::string why = CDTrackProblem(file); !why.empty()) {
                std::fprintf(stderr, "pyrelle burn: %s: %s\n", file.c_str(), why.c_str());
                return 2;
            }
        } else if (!std::filesystem::is_regular_file(file, ec)) {
            std::fprintf(stderr, "pyrelle burn: %s: no such file\n", file.c_str());
            return 2;
        }
        // The track count before this file is added, since a cue sheet can add several tracks and
        // the gap below needs the new track's number.
        const int16_t before = control.p->TrackCount();
        if (IsCueSheetName(file)) {
            // For a cue sheet, the control's own last-call description explains the refusal.
            if (!control.p->AddFile(file)) {
                std::fprintf(stderr, "pyrelle burn: %s\n", control.p->LastCallError().description.c_str());
                return 2;
            }
            continue;
        }
        if (!control.p->AddFile(file)) {
            std::fprintf(stderr, "pyrelle burn: %s: not a file type that can be burned\n", file.c_str());
            return 2;
        }
        // The new track is number before + 1: the second file gives before = 1 and PreGap(2, gap).
        // The first track never gets one.
        if (opt.gap >= 0 && before > 0)
            control.p->PreGap(static_cast<int16_t>(before + 1), opt.gap);
    }
    // Cue sheets can add more tracks than there are files, so the printer takes the control's
    // count.
    printer.SetTracks(control.p->TrackCount());

    // A reader is told so before anything is said about its disc.
    if (!control.p->IsCDRWriter(drive)) {
        std::fprintf(stderr, "pyrelle burn: drive %s cannot write CDs\n", drive.c_str());
        return 1;
    }
    const std::string medium = control.p->IsLegalMedia(drive);
    if (!medium.empty()) {
        std::fprintf(stderr, "pyrelle burn: %s\n", medium.c_str());
        return 1;
    }

    // Without decoding the files go to the disc as they are, header and all.
    if (!opt.noDecode && !sheets)
        printer.SetWarnings(CutWarnings(opt.files));

    // Cleared before the pump and handler are installed, so no earlier interrupt cancels this
    // burn.
    g_interrupted = false;
    bool cancelled = false;
    // The base pointer is captured by value, so the lambda does not go through ControlRef.
    _cAudioBurner* burner = control.p;
    // Called while Burn runs; `cancelled` makes it cancel at most once, even though the flag stays
    // set.
    control.p->SetMessagePump([burner, &cancelled] {
        if (g_interrupted && !cancelled) {
            cancelled = true;
            std::fprintf(stderr, "\nCancelling: the current track is closed, then the session.\n");
            burner->Cancel();
        }
    });
    // sa is zero-initialised, so sa_flags carries no SA_RESTART.
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // The handler covers only the Burn call; the previous disposition is saved and restored right
    // after it.
    sigaction(SIGINT, &sa, &old);
    control.p->Burn(drive, speed);
    sigaction(SIGINT, &old, nullptr);
    // The pump is emptied as soon as Burn returns, since it refers to `cancelled` on this stack.
    control.p->SetMessagePump({});

    if (cancelled) {
        std::fprintf(stderr, "pyrelle burn: cancelled%s\n",
                     printer.finished() ? "; the disc was closed with the tracks written so far"
                     : atOnce           ? "; a disc written at once cannot be closed half-way: it stays unfinished"
                                        : "");
        // 130 is the conventional code for a run ended by SIGINT (128 + 2).
        return 130;
    }
    // An unfinished burn with errors has already printed them through Error.
    if (!printer.finished()) {
        if (printer.errors().empty())
            std::fprintf(stderr, "pyrelle burn: the burn did not finish\n");
        return 1;
    }
    // The verify failure was already reported through Error.
    if (printer.verifyFailed())
        return 1;
    if (opt.test)
        std::fprintf(stderr, "Test mode: the recorder went through the burn without writing; the disc is still blank\n");
    else if (opt.verify) {
        // The sign picks the direction: -6 prints "6 samples earlier".
        const int32_t shift = control.p->VerifiedShift();
        if (shift == 0)
            std::fprintf(stderr, "Verified: the disc holds every sector that was written\n");
        else
            std::fprintf(stderr,
                         "Verified: the disc holds every sector that was written, read back %d samples %s "
                         "(the drive's read and write offsets together)\n",
                         std::abs(shift), shift > 0 ? "later" : "earlier");
    }
    return 0;
}

}  // namespace

void addBurnCommands(CLI::App& app, int& exitCode)
{
    // A shared pointer held by the callback, so the options outlive this function until parsing
    // runs.
    auto opt = std::make_shared<BurnOptions>();
    CLI::App* burn = app.add_subcommand("burn", "Burn audio files to a blank CD-R/CD-RW as an audio CD");
    burn->add_option("--drive", opt->drive, "Drive letter of the recorder")->required();
    burn->add_option("--speed", opt->speed, "Write speed in kB/s, or max (default)");
    burn->add_flag("--no-decode", opt->noDecode, "Write the files' bytes as they are (raw CD audio)");
    burn->add_flag("--eject", opt->eject, "Open the tray when the burn ends");
    burn->add_flag("--test", opt->test, "Test mode: go through the whole burn with the laser off; the disc stays blank");
    burn->add_flag("--no-underrun-protection", opt->noUnderrunProtection,
                   "Do not switch on the drive's buffer underrun protection");
    burn->add_flag("--verify", opt->verify,
                   "Read the finished disc back and compare it with what was written, at the drive's offset");
    burn->add_flag("--sao", opt->sao,
                   "Write the disc at once (session at once): gapless unless --gap, with CD-Text from the tags");
    burn->add_option("--gap", opt->gap, "With --sao: frames of silence (75 a second) before every track but the first")
        ->check(CLI::Range(0, 75 * 60 * 10));
    burn->add_flag("--cd-text", opt->cdText, "With --sao: write CD-Text (the default)");
    burn->add_flag("--no-cd-text", opt->noCdText, "With --sao: write no CD-Text");
    addReadOptions(burn, opt->reading);
    burn->add_option("--level", opt->level,
                     "Level the tracks to this loudness (EBU R128), e.g. -16LUFS: each is measured first and "
                     "decoded with its gain, true peaks kept at or below -1 dBTP")
        ->type_name("LUFS");
    burn->add_flag("--album", opt->album,
                   "With --level: measure the tracks as one album and give them all its gain, keeping their "
                   "differences");
    burn->add_option("FILE", opt->files,
                     "Audio files or CD tracks (D:/Track01.cda), one track each, in order; or cue sheets (.cue)")
        ->required();
    burn->footer("Files it burns: " + ExtensionList(true) + ".\n" +
                 "A file that ends before the length its header states is burned as far as it goes;\n"
                 "a warning line says so before its track is written.\n"
                 "A cue sheet (FILE ... BINARY/WAVE/MP3, TRACK nn AUDIO, INDEX, PREGAP, POSTGAP, FLAGS,\n"
                 "ISRC, CATALOG, TITLE/PERFORMER/SONGWRITER, CDTEXTFILE) is written at once, as it says.\n"
                 "CD tracks are read securely unless --fast; a track with sectors that never read\n"
                 "the same twice is not burned.");
    // The burn's return value becomes the exit code.
    burn->callback([opt, &exitCode] { exitCode = RunBurn(*opt); });

    CLI::App* reg = app.add_subcommand("register", "Register the burner control for this user");
    reg->callback([&exitCode] {
        // On success, prints where the registration was written; on failure, exit code 1.
        const HRESULT hr = DllRegisterServer();
        if (Succeeded(hr)) {
            std::printf("Registered %s in %s\n", kAudioBurnerProgID, ClassRegistryPath().c_str());
            exitCode = 0;
        } else {
            std::fprintf(stderr, "pyrelle register: cannot write %s\n", ClassRegistryPath().c_str());
            exitCode = 1;
        }
    });
    CLI::App* unreg = app.add_subcommand("unregister", "Remove the burner control's registration");
    unreg->callback([&exitCode] {
        const HRESULT hr = DllUnregisterServer();
        if (Succeeded(hr)) {
            std::printf("Unregistered %s\n", kAudioBurnerProgID);
            exitCode = 0;
        } else {
            std::fprintf(stderr, "pyrelle unregister: cannot write %s\n", ClassRegistryPath().c_str());
            exitCode = 1;
        }
    });
}

}  // namespace pyrelle::cli
