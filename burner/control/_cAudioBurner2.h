// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "_cAudioBurner.h"

namespace pyrelle {

constexpr GUID IID__cAudioBurner2 = {0x0b885019, 0x32a0, 0x4639, {0xa8, 0x7a, 0x04, 0x69, 0xe3, 0xb9, 0x0a, 0xa0}};

// What MediumValue reports. The CD media take the three top values, so that
// one range test (253..255) tells a CD from everything else; of those, only
// the pressed CD cannot be written. DVDs carry their MMC profile numbers.
enum MediumValue : int32_t {
    kMediumNone = 0,        // no disc, or the drive is not ready
    kMediumOther = 1,       // a disc of no kind listed here
    kMediumDVDROM = 0x10,
    kMediumDVDR = 0x11,
    kMediumDVDRAM = 0x12,
    kMediumDVDRW = 0x13,
    kMediumDVDPlusRW = 0x1A,
    kMediumDVDPlusR = 0x1B,
    kMediumDVD = 0x1F,      // a DVD whose kind the drive does not tell
    kMediumCDR = 253,
    kMediumPressedCD = 254,
    kMediumCDRW = 255,
};

// The second interface of the burner control, reached with QueryInterface
// from _cAudioBurner (hosts of the first see no change). It adds what a burn
// window needs to know and choose before it burns. Like the first it runs on
// the caller's thread, except Cancel, which any thread may call while another
// runs Burn. AddFile also takes a cue sheet (.cue): its tracks join the
// list with their pre-gaps, indices, flags, ISRCs, CD-Text and catalogue
// number, and are written session at once; a sheet that breaks a rule fails
// the call, and LastCallError names its line. Calls before Init fail (LastCallError 91) with the value given
// for "cannot be read".
class _cAudioBurner2 : public _cAudioBurner {
public:
    // What is in the drive, one of MediumValue.
    virtual int32_t MediumValue(const std::string& sDrvID) = 0;
    // The drive's fastest write speed in kB/s; 0 when it writes slower than
    // 1x or its capabilities page cannot be read.
    virtual int32_t HighestWriteSpeed(const std::string& sDrvID) = 0;
    // The list GetSpeeds gives, as 32-bit kB/s values, so that speeds of
    // 32768 kB/s and more keep their value. Empty after
    // Error(9, "FunGetSpeeds:...") when the drive reports no speeds.
    virtual std::optional<std::vector<int32_t>> GetWriteSpeeds(const std::string& sDrvID) = 0;
    // The write speed the drive has chosen, in kB/s: after Burn, the listed
    // speed it picked for the speed asked. 0 when it cannot be read.
    virtual int32_t CurrentWriteSpeed(const std::string& sDrvID) = 0;
    // True when the drive offers buffer underrun protection.
    virtual bool HasUnderrunProtection(const std::string& sDrvID) = 0;
    // Whether the next burns switch buffer underrun protection on (only
    // drives that offer it do). On after Init and ReleaseCD.
    virtual void UnderrunProtection(bool value) = 0;
    virtual bool UnderrunProtection() = 0;
    // Test mode: the recorder runs the whole burn, with every event, but its
    // laser stays off and the disc stays blank. Off after Init and ReleaseCD.
    virtual void TestMode(bool value) = 0;
    virtual bool TestMode() = 0;
    // Verify: after a burn that finished, the disc is read back (its table
    // of contents and every audio sector) and compared with what was sent; a
    // difference is Error(11, "Verification failed: track N differs at
    // sector S."). A test-mode burn writes nothing and is not checked. Off
    // after Init and ReleaseCD.
    virtual void Verify(bool value) = 0;
    virtual bool Verify() = 0;
    // Why drives of the machine cannot be used, one line each, naming the
    // drive, the error and the fix ("drive D (/dev/sr0): Permission denied:
    // add yourself to the group cdrom ..."). Empty when every drive opened.
    // Also after an Init that found no interface, which is when a host most
    // needs it.
    virtual std::vector<std::string> DriveProblems() = 0;
    // After a Verify that passed: how many samples later (earlier when
    // negative) the disc read back than it was sent, which is the drive's
    // read and write offsets together. 0 before, and after one that failed.
    virtual int32_t VerifiedShift() = 0;
    // How tracks of audio CDs in the list are read. Secure reading reads
    // every sector at least twice with the drive's cache defeated, takes the
    // samples two reads agree on, and reads again up to ReadRetries times
    // where they do not; a track with sectors that never read the same twice
    // is refused (Error 2). Off after Init and ReleaseCD: one read of each
    // sector. ReadRetries is 0..1000, 20 after Init.
    virtual void SecureReading(bool value) = 0;
    virtual bool SecureReading() = 0;
    virtual void ReadRetries(int32_t value) = 0;
    virtual int32_t ReadRetries() = 0;
    // The read offset of the drive the tracks are read from, in samples
    // (-3000..3000, +N reads N samples later); empty: the drive table's entry
    // for the drive, else PYRELLE_READ_OFFSET, else 0. Empty after Init.
    virtual void ReadOffset(std::optional<int32_t> value) = 0;
    virtual std::optional<int32_t> ReadOffset() = 0;

    // How the next burns write the disc, one of WriteMethodValue: track at
    // once after Init and ReleaseCD. Session at once writes the whole disc in
    // one stream, with the pre-gaps, indices, codes and CD-Text set below; a
    // drive that cannot, or a layout a disc cannot hold, ends Burn with
    // Error(14, reason) before anything is written.
    enum WriteMethodValue : int32_t { kTrackAtOnce = 0, kSessionAtOnce = 1 };
    virtual void WriteMethod(int32_t value) = 0;
    virtual int32_t WriteMethod() = 0;
    // True when the drive offers session at once.
    virtual bool OffersSessionAtOnce(const std::string& sDrvID) = 0;
    // Frames of silence (75 a second) before track nIndex (1-based) in a
    // burn at once; -1 for the default: two seconds before the first track,
    // none before the others (gapless). The first track's is never shorter
    // than two seconds. Setting answers 0, or the error number after an
    // Error event (9 for a track outside the list, 5 for a negative value).
    virtual int32_t PreGap(int16_t nIndex, int32_t lFrames) = 0;
    virtual int32_t PreGap(int16_t nIndex) = 0;
    // Whether burns at once write CD-Text (off after Init and ReleaseCD).
    // Fields left empty are taken from the files' tags (title, artist,
    // album, genre); characters outside ISO 8859-1 become "?".
    virtual void CDText(bool value) = 0;
    virtual bool CDText() = 0;
    // One CD-Text field of the disc (nIndex 0) or of track nIndex. Setting
    // answers 0 or the error number after an Error event.
    enum CDTextFieldValue : int32_t {
        kTextTitle = 0, kTextPerformer = 1, kTextSongwriter = 2, kTextComposer = 3, kTextMessage = 4,
        kTextDiscId = 5, kTextGenre = 6,  // disc only; the genre by name ("Jazz") or as free text
    };
    virtual int32_t SetCDText(int16_t nIndex, int32_t lField, const std::string& sValue) = 0;
    virtual std::optional<std::string> GetCDText(int16_t nIndex, int32_t lField) = 0;
    // ISRC of track nIndex: 12 characters (country, owner, year, number), or
    // empty for none. Answers 0 or the error number after an Error event.
    virtual int32_t SetISRC(int16_t nIndex, const std::string& sISRC) = 0;
    virtual std::optional<std::string> GetISRC(int16_t nIndex) = 0;
    // The disc's catalogue number (MCN): 13 digits, or empty for none.
    virtual int32_t SetCatalog(const std::string& sCatalog) = 0;
    virtual std::string GetCatalog() = 0;
    // Levelling of decoded burns: a target loudness in LUFS (below 0; 0 is
    // off, as after Init). Every track is measured (EBU R128) before anything
    // is written and decoded with the gain that brings it to the target,
    // applied in floating point before the samples become the disc's 16 bits;
    // a track whose true peak would pass -1 dBTP gets less gain, a silent one
    // none. Values at or above 0 switch it off.
    virtual void Level(double dLUFS) = 0;
    virtual double Level() = 0;
    // With LevelAlbum the tracks are measured as one programme and all get
    // its gain, so that their differences stay. Off after Init.
    virtual void LevelAlbum(bool value) = 0;
    virtual bool LevelAlbum() = 0;

protected:
    ~_cAudioBurner2() = default;
};

}  // namespace pyrelle
