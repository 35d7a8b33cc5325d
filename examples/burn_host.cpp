// SPDX-License-Identifier: GPL-3.0-or-later
// A small host of the Pyrelle burner control: creates it by its program
// identifier, lists the recorders and, when given a drive and files, burns
// them as an audio CD.
//
//   c++ -std=c++17 burn_host.cpp $(pkg-config --cflags --libs pyrelle) -o burn_host
//   pyrelle register          # once per user: lets hosts find the library
//   ./burn_host               # lists the recorders
//   PYRELLE_DRIVES=V=virtual:$HOME/disc ./burn_host V a.wav b.mp3
//
// A virtual:<folder> drive burns to an image (disc.cue + disc.bin in the folder).

#include <pyrelle/ClassRegistry.h>
#include <pyrelle/_cAudioBurner.h>

#include <cstdio>
#include <string>

namespace {

// The burn's events arrive on this thread, inside Burn.
class Events final : public pyrelle::cAudioBurnerEvents {
public:
    void StartCaching() override { std::printf("decoding\n"); }
    void StartWriting() override { std::printf("writing\n"); }
    void BurnProgress(int16_t& percent, int16_t& track) override
    {
        if (percent / 25 != m_lastPercent / 25 || m_lastPercent < 0)
            std::printf("track %d: %d %%\n", track, percent);
        m_lastPercent = percent;
    }
    void ClosingTrack(int16_t& track) override { std::printf("track %d: closed\n", track); }
    void ClosingSession() override { std::printf("closing the session\n"); }
    void Finished() override
    {
        m_finished = true;
        std::printf("finished\n");
    }
    void Error(int32_t& number, std::string& description) override
    {
        m_failed = true;
        std::fprintf(stderr, "error %d: %s\n", number, description.c_str());
    }

    bool succeeded() const { return m_finished && !m_failed; }

private:
    int m_lastPercent = -1;
    bool m_finished = false;
    bool m_failed = false;
};

int Burn(pyrelle::_cAudioBurner& control, const std::string& drive, int count, char** files)
{
    for (int i = 0; i < count; ++i)
        if (!control.AddFile(files[i])) {
            std::fprintf(stderr, "%s: not an audio file the burner takes\n", files[i]);
            return 1;
        }
    const std::string medium = control.IsLegalMedia(drive);
    if (!medium.empty()) {
        std::fprintf(stderr, "drive %s: %s\n", drive.c_str(), medium.c_str());
        return 1;
    }
    if (control.DiskCapacity(drive) < 0) {
        std::fprintf(stderr, "drive %s: the disc cannot be read\n", drive.c_str());
        return 1;
    }
    Events events;
    control.Advise(&events);
    control.Burn(drive, 65535);  // 65535: the drive's highest speed
    control.Unadvise(&events);
    return events.succeeded() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    void* made = nullptr;
    std::string why;
    if (!pyrelle::Succeeded(pyrelle::CreateObjectFromProgID(pyrelle::kAudioBurnerProgID, pyrelle::IID__cAudioBurner,
                                                            &made, &why))) {
        std::fprintf(stderr, "cannot create %s: %s\n(run \"pyrelle register\" once)\n", pyrelle::kAudioBurnerProgID,
                     why.c_str());
        return 1;
    }
    auto* control = static_cast<pyrelle::_cAudioBurner*>(made);

    int status = 0;
    if (control->Init()) {
        std::fprintf(stderr, "no recorder can be reached\n");
        status = 1;
    } else {
        const int32_t recorders = control->GetCdsX();
        for (int32_t i = 1; i <= recorders; ++i)
            std::printf("%s\n", control->GetCdsXVal(i).value_or("").c_str());
        if (argc >= 3)
            status = Burn(*control, argv[1], argc - 2, argv + 2);
        control->DeInit();
    }
    control->Release();
    return status;
}
