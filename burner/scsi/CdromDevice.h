// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceUse.h"

#include <linux/cdrom.h>

#include <memory>
#include <string>

namespace pyrelle {

// A drive as the kernel's CD-ROM layer shows it: the few control calls an
// audio reader needs (linux/cdrom.h), with the kernel's structures and
// meanings. A device node answers them through ioctl; a software recorder
// answers them the way the kernel's sr driver does, by sending the matching
// MMC commands to it, so that readers built on these calls run the same
// over both. Each call is true on success; a failure leaves errno set
// (ENOMEDIUM: no disc, EIO: the drive reported an error, EINVAL: a request
// the drive refuses).
class CdromDevice {
public:
    virtual ~CdromDevice() = default;

    virtual bool ReadTocHeader(cdrom_tochdr& header) = 0;             // CDROMREADTOCHDR
    virtual bool ReadTocEntry(cdrom_tocentry& entry) = 0;              // CDROMREADTOCENTRY
    // The start of the last session (its first track), xa_flag set on a
    // disc of more than one session.
    virtual bool MultiSession(cdrom_multisession& session) = 0;        // CDROMMULTISESSION
    // Up to 75 frames of 2352 bytes into audio.buf.
    virtual bool ReadAudio(const cdrom_read_audio& audio) = 0;         // CDROMREADAUDIO
    virtual bool Eject() = 0;                                          // CDROMEJECT
    virtual bool CloseTray() = 0;                                      // CDROMCLOSETRAY
    // One of CDS_NO_INFO, CDS_NO_DISC, CDS_TRAY_OPEN, CDS_DRIVE_NOT_READY,
    // CDS_DISC_OK; -1 when the call fails.
    virtual int DriveStatus() = 0;                                     // CDROM_DRIVE_STATUS
};

// Opens what a drive-table entry names: "virtual:<folder>" gives the software
// recorder, anything else a device node opened read-only and non-blocking
// (so that a drive without a disc opens). Null when it cannot be opened;
// `problem`, when given, then says why.
std::unique_ptr<CdromDevice> OpenCdromDevice(const std::string& target, char letter, OpenProblem* problem = nullptr);

}  // namespace pyrelle
