// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "_cAudioBurner2.h"
#include "cdManager.h"

namespace pyrelle {

class clsCDCDWriter;
class clsManager;
class clsDriveInf;
class clsCDInf;

// The burner control. It owns one audio-CD writer and the drive-access
// objects, forwards each call to one of them and turns their results into
// return values, result texts and Error events. Hosts normally create it
// through the class object (DllGetClassObject) and hold it by _cAudioBurner
// or _cAudioBurner2.
class cAudioBurner final : public _cAudioBurner2 {
public:
    // Starts with one reference, owned by the creator.
    cAudioBurner();
    cAudioBurner(const cAudioBurner&) = delete;
    cAudioBurner& operator=(const cAudioBurner&) = delete;

    HRESULT QueryInterface(const GUID& iid, void** ppv) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    bool IsDriveOpened(const std::string& sDrvID) override;
    int32_t CloseDrive(const std::string& sDrvID) override;
    int32_t OpenDrive(const std::string& sDrvID) override;
    std::optional<int32_t> TrackLength(int16_t iIndex) override;
    bool IsCDRWriter(const std::string& sDrvID) override;
    int32_t GetSpeedsX(const std::string& sDrvID) override;
    std::optional<std::string> GetSpeedsXVal(int32_t lIndex) override;
    std::optional<std::vector<int16_t>> GetSpeeds(const std::string& sDrvID) override;
    int32_t GetCdsX() override;
    std::optional<std::string> GetCdsXVal(int32_t lIndex) override;
    std::optional<std::vector<std::string>> GetCds() override;
    bool AddFile(const std::string& sAudioFile) override;
    std::optional<int32_t> Init() override;
    int32_t DeInit() override;
    std::optional<std::string> GetTracksXVal(int32_t lTrackIndex) override;
    int32_t GetTracksX() override;
    std::optional<std::vector<std::string>> GetTracks() override;
    int32_t RemoveTrack(int16_t nIndex) override;
    int32_t ClearTracks() override;
    int32_t MoveUp(int16_t nIndex) override;
    int32_t MoveDown(int16_t nIndex) override;
    int16_t TrackCount() override;
    int32_t Burn(const std::string& sDrvID, int32_t lSpeed) override;
    std::string IsLegalMedia(const std::string& DrvID) override;
    int32_t DiskCapacity(const std::string& sDrvID) override;
    int32_t DiskSize(const std::string& sDrvID) override;
    void EjectAfterWrite(bool value) override;
    void Decode(bool value) override;
    int32_t Cancel() override;
    int32_t ReleaseCD() override;

    int32_t MediumValue(const std::string& sDrvID) override;
    int32_t HighestWriteSpeed(const std::string& sDrvID) override;
    std::optional<std::vector<int32_t>> GetWriteSpeeds(const std::string& sDrvID) override;
    int32_t CurrentWriteSpeed(const std::string& sDrvID) override;
    bool HasUnderrunProtection(const std::string& sDrvID) override;
    void UnderrunProtection(bool value) override;
    bool UnderrunProtection() override;
    void TestMode(bool value) override;
    bool TestMode() override;
    void Verify(bool value) override;
    bool Verify() override;
    void Level(double dLUFS) override;
    double Level() override;
    void LevelAlbum(bool value) override;
    bool LevelAlbum() override;
    std::vector<std::string> DriveProblems() override;
    void WriteMethod(int32_t value) override;
    int32_t WriteMethod() override;
    bool OffersSessionAtOnce(const std::string& sDrvID) override;
    int32_t PreGap(int16_t nIndex, int32_t lFrames) override;
    int32_t PreGap(int16_t nIndex) override;
    void CDText(bool value) override;
    bool CDText() override;
    int32_t SetCDText(int16_t nIndex, int32_t lField, const std::string& sValue) override;
    std::optional<std::string> GetCDText(int16_t nIndex, int32_t lField) override;
    int32_t SetISRC(int16_t nIndex, const std::string& sISRC) override;
    std::optional<std::string> GetISRC(int16_t nIndex) override;
    int32_t SetCatalog(const std::string& sCatalog) override;
    std::string GetCatalog() override;
    int32_t VerifiedShift() override;
    void SecureReading(bool value) override;
    bool SecureReading() override;
    void ReadRetries(int32_t value) override;
    int32_t ReadRetries() override;
    void ReadOffset(std::optional<int32_t> value) override;
    std::optional<int32_t> ReadOffset() override;

    void Advise(cAudioBurnerEvents* sink) override;
    void Unadvise(cAudioBurnerEvents* sink) override;
    void SetMessagePump(std::function<void()> pump) override;
    CallError LastCallError() const override { return m_lastCallError; }

    // Live objects of the library (controls and class objects), for
    // DllCanUnloadNow.
    static long LiveObjects();
    static void ObjectCreated();
    static void ObjectDestroyed();

private:
    class WriterRelay;
    struct Objects;

    ~cAudioBurner();

    void CreateObjects();
    void ReleaseObjects();
    Objects& Need();
    std::string DriveId(const std::string& sDrvID);
    std::vector<int32_t> ReadWriteSpeeds(const std::string& sDrvID);
    std::vector<int16_t> ReadSpeeds(const std::string& sDrvID);
    std::vector<std::string> ReadRecorders();

    void RaiseError(int32_t number, const std::string& text);
    // Changes the writer's CD reading settings unless a burn is running.
    void ChangeReading(const std::function<void(CDReadSettings&)>& change);
    // Runs `change` on the track list unless a burn is running; 0, or the
    // number of the error after an Error event prefixed with `prefix`.
    int32_t ChangeList(const char* prefix, const std::function<int32_t(clsCDCDWriter&)>& change);
    template <class Fn>
    void ForEachSink(Fn fn);

    std::atomic<uint32_t> m_refs{1};
    // Cancel may come from another thread than the burn's: it must not see
    // the objects half made or half gone. Held only to swap or read the
    // pointer, never across a drive command.
    std::mutex m_objectsLock;
    std::unique_ptr<Objects> m_objects;
    std::unique_ptr<WriterRelay> m_relay;
    std::vector<int32_t> m_speeds;  // kB/s as the drive gives them
    std::vector<std::string> m_recorders;
    std::mutex m_sinksLock;
    std::vector<cAudioBurnerEvents*> m_sinks;
    CallError m_lastCallError;
};

}  // namespace pyrelle
