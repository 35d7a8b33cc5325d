// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdASPI.h"

#include "AspiLibrary.h"
#include "ScsiDefs.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace pyrelle {

namespace {

constexpr int kLuns = 8;

uint8_t Status(SRB_ExecSCSICmd& srb)
{
    return std::atomic_ref<uint8_t>(srb.SRB_Status).load(std::memory_order_acquire);
}

}  // namespace

cdASPI::cdASPI(CDAccessOptions options) : ScsiCDAccess(std::move(options)) {}

cdASPI::~cdASPI()
{
    DeInitMe();
}

int32_t cdASPI::InitMe()
{
    DeInitMe();
    if (!m_aspi)
        m_aspi = AspiLibrary::Load(m_options.aspiLibrary);
    if (!m_aspi)
        return kUnavailable;
    const uint32_t support = m_aspi->SupportInfo();
    if (((support >> 8) & 0xFF) != SS_COMP)
        return kUnavailable;
    const int adapters = static_cast<int>(support & 0xFF);
    for (int ha = 0; ha < adapters; ++ha) {
        SRB_HAInquiry inquiry;
        std::memset(&inquiry, 0, sizeof inquiry);
        inquiry.SRB_Cmd = SC_HA_INQUIRY;
        inquiry.SRB_HaId = static_cast<uint8_t>(ha);
        m_aspi->Send(&inquiry);
        if (inquiry.SRB_Status != SS_COMP)
            continue;
        const int targets = inquiry.HA_Unique[3] == 0 ? 8 : inquiry.HA_Unique[3];
        for (int target = 0; target < targets; ++target) {
            for (int lun = 0; lun < kLuns; ++lun) {
                SRB_GDEVBlock dev;
                std::memset(&dev, 0, sizeof dev);
                dev.SRB_Cmd = SC_GET_DEV_TYPE;
                dev.SRB_HaId = static_cast<uint8_t>(ha);
                dev.SRB_Target = static_cast<uint8_t>(target);
                dev.SRB_Lun = static_cast<uint8_t>(lun);
                m_aspi->Send(&dev);
                if (dev.SRB_Status != SS_COMP || dev.SRB_DeviceType != ASPI_DTYPE_CDROM)
                    continue;
                const Address address{static_cast<uint8_t>(ha), static_cast<uint8_t>(target), static_cast<uint8_t>(lun)};
                m_addresses.push_back(address);
                m_devices.push_back({LetterOf(address), {}, {}, {}});
                Identify(DeviceCount() - 1);
            }
        }
    }
    m_ready = !m_devices.empty();
    return m_ready ? kOK : kUnavailable;
}

int32_t cdASPI::DeInitMe()
{
    m_addresses.clear();
    m_devices.clear();
    m_selected = -1;
    m_ready = false;
    return kOK;
}

// The layer's disk information names the drive by its BIOS drive number.
std::string cdASPI::LetterOf(const Address& address)
{
    SRB_GetDiskInfo info;
    std::memset(&info, 0, sizeof info);
    info.SRB_Cmd = SC_GET_DISK_INFO;
    info.SRB_HaId = address.adapter;
    info.SRB_Flags = SRB_DIR_IN;
    info.SRB_Target = address.target;
    info.SRB_Lun = address.lun;
    m_aspi->Send(&info);
    if (info.SRB_Status != SS_COMP || info.SRB_Int13HDriveInfo > 25)
        return {};
    return std::string(1, static_cast<char>('A' + info.SRB_Int13HDriveInfo));
}

bool cdASPI::Command(int32_t index, const uint8_t* cdb, size_t cdbLen, uint8_t* data, size_t dataLen,
                     unsigned timeoutSeconds, SenseTriple& sense)
{
    sense = {};
    if (!m_aspi || index < 0 || index >= static_cast<int32_t>(m_addresses.size()) || cdbLen > 16)
        return false;
    const Address& a = m_addresses[static_cast<size_t>(index)];
    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof srb);
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = a.adapter;
    srb.SRB_Flags = SRB_DIR_IN;
    srb.SRB_Target = a.target;
    srb.SRB_Lun = a.lun;
    srb.SRB_BufLen = static_cast<uint32_t>(dataLen);
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = ASPI_SENSE_LEN;
    srb.SRB_CDBLen = static_cast<uint8_t>(cdbLen);
    std::memcpy(srb.CDBByte, cdb, cdbLen);

    if (m_aspi->Send(&srb) == SS_PENDING) {
        // The layer completes the request on its own time; a request that
        // never completes is taken back rather than waited for forever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (Status(srb) == SS_PENDING) {
            if (std::chrono::steady_clock::now() >= deadline) {
                SRB_Abort abort;
                std::memset(&abort, 0, sizeof abort);
                abort.SRB_Cmd = SC_ABORT_SRB;
                abort.SRB_HaId = srb.SRB_HaId;
                abort.SRB_ToAbort = &srb;
                m_aspi->Send(&abort);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    if (Status(srb) == SS_COMP)
        return true;
    sense = ParseSense(srb.SenseArea, ASPI_SENSE_LEN);
    return false;
}

}  // namespace pyrelle
