// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AspiSrb.h"

#include <memory>
#include <string>

namespace pyrelle {

// The host-adapter layer bound at run time: the library handle and its two
// entry points. Null when the library or an entry point is missing.
class AspiLibrary {
public:
    static std::unique_ptr<AspiLibrary> Load(const std::string& name);
    ~AspiLibrary();

    uint32_t SupportInfo() const { return getSupportInfo_(); }
    uint32_t Send(void* srb) const { return sendCommand_(srb); }

private:
    AspiLibrary() = default;
    void* handle_ = nullptr;
    GetASPI32SupportInfoFn getSupportInfo_ = nullptr;
    SendASPI32CommandFn sendCommand_ = nullptr;
};

}  // namespace pyrelle
