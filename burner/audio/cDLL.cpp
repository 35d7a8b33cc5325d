// SPDX-License-Identifier: GPL-3.0-or-later
#include "cDLL.h"

#include <dlfcn.h>

namespace pyrelle {

cDLL::~cDLL()
{
    UnloadDLL();
}

bool cDLL::LoadDLL(const std::string& strDLL)
{
    UnloadDLL();
    IsCDECL = false;
    // RTLD_LOCAL keeps one decoder's codec symbols from resolving another's.
    m_handle = dlopen(strDLL.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        m_lastError = why ? why : "cannot load " + strDLL;
        return false;
    }
    m_lastError.clear();
    return true;
}

void cDLL::UnloadDLL()
{
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* cDLL::FindExport(const char* name)
{
    if (!m_handle || !name) {
        m_lastError = "Export missing!";
        return nullptr;
    }
    dlerror();
    void* sym = dlsym(m_handle, name);
    if (!sym) {
        m_lastError = "Export missing!";
        return nullptr;
    }
    m_lastError.clear();
    return sym;
}

}  // namespace pyrelle
