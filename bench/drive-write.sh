#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Streams 20 minutes of CD audio (4500 WRITE(10) commands of 20 blocks,
# 211,680,000 bytes) through the transport to the software recorder and closes
# the track and session, then writes the same bytes in the same pieces with dd.
# Usage: bench/drive-write.sh [build-dir]   (run by hand, not part of the tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ninja -C "$build" pyrelle_drive pyrelle_scsi >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/write.cpp" <<'CPP'
#include "cCDROM.h"
#include "mdlMMC.h"
#include <chrono>
#include <cstdio>
#include <vector>
using namespace pyrelle;
int main(int, char** argv)
{
    cCDROM::Options o;
    DriveTable table;
    table.Set('V', std::string("virtual:") + argv[1]);
    o.drives = table;
    cCDROM cd(o);
    if (!cd.ChooseInterface(false))
        return 2;
    std::vector<uint8_t> page(513);
    mdlMMC::ModeSense10(cd, "V", 0x05, true, false, 512, page);
    page[10] = 0x01;  // track at once
    page[11] = 0x00;  // audio
    page[12] = 0x00;  // raw 2352-byte blocks
    if (!mdlMMC::ModeSelect10(cd, "V", std::span<const uint8_t>(page.data(), 60)))
        return 3;
    std::vector<uint8_t> data(47040, 0x5A);
    const auto t0 = std::chrono::steady_clock::now();
    for (int lba = 0; lba < 20 * 60 * 75; lba += 20)
        if (!mdlMMC::WriteRetry(cd, "V", lba, 20, data.data(), 47040))
            return 4;
    mdlMMC::SynchronizeCache(cd, "V");
    if (!mdlMMC::CloseTrackSession(cd, "V", 1, 1) || !mdlMMC::CloseTrackSession(cd, "V", 2, 0))
        return 5;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("recorder: %.3f s (%.0f MB/s)\n", s, 211.68 / s);
    return 0;
}
CPP
g++ -std=c++20 -O2 -I"$root/burner/drive" -I"$root/burner/scsi" "$work/write.cpp" "$build/burner/drive/libpyrelle_drive.a" "$build/burner/scsi/libpyrelle_scsi.a" \
    -o "$work/write" -lpthread -ldl
"$work/write" "$work/disc"
start=$(date +%s.%N)
dd if=/dev/zero of="$work/dd.bin" bs=47040 count=4500 status=none
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" 'BEGIN { printf "dd:       %.3f s (%.0f MB/s)\n", b - a, 211.68 / (b - a) }'
