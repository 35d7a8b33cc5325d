// SPDX-License-Identifier: GPL-3.0-or-later
// A host-adapter layer for tests: libwnaspi32.so over software recorders.
// Devices are placed with AspiTestConfigure("1:0:E=/folder;0:3:F=/other")
// (adapter:target:letter=folder). Commands complete on a worker thread, so
// the caller sees SS_PENDING; AspiTestHold(1) keeps them pending until
// AspiTestRelease() or an abort.
#include "AspiSrb.h"
#include "VirtualRecorder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define ASPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Device {
    int adapter = 0;
    int target = 0;
    char letter = 'A';
    std::unique_ptr<pyrelle::VirtualRecorder> recorder;
};

class Adapter {
public:
    Adapter() : worker_([this] { Run(); }) {}

    ~Adapter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }

    void Configure(const std::string& target)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return queue_.empty() && !current_; });
        devices_.clear();
        size_t pos = 0;
        while (pos < target.size()) {
            size_t end = target.find(';', pos);
            if (end == std::string::npos)
                end = target.size();
            const std::string entry = target.substr(pos, end - pos);
            pos = end + 1;
            int adapter = 0;
            int target = 0;
            char letter = 0;
            int used = 0;
            if (std::sscanf(entry.c_str(), "%d:%d:%c=%n", &adapter, &target, &letter, &used) < 3 || used == 0)
                continue;
            Device d;
            d.adapter = adapter;
            d.target = target;
            d.letter = letter;
            d.recorder = pyrelle::VirtualRecorder::Open(entry.substr(static_cast<size_t>(used)), letter);
            if (d.recorder)
                devices_.push_back(std::move(d));
        }
    }

    void Hold(bool on)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_ = on;
        }
        cv_.notify_all();
    }

    int Pending()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(queue_.size());
    }

    uint32_t SupportInfo()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int adapters = 0;
        for (const auto& d : devices_)
            adapters = std::max(adapters, d.adapter + 1);
        return (uint32_t{SS_COMP} << 8) | static_cast<uint32_t>(adapters & 0xFF);
    }

    uint32_t Send(void* p)
    {
        auto* header = static_cast<SRB_Header*>(p);
        switch (header->SRB_Cmd) {
        case SC_HA_INQUIRY: return HaInquiry(static_cast<SRB_HAInquiry*>(p));
        case SC_GET_DEV_TYPE: return DeviceType(static_cast<SRB_GDEVBlock*>(p));
        case SC_GET_DISK_INFO: return DiskInfo(static_cast<SRB_GetDiskInfo*>(p));
        case SC_EXEC_SCSI_CMD: return Exec(static_cast<SRB_ExecSCSICmd*>(p));
        case SC_ABORT_SRB: return Abort(static_cast<SRB_Abort*>(p));
        default: header->SRB_Status = SS_INVALID_CMD; return SS_INVALID_CMD;
        }
    }

private:
    Device* Find(int adapter, int target)
    {
        for (auto& d : devices_)
            if (d.adapter == adapter && d.target == target)
                return &d;
        return nullptr;
    }

    uint32_t HaInquiry(SRB_HAInquiry* srb)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int adapters = 0;
        for (const auto& d : devices_)
            adapters = std::max(adapters, d.adapter + 1);
        if (srb->SRB_HaId >= adapters) {
            srb->SRB_Status = SS_INVALID_HA;
            return SS_INVALID_HA;
        }
        srb->HA_Count = static_cast<uint8_t>(adapters);
        srb->HA_SCSI_ID = 7;
        std::memcpy(srb->HA_ManagerId, "TEST ASPI       ", 16);
        std::memcpy(srb->HA_Identifier, "VIRTUAL ADAPTER ", 16);
        srb->HA_Unique[3] = 8;
        srb->SRB_Status = SS_COMP;
        return SS_COMP;
    }

    uint32_t DeviceType(SRB_GDEVBlock* srb)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (srb->SRB_Lun != 0 || !Find(srb->SRB_HaId, srb->SRB_Target)) {
            srb->SRB_Status = SS_NO_DEVICE;
            return SS_NO_DEVICE;
        }
        srb->SRB_DeviceType = ASPI_DTYPE_CDROM;
        srb->SRB_Status = SS_COMP;
        return SS_COMP;
    }

    uint32_t DiskInfo(SRB_GetDiskInfo* srb)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Device* d = Find(srb->SRB_HaId, srb->SRB_Target);
        if (!d) {
            srb->SRB_Status = SS_NO_DEVICE;
            return SS_NO_DEVICE;
        }
        srb->SRB_Int13HDriveInfo = static_cast<uint8_t>(d->letter - 'A');
        srb->SRB_Status = SS_COMP;
        return SS_COMP;
    }

    uint32_t Exec(SRB_ExecSCSICmd* srb)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Find(srb->SRB_HaId, srb->SRB_Target) || srb->SRB_Lun != 0) {
            srb->SRB_Status = SS_NO_DEVICE;
            return SS_NO_DEVICE;
        }
        std::atomic_ref<uint8_t>(srb->SRB_Status).store(SS_PENDING, std::memory_order_release);
        queue_.push_back(srb);
        cv_.notify_all();
        return SS_PENDING;
    }

    uint32_t Abort(SRB_Abort* srb)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto* target = static_cast<SRB_ExecSCSICmd*>(srb->SRB_ToAbort);
        auto it = std::find(queue_.begin(), queue_.end(), target);
        if (it != queue_.end()) {
            queue_.erase(it);
            std::atomic_ref<uint8_t>(target->SRB_Status).store(SS_ABORTED, std::memory_order_release);
            ++aborted_;
            srb->SRB_Status = SS_COMP;
            return SS_COMP;
        }
        // Running or finished: wait until the worker has let go of it.
        cv_.wait(lock, [&] { return current_ != target; });
        srb->SRB_Status = SS_ABORT_FAIL;
        return SS_ABORT_FAIL;
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || (!hold_ && !queue_.empty()); });
            if (stop_)
                return;
            SRB_ExecSCSICmd* srb = queue_.front();
            queue_.pop_front();
            current_ = srb;
            Device* d = Find(srb->SRB_HaId, srb->SRB_Target);
            pyrelle::ScsiRequest request;
            request.cdb = srb->CDBByte;
            request.cdbLen = std::min<size_t>(srb->SRB_CDBLen, sizeof srb->CDBByte);
            request.dataIn = (srb->SRB_Flags & SRB_DIR_OUT) == 0;
            request.data = srb->SRB_BufPointer;
            request.dataLen = srb->SRB_BufLen;
            const pyrelle::ScsiReply reply = d ? d->recorder->Execute(request) : pyrelle::ScsiReply{};
            uint8_t status = SS_ERR;
            if (reply.delivered && reply.status == 0) {
                status = SS_COMP;
            } else if (reply.delivered) {
                srb->SRB_TargStat = reply.status;
                std::memcpy(srb->SenseArea, reply.sense, std::min<size_t>({reply.senseLen, srb->SRB_SenseLen, sizeof srb->SenseArea}));
            }
            std::atomic_ref<uint8_t>(srb->SRB_Status).store(status, std::memory_order_release);
            if (srb->SRB_Flags & SRB_EVENT_NOTIFY) {
                const uint64_t one = 1;
                if (::write(static_cast<int>(srb->SRB_PostProc), &one, sizeof one) < 0) {
                }
            }
            current_ = nullptr;
            cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Device> devices_;
    std::deque<SRB_ExecSCSICmd*> queue_;
    SRB_ExecSCSICmd* current_ = nullptr;
    bool hold_ = false;
    bool stop_ = false;
    int aborted_ = 0;
    std::thread worker_;

public:
    int Aborted()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return aborted_;
    }
};

Adapter& TheAdapter()
{
    static Adapter adapter;
    return adapter;
}

}  // namespace

ASPI_EXPORT uint32_t GetASPI32SupportInfo(void)
{
    return TheAdapter().SupportInfo();
}

ASPI_EXPORT uint32_t SendASPI32Command(void* srb)
{
    return srb ? TheAdapter().Send(srb) : uint32_t{SS_INVALID_CMD};
}

ASPI_EXPORT void AspiTestConfigure(const char* target)
{
    TheAdapter().Configure(target ? target : "");
}

ASPI_EXPORT void AspiTestHold(int on)
{
    TheAdapter().Hold(on != 0);
}

ASPI_EXPORT void AspiTestRelease(void)
{
    TheAdapter().Hold(false);
}

ASPI_EXPORT int AspiTestPending(void)
{
    return TheAdapter().Pending();
}

ASPI_EXPORT int AspiTestAborted(void)
{
    return TheAdapter().Aborted();
}
