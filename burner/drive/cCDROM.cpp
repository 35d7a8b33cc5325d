// SPDX-License-Identifier: GPL-3.0-or-later
#include "cCDROM.h"

#include "AspiLibrary.h"
#include "MessagePump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <utility>

namespace pyrelle {

namespace {

constexpr unsigned kUnlimitedSeconds = 9999;
constexpr unsigned kDefaultSeconds = 10;
constexpr int kPendingPollMs = 10;
constexpr size_t kInquiryBuffer = 57;

char UpperFirst(const std::string& s)
{
    return s.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

constexpr int kLateStatusMs = 1000;
constexpr int kLateSignalMs = 1000;

// Waits up to ms for the event (fd < 0: just sleeps); true when it was
// signalled. Reading the counter resets it.
bool WaitEvent(int fd, int ms)
{
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, fd < 0 ? 0 : 1, ms) <= 0)
        return false;
    uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == sizeof count;
}

uint8_t LoadStatus(SRB_ExecSCSICmd& srb)
{
    return std::atomic_ref<uint8_t>(srb.SRB_Status).load(std::memory_order_acquire);
}

}  // namespace

cCDROM::cCDROM() = default;

cCDROM::cCDROM(Options options) : options_(std::move(options)) {}

cCDROM::~cCDROM()
{
    Goodbye();
}

bool cCDROM::AspiTest()
{
    if (!aspi_)
        aspi_ = AspiLibrary::Load(options_.aspiLibrary);
    return aspi_ != nullptr;
}

bool cCDROM::SptiTest()
{
    LoadTable();
    // Each drive is tried in turn: on Linux one drive may be closed to the
    // user (its device's permissions) while the next is open to them.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!table_->Has(letter))
            continue;
        FillHandles();
        ScsiDevice* device = handles_[letter - 'A'].get();
        if (!device)
            continue;
        uint8_t cdb[6] = {op::kTestUnitReady, 0, 0, 0, 0, 0};
        ScsiRequest request;
        request.cdb = cdb;
        request.cdbLen = sizeof cdb;
        request.timeoutMs = kDefaultSeconds * 1000;
        // Only reaching the drive counts: a drive without a disc still passes.
        if (device->Execute(request).delivered)
            return true;
    }
    return false;
}

bool cCDROM::ChooseInterface(bool ForceASPI)
{
    bool ok = false;
    if (AspiTest()) {
        ok = true;
        route_ = kASPI;
    }
    if (!ForceASPI && SptiTest()) {
        ok = true;
        route_ = kSPTI;
    }
    return ok;
}

bool cCDROM::InterfaceAvailable(int n)
{
    if (n == kASPI)
        return AspiTest();
    if (n == kSPTI)
        return SptiTest();
    return false;
}

void cCDROM::LoadTable()
{
    if (!table_)
        table_ = options_.drives ? *options_.drives : DriveTable::FromEnvironment();
}

void cCDROM::FillHandles()
{
    if (filled_)
        return;
    LoadTable();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string& target = table_->Target(letter);
        OpenProblem& problem = problems_[letter - 'A'];
        problem = {};
        handles_[letter - 'A'] = target.empty() ? nullptr : OpenScsiDevice(target, letter, OpenMode::Shared, &problem);
    }
    filled_ = true;
}

void cCDROM::Goodbye()
{
    for (auto& handle : handles_)
        handle.reset();
    for (auto& problem : problems_)
        problem = {};
    filled_ = false;
    // A drive added since is seen from the next command on.
    table_.reset();
}

ScsiDevice* cCDROM::Lookup(const std::string& id)
{
    const char letter = UpperFirst(id);
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    FillHandles();
    return handles_[letter - 'A'].get();
}

void cCDROM::SetSense(const uint8_t* sense, size_t len)
{
    const SenseTriple t = ParseSense(sense, len);
    lastSK_ = t.key;
    lastASC_ = t.asc;
    lastASCQ_ = t.ascq;
}

bool cCDROM::ExecCMD(const std::string& DrvID, const uint8_t* cmd, int CmdLen, bool waitNoLimit, int eDir,
                     void* BufPtr, uint32_t buflen, uint32_t TimeOut)
{
    if (!cmd || CmdLen < 1 || CmdLen > 16 || (buflen > 0 && !BufPtr))
        return false;
    if (route_ == kASPI)
        return ExecAspi(DrvID, cmd, CmdLen, waitNoLimit, eDir, BufPtr, buflen, TimeOut);
    return ExecPassThrough(DrvID, cmd, CmdLen, waitNoLimit, eDir, BufPtr, buflen, TimeOut);
}

bool cCDROM::ExecPassThrough(const std::string& id, const uint8_t* cmd, int CmdLen, bool waitNoLimit, int eDir,
                             void* BufPtr, uint32_t buflen, uint32_t TimeOut)
{
    ScsiDevice* device = Lookup(id);
    if (!device)
        return false;
    ScsiRequest request;
    request.cdb = cmd;
    request.cdbLen = static_cast<size_t>(CmdLen);
    request.dataIn = eDir == kDirIn;
    request.data = static_cast<uint8_t*>(BufPtr);
    request.dataLen = buflen;
    const unsigned seconds = waitNoLimit ? kUnlimitedSeconds : (TimeOut == 0 ? kDefaultSeconds : TimeOut);
    request.timeoutMs = seconds * 1000;
    const ScsiReply reply = device->Execute(request);
    SetSense(reply.sense, reply.senseLen);
    return reply.delivered && !reply.hostError && reply.status == kStatusGood;
}

bool cCDROM::ExecAspi(const std::string& id, const uint8_t* cmd, int CmdLen, bool waitNoLimit, int eDir,
                      void* BufPtr, uint32_t buflen, uint32_t TimeOut)
{
    if (!aspi_ || id.size() != 2)
        return false;
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0)
        return false;

    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof srb);
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = static_cast<uint8_t>(id[0]);
    srb.SRB_Flags = static_cast<uint8_t>((eDir & 0xFF) | SRB_EVENT_NOTIFY);
    srb.SRB_Target = static_cast<uint8_t>(id[1]);
    srb.SRB_Lun = 0;
    srb.SRB_BufLen = buflen;
    srb.SRB_BufPointer = static_cast<uint8_t*>(BufPtr);
    srb.SRB_SenseLen = ASPI_SENSE_LEN;
    srb.SRB_CDBLen = static_cast<uint8_t>(CmdLen);
    srb.SRB_PostProc = event;
    std::memcpy(srb.CDBByte, cmd, static_cast<size_t>(CmdLen));

    if (aspi_->Send(&srb) == SS_PENDING) {
        bool signalled = false;
        if (waitNoLimit) {
            while (LoadStatus(srb) == SS_PENDING) {
                signalled = signalled || WaitEvent(event, kPendingPollMs);
                DoEvents();
            }
        } else {
            // A signalled event means the request is done; its status may
            // trail the signal by a moment.
            signalled = WaitEvent(event, static_cast<int>(std::min<uint64_t>(TimeOut * 1000ull, 0x7FFFFFFF)));
            if (signalled)
                for (int i = 0; i < kLateStatusMs && LoadStatus(srb) == SS_PENDING; ++i)
                    WaitEvent(-1, 1);
            if (LoadStatus(srb) == SS_PENDING) {
                SRB_Abort abort;
                std::memset(&abort, 0, sizeof abort);
                abort.SRB_Cmd = SC_ABORT_SRB;
                abort.SRB_HaId = srb.SRB_HaId;
                abort.SRB_ToAbort = &srb;
                // The layer lets go of the request before the abort returns.
                aspi_->Send(&abort);
                ::close(event);
                return false;
            }
        }
        // The layer signals the event after it has set the status: wait for
        // that signal so that it never reaches a closed descriptor.
        if (!signalled)
            WaitEvent(event, kLateSignalMs);
    }
    ::close(event);
    SetSense(srb.SenseArea, ASPI_SENSE_LEN);
    return LoadStatus(srb) == SS_COMP;
}

std::string cCDROM::AspiLetterOf(int ha, int target)
{
    std::string id;
    id += static_cast<char>(ha);
    id += static_cast<char>(target);
    std::string letter = DrvChrFromDrvID(id);
    if (!letter.empty())
        return letter;
    // A layer without disk information: match the drive table's addresses.
    LoadTable();
    FillHandles();
    std::string found;
    for (char l = 'A'; l <= 'Z'; ++l) {
        ScsiAddress address;
        if (handles_[l - 'A'] && handles_[l - 'A']->Address(address) && address.host == ha && address.target == target)
            found = std::string(1, l);
    }
    return found;
}

std::string cCDROM::DrvIDFromDrvChr(const std::string& strDrv)
{
    if (route_ == kSPTI)
        return strDrv.empty() ? std::string() : strDrv.substr(0, 1);
    if (!aspi_ || strDrv.empty())
        return {};
    const int adapters = static_cast<int>(aspi_->SupportInfo() & 0xFF);
    for (int ha = 0; ha < adapters; ++ha) {
        SRB_HAInquiry inquiry;
        std::memset(&inquiry, 0, sizeof inquiry);
        inquiry.SRB_Cmd = SC_HA_INQUIRY;
        inquiry.SRB_HaId = static_cast<uint8_t>(ha);
        aspi_->Send(&inquiry);
        if (inquiry.SRB_Status != SS_COMP)
            continue;
        for (int target = 0; target < 8; ++target) {
            SRB_GDEVBlock dev;
            std::memset(&dev, 0, sizeof dev);
            dev.SRB_Cmd = SC_GET_DEV_TYPE;
            dev.SRB_HaId = static_cast<uint8_t>(ha);
            dev.SRB_Target = static_cast<uint8_t>(target);
            aspi_->Send(&dev);
            if (dev.SRB_Status != SS_COMP || dev.SRB_DeviceType != ASPI_DTYPE_CDROM)
                continue;
            const std::string letter = AspiLetterOf(ha, target);
            // Letters name the same drive in either case.
            if (!letter.empty() && letter[0] == UpperFirst(strDrv)) {
                std::string id;
                id += static_cast<char>(ha);
                id += static_cast<char>(target);
                return id;
            }
        }
    }
    return {};
}

std::string cCDROM::DrvChrFromDrvID(const std::string& strDrvID)
{
    if (route_ == kSPTI)
        return strDrvID;
    if (!aspi_ || strDrvID.size() != 2)
        return {};
    SRB_GetDiskInfo info;
    std::memset(&info, 0, sizeof info);
    info.SRB_Cmd = SC_GET_DISK_INFO;
    info.SRB_HaId = static_cast<uint8_t>(strDrvID[0]);
    info.SRB_Flags = 8;
    info.SRB_Target = static_cast<uint8_t>(strDrvID[1]);
    aspi_->Send(&info);
    if (info.SRB_Status != SS_COMP || info.SRB_Int13HDriveInfo > 25)
        return {};
    return std::string(1, static_cast<char>('A' + info.SRB_Int13HDriveInfo));
}

std::string cCDROM::HAIDFromDrvChr(const std::string& strDrv)
{
    if (route_ == kASPI)
        return DrvIDFromDrvChr(strDrv);
    ScsiDevice* device = Lookup(strDrv);
    ScsiAddress address;
    if (!device || !device->Address(address))
        return {};
    std::string id;
    id += static_cast<char>(address.host & 0xFF);
    id += static_cast<char>(address.target & 0xFF);
    return id;
}

std::string cCDROM::OpenProblemText(const std::string& strDrv)
{
    const char letter = UpperFirst(strDrv);
    if (letter < 'A' || letter > 'Z' || route_ != kSPTI)
        return {};
    FillHandles();
    return DescribeOpenProblem(letter, problems_[letter - 'A']);
}

bool cCDROM::Claim(const std::string& DrvID)
{
    claimProblem_.clear();
    if (route_ != kSPTI)
        return true;
    const char letter = UpperFirst(DrvID);
    if (letter < 'A' || letter > 'Z')
        return false;
    FillHandles();
    ScsiDevice* device = handles_[letter - 'A'].get();
    if (!device) {
        claimProblem_ = DescribeOpenProblem(letter, problems_[letter - 'A']);
        return false;
    }
    OpenProblem problem;
    if (device->SetMode(OpenMode::Exclusive, &problem))
        return true;
    claimProblem_ = DescribeOpenProblem(letter, problem);
    return false;
}

void cCDROM::Unclaim(const std::string& DrvID)
{
    const char letter = UpperFirst(DrvID);
    if (route_ != kSPTI || letter < 'A' || letter > 'Z' || !filled_)
        return;
    if (ScsiDevice* device = handles_[letter - 'A'].get())
        device->SetMode(OpenMode::Shared, nullptr);
}

bool cCDROM::IsCDROM(const std::string& strDrv)
{
    const char letter = UpperFirst(strDrv);
    if (letter < 'A' || letter > 'Z')
        return false;
    LoadTable();
    return table_->Has(letter);
}

std::string cCDROM::CDROMGetName(const std::string& strDrvID, int Flags)
{
    uint8_t cdb[6] = {op::kInquiry, 0, 0, 0, 0x38, 0};
    uint8_t data[kInquiryBuffer] = {};
    ExecCMD(strDrvID, cdb, sizeof cdb, true, kDirIn, data, sizeof data, 5);
    std::string name;
    if (Flags & 1)
        AppendLatin1(name, data + 8, 8);
    if (Flags & 2)
        AppendLatin1(name, data + 16, 16);
    if (Flags & 4)
        AppendLatin1(name, data + 32, 4);
    return name;
}

}  // namespace pyrelle
