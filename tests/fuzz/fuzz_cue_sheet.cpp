// SPDX-License-Identifier: GPL-3.0-or-later
// The cue sheet a virtual recorder loads for a pressed disc, then the
// commands that read such a disc back: table of contents, disc and track
// information, raw sectors.
#include "BigEndian.h"
#include "FuzzSupport.h"
#include "ScsiDefs.h"
#include "VirtualRecorder.h"

#include <vector>

using namespace pyrelle;

namespace {

// image.bin holds 400 blocks of 2352 bytes, 940800 bytes in all.
constexpr int kImageBlocks = 400;

// One buffer serves every data-in transfer; at 64 KiB it is larger than the biggest request here,
// four READ CD sectors of 9408 bytes.
std::vector<uint8_t> g_buffer(64 * 1024);

// Every command is sent as data-in, and the callers ignore the reply because only crashes and the
// invariants count.
ScsiReply Send(VirtualRecorder& recorder, std::initializer_list<uint8_t> cdb, size_t dataLen)
{
    std::vector<uint8_t> block(cdb);
    ScsiRequest request;
    request.cdb = block.data();
    request.cdbLen = block.size();
    request.dataIn = true;
    request.data = g_buffer.data();
    request.dataLen = dataLen;
    return recorder.Execute(request);
}

// Builds a 12-byte READ CD: the sector type goes in bits 2 to 4 of byte 1, the big-endian LBA in
// bytes 2 to 5, the count in byte 8 only, the field selection in byte 9, and count*2352 bytes are
// asked for.
void ReadCd(VirtualRecorder& recorder, int32_t lba, uint8_t count, uint8_t sectorType, uint8_t fields)
{
    uint8_t lbaBytes[4];
    be::Put32(lbaBytes, static_cast<uint32_t>(lba));
    Send(recorder,
         {op::kReadCd, static_cast<uint8_t>(sectorType << 2), lbaBytes[0], lbaBytes[1], lbaBytes[2], lbaBytes[3], 0,
          0, count, fields, 0, 0},
         size_t{count} * 2352);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = fuzz::ScratchFolder();
    // The images are written once per process. second.bin has 470400 + 1000 = 471400 bytes, so it
    // ends partway through block 200.
    static const bool prepared = [&] {
        // Two image files the sheets may name, filled with a pattern.
        std::vector<uint8_t> image(size_t{kImageBlocks} * 2352);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 7);
        fuzz::WriteFile(folder + "/image.bin", image.data(), image.size());
        fuzz::WriteFile(folder + "/second.bin", image.data(), image.size() / 2 + 1000);
        return true;
    }();
    (void)prepared;
    // disc.ini is rewritten on each run so the recorder always loads image.cue, which holds this
    // run's input.
    static const std::string ini = "[disc]\nmedia=cd-rom\nimage=image.cue\n";
    fuzz::WriteFile(folder + "/disc.ini", reinterpret_cast<const uint8_t*>(ini.data()), ini.size());
    fuzz::WriteFile(folder + "/image.cue", data, size);

    auto recorder = VirtualRecorder::Open(folder, 'V');
    FUZZ_CHECK(recorder != nullptr);
    const VirtualDisc& disc = recorder->Disc();
    int32_t previousEnd = 0;
    for (const VirtualTrack& t : disc.tracks) {
        // Whatever the sheet said, the loaded tracks must be non-empty, in order and
        // non-overlapping.
        FUZZ_CHECK(t.length > 0 && t.start >= previousEnd);
        previousEnd = t.start + t.length;
    }

    Send(*recorder, {op::kTestUnitReady, 0, 0, 0, 0, 0}, 0);
    Send(*recorder, {op::kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    Send(*recorder, {op::kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34);
    for (uint8_t msf : {0, 2}) {
        // Allocation length 0x0324 is 804 bytes; each format is asked for in LBA (0) and MSF (2)
        // addressing.
        Send(*recorder, {op::kReadTocPmaAtip, msf, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804);
        Send(*recorder, {op::kReadTocPmaAtip, msf, 1, 0, 0, 0, 0, 0, 12, 0}, 12);
        Send(*recorder, {op::kReadTocPmaAtip, msf, 2, 0, 0, 0, 1, 0x10, 0, 0}, 4096);
        // Track 0xAA names the lead-out.
        Send(*recorder, {op::kReadTocPmaAtip, msf, 0, 0, 0, 0, 0xAA, 0, 12, 0}, 12);
    }
    for (uint8_t track : {1, 2, 3, 0xFF})
        Send(*recorder, {op::kReadTrackInformation, 1, 0, 0, 0, track, 0, 0, 48, 0}, 48);

    size_t reads = 0;
    for (const VirtualTrack& t : disc.tracks) {
        // At most eight tracks are read per input.
        if (++reads > 8)
            break;
        ReadCd(*recorder, t.start, 3, 0, 0xF8);
        ReadCd(*recorder, t.start + t.length - 1, 1, 1, 0xF8);
        // This reads from the start of the pregap; for the first track it can fall before LBA 0.
        ReadCd(*recorder, t.start - t.pregap, 2, 2, 0x10);
        uint8_t lba[4];
        be::Put32(lba, static_cast<uint32_t>(t.start));
        Send(*recorder, {op::kRead10, 0, lba[0], lba[1], lba[2], lba[3], 0, 0, 2, 0}, 4096);
    }
    // Starts at the last sector of the last track and asks for four, so the read runs past the
    // end; with no tracks the LBA is -1.
    ReadCd(*recorder, previousEnd - 1, 4, 0, 0xF8);
    return 0;
}
