// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's identity and capabilities: INQUIRY, mode pages (sense and
// select, with the write parameters page it checks), features, events and
// speeds, and the drive's write modes as disc.ini names them.
#include "VirtualRecorder.h"

#include "BigEndian.h"
#include "ScsiDefs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pyrelle {

namespace {

// Write parameters page defaults (MMC-5 7.5.4): track at once, Mode 1
// blocks, a two-second audio pause.
std::vector<uint8_t> DefaultWritePage(bool underrunProtection)
{
    std::vector<uint8_t> p(2 + 0x32, 0);
    p[0] = 0x05;
    p[1] = 0x32;
    p[2] = static_cast<uint8_t>((underrunProtection ? 0x40 : 0x00) | 0x01);
    p[3] = 0x04;   // track mode: data, uninterrupted
    p[4] = 0x08;   // data block type: Mode 1, 2048 bytes
    be::Put16(p.data() + 14, 150);
    return p;
}

// Power condition page (SPC-3 7.4.12): idle and standby timers in 100 ms.
std::vector<uint8_t> DefaultPowerPage()
{
    std::vector<uint8_t> p(2 + 0x0A, 0);
    p[0] = 0x1A;
    p[1] = 0x0A;
    p[3] = 0x01;                           // standby timer active
    be::Put32(p.data() + 8, 3000);         // five minutes
    return p;
}

// CD device parameters page (MMC-5): inactivity timer multiplier in byte 3.
std::vector<uint8_t> DefaultCdParametersPage()
{
    std::vector<uint8_t> p(2 + 0x06, 0);
    p[0] = 0x0D;
    p[1] = 0x06;
    p[3] = 0x0A;                           // 60 s
    be::Put16(p.data() + 4, 60);
    be::Put16(p.data() + 6, 75);
    return p;
}

uint16_t CurrentProfile(MediaKind media)
{
    switch (media) {
    case MediaKind::CdRom: return 0x0008;
    case MediaKind::CdR: return 0x0009;
    case MediaKind::CdRw: return 0x000A;
    case MediaKind::DvdRom: return 0x0010;
    case MediaKind::DvdMinusR: return 0x0011;
    case MediaKind::DvdPlusR: return 0x001B;
    case MediaKind::None: break;
    }
    return 0x0000;
}

}  // namespace

std::string WriteModesText(int modes)
{
    std::string text;
    for (const auto& [bit, name] : {std::pair{kWriteModeTAO, "tao"}, std::pair{kWriteModeSAO, "sao"},
                                    std::pair{kWriteModeRaw16, "raw16"}, std::pair{kWriteModeRaw96, "raw96"}}) {
        if (modes & bit)
            text += (text.empty() ? "" : ",") + std::string(name);
    }
    return text;
}

int ParseWriteModes(const std::string& text)
{
    int modes = 0;
    std::string item;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char ch = i < text.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))) : ',';
        if (ch == ',') {
            if (item == "tao")
                modes |= kWriteModeTAO;
            else if (item == "sao")
                modes |= kWriteModeSAO;
            else if (item == "raw16")
                modes |= kWriteModeRaw16;
            else if (item == "raw96")
                modes |= kWriteModeRaw96;
            item.clear();
        } else if (!std::isspace(static_cast<unsigned char>(ch))) {
            item += ch;
        }
    }
    return modes;
}

bool OffersWriteMode(const VirtualDrive& drive, int writeType, int dataBlockType, bool testWrite)
{
    if (testWrite && !drive.testWrite)
        return false;
    switch (writeType) {
    case 1: return drive.writeModes & kWriteModeTAO;
    case 2: return drive.writeModes & kWriteModeSAO;
    case 3:
        // MMC-5 table 650: raw block types 1 (P-Q sub-channel) and 3 (P-W).
        if (dataBlockType == 1)
            return drive.writeModes & kWriteModeRaw16;
        if (dataBlockType == 3)
            return drive.writeModes & kWriteModeRaw96;
        return false;
    default: return false;
    }
}

void VirtualRecorder::InitDriveState()
{
    disc_.pages[0x05] = DefaultWritePage(true);
    disc_.pages[0x1A] = DefaultPowerPage();
    disc_.pages[0x0D] = DefaultCdParametersPage();
    disc_.pages[0x2A] = {0x2A, 0x00};  // built afresh at every MODE SENSE
    disc_.writePageSet = false;
}

void VirtualRecorder::Inquiry(Command& c)
{
    if (c.cdb[1] & 0x01) {  // vital product data pages are not offered
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    uint8_t data[96] = {};
    data[0] = 0x05;                    // peripheral device type: CD/DVD device
    data[1] = 0x80;                    // removable medium
    data[2] = 0x05;                    // SPC-3
    data[3] = 0x02;                    // response data format
    data[4] = sizeof data - 5;         // additional length
    auto put = [&](size_t offset, size_t width, const std::string& text) {
        std::memset(data + offset, ' ', width);
        std::memcpy(data + offset, text.data(), std::min(width, text.size()));
    };
    put(8, 8, disc_.drive.vendor);
    put(16, 16, disc_.drive.product);
    put(32, 4, disc_.drive.revision);
    Answer(c, data, be::Get16(c.cdb + 3));
}

void VirtualRecorder::ModeSense10(Command& c)
{
    const int pageControl = c.cdb[2] >> 6;
    const uint8_t pageCode = c.cdb[2] & 0x3F;
    const size_t allocation = be::Get16(c.cdb + 7);
    if (pageControl == 3) {
        CheckCondition(c, sk::kIllegalRequest, asc::kSavingNotSupported, 0x00);
        return;
    }

    auto capabilities = [&]() {
        // Capabilities page (MMC-5 7.5.5 / MMC-3 obsolete fields kept).
        const auto& d = disc_.drive;
        // The page length is one byte: at most 56 descriptors fit.
        const size_t n = d.speedDescriptors ? std::min<size_t>(d.writeSpeeds.size(), 56) : 0;
        std::vector<uint8_t> p(32 + 4 * n, 0);
        p[0] = 0x2A;
        p[1] = static_cast<uint8_t>(p.size() - 2);
        p[2] = 0x0B;                                          // reads CD-R, CD-RW, DVD-ROM
        p[3] = d.writesCd ? 0x07 : 0x00;                      // writes CD-R, CD-RW, test write
        p[4] = static_cast<uint8_t>(0x71 | (d.underrunProtection ? 0x80 : 0x00));  // audio, form 1/2, multi-session
        // CD-DA commands; accurate stream unless it jitters; C2 pointers.
        p[5] = static_cast<uint8_t>(0x01 | (d.jitter == 0 ? 0x02 : 0x00) | (d.c2 ? 0x10 : 0x00));
        p[6] = static_cast<uint8_t>(0x29 | (disc_.locked ? 0x02 : 0x00));          // tray, eject, lockable
        be::Put16(p.data() + 8, static_cast<uint32_t>(d.maxReadSpeed));
        be::Put16(p.data() + 10, 256);
        be::Put16(p.data() + 12, static_cast<uint32_t>(d.bufferKB));
        be::Put16(p.data() + 14, static_cast<uint32_t>(disc_.readSpeed));
        be::Put16(p.data() + 18, static_cast<uint32_t>(d.maxWriteSpeed));
        be::Put16(p.data() + 20, static_cast<uint32_t>(disc_.writeSpeed));
        be::Put16(p.data() + 28, static_cast<uint32_t>(disc_.writeSpeed));
        // A faulty drive may count descriptors it never sends.
        be::Put16(p.data() + 30, disc_.faults.badPageLengths ? 0xFFFFu : static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            // Write speed performance descriptor: byte 1 rotation control (01b CAV), bytes 2-3 kB/s.
            uint8_t* desc = p.data() + 32 + 4 * i;
            const int speed = d.writeSpeeds[i];
            desc[1] = std::find(d.cavSpeeds.begin(), d.cavSpeeds.end(), speed) != d.cavSpeeds.end() ? 0x01 : 0x00;
            be::Put16(desc + 2, static_cast<uint32_t>(speed));
        }
        return p;
    };
    auto pageFor = [&](uint8_t code) -> std::vector<uint8_t> {
        if (code == 0x2A)
            return disc_.faults.refuseCapabilitiesPage ? std::vector<uint8_t>{} : capabilities();
        if (pageControl == 2) {
            if (code == 0x05)
                return DefaultWritePage(disc_.drive.underrunProtection);
            if (code == 0x1A)
                return DefaultPowerPage();
            if (code == 0x0D)
                return DefaultCdParametersPage();
        }
        auto it = disc_.pages.find(code);
        return it == disc_.pages.end() ? std::vector<uint8_t>{} : it->second;
    };

    std::vector<uint8_t> answer(8, 0);
    if (!(c.cdb[1] & 0x08) && disc_.drive.blockDescriptors) {
        // One short block descriptor (SPC-3 7.4.4.2): density 0, 2048-byte blocks.
        const uint8_t descriptor[8] = {0, 0, 0, 0, 0, 0x00, 0x08, 0x00};
        answer.insert(answer.end(), descriptor, descriptor + 8);
        be::Put16(answer.data() + 6, 8);
    }
    auto append = [&](std::vector<uint8_t> page) {
        if (page.size() < 2)  // a page the drive will not give
            return;
        if (pageControl == 1)  // changeable values: the write parameters page only
            std::fill(page.begin() + 2, page.end(), page[0] == 0x05 ? 0xFF : 0x00);
        answer.insert(answer.end(), page.begin(), page.end());
    };
    if (pageCode == 0x3F) {
        for (uint8_t code : {0x05, 0x0D, 0x1A, 0x2A})
            append(pageFor(code));
    } else {
        std::vector<uint8_t> page = pageFor(pageCode);
        if (page.empty()) {
            CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
            return;
        }
        append(std::move(page));
    }
    be::Put16(answer.data(), static_cast<uint32_t>(answer.size() - 2));
    if (disc_.faults.badPageLengths && pageCode == 0x05)
        be::Put16(answer.data(), 0x0400);  // more mode data than any reply carries
    Answer(c, answer, allocation);
}

void VirtualRecorder::ModeSelect10(Command& c)
{
    const size_t length = std::min<size_t>(be::Get16(c.cdb + 7), c.dataLen);
    if (length == 0)
        return;
    if (length < 8 || !c.data) {
        CheckCondition(c, sk::kIllegalRequest, asc::kParameterLength, 0x00);
        return;
    }
    const uint8_t* p = c.data;
    size_t offset = 8 + be::Get16(p + 6);  // past the header and any block descriptors
    // Every page is checked before any is taken, so a refused list changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t at = offset; at < length;) {
            if (at + 2 > length || at + 2 + p[at + 1] > length) {
                CheckCondition(c, sk::kIllegalRequest, asc::kParameterLength, 0x00);
                return;
            }
            const uint8_t code = p[at] & 0x3F;
            const size_t pageLength = 2 + p[at + 1];
            if (pass == 0) {
                // The capabilities page only reports (MMC-5 7.5.5): nothing in it can be set.
                const bool ok = code == 0x05   ? !disc_.faults.refuseWritePage && AcceptWritePage(p + at, pageLength)
                                : code == 0x2A ? false
                                               : disc_.pages.count(code) != 0;
                if (!ok) {
                    CheckCondition(c, sk::kIllegalRequest, asc::kInvalidParameter, 0x00);
                    return;
                }
            } else if (code == 0x05) {
                std::vector<uint8_t>& stored = disc_.pages[0x05];
                const size_t n = std::min(stored.size(), pageLength);
                std::copy(p + at + 2, p + at + n, stored.begin() + 2);
                disc_.writePageSet = true;
            } else {
                AcceptModePage(code, p + at, pageLength);
            }
            at += pageLength;
        }
    }
}

bool VirtualRecorder::AcceptModePage(uint8_t pageCode, const uint8_t* page, size_t length)
{
    auto it = disc_.pages.find(pageCode);
    if (it == disc_.pages.end())
        return false;
    const size_t n = std::min(it->second.size(), length);
    std::copy(page + 2, page + n, it->second.begin() + 2);
    return true;
}

bool VirtualRecorder::AcceptWritePage(const uint8_t* page, size_t length)
{
    // Write parameters page, MMC-5 7.5.4: the fields this recorder checks lie
    // in bytes 2..15.
    if (length < 16 || !disc_.pages.count(0x05))
        return false;
    const int writeType = page[2] & 0x0F;
    const int multiSession = page[3] >> 6;
    const int blockType = page[4] & 0x0F;
    if (multiSession == 2 || !OffersWriteMode(disc_.drive, writeType, blockType, (page[2] & 0x10) != 0))
        return false;
    switch (writeType) {
    case 1:  // track at once
        return blockType == 0 || blockType == 8 || blockType == 10 || blockType == 13;
    case 2:  // session at once
        return blockType == 0 || blockType == 8;
    case 3:  // raw: taken when offered, never recorded
        return true;
    default:  // packet writing is not offered
        return false;
    }
}

void VirtualRecorder::GetConfiguration(Command& c)
{
    const int requestType = c.cdb[1] & 0x03;
    const uint16_t startFeature = be::Get16(c.cdb + 2);
    const size_t allocation = be::Get16(c.cdb + 7);
    const uint16_t profile = disc_.MediumPresent() ? CurrentProfile(disc_.media) : 0;

    // Versions and persistence as MMC-5 gives them for each feature.
    struct Feature {
        uint16_t code;
        uint8_t version;
        bool persistent;
        bool current;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> profiles;
    for (uint16_t p : {0x0008, 0x0009, 0x000A, 0x0010, 0x0011, 0x001B}) {
        uint8_t d[4] = {};
        be::Put16(d, p);
        d[2] = p == profile ? 0x01 : 0x00;
        profiles.insert(profiles.end(), d, d + 4);
    }
    const bool cd = disc_.MediumPresent() && disc_.IsCD();
    const bool writable = disc_.drive.writesCd && disc_.MediumPresent() && disc_.IsRecordableCD() && !disc_.finalized;
    const auto& d = disc_.drive;
    // Byte 4 of track at once (MMC-5 5.3.14) and mastering (5.3.15): BUF
    // (underrun protection), SAO and raw (mastering only), test write, R-W
    // (mastering: the host may send the lead-in's R-W sub-channel, CD-Text).
    const uint8_t buf = d.underrunProtection ? 0x40 : 0x00;
    const uint8_t testWrite = d.testWrite ? 0x04 : 0x00;
    const uint8_t tao = static_cast<uint8_t>(buf | testWrite);
    const uint8_t mastering = static_cast<uint8_t>(buf | ((d.writeModes & kWriteModeSAO) ? 0x20 : 0x00) |
                                                   ((d.writeModes & (kWriteModeRaw16 | kWriteModeRaw96)) ? 0x08 : 0x00) |
                                                   testWrite | ((d.writesCdText && (d.writeModes & kWriteModeSAO)) ? 0x01 : 0x00));
    std::vector<Feature> features = {
        {0x0000, 0, true, true, profiles},
        {0x0001, 2, true, true, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},  // core: ATAPI
        {0x0003, 0, true, true, {0x29, 0x00, 0x00, 0x00}},                          // removable: tray, eject, lock
        {0x001E, 2, false, cd, {0x01, 0x00, 0x00, 0x00}},                           // CD read, CD-Text
        {0x001F, 1, false, disc_.MediumPresent() && disc_.IsDVD(), {0x00, 0x00, 0x00, 0x00}},  // DVD read
        {0x002B, 0, false, disc_.MediumPresent() && disc_.media == MediaKind::DvdPlusR, {0x00, 0x00, 0x00, 0x00}},  // DVD+R, read only
        {0x002D, 2, false, writable, {tao, 0x00, 0x00, 0x00}},                      // CD track at once
        {0x002E, 0, false, writable, {mastering, 0x00, 0x00, 0x00}},                // CD mastering
    };

    std::vector<uint8_t> answer(8, 0);
    be::Put16(answer.data() + 6, profile);
    for (const auto& f : features) {
        if (f.code < startFeature)
            continue;
        if (requestType == 2 && f.code != startFeature)
            continue;
        if (requestType == 1 && !f.current)
            continue;
        uint8_t head[4] = {};
        be::Put16(head, f.code);
        head[2] = static_cast<uint8_t>((f.version << 2) | (f.persistent ? 0x02 : 0x00) | (f.current ? 0x01 : 0x00));
        head[3] = static_cast<uint8_t>(f.data.size());
        answer.insert(answer.end(), head, head + 4);
        answer.insert(answer.end(), f.data.begin(), f.data.end());
    }
    be::Put32(answer.data(), static_cast<uint32_t>(answer.size() - 4));
    Answer(c, answer, allocation);
}

void VirtualRecorder::GetEventStatus(Command& c)
{
    if (!(c.cdb[1] & 0x01)) {  // only polled operation
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    const size_t allocation = be::Get16(c.cdb + 7);
    std::vector<uint8_t> answer(4, 0);
    answer[3] = 0x10;  // supported classes: media
    if (c.cdb[4] & 0x10) {
        answer[2] = 0x04;  // media class
        answer.resize(8, 0);
        answer[5] = static_cast<uint8_t>((disc_.trayOpen ? 0x01 : 0x00) | (disc_.MediumPresent() ? 0x02 : 0x00));
    } else {
        answer[2] = 0x80;  // no event available
    }
    be::Put16(answer.data(), static_cast<uint32_t>(answer.size() - 2));
    Answer(c, answer, allocation);
}

void VirtualRecorder::SetCdSpeed(Command& c)
{
    // A drive that cannot take the requested speeds rejects the CDB field;
    // the speeds it had stay as they were.
    if (disc_.faults.refuseSetSpeed) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    const uint32_t read = be::Get16(c.cdb + 2);
    const uint32_t write = be::Get16(c.cdb + 4);
    const auto& d = disc_.drive;
    disc_.readSpeed = static_cast<int>(std::min<uint32_t>(read, static_cast<uint32_t>(d.maxReadSpeed)));
    // The drive picks the fastest listed speed that does not exceed the request.
    int chosen = 0;
    for (int s : d.writeSpeeds)
        if (static_cast<uint32_t>(s) <= write && s > chosen)
            chosen = s;
    if (chosen == 0 && !d.writeSpeeds.empty())
        chosen = *std::min_element(d.writeSpeeds.begin(), d.writeSpeeds.end());
    disc_.writeSpeed = std::min(chosen, d.maxWriteSpeed);
}

}  // namespace pyrelle
