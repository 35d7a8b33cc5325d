// SPDX-License-Identifier: GPL-3.0-or-later
#include "SgDevice.h"

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pyrelle {

int SgDevice::OpenNode(const std::string& path, OpenMode mode, OpenProblem* problem)
{
    const int flags = O_NONBLOCK | O_CLOEXEC | (mode == OpenMode::Exclusive ? O_EXCL : 0);
    int fd = ::open(path.c_str(), O_RDWR | flags);
    int error = errno;
    if (fd < 0 && error != EBUSY) {
        fd = ::open(path.c_str(), O_RDONLY | flags);
        // A read-only open refused for a reason of its own tells more than
        // the read-write one (a node the user may only read, a missing node).
        if (fd < 0)
            error = errno;
    }
    if (fd < 0 && problem)
        *problem = ExamineOpenFailure(path, error);
    return fd;
}

std::unique_ptr<SgDevice> SgDevice::Open(const std::string& path, OpenMode mode, OpenProblem* problem)
{
    const int fd = OpenNode(path, mode, problem);
    if (fd < 0)
        return nullptr;
    int version = 0;
    // Only devices that speak the sg interface (sr and sg nodes) are drives.
    if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || version < 30000) {
        ::close(fd);
        if (problem)
            *problem = {ENOTTY, path, {}, {}, {}};
        return nullptr;
    }
    return std::unique_ptr<SgDevice>(new SgDevice(fd, path, mode));
}

bool SgDevice::SetMode(OpenMode mode, OpenProblem* problem)
{
    // A second exclusive open would meet our own hold.
    if (mode == mode_)
        return true;
    const int fd = OpenNode(path_, mode, problem);
    if (fd < 0)
        return false;
    ::close(fd_);
    fd_ = fd;
    mode_ = mode;
    return true;
}

SgDevice::~SgDevice()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ScsiReply SgDevice::Execute(const ScsiRequest& request)
{
    ScsiReply reply;
    sg_io_hdr_t io;
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(request.cdbLen);
    io.cmdp = const_cast<unsigned char*>(request.cdb);
    io.mx_sb_len = sizeof reply.sense;
    io.sbp = reply.sense;
    io.dxfer_len = static_cast<unsigned int>(request.dataLen);
    io.dxferp = request.data;
    if (request.dataLen == 0)
        io.dxfer_direction = SG_DXFER_NONE;
    else
        io.dxfer_direction = request.dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    io.timeout = request.timeoutMs;
    if (::ioctl(fd_, SG_IO, &io) < 0)
        return reply;
    reply.delivered = true;
    reply.status = io.status;
    reply.hostError = io.host_status != 0 || (io.driver_status & ~0x08) != 0;
    reply.senseLen = io.sb_len_wr;
    return reply;
}

bool SgDevice::Address(ScsiAddress& address)
{
    struct sg_scsi_id id;
    std::memset(&id, 0, sizeof id);
    if (::ioctl(fd_, SG_GET_SCSI_ID, &id) == 0) {
        address = {id.host_no, id.channel, id.scsi_id, id.lun};
        return true;
    }
    struct {
        int four;
        int hostUniqueId;
    } idlun{};
    if (::ioctl(fd_, SCSI_IOCTL_GET_IDLUN, &idlun) == 0) {
        address.target = idlun.four & 0xFF;
        address.lun = (idlun.four >> 8) & 0xFF;
        address.channel = (idlun.four >> 16) & 0xFF;
        address.host = (idlun.four >> 24) & 0xFF;
        return true;
    }
    return false;
}

}  // namespace pyrelle
