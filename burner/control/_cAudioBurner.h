// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cAudioBurnerEvents.h"
#include "cUnknown.h"

namespace pyrelle {

constexpr const char* kAudioBurnerProgID = "Pyrelle.cAudioBurner";
constexpr GUID CLSID_cAudioBurner = {0x4ff1daeb, 0x8648, 0x49a0, {0xb5, 0x61, 0xa5, 0x61, 0xdd, 0x4a, 0x91, 0x66}};
constexpr GUID IID__cAudioBurner = {0x8f96ed74, 0xfd50, 0x4fb6, {0xad, 0xfe, 0xc9, 0x9c, 0xde, 0x1e, 0x73, 0xb1}};

// A run-time error that reached the host as a failed call (methods that trap
// nothing). number 0 means the last such call succeeded.
struct CallError {
    int32_t number = 0;
    std::string description;
};

// The method interface of the burner control, in slot order. A host calls
// Init first; every other method needs the objects Init creates. All calls and
// all events run on the caller's thread. Drive arguments are text whose first
// character is the recorder's drive letter ("D", "D:", or a whole recorder
// entry). Results never throw. While Burn runs (calls from its event
// handlers), whatever would send drive commands or open track files, and every
// change to the track list, fails with run-time error 5 and changes nothing.
class _cAudioBurner : public cUnknown {
public:
    // True when the drive information can be read and the tray is not closed.
    virtual bool IsDriveOpened(const std::string& sDrvID) = 0;
    // 0 when the drive closed its tray, 1 when it refused.
    virtual int32_t CloseDrive(const std::string& sDrvID) = 0;
    // 0 when the drive opened its tray, 1 when it refused.
    virtual int32_t OpenDrive(const std::string& sDrvID) = 0;
    // Track iIndex (from 1) in whole seconds; 0 when its file cannot be
    // opened; empty when iIndex names no track.
    virtual std::optional<int32_t> TrackLength(int16_t iIndex) = 0;
    // True when the drive writes CD-R or CD-RW media.
    virtual bool IsCDRWriter(const std::string& sDrvID) = 0;
    // Fills the speeds list with the drive's write speeds (kB/s); returns how
    // many, or the run-time error number after an Error event.
    virtual int32_t GetSpeedsX(const std::string& sDrvID) = 0;
    // Entry lIndex (from 1) of the speeds list as decimal text; empty when out
    // of range.
    virtual std::optional<std::string> GetSpeedsXVal(int32_t lIndex) = 0;
    // The drive's write speeds as a new list (a speed above 32767 kB/s reads
    // 32767; GetSpeedsXVal and _cAudioBurner2 give it whole); empty after an
    // Error event.
    virtual std::optional<std::vector<int16_t>> GetSpeeds(const std::string& sDrvID) = 0;
    // Fills the recorders list ("D: vendor product revision"); returns how
    // many, or -1 after an Error event.
    virtual int32_t GetCdsX() = 0;
    // Entry lIndex (from 1) of the recorders list; empty when out of range.
    virtual std::optional<std::string> GetCdsXVal(int32_t lIndex) = 0;
    virtual std::optional<std::vector<std::string>> GetCds() = 0;
    // True when the file's extension is one the track list accepts.
    virtual bool AddFile(const std::string& sAudioFile) = 0;
    // Empty when a command interface was found; otherwise 12 after
    // Error(12, "No interfaces").
    virtual std::optional<int32_t> Init() = 0;
    virtual int32_t DeInit() = 0;
    // Path of the track at lTrackIndex, counted from 0; empty when out of range.
    virtual std::optional<std::string> GetTracksXVal(int32_t lTrackIndex) = 0;
    virtual int32_t GetTracksX() = 0;
    virtual std::optional<std::vector<std::string>> GetTracks() = 0;
    // Positions count from 1. 0, or the run-time error number after an Error
    // event.
    virtual int32_t RemoveTrack(int16_t nIndex) = 0;
    virtual int32_t ClearTracks() = 0;
    virtual int32_t MoveUp(int16_t nIndex) = 0;
    virtual int32_t MoveDown(int16_t nIndex) = 0;
    virtual int16_t TrackCount() = 0;
    // Burns the track list at lSpeed kB/s (65535: the drive's highest). The
    // outcome arrives as events: Finished on success, Error otherwise. A list
    // that does not fit on the disc (the tracks in whole sectors and the
    // 2-second pause before each track after the first, against the blank's
    // free sectors) is Error(15, "The tracks do not fit on the disc: ...")
    // with the figures, before anything is written. Returns 0, or a run-time
    // error number.
    virtual int32_t Burn(const std::string& sDrvID, int32_t lSpeed) = 0;
    // "" for a blank CD-R/CD-RW, else the reason ("Invalid medium.",
    // "Disk isn't empty.").
    virtual std::string IsLegalMedia(const std::string& DrvID) = 0;
    // Bytes that fit on the disc, or -1 when the disc cannot be read.
    virtual int32_t DiskCapacity(const std::string& sDrvID) = 0;
    // Bytes recorded, or -1 when the disc cannot be read.
    virtual int32_t DiskSize(const std::string& sDrvID) = 0;
    virtual void EjectAfterWrite(bool value) = 0;
    // True: decode every track to CD audio first; false: write each file's
    // bytes as they are (the file must already be raw CD audio).
    virtual void Decode(bool value) = 0;
    // Asks a running burn to stop at its next check; call from an event
    // handler or from the message pump.
    virtual int32_t Cancel() = 0;
    // Replaces every object with a fresh one; the track list is empty after.
    virtual int32_t ReleaseCD() = 0;

    // Connects an event sink; the control does not own it. A sink connected
    // twice gets each event once.
    virtual void Advise(cAudioBurnerEvents* sink) = 0;
    virtual void Unadvise(cAudioBurnerEvents* sink) = 0;
    // The host's message loop, run once at every point where the burn lets
    // the host breathe (progress events, drive waits). Empty: nothing runs.
    virtual void SetMessagePump(std::function<void()> pump) = 0;
    virtual CallError LastCallError() const = 0;

protected:
    ~_cAudioBurner() = default;
};

}  // namespace pyrelle

// The library's four registration and class-object entry points.
extern "C" {
// Writes the control's program and class identifiers with this library's
// path into the per-user class registry ($XDG_DATA_HOME/pyrelle/classes.ini).
pyrelle::HRESULT DllRegisterServer(void);
// Removes them again; other entries stay.
pyrelle::HRESULT DllUnregisterServer(void);
// The class object (IClassFactory) of CLSID_cAudioBurner.
pyrelle::HRESULT DllGetClassObject(const pyrelle::GUID* rclsid, const pyrelle::GUID* riid, void** ppv);
// S_OK when no object of the library is alive and no lock is held, else S_FALSE.
pyrelle::HRESULT DllCanUnloadNow(void);
}
