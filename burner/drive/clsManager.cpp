// SPDX-License-Identifier: GPL-3.0-or-later
#include "clsManager.h"

#include "clsDriveInf.h"
#include "mdlMMC.h"

namespace pyrelle {

bool clsManager::Init(bool blnForceASPI)
{
    return cd_.ChooseInterface(blnForceASPI);
}

void clsManager::Goodbye()
{
    cd_.Goodbye();
}

// Asks IsCDVDDrive about every letter from A to Z in order. An empty string is always appended
// after the letters, so a machine with no optical drive gets a list holding just "".
std::vector<std::string> clsManager::GetCDVDROMs()
{
    std::vector<std::string> letters;
    for (char c = 'A'; c <= 'Z'; ++c) {
        const std::string letter(1, c);
        if (IsCDVDDrive(letter))
            letters.push_back(letter);
    }
    letters.emplace_back();
    return letters;
}

bool clsManager::IsCDVDDrive(const std::string& letter)
{
    // An empty letter is refused here so that substr below always has a first character to take.
    if (letter.empty())
        return false;
    // Only the first character is kept and ":" is appended, so "D", "D:" and "D:\" all become
    // "D:".
    return cd_.IsCDROM(letter.substr(0, 1) + ":");
}

std::string clsManager::DrvChr2DrvID(const std::string& letter)
{
    if (letter.empty())
        return {};
    // The same first-character rule as IsCDVDDrive applies; an empty letter gives an empty
    // identifier without asking the transport.
    return cd_.DrvIDFromDrvChr(letter.substr(0, 1) + ":");
}

std::string clsManager::DrvID2DrvChr(const std::string& DrvID)
{
    return cd_.DrvChrFromDrvID(DrvID);
}

bool clsManager::SetCDRomSpeed(const std::string& DrvID, int32_t ReadSpeed, int32_t WriteSpeed, DriveError* error)
{
    // Only to let a freshly inserted disc settle; the answer does not matter.
    mdlMMC::TestUnitReadyRetry(cd_, DrvID);

    std::vector<pyrelle::WriteSpeed> list;
    // The list decides the rotation mode. If it cannot be read, no SET CD SPEED is sent at all.
    if (!clsDriveInf::WriteSpeedList(cd_, DrvID, list, error))
        return false;
    // CLV is the default. CAV is chosen only when the requested write speed exactly equals a
    // listed entry marked cav. For example, 7056 listed as CAV gives CAV, while 7000 matches
    // nothing and stays CLV. A negative request never matches.
    uint8_t rotation = mdlMMC::kRotationCLV;
    for (const pyrelle::WriteSpeed& s : list) {
        if (WriteSpeed >= 0 && s.kBps == WriteSpeed) {
            rotation = s.cav ? mdlMMC::kRotationCAV : mdlMMC::kRotationCLV;
            break;
        }
    }
    // FFFFh asks for the drive's highest speed (MMC-5 6.37).
    auto clamp = [](int32_t v) { return v < 0 || v > 0xFFFF ? 0xFFFFu : static_cast<uint32_t>(v); };
    return mdlMMC::SetCDSpeed(cd_, DrvID, rotation, clamp(ReadSpeed), clamp(WriteSpeed));
}

bool clsManager::ASPISupport()
{
    return cd_.InterfaceAvailable(cCDROM::kASPI);
}

bool clsManager::SPTISupport()
{
    return cd_.InterfaceAvailable(cCDROM::kSPTI);
}

int16_t clsManager::CurrentInterface() const
{
    return cd_.CurrentInterface();
}

bool clsManager::TestUnitReady(const std::string& DrvID)
{
    return mdlMMC::TestUnitReadyRetry(cd_, DrvID);
}

bool clsManager::LoadDrive(const std::string& DrvID)
{
    return mdlMMC::LoadMedium(cd_, DrvID);
}

bool clsManager::UnLoadDrive(const std::string& DrvID)
{
    return mdlMMC::EjectMedium(cd_, DrvID);
}

bool clsManager::LockDrive(const std::string& DrvID)
{
    return mdlMMC::PreventAllow(cd_, DrvID, true);
}

bool clsManager::UnLockDrive(const std::string& DrvID)
{
    return mdlMMC::PreventAllow(cd_, DrvID, false);
}

}  // namespace pyrelle
