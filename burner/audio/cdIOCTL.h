// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CdromDevice.h"
#include "cCDAccess.h"

#include <memory>
#include <vector>

namespace pyrelle {

// Reads audio CDs through the kernel's CD-ROM control calls on the drive
// table's device nodes (/dev/srN). The kernel names no drive, so every
// device is "Generic CD-ROM drive v1".
class cdIOCTL final : public CDAccessBase {
public:
    explicit cdIOCTL(CDAccessOptions options = {}) : CDAccessBase(std::move(options)) {}
    ~cdIOCTL() override { DeInitMe(); }

    int32_t InitMe() override;
    int32_t DeInitMe() override;
    int32_t GetTOC(cTOC& refTOC) override;
    int32_t ReadSectorsRAW(int32_t LBA, int32_t sectors, void* Pointer) override;
    int32_t OpenCD() override;
    int32_t CloseCD() override;
    // The kernel reports the drive ready with a disc in it.
    bool IsDiscPresent() override;

private:
    CdromDevice* Selected() { return HasSelection() ? m_handles[static_cast<size_t>(m_selected)].get() : nullptr; }

    std::vector<std::unique_ptr<CdromDevice>> m_handles;
};

}  // namespace pyrelle
