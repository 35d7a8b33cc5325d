// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdIOCTL.h"

#include "BigEndian.h"

#include <algorithm>

namespace pyrelle {

namespace {

constexpr int kRawSector = 2352;
constexpr int kFramesPerCall = 75;

}  // namespace

int32_t cdIOCTL::InitMe()
{
    DeInitMe();
    const DriveTable table = Drives();
    for (char letter = 'B'; letter <= 'Z'; ++letter) {
        if (!table.Has(letter))
            continue;
        OpenProblem problem;
        auto device = OpenCdromDevice(table.Target(letter), letter, &problem);
        if (!device) {
            m_problems[letter] = DescribeOpenProblem(letter, problem);
            continue;
        }
        m_handles.push_back(std::move(device));
        m_devices.push_back({std::string(1, letter), "Generic", "CD-ROM drive", "v1"});
    }
    m_ready = !m_devices.empty();
    return m_ready ? kOK : kUnavailable;
}

int32_t cdIOCTL::DeInitMe()
{
    m_handles.clear();
    m_devices.clear();
    m_problems.clear();
    m_selected = -1;
    m_ready = false;
    return kOK;
}

int32_t cdIOCTL::GetTOC(cTOC& refTOC)
{
    CdromDevice* device = Selected();
    if (!device)
        return kNoDevice;
    cdrom_tochdr header{};
    if (!device->ReadTocHeader(header) || header.cdth_trk1 == 0)
        return kUnavailable;
    refTOC.TrackCount(header.cdth_trk1 + 1);
    auto store = [&](uint8_t track) {
        cdrom_tocentry entry{};
        entry.cdte_track = track;
        entry.cdte_format = CDROM_LBA;
        if (!device->ReadTocEntry(entry))
            return false;
        uint8_t d[8] = {};
        d[1] = static_cast<uint8_t>((entry.cdte_adr << 4) | (entry.cdte_ctrl & 0x0F));
        d[2] = track;
        be::Put32(d + 4, static_cast<uint32_t>(entry.cdte_addr.lba));
        refTOC.StoreDescriptor(d);
        return true;
    };
    for (int track = header.cdth_trk0; track <= header.cdth_trk1; ++track)
        if (!store(static_cast<uint8_t>(track)))
            return kUnavailable;
    if (!store(CDROM_LEADOUT))
        return kUnavailable;
    // The kernel tells where the last session starts; its first track is the
    // one that starts there.
    cdrom_multisession session{};
    session.addr_format = CDROM_LBA;
    if (device->MultiSession(session) && session.xa_flag)
        for (int track = header.cdth_trk0; track <= header.cdth_trk1; ++track)
            if (const cTOCTrack* entry = refTOC.Track(track); entry && entry->StartLBA() == session.addr.lba)
                refTOC.LastSessionFirstTrack(track);
    return kOK;
}

int32_t cdIOCTL::ReadSectorsRAW(int32_t LBA, int32_t sectors, void* Pointer)
{
    CdromDevice* device = Selected();
    if (!device || sectors <= 0 || !Pointer)
        return kReadFailed;
    auto* out = static_cast<uint8_t*>(Pointer);
    for (int32_t done = 0; done < sectors;) {
        cdrom_read_audio request{};
        request.addr.lba = LBA + done;
        request.addr_format = CDROM_LBA;
        request.nframes = std::min(kFramesPerCall, sectors - done);
        request.buf = out + static_cast<size_t>(done) * kRawSector;
        if (!device->ReadAudio(request))
            return kReadFailed;
        done += request.nframes;
    }
    return kOK;
}

int32_t cdIOCTL::OpenCD()
{
    CdromDevice* device = Selected();
    if (!device)
        return kNoDevice;
    return device->Eject() ? kOK : kUnavailable;
}

int32_t cdIOCTL::CloseCD()
{
    CdromDevice* device = Selected();
    if (!device)
        return kNoDevice;
    return device->CloseTray() ? kOK : kUnavailable;
}

bool cdIOCTL::IsDiscPresent()
{
    CdromDevice* device = Selected();
    return device && device->DriveStatus() == CDS_DISC_OK;
}

}  // namespace pyrelle
