// SPDX-License-Identifier: GPL-3.0-or-later
// A burner library as it was before the control's second interface: it makes
// a control that answers only the first. Built for the tests alone.
#include "_cAudioBurner.h"

namespace pyrelle {
namespace {

// Answers only IUnknown and the first control interface, so a caller that asks for anything more
// gets E_NOINTERFACE and can tell this library is the older kind. Every burner method is a stub
// with a fixed answer.
class OldControl final : public _cAudioBurner {
public:
    HRESULT QueryInterface(const GUID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Any other interface ID, including the control's second interface, falls through to
        // E_NOINTERFACE with *ppv cleared.
        if (iid == IID_IUnknown || iid == IID__cAudioBurner) {
            *ppv = static_cast<_cAudioBurner*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        // The count starts at 1 for the creator, and the object deletes itself when the last
        // reference goes, so nothing may touch it after a Release that returned 0.
        const uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    bool IsDriveOpened(const std::string&) override { return false; }
    int32_t CloseDrive(const std::string&) override { return 1; }
    int32_t OpenDrive(const std::string&) override { return 1; }
    std::optional<int32_t> TrackLength(int16_t) override { return std::nullopt; }
    bool IsCDRWriter(const std::string&) override { return false; }
    int32_t GetSpeedsX(const std::string&) override { return 0; }
    std::optional<std::string> GetSpeedsXVal(int32_t) override { return std::nullopt; }
    std::optional<std::vector<int16_t>> GetSpeeds(const std::string&) override { return std::nullopt; }
    int32_t GetCdsX() override { return 0; }
    std::optional<std::string> GetCdsXVal(int32_t) override { return std::nullopt; }
    // These two list getters return an empty list rather than an absent value; the other optional
    // getters all return std::nullopt.
    std::optional<std::vector<std::string>> GetCds() override { return std::vector<std::string>{}; }
    bool AddFile(const std::string&) override { return false; }
    std::optional<int32_t> Init() override { return std::nullopt; }
    int32_t DeInit() override { return 0; }
    std::optional<std::string> GetTracksXVal(int32_t) override { return std::nullopt; }
    int32_t GetTracksX() override { return 0; }
    std::optional<std::vector<std::string>> GetTracks() override { return std::vector<std::string>{}; }
    int32_t RemoveTrack(int16_t) override { return 0; }
    int32_t ClearTracks() override { return 0; }
    int32_t MoveUp(int16_t) override { return 0; }
    int32_t MoveDown(int16_t) override { return 0; }
    int16_t TrackCount() override { return 0; }
    int32_t Burn(const std::string&, int32_t) override { return 0; }
    std::string IsLegalMedia(const std::string&) override { return "Invalid medium."; }
    int32_t DiskCapacity(const std::string&) override { return -1; }
    int32_t DiskSize(const std::string&) override { return -1; }
    void EjectAfterWrite(bool) override {}
    void Decode(bool) override {}
    int32_t Cancel() override { return 0; }
    int32_t ReleaseCD() override { return 0; }
    void Advise(cAudioBurnerEvents*) override {}
    void Unadvise(cAudioBurnerEvents*) override {}
    void SetMessagePump(std::function<void()>) override {}
    CallError LastCallError() const override { return {}; }

private:
    // One reference for whoever called new.
    uint32_t m_refs = 1;
};

class Factory final : public IClassFactory {
public:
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
    // Aggregation is refused, and on every failure path *ppv is left null.
    HRESULT CreateInstance(cUnknown* outer, const GUID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* control = new OldControl;
        const HRESULT hr = control->QueryInterface(iid, ppv);
        // The new control holds one reference, and a successful QueryInterface adds the caller's.
        // Releasing the creation reference here leaves the caller with the only one on success,
        // and deletes the control on failure.
        control->Release();
        return hr;
    }
    HRESULT LockServer(bool) override { return S_OK; }

private:
    uint32_t m_refs = 1;
};

}  // namespace
}  // namespace pyrelle

// Exported with C linkage and default visibility so that a loader can find it by name. It hands
// out a class factory only for CLSID_cAudioBurner.
extern "C" __attribute__((visibility("default"))) pyrelle::HRESULT DllGetClassObject(const pyrelle::GUID* clsid,
                                                                                     const pyrelle::GUID* iid,
                                                                                     void** ppv)
{
    using namespace pyrelle;
    if (!ppv || !clsid || !iid)
        return E_POINTER;
    *ppv = nullptr;
    if (!(*clsid == CLSID_cAudioBurner))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new Factory;
    const HRESULT hr = factory->QueryInterface(*iid, ppv);
    // The factory uses the same hand-off as CreateInstance: it lives only as long as the reference
    // the caller got.
    factory->Release();
    return hr;
}
