// SPDX-License-Identifier: GPL-3.0-or-later
// Drive answers as a drive sends them. A device behind the transport seam
// serves the input as the outcome and data-in bytes of each command, and the
// library asks what it always asks: capabilities and speeds (mode page 2Ah),
// disc and track information, ATIP, the write parameters page (05h), and a
// short burn with its write retries; then the CD reader's table of contents
// and sectors of a track.
//
// Input, per command: one byte whose low two bits choose the outcome (1: CHECK
// CONDITION with the sense key, ASC and ASCQ of the next three bytes; 2: the
// request never reaches the drive; otherwise GOOD) and whose bit 2 adds an
// adapter error; for a command with data in, a 16-bit big-endian count and
// that many bytes (fewer if the input ends). Once the input is used up no
// request reaches the drive.
//
// PYRELLE_FUZZ_SEEDS=<folder> makes the target write seeds instead: the same
// questions put to virtual recorders with a blank, a recorded and a pressed
// disc, their answers written in the input format above.
#include "BigEndian.h"
#include "DecCDA.h"
#include "DriveTable.h"
#include "FuzzSupport.h"
#include "ScsiDefs.h"
#include "VirtualRecorder.h"
#include "cCDROM.h"
#include "clsCDCDWriter.h"
#include "clsCDInf.h"
#include "clsDriveInf.h"
#include "clsManager.h"
#include "clsWriterParams.h"
#include "mdlMMC.h"

#include <cstring>
#include <filesystem>
#include <vector>

using namespace pyrelle;

namespace {

// Every device opened during one run reads from the same input, in turn.
class AnswerDevice final : public ScsiDevice {
public:
    AnswerDevice(const uint8_t* data, size_t size, size_t& at) : data_(data), size_(size), at_(at) {}

    ScsiReply Execute(const ScsiRequest& request) override
    {
        ScsiReply reply;
        if (at_ >= size_)
            return reply;
        const uint8_t control = data_[at_++];
        if ((control & 3) == 2)
            return reply;
        reply.delivered = true;
        reply.hostError = control & 4;
        if ((control & 3) == 1) {
            uint8_t triple[3] = {};
            const size_t n = std::min<size_t>(3, size_ - at_);
            std::memcpy(triple, data_ + at_, n);
            at_ += n;
            reply.status = kStatusCheckCondition;
            reply.sense[0] = 0x70;
            reply.sense[2] = triple[0] & 0x0F;
            reply.sense[7] = 10;
            reply.sense[12] = triple[1];
            reply.sense[13] = triple[2];
            reply.senseLen = 18;
        }
        if (request.dataIn && request.dataLen > 0 && request.data) {
            if (size_ - at_ < 2) {
                at_ = size_;
                return reply;
            }
            const size_t count = be::Get16(data_ + at_);
            at_ += 2;
            const size_t n = std::min({count, request.dataLen, size_ - at_});
            std::memcpy(request.data, data_ + at_, n);
            at_ += std::min(count, size_ - at_);
        }
        return reply;
    }
    bool Address(ScsiAddress& address) override
    {
        address = {1, 0, 2, 0};
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t& at_;
};

// Writes what a real device answered in the input format, for seeds.
class RecordingDevice final : public ScsiDevice {
public:
    RecordingDevice(std::unique_ptr<ScsiDevice> device, std::vector<uint8_t>& out)
        : device_(std::move(device)), out_(out)
    {
    }

    ScsiReply Execute(const ScsiRequest& request) override
    {
        const ScsiReply reply = device_->Execute(request);
        const SenseTriple sense = ParseSense(reply.sense, reply.senseLen);
        if (!reply.delivered) {
            out_.push_back(2);
            return reply;
        }
        if (reply.status == kStatusGood) {
            out_.push_back(0);
        } else {
            out_.insert(out_.end(), {1, sense.key, sense.asc, sense.ascq});
        }
        if (request.dataIn && request.dataLen > 0 && request.data) {
            const size_t n = std::min<size_t>(request.dataLen, 0xFFFF);
            uint8_t count[2];
            be::Put16(count, static_cast<uint32_t>(n));
            out_.insert(out_.end(), count, count + 2);
            out_.insert(out_.end(), request.data, request.data + n);
        }
        return reply;
    }
    bool Address(ScsiAddress& address) override { return device_->Address(address); }

private:
    std::unique_ptr<ScsiDevice> device_;
    std::vector<uint8_t>& out_;
};

struct Harness {
    std::string root = fuzz::ScratchFolder();
    std::string source = root + "/track.raw";
    clsCDCDWriter writer;

    Harness()
    {
        std::vector<uint8_t> audio(2352 * 25 + 100, 0x21);
        fuzz::WriteFile(source, audio.data(), audio.size());
        std::filesystem::create_directories(root + "/temp");
        mdlMMC::SetSleep([](unsigned) {});
        writer.Init();
        writer.TempDir(root + "/temp");
        writer.bDecode(false);
        writer.AddFile(source);
    }

    // The questions the library puts to a drive before and during a burn.
    void Ask()
    {
        cCDROM::Options options;
        options.drives = DriveTable::Build(root + "/no-devices", "D=answers");
        cCDROM cd(options);
        cd.ChooseInterface(false);
        clsManager manager(cd);
        manager.TestUnitReady("D");
        (void)cd.CDROMGetName("D", 7);
        clsDriveInf drive(cd);
        drive.GetInfo("D");
        std::vector<uint16_t> speeds;
        if (drive.GetWriteSpeeds("D", speeds) && !speeds.empty())
            manager.SetCDRomSpeed("D", 0xFFFF, speeds.front());
        clsCDInf disc(cd);
        disc.GetInfo("D");
        clsWriterParams page(cd);
        if (page.GetData("D")) {
            page.ExtractData();
            page.WriteType = 1;
            page.AudioPauseLength = 150;
            page.SendData("D");
        }
        writer.SetTransport(&cd);
        writer.Burn("D");
        writer.SetTransport(nullptr);

        CDAccessOptions access;
        access.drives = options.drives;
        DecCDA reader(access);
        if (reader.OpenSource("D:/Track01.cda") == 0) {
            std::vector<uint8_t> audio(2352 * 5);
            uint32_t got = 0;
            reader.Read(audio.data(), static_cast<uint32_t>(audio.size()), got);
            reader.SeekTo(50, 0);
            reader.Read(audio.data(), 2352, got);
        }
    }
};

Harness& TheHarness()
{
    static Harness h;
    return h;
}

void WriteSeeds(const std::string& folder)
{
    Harness& h = TheHarness();
    const std::string disc = h.root + "/disc";
    const struct {
        const char* name;
        const char* ini;
    } media[] = {
        {"blank-cd-r", "[disc]\nmedia=cd-r\n"},
        {"blank-cd-rw", "[disc]\nmedia=cd-rw\n[drive]\nblock_descriptors=yes\nspeed_descriptors=no\n"},
        {"recorded-cd-r",
         "[disc]\nmedia=cd-r\nfinalized=yes\nsessions=1\ntracks=1\n[track01]\nstart=0\nlength=300\n"},
        {"full-buffer", "[disc]\nmedia=cd-r\n[faults]\nbuffer_full_writes=2\nbecoming_ready=1\n"},
        {"dvd", "[disc]\nmedia=dvd+r\n"},
        {"pressed-cd", "[disc]\nmedia=cd-rom\nimage=album.cue\n"},
    };
    std::filesystem::create_directories(folder);
    for (const auto& m : media) {
        fuzz::ClearFolder(h.root + "/temp");
        std::filesystem::remove_all(disc);
        std::filesystem::create_directories(disc);
        fuzz::WriteFile(disc + "/disc.ini", reinterpret_cast<const uint8_t*>(m.ini), std::strlen(m.ini));
        const std::vector<uint8_t> image(size_t{400} * 2352, 0x11);
        fuzz::WriteFile(disc + "/album.bin", image.data(), image.size());
        const std::string cue = "FILE \"album.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n";
        fuzz::WriteFile(disc + "/album.cue", reinterpret_cast<const uint8_t*>(cue.data()), cue.size());
        std::vector<uint8_t> answers;
        SetScsiDeviceOpener([&](const std::string&, char letter) -> std::unique_ptr<ScsiDevice> {
            return std::make_unique<RecordingDevice>(VirtualRecorder::Open(disc, letter), answers);
        });
        h.Ask();
        SetScsiDeviceOpener({});
        fuzz::WriteFile(folder + "/" + m.name, answers.data(), answers.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seeds = std::getenv("PYRELLE_FUZZ_SEEDS")) {
        WriteSeeds(seeds);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness& h = TheHarness();
    fuzz::ClearFolder(h.root + "/temp");
    size_t at = 0;
    SetScsiDeviceOpener([data, size, &at](const std::string&, char) -> std::unique_ptr<ScsiDevice> {
        return std::make_unique<AnswerDevice>(data, size, at);
    });
    h.Ask();
    SetScsiDeviceOpener({});
    return 0;
}
