// SPDX-License-Identifier: GPL-3.0-or-later
#include "AspiLibrary.h"

#include <dlfcn.h>

namespace pyrelle {

std::unique_ptr<AspiLibrary> AspiLibrary::Load(const std::string& name)
{
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    auto info = reinterpret_cast<GetASPI32SupportInfoFn>(::dlsym(handle, "GetASPI32SupportInfo"));
    auto send = reinterpret_cast<SendASPI32CommandFn>(::dlsym(handle, "SendASPI32Command"));
    if (!info || !send) {
        ::dlclose(handle);
        return nullptr;
    }
    std::unique_ptr<AspiLibrary> lib(new AspiLibrary);
    lib->handle_ = handle;
    lib->getSupportInfo_ = info;
    lib->sendCommand_ = send;
    return lib;
}

AspiLibrary::~AspiLibrary()
{
    if (handle_)
        ::dlclose(handle_);
}

}  // namespace pyrelle
