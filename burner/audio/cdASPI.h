// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScsiCDAccess.h"

#include <memory>
#include <vector>

namespace pyrelle {

class AspiLibrary;

// Reads audio CDs through the host-adapter layer (libwnaspi32.so, loaded at
// run time): every CD-ROM device of every adapter, target and logical unit.
class cdASPI final : public ScsiCDAccess {
public:
    explicit cdASPI(CDAccessOptions options = {});
    ~cdASPI() override;

    // 4 when the library is missing or reports no adapters ready.
    int32_t InitMe() override;
    int32_t DeInitMe() override;

private:
    struct Address {
        uint8_t adapter;
        uint8_t target;
        uint8_t lun;
    };

    bool Command(int32_t index, const uint8_t* cdb, size_t cdbLen, uint8_t* data, size_t dataLen,
                 unsigned timeoutSeconds, SenseTriple& sense) override;
    std::string LetterOf(const Address& address);

    std::unique_ptr<AspiLibrary> m_aspi;
    std::vector<Address> m_addresses;
};

}  // namespace pyrelle
