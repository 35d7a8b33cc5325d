// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScsiCDAccess.h"

#include "BigEndian.h"
#include "ScsiDefs.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace pyrelle {

namespace {

// Timeout for commands the drive answers from its own state rather than from the medium.
constexpr unsigned kShortSeconds = 5;
// A drive spinning up from rest answers its first read after several
// seconds; only a drive that stays silent longer has failed.
constexpr unsigned kMediumSeconds = 30;
constexpr size_t kInquiryLength = 76;
// A 4-byte header plus 100 track descriptors of 8 bytes each.
constexpr size_t kTocLength = 804;
constexpr size_t kSessionInfoLength = 12;
constexpr size_t kRawSector = 2352;
// One error bit for each byte of a raw sector: 2352 / 8 = 294.
constexpr size_t kC2Pointers = kRawSector / 8;
// A drive becoming ready is asked again for up to ten seconds.
constexpr int kSpinUpTries = 20;
constexpr unsigned kSpinUpWaitMs = 500;

}  // namespace

bool ScsiCDAccess::Run(const uint8_t* cdb, size_t cdbLen, uint8_t* data, size_t dataLen, unsigned timeoutSeconds,
                       SenseTriple* senseOut)
{
    SenseTriple sense;
    bool attention = false;
    // `spinning` counts every pass, including the retry after a unit attention. With 20 tries of
    // 500 ms, a drive that stays "becoming ready" (ASCQ 1) is given about ten seconds. The pause
    // hook, when set, replaces the sleep.
    for (int spinning = 0;; ++spinning) {
        if (Command(m_selected, cdb, cdbLen, data, dataLen, timeoutSeconds, sense))
            return true;
        if (sense.key == sk::kUnitAttention && !attention) {
            attention = true;
        } else if (sense.key == sk::kNotReady && sense.asc == asc::kNotReady && sense.ascq == 0x01 &&
                   spinning < kSpinUpTries) {
            if (m_options.pause)
                m_options.pause(kSpinUpWaitMs);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(kSpinUpWaitMs));
        } else {
            if (senseOut)
                *senseOut = sense;
            return false;
        }
    }
}

void ScsiCDAccess::Identify(int32_t index)
{
    const uint8_t cdb[6] = {op::kInquiry, 0, 0, 0, static_cast<uint8_t>(kInquiryLength), 0};
    uint8_t data[kInquiryLength] = {};
    SenseTriple sense;
    // The result is not checked; on failure `data` stays zeroed. The fields are cleared first so a
    // repeated call does not append twice.
    Command(index, cdb, sizeof cdb, data, sizeof data, kShortSeconds, sense);
    Device& d = m_devices[static_cast<size_t>(index)];
    d.vendor.clear();
    d.product.clear();
    d.revision.clear();
    AppendLatin1(d.vendor, data + 8, 8);
    AppendLatin1(d.product, data + 16, 16);
    AppendLatin1(d.revision, data + 32, 4);
}

int32_t ScsiCDAccess::GetTOC(cTOC& refTOC)
{
    if (!HasSelection())
        return kNoDevice;
    // Bytes not named stay zero. The allocation length goes big-endian into bytes 7 and 8.
    uint8_t cdb[10] = {op::kReadTocPmaAtip};  // format 0, LBA addresses, from the first track
    be::Put16(cdb + 7, kTocLength);
    std::vector<uint8_t> answer(kTocLength, 0);
    if (!Run(cdb, sizeof cdb, answer.data(), answer.size(), kShortSeconds))
        return kUnavailable;
    if (!refTOC.FromReadToc(answer.data(), answer.size()))
        return kUnavailable;
    // Format 1, session information (MMC-5 6.26.3.3): byte 3 the last
    // complete session, byte 6 its first track. A drive that does not answer
    // leaves the disc counted as one session.
    uint8_t sessionCdb[10] = {op::kReadTocPmaAtip, 0, 0x01};
    uint8_t session[kSessionInfoLength] = {};
    be::Put16(sessionCdb + 7, sizeof session);
    // Only a disc with more than one complete session records where the last session begins.
    if (Run(sessionCdb, sizeof sessionCdb, session, sizeof session, kShortSeconds) && session[3] > 1)
        refTOC.LastSessionFirstTrack(session[6]);
    return kOK;
}

int32_t ScsiCDAccess::ReadSectorsRAW(int32_t LBA, int32_t sectors, void* Pointer)
{
    if (!HasSelection() || sectors <= 0 || !Pointer)
        return kReadFailed;
    // The LBA goes in bytes 2–5 and the sector count in bytes 6–8. Pointer must hold sectors ×
    // 2352 bytes, for example 61,152 for 26 sectors.
    uint8_t cdb[12] = {op::kReadCd, 0};  // any sector type
    be::Put32(cdb + 2, static_cast<uint32_t>(LBA));
    be::Put24(cdb + 6, static_cast<uint32_t>(sectors));
    cdb[9] = 0xF8;  // sync, headers, user data, EDC/ECC: all 2352 bytes
    const size_t bytes = static_cast<size_t>(sectors) * kRawSector;
    return Run(cdb, sizeof cdb, static_cast<uint8_t*>(Pointer), bytes, kMediumSeconds) ? kOK : kReadFailed;
}

int32_t ScsiCDAccess::ReadSectorsC2(int32_t LBA, int32_t sectors, void* audio, void* c2)
{
    if (!HasSelection() || sectors <= 0 || !audio || !c2)
        return kReadFailed;
    uint8_t cdb[12] = {op::kReadCd, 0};
    be::Put32(cdb + 2, static_cast<uint32_t>(LBA));
    be::Put24(cdb + 6, static_cast<uint32_t>(sectors));
    cdb[9] = 0xFA;  // all 2352 bytes and the C2 error pointers behind them (MMC-5 table 357)
    // Each sector arrives as 2646 bytes, which are split here into the audio buffer and the C2
    // buffer.
    const size_t per = kRawSector + kC2Pointers;
    std::vector<uint8_t> answer(static_cast<size_t>(sectors) * per);
    SenseTriple sense;
    if (!Run(cdb, sizeof cdb, answer.data(), answer.size(), kMediumSeconds, &sense))
        return sense.key == sk::kIllegalRequest ? kUnavailable : kReadFailed;
    for (int32_t i = 0; i < sectors; ++i) {
        std::memcpy(static_cast<uint8_t*>(audio) + size_t(i) * kRawSector, answer.data() + size_t(i) * per, kRawSector);
        std::memcpy(static_cast<uint8_t*>(c2) + size_t(i) * kC2Pointers, answer.data() + size_t(i) * per + kRawSector,
                    kC2Pointers);
    }
    return kOK;
}

int32_t ScsiCDAccess::OpenCD()
{
    if (!HasSelection())
        return kNoDevice;
    // In byte 4, the LoEj bit with Start clear ejects; 0x03 on CloseCD loads the tray.
    const uint8_t cdb[6] = {op::kStartStopUnit, 0, 0, 0, 0x02, 0};
    return Run(cdb, sizeof cdb, nullptr, 0, kMediumSeconds) ? kOK : kUnavailable;
}

int32_t ScsiCDAccess::CloseCD()
{
    if (!HasSelection())
        return kNoDevice;
    const uint8_t cdb[6] = {op::kStartStopUnit, 0, 0, 0, 0x03, 0};
    return Run(cdb, sizeof cdb, nullptr, 0, kMediumSeconds) ? kOK : kUnavailable;
}

bool ScsiCDAccess::IsDiscPresent()
{
    if (!HasSelection())
        return false;
    // True only on good status; a pending unit attention is retried once inside Run.
    const uint8_t cdb[6] = {op::kTestUnitReady};
    return Run(cdb, sizeof cdb, nullptr, 0, kShortSeconds);
}

}  // namespace pyrelle
