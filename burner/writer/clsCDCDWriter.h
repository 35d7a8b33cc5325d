// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BurnResult.h"
#include "CdText.h"
#include "CueSheet.h"
#include "SaoLayout.h"
#include "cSoundSTRM.h"
#include "cdManager.h"

namespace pyrelle {

class EncWAV;
class cCDROM;
class SourceReader;

// Events of the audio-CD writer, raised synchronously on the thread that
// called Burn. Track counts from 1.
class clsCDCDWriterEvents {
public:
    enum DispId : int32_t {
        DISPID_StartCaching = 1,
        DISPID_EndCaching = 2,
        DISPID_StartWriting = 3,
        DISPID_CopyCDCacheProgress = 4,
        DISPID_CacheProgress = 5,
        DISPID_WriteProgress = 6,
        DISPID_Finished = 7,
        DISPID_ClosingTrack = 8,
        DISPID_ClosingSession = 9,
    };

    virtual ~clsCDCDWriterEvents() = default;
    virtual void StartCaching() {}
    virtual void EndCaching() {}  // never raised
    virtual void StartWriting() {}
    virtual void CopyCDCacheProgress(int16_t, int16_t) {}  // never raised by the burn
    virtual void CacheProgress(int16_t Percent, int16_t Track) {}
    virtual void WriteProgress(int16_t Percent, int16_t Track) {}
    virtual void Finished() {}
    virtual void ClosingTrack(int16_t Track) {}
    virtual void ClosingSession() {}
};

// The audio-CD writer: the ordered track list, the decoders that read the
// tracks, the temporary folder, and the burn that writes the list to a blank
// CD-R/CD-RW, track at once (the drive puts a two-second pause before every
// track) or session at once (the host writes the whole disc in one stream,
// with the pre-gaps it chooses, indices, codes and CD-Text).
class clsCDCDWriter {
public:
    // Size in which a track's audio is read while it is written: 1001 blocks.
    static constexpr uint32_t kReadBlockSize = 2354352;
    static constexpr uint32_t kBlockSize = 2352;
    // Run-time error number for a position outside the list.
    static constexpr int32_t kSubscriptOutOfRange = 9;

    clsCDCDWriter();
    ~clsCDCDWriter();
    clsCDCDWriter(const clsCDCDWriter&) = delete;
    clsCDCDWriter& operator=(const clsCDCDWriter&) = delete;

    // Creates the WAV encoder and the decoders. Call once after creation.
    void Init();

    // Appends the path when its extension is one the writer burns
    // (IsBurnable: mp3, wav, wma, ogg, ape, au, snd, aiff, aifc, aif, voc, vox,
    // cda; any case). The file is not opened and need not exist yet.
    bool AddFile(const std::string& strFile);
    // Positions count from 0. Each returns 0, or kSubscriptOutOfRange and
    // leaves the list unchanged.
    int32_t RemFile(int32_t index);
    int32_t MoveIndexUp(int32_t index);    // position 0 swaps first and last
    int32_t MoveIndexDown(int32_t index);  // the last position swaps last and first
    void Clear();
    std::optional<std::string> file(int32_t index) const;
    int16_t FileCount() const { return static_cast<int16_t>(m_files.size()); }
    // Playing time of track n (from 1) in whole seconds, halves to even; 0
    // when no decoder takes the file or it cannot be opened; empty when n
    // names no track.
    std::optional<int32_t> TrackLength(int32_t n);

    // Folder for the decoded tracks, always ending in "/". At creation a
    // private folder made for this writer inside the system's temporary
    // folder; removed with everything in it at destruction (a folder set here
    // instead is left alone).
    const std::string& TempDir() const { return m_tempDir; }
    void TempDir(const std::string& dir);
    // Where track file strFile is decoded to: TempDir + its name + ".tmp".
    std::string TempFileFor(const std::string& strFile) const;

    bool EjectAfterWrite() const { return m_ejectAfterWrite; }
    void EjectAfterWrite(bool value) { m_ejectAfterWrite = value; }
    bool bDecode() const { return m_decode; }
    void bDecode(bool value) { m_decode = value; }
    bool bCancel() const { return m_cancel; }
    // Safe from any thread: the burn polls the flag. Nothing here clears it:
    // the host clears it when its burn starts (the control does, first thing
    // in its Burn), so that a Cancel sent meanwhile, even before the medium
    // check, is not lost. Set before the first track, Burn ends with 8
    // (kBurnNoText) having written nothing.
    void bCancel(bool value) { m_cancel = value; }
    // Test write: the recorder goes through the whole burn with its laser
    // off, so the disc stays blank. Off at creation.
    bool TestMode() const { return m_testMode; }
    void TestMode(bool value) { m_testMode = value; }
    // Buffer underrun protection for drives that offer it (BUF in the
    // capabilities page); a drive without it burns without. On at creation.
    bool UnderrunProtection() const { return m_underrunProtection; }
    void UnderrunProtection(bool value) { m_underrunProtection = value; }
    // How tracks of audio CDs are read: one read of each sector at creation.
    // A track whose sectors do not all read the same twice (secure reading)
    // is refused like one the drive cannot read: 2.
    const CDReadSettings& CDReading() const { return m_cdReading; }
    void CDReading(const CDReadSettings& settings);
    // Levelling: with a target loudness in LUFS (below 0), every track is
    // measured before anything is written, and decoded with the gain that
    // brings it to the target, applied in floating point; a track whose true
    // peak would pass -1 dBTP gets less, and a silent one none. With
    // LevelAlbum the tracks are measured as one programme and all get the
    // same gain, so that their differences stay. Only decoded burns are
    // levelled. 0 (off) at creation.
    double Level() const { return m_level; }
    void Level(double lufs) { m_level = lufs < 0.0 ? lufs : 0.0; }
    bool LevelAlbum() const { return m_levelAlbum; }
    void LevelAlbum(bool value) { m_levelAlbum = value; }
    // The gain each track got in the last levelled burn (linear, in list order).
    const std::vector<double>& LevelGains() const { return m_gains; }

    // How the disc is written: kTrackAtOnce at creation; a list holding a
    // cue sheet's tracks is always written at once. Session at once
    // needs every track's length first, so every track is decoded before the
    // first block is written; a drive that cannot write so ends the burn
    // with kBurnLayout before anything is written.
    enum WriteMethodKind : int32_t { kTrackAtOnce = 0, kSessionAtOnce = 1 };
    int32_t WriteMethod() const { return m_writeMethod; }
    void WriteMethod(int32_t method) { m_writeMethod = method == kSessionAtOnce ? kSessionAtOnce : kTrackAtOnce; }
    // Frames of silence (75 a second) before every track but the first when
    // written at once, unless the track says otherwise; 0 (gapless) at
    // creation.
    int32_t DefaultGap() const { return m_defaultGap; }
    void DefaultGap(int32_t frames) { m_defaultGap = std::max(0, frames); }
    // The first track's pre-gap counts the two seconds before LBA 0 that
    // every disc has: it is never shorter.
    static constexpr int32_t kFirstPregap = 150;

    // What a track carries beside its audio when the disc is written at
    // once (track at once writes the audio alone).
    struct TrackSettings {
        // Frames of silence before the track (index 00); unset: DefaultGap,
        // kFirstPregap for the first track.
        std::optional<int32_t> preGap;
        std::vector<int32_t> indices;   // index 02, 03, ...: frames after the track's start
        std::string isrc;               // 12 characters, or empty
        CdTextFields text;              // empty fields are taken from the file's tags
        uint8_t control = 0;            // 1 pre-emphasis, 2 digital copy permitted, 8 four channels
        // A track of a cue sheet: the audio of its pre-gap and its own, as
        // pieces of the sheet's files (SheetFiles).
        struct Piece {
            int file = -1;              // -1: silence
            int64_t first = 0;          // frame of the file
            int64_t frames = 0;         // -1: to the end of the file
        };
        bool fromSheet = false;
        std::vector<Piece> pregapAudio;
        std::vector<Piece> audio;
    };
    // The settings of the track at 0-based position `index`; null outside
    // the list. They move with their track.
    TrackSettings* Track(int32_t index);
    // The disc's own CD-Text (its title, performer, ..., disc id, genre; the
    // tracks' come from their settings) and catalogue number (13 digits).
    CdText& DiscText() { return m_discText; }
    std::string& Catalog() { return m_catalog; }
    // Whether a disc written at once gets CD-Text: off at creation.
    bool WriteCdText() const { return m_writeCdText; }
    void WriteCdText(bool value) { m_writeCdText = value; }
    // Appends the tracks of a cue sheet, each with its pre-gap, indices,
    // flags, ISRC and CD-Text, and takes the sheet's catalogue number and
    // disc texts; the sheet's CD-Text file fills in what its lines leave
    // out. False, with `error` naming the sheet's line, when the sheet
    // breaks a rule; the list is then unchanged.
    bool AddCueSheet(const std::string& path, std::string& error);
    const std::vector<CueFile>& SheetFiles() const { return m_sheetFiles; }
    // The CD-Text a disc written at once would get now: the host's fields,
    // else the sheet's, else each file's tags (title, artist, album).
    CdText CdTextToWrite();

    // What a list of tracks needs of a disc, in sectors (2352 bytes of audio,
    // 1/75 s).
    struct DiscFit {
        int64_t needed = 0;  // the tracks' audio and the pre-gaps before them
        int64_t free = 0;    // what the disc has free for them
        bool Fits() const { return needed <= free; }
    };
    // The capacity arithmetic of every way of writing: each track's audio
    // (`audioBytes[i]`, track i + 1) rounded up to whole sectors, an empty one
    // taking one sector as it is written, plus the sectors written before it
    // (`preGaps[i]`), against `freeSectors`.
    static DiscFit FitOnDisc(const std::vector<uint64_t>& audioBytes, const std::vector<int32_t>& preGaps,
                             int64_t freeSectors);
    // The pre-gaps of track at once as this writer burns: none before the
    // first track, the recorder's 2-second pause (150 sectors) before each
    // other.
    static std::vector<int32_t> TrackAtOncePreGaps(size_t tracks);
    // What the last Burn that ended with kBurnDoesNotFit found.
    const DiscFit& LastFit() const { return m_lastFit; }
    // The control's Error text for kBurnDoesNotFit: both figures in sectors
    // and as mm:ss:ff, and how many sectors are too many.
    static std::string DoesNotFitText(const DiscFit& fit);

    // The medium check alone: 6 (no usable CD-R/CD-RW), 7 (not blank) or 10.
    int16_t IsLegalDriveMedia(const std::string& DrvID);
    // Writes the track list and closes the session; a BurnResult code. Runs
    // on the caller's thread and raises the events meanwhile. The drive is
    // held for exclusive use throughout (cCDROM::Claim): 13 when another
    // program holds it or its disc is mounted, with DriveProblem saying so.
    // A list that does not fit on the disc ends with kBurnDoesNotFit before
    // anything is written; a decoded track's length is taken from its stated
    // duration until it has been decoded.
    int16_t Burn(const std::string& DrvID);
    // Why the last Burn could not hold its drive, one line; empty otherwise.
    const std::string& DriveProblem() const { return m_driveProblem; }
    // Why the last Burn ended with kBurnLayout, one line; empty otherwise.
    const std::string& LayoutProblem() const { return m_layoutProblem; }
    // The layout and the CD-Text packs the last burn at once wrote; empty
    // after a burn track at once or a test write.
    const SaoDisc& WrittenLayout() const { return m_layout; }
    const std::vector<uint8_t>& WrittenCdText() const { return m_layoutPacks; }

    // What the last burn sent to each track: where the track starts, its
    // control nibble (the track mode sent: audio, copy, pre-emphasis) and a
    // sum of every 2352-byte block written to it, in order (SectorSum); the
    // first and the last kEdgeBlocks blocks whole, where a drive's offset
    // can leave part of a block unreadable at the ends of the disc; and the
    // first kSoundBlocks blocks from the first that is not digital silence,
    // by which a read-back is put in place. A test write sends nothing to the
    // disc and records nothing.
    static constexpr size_t kEdgeBlocks = 6;
    static constexpr size_t kSoundBlocks = 8;
    struct WrittenTrack {
        int16_t number = 0;
        int32_t start = 0;
        uint8_t control = 0;
        std::vector<uint64_t> sums;
        std::vector<uint8_t> head;
        std::vector<uint8_t> tail;
        int32_t firstSound = -1;       // index of the first block with a sample that is not 0; -1: all silent
        std::vector<uint8_t> sound;
    };
    const std::vector<WrittenTrack>& Written() const { return m_written; }

    // The transport every drive command goes through; not owned. Without
    // one every burn ends with 6 (no drive can be reached).
    void SetTransport(cCDROM* cd) { m_cd = cd; }

    // The sink gets every event; not owned. Null: events go nowhere.
    void SetEvents(clsCDCDWriterEvents* sink) { m_events = sink; }

private:
    class Hook;

    cSoundSTRM* DecoderFor(const std::string& path) const;
    void CloseCurrentSource();
    int16_t CheckMedium(const std::string& DrvID, int64_t* freeSectors = nullptr);
    // Bytes of CD audio track n (from 1) will give: the file's own length
    // when it is written as it is, else what its decoder states it lasts.
    uint64_t ExpectedAudioBytes(int32_t n);
    bool SendWriteParameters(const std::string& DrvID, bool burnProof, bool testMode, uint8_t trackMode);
    // The control nibble a track is written with: pre-emphasis carried over
    // from a CD track recorded with it, otherwise plain two-channel audio.
    uint8_t TrackModeFor(const std::string& path);
    int16_t BurnHeld(const std::string& DrvID);
    bool DecodeToTemp(const std::string& path, const std::string& tempPath, int16_t track);
    // Decodes every track once to find its gain (m_gains); false when a track
    // cannot be decoded or the burn was cancelled.
    bool MeasureLevels();
    // `end`: the address after the last block written.
    int16_t WriteSource(const std::string& DrvID, SourceReader& source, int32_t start, int16_t track,
                        int32_t& end);
    int16_t WriteFailure(const std::string& DrvID, int16_t code, bool eject);
    // Session at once (SessionAtOnce.cpp).
    struct Stretch;
    int16_t BurnAtOnce(const std::string& DrvID, int32_t writeCapabilities, bool burnProof, bool testMode);
    // Seconds of a cue sheet's track, from its index 01 to its end.
    int32_t SheetTrackLength(const TrackSettings& track);
    bool DriveWritesCdText(const std::string& DrvID);
    bool SheetPieces(const std::vector<TrackSettings::Piece>& pieces, int16_t track,
                     std::vector<Stretch>& out, int64_t& frames);
    // Writes the tracks' pre-gaps and audio (parts 2n and 2n + 1) from LBA
    // -150 to the lead-out, raising each track's events as the stream
    // reaches it.
    int16_t WriteStream(const std::string& DrvID, size_t tracks,
                        const std::function<const std::vector<Stretch>&(size_t)>& parts, const SaoDisc& disc);
    // Notes `blocks` blocks sent to `track` (WrittenTrack).
    static void Record(WrittenTrack& track, const uint8_t* data, uint32_t blocks);

    std::vector<std::string> m_files;
    std::vector<TrackSettings> m_settings;  // one per file, in the same order
    std::vector<CueFile> m_sheetFiles;
    std::vector<std::string> m_sheetDecoded;  // decoded form of each sheet file during a burn
    std::vector<std::unique_ptr<cSoundSTRM>> m_decoders;
    std::unique_ptr<EncWAV> m_encoder;
    std::unique_ptr<Hook> m_hook;
    cSoundSTRM* m_current = nullptr;
    cCDROM* m_cd = nullptr;
    std::string m_tempDir;
    std::string m_ownTempDir;
    bool m_ejectAfterWrite = false;
    bool m_decode = false;
    bool m_testMode = false;
    bool m_underrunProtection = true;
    int32_t m_writeMethod = kTrackAtOnce;
    int32_t m_defaultGap = 0;
    bool m_writeCdText = false;
    CdText m_discText;
    std::string m_catalog;
    std::string m_layoutProblem;
    SaoDisc m_layout;
    std::vector<uint8_t> m_layoutPacks;
    CDReadSettings m_cdReading;
    double m_level = 0.0;
    bool m_levelAlbum = false;
    std::vector<double> m_gains;
    std::atomic<bool> m_cancel{false};
    clsCDCDWriterEvents* m_events = nullptr;
    std::vector<WrittenTrack> m_written;
    std::string m_driveProblem;
    DiscFit m_lastFit;
};

}  // namespace pyrelle
