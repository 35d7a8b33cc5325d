// SPDX-License-Identifier: GPL-3.0-or-later
// disc.ini as a person may edit it: the recorder loads it, the drive layer
// reads the drive and the disc, and a short burn runs when the disc takes
// one. Whatever the recorder saves on the way must read back the same.
#include "DiscState.h"
#include "DriveTable.h"
#include "FuzzSupport.h"
#include "VirtualRecorder.h"
#include "cCDROM.h"
#include "clsCDCDWriter.h"
#include "clsCDInf.h"
#include "clsDriveInf.h"
#include "mdlMMC.h"

#include <filesystem>
#include <vector>

using namespace pyrelle;

namespace {

// Built once per process: the writer keeps the added track and its settings across runs.
struct Harness {
    std::string disc;
    std::string source;
    clsCDCDWriter writer;
    // Set by the device opener to the recorder that the drive layer opened; cd owns it.
    VirtualRecorder* recorder = nullptr;

    Harness()
    {
        const std::string& root = fuzz::ScratchFolder();
        disc = root + "/disc";
        source = root + "/track.wav";
        std::filesystem::create_directories(disc);
        std::filesystem::create_directories(root + "/temp");
        std::vector<uint8_t> audio(2352 * 3 + 100, 0x21);
        fuzz::WriteFile(source, audio.data(), audio.size());
        // The sleep is a no-op, so retries and waits in the MMC layer take no time.
        mdlMMC::SetSleep([](unsigned) {});
        // target.substr(8) drops the eight characters of "virtual:" and leaves the folder.
        SetScsiDeviceOpener([this](const std::string& target, char letter) -> std::unique_ptr<ScsiDevice> {
            auto opened = VirtualRecorder::Open(target.substr(8), letter);
            recorder = opened.get();
            return opened;
        });
        writer.Init();
        writer.TempDir(root + "/temp");
        writer.bDecode(false);
        writer.AddFile(source);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness h;
    // Clearing the folder keeps images and state from an earlier input out of this run.
    fuzz::ClearFolder(h.disc);
    fuzz::WriteFile(h.disc + "/disc.ini", data, size);

    {
        cCDROM::Options options;
        options.drives = DriveTable::Build(h.disc + "/no-devices", "V=virtual:" + h.disc);
        cCDROM cd(options);
        // Reset before the open so that a recorder from the previous run cannot pass the check
        // below.
        h.recorder = nullptr;
        if (!cd.ChooseInterface(false) || !h.recorder)
            return 0;
        clsDriveInf drive(cd);
        drive.GetInfo("V");
        std::vector<uint16_t> speeds;
        drive.GetWriteSpeeds("V", speeds);
        clsCDInf info(cd);
        info.GetInfo("V");
        // The writer uses this cd only for this burn, and is detached before cd leaves the scope.
        h.writer.SetTransport(&cd);
        h.writer.Burn("V");
        h.writer.SetTransport(nullptr);

        // The recorder's state in memory is compared with what a second recorder reads back from
        // the files the first one saved.
        const std::string live = fuzz::PersistentState(h.recorder->Disc());
        auto reread = VirtualRecorder::Open(h.disc, 'V');
        FUZZ_CHECK(reread != nullptr);
        const std::string saved = fuzz::PersistentState(reread->Disc());
        if (live != saved)
            std::fprintf(stderr, "live:\n%s\nread back:\n%s\n", live.c_str(), saved.c_str());
        // The mismatch is printed first so the finding shows both states before the abort.
        FUZZ_CHECK(live == saved);
    }
    return 0;
}
