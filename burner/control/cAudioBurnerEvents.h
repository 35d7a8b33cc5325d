// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "cUnknown.h"

namespace pyrelle {

// Identifier of the control's outgoing event interface.
constexpr GUID DIID_cAudioBurnerEvents = {0x8f42432e, 0xdabf, 0x4d0b, {0x8d, 0xd7, 0x14, 0x2c, 0x0c, 0x45, 0xb4, 0xb7}};

// The host's event sink. Every event runs synchronously on the thread that
// called into the control (inside Burn for the burn's events). Arguments are
// passed by reference as the dispatch interface passes them; the control does
// not read back what a handler writes. Override only what you need.
class cAudioBurnerEvents {
public:
    enum DispId : int32_t {
        DISPID_BurnProgress = 1,
        DISPID_CacheProgress = 2,
        DISPID_ClosingSession = 3,
        DISPID_ClosingTrack = 4,
        DISPID_StartCaching = 5,
        DISPID_StartWriting = 6,
        DISPID_Finished = 7,
        DISPID_Error = 8,
    };

    virtual ~cAudioBurnerEvents() = default;

    // Share of the current track written, in percent; Track counts from 1.
    virtual void BurnProgress(int16_t& Percent, int16_t& Track) {}
    // Share of the current track decoded, in percent; Track counts from 1.
    virtual void CacheProgress(int16_t& Percent, int16_t& Track) {}
    virtual void ClosingSession() {}
    virtual void ClosingTrack(int16_t& Track) {}
    virtual void StartCaching() {}
    virtual void StartWriting() {}
    // The session was closed; the burn succeeded (or was cancelled and the
    // disc closed with the tracks written so far).
    virtual void Finished() {}
    // errnum: a burn result code 0..9, 0 for a refused speed setting, 12 for a
    // missing command interface, or a run-time error number with the
    // method's prefix in ErrDescription.
    virtual void Error(int32_t& errnum, std::string& ErrDescription) {}
};

}  // namespace pyrelle
