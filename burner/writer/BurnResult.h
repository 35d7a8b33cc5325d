// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace pyrelle {

// Result codes of clsCDCDWriter::Burn and IsLegalDriveMedia, shared with the
// burner control, which shows their texts.
enum BurnResult : int16_t {
    kBurnWriteParams = 0,     // the write parameters page was not read or was refused
    kBurnWriteError = 1,      // a WRITE(10) failed for good
    kBurnFileAccess = 2,      // a track's file failed to open, decode or read
    kBurnCloseTrack = 3,      // CLOSE TRACK failed
    kBurnCloseSession = 4,    // CLOSE SESSION failed
    kBurnSyncCache = 5,       // not produced by the writer
    kBurnInvalidMedium = 6,   // no disc, drive not ready, or not a CD-R/CD-RW
    kBurnDiskNotEmpty = 7,    // the disc is not blank
    kBurnNoText = 8,          // not produced by the writer
    kBurnNoWritableAddr = 9,  // READ TRACK INFORMATION failed
    kBurnSuccess = 10,        // finished, or (medium check) the disc is usable
    // Not produced by the writer: the control's check of a finished disc
    // found it differing from what was sent (VerifyFailureText).
    kBurnVerifyFailed = 11,
    // Another program holds the drive, or its disc is mounted: the burn
    // wrote nothing (clsCDCDWriter::DriveProblem says who).
    kBurnDriveInUse = 13,
    // The disc cannot be written at once as laid out, or this drive cannot
    // write it so: nothing was written (clsCDCDWriter::LayoutProblem says why).
    kBurnLayout = 14,
    // Track at once: the tracks, with the pauses written before them, need
    // more sectors than the disc has free; found before anything is written
    // (or, should a decoded track come out longer than its stated length,
    // before that track). The control reports it with the figures
    // (DoesNotFitText). No code is 12: the control's Init reports a missing
    // command interface with that number.
    kBurnDoesNotFit = 15,
};

// The text the control shows for a code; nullptr for 8, 10, 13, 14 and 15
// (whose texts name the drive, the problem or the figures) and unknown codes.
inline const char* BurnResultText(int code)
{
    switch (code) {
    case 0: return "Could not send write parameters page.";
    case 1: return "Write error...";
    case 2: return "Could not access a file.";
    case 3: return "Error closing track.";
    case 4: return "Error closing session.";
    case 5: return "Synchronizing cache failed.";
    case 6: return "Invalid medium.";
    case 7: return "Disk isn't empty.";
    case 9: return "Could not get next writable address.";
    default: return nullptr;
    }
}

}  // namespace pyrelle
