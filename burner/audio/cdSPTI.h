// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScsiCDAccess.h"
#include "ScsiDevice.h"

#include <memory>
#include <vector>

namespace pyrelle {

// Reads audio CDs through the SCSI pass-through seam: SG_IO on the drive
// table's device nodes, or the software recorder of a "virtual:" entry.
class cdSPTI final : public ScsiCDAccess {
public:
    explicit cdSPTI(CDAccessOptions options = {}) : ScsiCDAccess(std::move(options)) {}
    ~cdSPTI() override { DeInitMe(); }

    // Opens every drive of the table from B to Z; 0 when one opened.
    int32_t InitMe() override;
    int32_t DeInitMe() override;

private:
    bool Command(int32_t index, const uint8_t* cdb, size_t cdbLen, uint8_t* data, size_t dataLen,
                 unsigned timeoutSeconds, SenseTriple& sense) override;

    std::vector<std::unique_ptr<ScsiDevice>> m_handles;
};

}  // namespace pyrelle
