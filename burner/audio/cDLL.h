// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace pyrelle {

// Raised by cDLL::CallFunc when the export it names is absent. Number is 1,
// Description is "Export missing!". It never leaves the audio component: the
// decoders bind their exports up front and answer with their own codes.
class cDLLError : public std::runtime_error {
public:
    cDLLError(int number, const std::string& description)
        : std::runtime_error(description), Number(number) {}
    int Number;
};

// A shared library loaded at run time by soname (through the dynamic linker's
// search), with its exports found by name. The object owns the handle and
// releases it when destroyed or when another library is loaded into it.
class cDLL {
public:
    cDLL() = default;
    ~cDLL();
    cDLL(const cDLL&) = delete;
    cDLL& operator=(const cDLL&) = delete;

    // The dlopen handle; nullptr when nothing is loaded.
    void* ModuleHandle() const { return m_handle; }

    // Kept for callers that set it; every function here follows the one C
    // calling convention of the platform, so it changes nothing.
    bool IsCDECL = false;

    // Loads strDLL (e.g. "libvorbisfile.so.3"); releases a library loaded
    // before. True when it loaded. IsCDECL becomes false.
    bool LoadDLL(const std::string& strDLL);
    void UnloadDLL();

    // The address of export `name`, or nullptr when nothing is loaded or the
    // export is absent (LastError then says "Export missing!").
    void* FindExport(const char* name);

    // Binds a typed function pointer; false (and fn left nullptr) when absent.
    template <typename Fn>
    bool Bind(Fn*& fn, const char* name)
    {
        fn = reinterpret_cast<Fn*>(FindExport(name));
        return fn != nullptr;
    }

    // Calls export `fnc` with signature R(Args...). Throws cDLLError(1,
    // "Export missing!") when it is absent.
    template <typename R, typename... Args>
    R CallFunc(const char* fnc, Args... args)
    {
        auto* fn = reinterpret_cast<R (*)(Args...)>(FindExport(fnc));
        if (!fn)
            throw cDLLError(1, "Export missing!");
        return fn(args...);
    }

    // Why the last LoadDLL or FindExport failed; empty after a success.
    const std::string& LastError() const { return m_lastError; }

private:
    void* m_handle = nullptr;
    std::string m_lastError;
};

}  // namespace pyrelle
