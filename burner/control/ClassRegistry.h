// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cUnknown.h"

// The per-user class registry: a small INI file that maps a program
// identifier to its class identifier and the library that serves it. The
// library writes it on registration; hosts read it to create a control by
// program identifier. Header-only, so a host needs no link-time dependency.
//
//   [Pyrelle.cAudioBurner]
//   CLSID={4FF1DAEB-8648-49A0-B561-A561DD4A9166}
//   Library=/usr/lib/x86_64-linux-gnu/libpyrelle.so.0

namespace pyrelle {

struct ClassEntry {
    std::string progId;
    std::string clsid;    // "{...}"
    std::string library;  // absolute path
};

// $XDG_DATA_HOME/pyrelle, or ~/.local/share/pyrelle; a relative
// XDG_DATA_HOME is ignored as the XDG rules ask. Empty when no home is known.
inline std::string ClassRegistryFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/pyrelle";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/pyrelle";
    return {};
}

inline std::string ClassRegistryPath()
{
    const std::string folder = ClassRegistryFolder();
    return folder.empty() ? std::string() : folder + "/classes.ini";
}

namespace registry_detail {

inline std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

inline std::vector<ClassEntry> ReadAll(const std::string& path)
{
    std::vector<ClassEntry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            entries.push_back({Trim(line.substr(1, line.size() - 2)), {}, {}});
            continue;
        }
        const size_t eq = line.find('=');
        if (entries.empty() || eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "CLSID")
            entries.back().clsid = value;
        else if (key == "Library")
            entries.back().library = value;
    }
    return entries;
}

// Written to a sibling file and renamed over the old one, so a reader never
// sees half a registry.
inline HRESULT WriteAll(const std::string& path, const std::vector<ClassEntry>& entries)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const ClassEntry& e : entries)
            out << '[' << e.progId << "]\nCLSID=" << e.clsid << "\nLibrary=" << e.library << "\n\n";
        out.flush();
        if (!out)
            return SELFREG_E_CLASS;
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

}  // namespace registry_detail

inline std::optional<ClassEntry> FindClass(const std::string& progId)
{
    const std::string path = ClassRegistryPath();
    if (path.empty())
        return std::nullopt;
    for (ClassEntry& e : registry_detail::ReadAll(path))
        if (e.progId == progId)
            return std::move(e);
    return std::nullopt;
}

// Adds or replaces the entry of entry.progId; other entries stay as they are.
inline HRESULT RegisterClassEntry(const ClassEntry& entry)
{
    const std::string path = ClassRegistryPath();
    if (path.empty() || entry.progId.empty())
        return SELFREG_E_CLASS;
    std::vector<ClassEntry> entries = registry_detail::ReadAll(path);
    bool replaced = false;
    for (ClassEntry& e : entries)
        if (e.progId == entry.progId) {
            e = entry;
            replaced = true;
        }
    if (!replaced)
        entries.push_back(entry);
    return registry_detail::WriteAll(path, entries);
}

// Removes the entry of progId; S_OK also when there was none.
inline HRESULT UnregisterClassEntry(const std::string& progId)
{
    const std::string path = ClassRegistryPath();
    if (path.empty())
        return SELFREG_E_CLASS;
    std::vector<ClassEntry> entries = registry_detail::ReadAll(path);
    std::vector<ClassEntry> kept;
    for (ClassEntry& e : entries)
        if (e.progId != progId)
            kept.push_back(std::move(e));
    if (kept.size() == entries.size())
        return S_OK;
    return registry_detail::WriteAll(path, kept);
}

// Creates an object of class clsid from the library at `library` (an
// absolute path): loads it (kept loaded), asks its class object for an
// instance and returns the interface iid in *ppv with one reference. On
// failure *why says what went wrong.
inline HRESULT CreateObjectFromLibrary(const std::string& library, const GUID& clsid, const GUID& iid, void** ppv,
                                       std::string* why = nullptr)
{
    auto fail = [&](HRESULT hr, std::string text) {
        if (why)
            *why = std::move(text);
        return hr;
    };
    if (!ppv)
        return fail(E_POINTER, "no result pointer");
    *ppv = nullptr;
    if (library.empty() || library[0] != '/')
        return fail(REGDB_E_CLASSNOTREG, "no library named by absolute path");
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* err = dlerror();
        return fail(REGDB_E_CLASSNOTREG, err ? err : "cannot load " + library);
    }
    using GetClassObjectFn = HRESULT (*)(const GUID*, const GUID*, void**);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
    if (!getClassObject)
        return fail(REGDB_E_CLASSNOTREG, library + " has no DllGetClassObject");
    void* factoryPtr = nullptr;
    HRESULT hr = getClassObject(&clsid, &IID_IClassFactory, &factoryPtr);
    if (!Succeeded(hr) || !factoryPtr)
        return fail(Succeeded(hr) ? E_FAIL : hr, library + " offers no class object for " + GuidToString(clsid));
    auto* factory = static_cast<IClassFactory*>(factoryPtr);
    hr = factory->CreateInstance(nullptr, iid, ppv);
    factory->Release();
    if (!Succeeded(hr))
        return fail(hr, library + " cannot make the object asked for");
    return S_OK;
}

// Creates an object by program identifier: looks the class up in the
// registry and creates it from the library registered for it.
inline HRESULT CreateObjectFromProgID(const std::string& progId, const GUID& iid, void** ppv,
                                      std::string* why = nullptr)
{
    auto fail = [&](HRESULT hr, std::string text) {
        if (why)
            *why = std::move(text);
        return hr;
    };
    if (!ppv)
        return fail(E_POINTER, "no result pointer");
    *ppv = nullptr;
    const std::optional<ClassEntry> entry = FindClass(progId);
    if (!entry)
        return fail(REGDB_E_CLASSNOTREG, progId + " is not registered in " + ClassRegistryPath());
    const std::optional<GUID> clsid = GuidFromString(entry->clsid);
    if (!clsid)
        return fail(REGDB_E_CLASSNOTREG, progId + " has no valid class identifier");
    if (entry->library.empty() || entry->library[0] != '/')
        return fail(REGDB_E_CLASSNOTREG, progId + " names no library by absolute path");
    return CreateObjectFromLibrary(entry->library, *clsid, iid, ppv, why);
}

}  // namespace pyrelle
