// SPDX-License-Identifier: GPL-3.0-or-later
#include "CdromDevice.h"

#include "BigEndian.h"
#include "ScsiDefs.h"
#include "ScsiDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace pyrelle {

namespace {

constexpr int kFrameBytes = 2352;
constexpr int kMaxAudioFrames = 75;  // the kernel's limit for one CDROMREADAUDIO

class LinuxCdrom final : public CdromDevice {
public:
    explicit LinuxCdrom(int fd) : fd_(fd) {}
    ~LinuxCdrom() override { ::close(fd_); }

    bool ReadTocHeader(cdrom_tochdr& header) override { return ::ioctl(fd_, CDROMREADTOCHDR, &header) == 0; }
    bool ReadTocEntry(cdrom_tocentry& entry) override { return ::ioctl(fd_, CDROMREADTOCENTRY, &entry) == 0; }
    bool MultiSession(cdrom_multisession& session) override
    {
        return ::ioctl(fd_, CDROMMULTISESSION, &session) == 0;
    }
    bool ReadAudio(const cdrom_read_audio& audio) override
    {
        cdrom_read_audio request = audio;
        return ::ioctl(fd_, CDROMREADAUDIO, &request) == 0;
    }
    bool Eject() override { return ::ioctl(fd_, CDROMEJECT, 0) == 0; }
    bool CloseTray() override { return ::ioctl(fd_, CDROMCLOSETRAY, 0) == 0; }
    int DriveStatus() override { return ::ioctl(fd_, CDROM_DRIVE_STATUS, CDSL_CURRENT); }

private:
    int fd_;
};

// The kernel's translation of the CD-ROM calls into MMC commands, for a
// device that speaks only commands.
class ScsiCdrom final : public CdromDevice {
public:
    explicit ScsiCdrom(std::unique_ptr<ScsiDevice> device) : device_(std::move(device)) {}

    bool ReadTocHeader(cdrom_tochdr& header) override
    {
        uint8_t toc[12] = {};
        if (!ReadToc(false, 0, toc, sizeof toc))
            return false;
        header.cdth_trk0 = toc[2];
        header.cdth_trk1 = toc[3];
        return true;
    }

    bool ReadTocEntry(cdrom_tocentry& entry) override
    {
        if (entry.cdte_format != CDROM_LBA && entry.cdte_format != CDROM_MSF)
            return Fail(EINVAL);
        const bool msf = entry.cdte_format == CDROM_MSF;
        uint8_t toc[12] = {};
        if (!ReadToc(msf, entry.cdte_track, toc, sizeof toc))
            return false;
        const uint8_t* d = toc + 4;
        if (d[2] != entry.cdte_track)
            return Fail(EIO);
        entry.cdte_adr = d[1] >> 4;
        entry.cdte_ctrl = d[1] & 0x0F;
        if (msf) {
            entry.cdte_addr.msf.minute = d[5];
            entry.cdte_addr.msf.second = d[6];
            entry.cdte_addr.msf.frame = d[7];
        } else {
            entry.cdte_addr.lba = static_cast<int>(be::Get32(d + 4));
        }
        entry.cdte_datamode = 0;
        return true;
    }

    bool MultiSession(cdrom_multisession& session) override
    {
        if (session.addr_format != CDROM_LBA && session.addr_format != CDROM_MSF)
            return Fail(EINVAL);
        // Session information (READ TOC format 1): byte 3 the last session,
        // bytes 8..11 the start of its first track.
        uint8_t cdb[10] = {op::kReadTocPmaAtip, 0, 0x01};
        uint8_t info[12] = {};
        be::Put16(cdb + 7, sizeof info);
        if (!Run(cdb, sizeof cdb, info, sizeof info))
            return false;
        const auto lba = static_cast<int>(be::Get32(info + 8));
        session.xa_flag = info[3] > 1 ? 1 : 0;
        if (session.addr_format == CDROM_LBA) {
            session.addr.lba = lba;
        } else {
            const int frames = lba + 150;
            session.addr.msf.minute = static_cast<uint8_t>(frames / 4500);
            session.addr.msf.second = static_cast<uint8_t>(frames / 75 % 60);
            session.addr.msf.frame = static_cast<uint8_t>(frames % 75);
        }
        return true;
    }

    bool ReadAudio(const cdrom_read_audio& audio) override
    {
        if (audio.nframes < 1 || audio.nframes > kMaxAudioFrames || !audio.buf)
            return Fail(EINVAL);
        int lba = 0;
        if (audio.addr_format == CDROM_LBA)
            lba = audio.addr.lba;
        else if (audio.addr_format == CDROM_MSF)
            lba = audio.addr.msf.minute * 4500 + audio.addr.msf.second * 75 + audio.addr.msf.frame - 150;
        else
            return Fail(EINVAL);
        uint8_t cdb[12] = {op::kReadCd, 1 << 2};  // expected sector type: CD-DA (MMC-5 table 359)
        be::Put32(cdb + 2, static_cast<uint32_t>(lba));
        be::Put24(cdb + 6, static_cast<uint32_t>(audio.nframes));
        cdb[9] = 0x10;  // user data: the whole 2352 bytes of an audio sector
        return Run(cdb, sizeof cdb, audio.buf, static_cast<size_t>(audio.nframes) * kFrameBytes);
    }

    bool Eject() override { return StartStop(0x02); }
    bool CloseTray() override { return StartStop(0x03); }

    int DriveStatus() override
    {
        // A medium change is reported once; the disc behind it is what counts.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const uint8_t cdb[6] = {op::kTestUnitReady};
            ScsiRequest request;
            request.cdb = cdb;
            request.cdbLen = sizeof cdb;
            const ScsiReply reply = device_->Execute(request);
            if (!reply.delivered || reply.hostError)
                return -1;
            if (reply.status == kStatusGood)
                return CDS_DISC_OK;
            const SenseTriple s = ParseSense(reply.sense, reply.senseLen);
            if (s.key == sk::kUnitAttention)
                continue;
            if (s.asc == 0x3A)
                return s.ascq == 0x02 ? CDS_TRAY_OPEN : CDS_NO_DISC;
            return CDS_DRIVE_NOT_READY;
        }
        return CDS_DRIVE_NOT_READY;
    }

private:
    static bool Fail(int error)
    {
        errno = error;
        return false;
    }

    bool StartStop(uint8_t action)
    {
        const uint8_t cdb[6] = {op::kStartStopUnit, 0, 0, 0, action, 0};
        return Run(cdb, sizeof cdb, nullptr, 0);
    }

    bool ReadToc(bool msf, uint8_t track, uint8_t* buffer, size_t length)
    {
        uint8_t cdb[10] = {op::kReadTocPmaAtip, static_cast<uint8_t>(msf ? 0x02 : 0x00), 0, 0, 0, 0, track};
        be::Put16(cdb + 7, static_cast<uint32_t>(length));
        return Run(cdb, sizeof cdb, buffer, length);
    }

    bool Run(const uint8_t* cdb, size_t cdbLen, uint8_t* data, size_t dataLen)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            ScsiRequest request;
            request.cdb = cdb;
            request.cdbLen = cdbLen;
            request.data = data;
            request.dataLen = dataLen;
            const ScsiReply reply = device_->Execute(request);
            if (reply.delivered && !reply.hostError && reply.status == kStatusGood)
                return true;
            const SenseTriple s = ParseSense(reply.sense, reply.senseLen);
            if (reply.delivered && s.key == sk::kUnitAttention)
                continue;
            return Fail(s.key == sk::kNotReady && s.asc == 0x3A ? ENOMEDIUM
                        : s.key == sk::kIllegalRequest         ? EINVAL
                                                                : EIO);
        }
        return Fail(EIO);
    }

    std::unique_ptr<ScsiDevice> device_;
};

}  // namespace

std::unique_ptr<CdromDevice> OpenCdromDevice(const std::string& target, char letter, OpenProblem* problem)
{
    static const std::string kVirtual = "virtual:";
    if (target.compare(0, kVirtual.size(), kVirtual) == 0) {
        auto device = OpenScsiDevice(target, letter, OpenMode::Shared, problem);
        if (!device)
            return nullptr;
        return std::make_unique<ScsiCdrom>(std::move(device));
    }
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (problem)
            *problem = ExamineOpenFailure(target, errno);
        return nullptr;
    }
    return std::make_unique<LinuxCdrom>(fd);
}

}  // namespace pyrelle
