// SPDX-License-Identifier: GPL-3.0-or-later
#include <dlfcn.h>

#include <atomic>
#include <new>
#include <string>

#include "ClassRegistry.h"
#include "_cAudioBurner.h"
#include "cAudioBurner.h"

namespace pyrelle {

namespace {

std::atomic<long> g_locks{0};

// The class object of cAudioBurner. Every DllGetClassObject hands out a new
// one, so its reference count is its own.
class cAudioBurnerFactory final : public IClassFactory {
public:
    cAudioBurnerFactory() { cAudioBurner::ObjectCreated(); }

    HRESULT QueryInterface(const GUID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        const uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT CreateInstance(cUnknown* outer, const GUID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* control = new (std::nothrow) cAudioBurner();
        if (!control)
            return E_OUTOFMEMORY;
        const HRESULT hr = control->QueryInterface(iid, ppv);
        control->Release();  // the query's reference is the caller's
        return hr;
    }

    HRESULT LockServer(bool lock) override
    {
        if (lock)
            ++g_locks;
        else if (g_locks > 0)
            --g_locks;
        return S_OK;
    }

private:
    ~cAudioBurnerFactory() { cAudioBurner::ObjectDestroyed(); }

    std::atomic<uint32_t> m_refs{1};
};

// The file this code was loaded from, as the loader resolved it.
std::string ThisLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : path.string();
}

}  // namespace

}  // namespace pyrelle

using namespace pyrelle;

extern "C" {

HRESULT DllRegisterServer(void)
{
    try {
        const std::string library = ThisLibraryPath();
        if (library.empty() || library[0] != '/')
            return SELFREG_E_CLASS;
        return RegisterClassEntry({kAudioBurnerProgID, GuidToString(CLSID_cAudioBurner), library});
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

HRESULT DllUnregisterServer(void)
{
    try {
        return UnregisterClassEntry(kAudioBurnerProgID);
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

HRESULT DllGetClassObject(const GUID* rclsid, const GUID* riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!rclsid || !riid)
        return E_POINTER;
    if (!(*rclsid == CLSID_cAudioBurner))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) cAudioBurnerFactory();
    if (!factory)
        return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(*riid, ppv);
    factory->Release();
    return hr;
}

HRESULT DllCanUnloadNow(void)
{
    return cAudioBurner::LiveObjects() == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

}  // extern "C"
