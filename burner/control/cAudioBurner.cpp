// SPDX-License-Identifier: GPL-3.0-or-later
#include "cAudioBurner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "BurnResult.h"
#include "BurnVerify.h"
#include "MessagePump.h"
#include "RuntimeError.h"
#include "clsCDCDWriter.h"
#include "clsCDInf.h"
#include "clsDriveInf.h"
#include "clsManager.h"
#include "cCDROM.h"
#include "cdManager.h"

namespace pyrelle {

namespace {

// Counts controls that have been constructed and not yet destroyed: the constructor and destructor
// adjust it through ObjectCreated and ObjectDestroyed, and LiveObjects reads it. It is atomic, so
// the count stays exact when controls are created and released on different threads.
std::atomic<long> g_liveObjects{0};
// The control whose pump the library runs; the pump is library-wide because
// the drive layer runs it too.
std::atomic<const void*> g_pumpOwner{nullptr};

// Calls that send drive commands or open the writer's files: from a handler
// during a burn they would rewrite the write parameters page or close the
// decoder the burn is reading.
template <class Objects>
Objects& Idle(Objects& o)
{
    // Handing back the same reference lets a call read Idle(Need()).manager in one expression.
    // While a burn has the burning flag set, kBusy is thrown instead, and the caller's Untrapped
    // or catch block turns it into the method's error answer.
    if (o.burning)
        throw kBusy;
    return o;
}

// Only the text after the last dot counts, and it must be exactly three characters that lower-case
// to "cue". "/music/Live.CUE" qualifies; "a.cue.bak", "cuesheet" and "x.cue2" do not and go to the
// writer as audio files.
bool IsCueSheet(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.size() - dot != 4)
        return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "cue";
}

// Takes exactly 12 characters: five digits or upper-case ASCII letters, then seven digits.
// "GBAYE9900001" passes; "gbaye9900001" fails at the first character, because lower case is not
// accepted; 11 or 13 characters fail before the loop.
bool IsIsrc(const std::string& s)
{
    if (s.size() != 12)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Positions 0 to 4 take a digit or an upper-case letter; positions 5 to 11 take only
        // digits.
        if (i < 5 ? !(std::isdigit(c) || (c >= 'A' && c <= 'Z')) : !std::isdigit(c))
            return false;
    }
    return true;
}

}  // namespace

// The drive-access objects and the writer, as Init creates them.
struct cAudioBurner::Objects {
    std::unique_ptr<cCDROM> cd;  // the one transport every object below uses
    std::unique_ptr<clsCDCDWriter> writer;
    std::unique_ptr<clsManager> manager;
    std::unique_ptr<clsDriveInf> driveInf;
    std::unique_ptr<clsCDInf> cdInf;
    // Set by Burn from just before the writer starts until the write and any read-back are over.
    // Idle, ChangeList and the setters refuse while it is true, and Init, DeInit and ReleaseCD
    // will not replace the objects under it.
    bool burning = false;
    // The host's Verify choice. Only Burn reads it, because Burn does the read-back itself after
    // the writer returns. It lives here, so Init and ReleaseCD reset it with the rest.
    bool verify = false;
    // Written by every Burn that gets past the writer. It keeps the read-back's sample shift only
    // when a verify ran and matched; otherwise it is 0.
    int32_t verifiedShift = 0;
};

// Relays the writer's events to the host's sinks.
class cAudioBurner::WriterRelay final : public clsCDCDWriterEvents {
public:
    // The relay keeps a reference to its control and is owned by it through m_relay, so every
    // writer CreateObjects builds reports to a relay that lives as long as the control.
    explicit WriterRelay(cAudioBurner& owner) : m_owner(owner) {}

    void StartCaching() override
    {
        m_owner.ForEachSink([](cAudioBurnerEvents& s) { s.StartCaching(); });
    }
    void StartWriting() override
    {
        m_owner.ForEachSink([](cAudioBurnerEvents& s) { s.StartWriting(); });
    }
    void CacheProgress(int16_t Percent, int16_t Track) override
    {
        // Gives the message pump a turn before each progress event, so a host window can repaint
        // and a Cancel click can reach Cancel while the writer is busy.
        DoEvents();
        m_owner.ForEachSink([&](cAudioBurnerEvents& s) {
            // Each sink gets fresh copies, so whatever one handler does to its arguments, the next
            // one sees the writer's own values.
            int16_t p = Percent, t = Track;
            s.CacheProgress(p, t);
        });
    }
    void WriteProgress(int16_t Percent, int16_t Track) override
    {
        DoEvents();
        m_owner.ForEachSink([&](cAudioBurnerEvents& s) {
            int16_t p = Percent, t = Track;
            // The writer's WriteProgress reaches hosts as BurnProgress.
            s.BurnProgress(p, t);
        });
    }
    void Finished() override
    {
        m_owner.ForEachSink([](cAudioBurnerEvents& s) { s.Finished(); });
    }
    void ClosingTrack(int16_t Track) override
    {
        m_owner.ForEachSink([&](cAudioBurnerEvents& s) {
            int16_t t = Track;
            s.ClosingTrack(t);
        });
    }
    void ClosingSession() override
    {
        m_owner.ForEachSink([](cAudioBurnerEvents& s) { s.ClosingSession(); });
    }

private:
    cAudioBurner& m_owner;
};

// The relay is built before any objects exist, so CreateObjects can hand it to each new writer it
// makes.
cAudioBurner::cAudioBurner() : m_relay(std::make_unique<WriterRelay>(*this)) { ObjectCreated(); }

cAudioBurner::~cAudioBurner()
{
    try {
        // ReleaseObjects can throw from the drive layer; the catch keeps that from leaving a
        // destructor.
        ReleaseObjects();
    } catch (...) {
    }
    // The host's pump may capture things that go with this control.
    const void* self = this;
    // Clears the library-wide pump only when this control is still its owner. If another control
    // installed its own pump later, that pump stays.
    if (g_pumpOwner.compare_exchange_strong(self, nullptr))
        ::pyrelle::SetMessagePump({});
    ObjectDestroyed();
}

long cAudioBurner::LiveObjects() { return g_liveObjects; }
void cAudioBurner::ObjectCreated() { ++g_liveObjects; }
void cAudioBurner::ObjectDestroyed() { --g_liveObjects; }

// A null out-pointer gives E_POINTER. The three known IIDs all answer with the same pointer and
// add a reference the caller must Release; any other IID clears *ppv and gives E_NOINTERFACE.
HRESULT cAudioBurner::QueryInterface(const GUID& iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID__cAudioBurner || iid == IID__cAudioBurner2) {
        // One vtable serves both: _cAudioBurner2 extends _cAudioBurner.
        *ppv = static_cast<_cAudioBurner2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

uint32_t cAudioBurner::AddRef() { return ++m_refs; }

uint32_t cAudioBurner::Release()
{
    // The count is taken into a local before the delete, so the value returned does not read the
    // destroyed object.
    const uint32_t left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

// Sinks are copied under the lock and called without it, so a handler may call Advise or Unadvise.
// Before each call the sink is looked up again: one that a previous handler removed misses the
// rest of this event.
template <class Fn>
void cAudioBurner::ForEachSink(Fn fn)
{
    // A handler may Unadvise itself; walk a copy. A handler that throws must
    // not unwind through the burn.
    std::vector<cAudioBurnerEvents*> sinks;
    {
        std::lock_guard lock(m_sinksLock);
        sinks = m_sinks;
    }
    for (cAudioBurnerEvents* sink : sinks) {
        {
            std::lock_guard lock(m_sinksLock);
            if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
                continue;
        }
        try {
            fn(*sink);
        } catch (...) {
        }
    }
}

void cAudioBurner::RaiseError(int32_t number, const std::string& text)
{
    // Sends Error(number, text) to every sink in Advise order. The burn and the list methods use
    // it as their only way to report why they failed.
    ForEachSink([&](cAudioBurnerEvents& s) {
        int32_t n = number;
        std::string d = text;
        s.Error(n, d);
    });
}

void cAudioBurner::Advise(cAudioBurnerEvents* sink)
{
    std::lock_guard lock(m_sinksLock);
    // Null and already-registered sinks are ignored, so each sink gets every event once, in the
    // order it was advised.
    if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void cAudioBurner::Unadvise(cAudioBurnerEvents* sink)
{
    std::lock_guard lock(m_sinksLock);
    // Removes the sink wherever it appears. An unknown or null pointer changes nothing.
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

void cAudioBurner::SetMessagePump(std::function<void()> pump)
{
    // An empty function gives up ownership. The destructor clears the library-wide pump only for
    // the control recorded here.
    g_pumpOwner = pump ? this : nullptr;
    ::pyrelle::SetMessagePump(std::move(pump));
}

cAudioBurner::Objects& cAudioBurner::Need()
{
    // Fails with kErrNoObject before Init, after DeInit, and whenever an Init left no objects.
    if (!m_objects)
        throw DescribeError(kErrNoObject);
    return *m_objects;
}

// The transport comes first because every other object takes it. The writer is initialised before
// it gets its transport and events. The set is published under m_objectsLock only when it is
// whole, so Cancel on another thread sees either no objects or all of them.
void cAudioBurner::CreateObjects()
{
    auto objects = std::make_unique<Objects>();
    objects->cd = std::make_unique<cCDROM>();
    objects->writer = std::make_unique<clsCDCDWriter>();
    objects->writer->Init();
    objects->writer->SetTransport(objects->cd.get());
    objects->writer->SetEvents(m_relay.get());
    objects->manager = std::make_unique<clsManager>(*objects->cd);
    objects->driveInf = std::make_unique<clsDriveInf>(*objects->cd);
    objects->cdInf = std::make_unique<clsCDInf>(*objects->cd);
    std::lock_guard lock(m_objectsLock);
    m_objects = std::move(objects);
}

void cAudioBurner::ReleaseObjects()
{
    std::unique_ptr<Objects> objects;
    {
        std::lock_guard lock(m_objectsLock);
        // Taken out under the lock and destroyed outside it. A Cancel that holds the lock finishes
        // with the old writer before the move, and any later Cancel finds no objects.
        objects = std::move(m_objects);
    }
    if (!objects)
        return;
    objects->manager.reset();
    objects->writer.reset();
    objects->driveInf.reset();
    objects->cdInf.reset();
    // The transport goes last, because the manager, writer and both information objects all refer
    // to it.
    objects->cd.reset();
}

// Turns the host's drive name into the manager's drive id; it throws when there are no objects.
std::string cAudioBurner::DriveId(const std::string& sDrvID) { return Need().manager->DrvChr2DrvID(sDrvID); }

bool cAudioBurner::IsDriveOpened(const std::string& sDrvID)
{
    // Answers false when the drive information cannot be read. Otherwise it answers the inverse of
    // DriveClosed. Errors give false, with the error kept in m_lastCallError.
    return Untrapped(m_lastCallError, false, [&]() -> bool {
        Objects& o = Idle(Need());
        if (!o.driveInf->GetInfo(sDrvID))
            return false;
        return !o.driveInf->DriveClosed();
    });
}

// Both send drive commands, so a handler of the burn's events may not call
// them: a tray opened in the middle of a write spoils the disc.
int32_t cAudioBurner::CloseDrive(const std::string& sDrvID)
{
    // 0 when the manager loads the tray, 1 when it does not or when the call fails (busy, no
    // objects).
    return Untrapped(m_lastCallError, 1, [&] { return Idle(Need()).manager->LoadDrive(sDrvID) ? 0 : 1; });
}

int32_t cAudioBurner::OpenDrive(const std::string& sDrvID)
{
    return Untrapped(m_lastCallError, 1, [&] { return Idle(Need()).manager->UnLoadDrive(sDrvID) ? 0 : 1; });
}

std::optional<int32_t> cAudioBurner::TrackLength(int16_t iIndex)
{
    return Untrapped(m_lastCallError, std::nullopt, [&]() -> std::optional<int32_t> {
        // The writer answers nothing for a position outside the list. That becomes a subscript
        // error, so Untrapped records it and the host gets an empty value.
        const std::optional<int32_t> seconds = Idle(Need()).writer->TrackLength(iIndex);
        if (!seconds)
            throw DescribeError(kErrSubscript);
        return seconds;
    });
}

bool cAudioBurner::IsCDRWriter(const std::string& sDrvID)
{
    return Untrapped(m_lastCallError, false, [&]() -> bool {
        Objects& o = Idle(Need());
        if (!o.driveInf->GetInfo(DriveId(sDrvID)))
            return false;
        // Counts as a recorder when either of the two lowest write-capability bits is set.
        return (o.driveInf->WriteCapabilities() & 0x3) != 0;
    });
}

std::vector<int32_t> cAudioBurner::ReadWriteSpeeds(const std::string& sDrvID)
{
    // Shared by GetSpeeds, GetSpeedsX and GetWriteSpeeds. A failure carries the drive's own error
    // number and text when it gave one, and kErrInvalidCall otherwise. The 16-bit entries are
    // widened to 32 bits unchanged.
    Objects& o = Idle(Need());
    const std::string id = DriveId(sDrvID);
    o.cdInf->GetInfo(id);
    std::vector<uint16_t> raw;
    DriveError error;
    if (!o.driveInf->GetWriteSpeeds(id, raw, &error)) {
        if (error.Number != 0)
            throw RuntimeError{error.Number, error.Description};
        throw RuntimeError{kErrInvalidCall, "The drive reports no write speeds"};
    }
    return std::vector<int32_t>(raw.begin(), raw.end());
}

std::vector<int16_t> cAudioBurner::ReadSpeeds(const std::string& sDrvID)
{
    // Drives of 185x and more list speeds that a 16-bit entry cannot hold;
    // the nearest it can beats a wrapped negative number.
    std::vector<int16_t> speeds;
    for (int32_t kBps : ReadWriteSpeeds(sDrvID))
        speeds.push_back(static_cast<int16_t>(std::min<int32_t>(kBps, INT16_MAX)));
    return speeds;
}

int32_t cAudioBurner::GetSpeedsX(const std::string& sDrvID)
{
    try {
        // Kept whole: GetSpeedsXVal's text carries the drive's own figure.
        std::vector<int32_t> speeds = ReadWriteSpeeds(sDrvID);
        // The stored list changes only after a successful read. A failed GetSpeedsX leaves the
        // previous list for GetSpeedsXVal.
        m_speeds = std::move(speeds);
        return static_cast<int32_t>(m_speeds.size());
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunGetSpeeds:" + e.description);
        // Failure answers with the error number, after an Error event whose text starts with
        // "FunGetSpeeds:".
        return e.number;
    }
}

std::optional<std::string> cAudioBurner::GetSpeedsXVal(int32_t lIndex)
{
    return Untrapped(m_lastCallError, std::nullopt, [&]() -> std::optional<std::string> {
        // 1-based: with three stored speeds, indexes 1 to 3 answer; 0 or 4 give an invalid-call
        // error.
        if (lIndex < 1 || lIndex > static_cast<int32_t>(m_speeds.size()))
            throw DescribeError(kErrInvalidCall);
        return std::to_string(m_speeds[lIndex - 1]);
    });
}

std::optional<std::vector<int16_t>> cAudioBurner::GetSpeeds(const std::string& sDrvID)
{
    try {
        return ReadSpeeds(sDrvID);
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunGetSpeeds:" + e.description);
        return std::nullopt;
    }
}

std::vector<std::string> cAudioBurner::ReadRecorders()
{
    Objects& o = Idle(Need());
    std::vector<std::string> recorders;
    // Each entry reads as "D: vendor product revision", taking the first character of the drive
    // name. Empty names are skipped. IsCDRWriter turns its own failures into false, so an
    // unreadable drive is left out rather than failing the list.
    for (const std::string& letter : o.manager->GetCDVDROMs()) {
        if (letter.empty())
            continue;
        if (!IsCDRWriter(letter))
            continue;
        // IsCDRWriter left the drive information holding this drive.
        recorders.push_back(letter.substr(0, 1) + ": " + o.driveInf->vendor() + " " + o.driveInf->product() +
                            " " + o.driveInf->revision());
    }
    return recorders;
}

int32_t cAudioBurner::GetCdsX()
{
    try {
        Idle(Need());
        // Cleared first, so a ReadRecorders that throws leaves an empty list behind rather than
        // the previous one.
        m_recorders.clear();
        m_recorders = ReadRecorders();
        return static_cast<int32_t>(m_recorders.size());
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunGetCds :" + e.description);
        // Unlike the other list calls, failure here answers -1, not the error number.
        return -1;
    }
}

std::optional<std::string> cAudioBurner::GetCdsXVal(int32_t lIndex)
{
    return Untrapped(m_lastCallError, std::nullopt, [&]() -> std::optional<std::string> {
        if (lIndex < 1 || lIndex > static_cast<int32_t>(m_recorders.size()))
            throw DescribeError(kErrInvalidCall);
        return m_recorders[lIndex - 1];
    });
}

std::optional<std::vector<std::string>> cAudioBurner::GetCds()
{
    try {
        return ReadRecorders();
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunGetCds :" + e.description);
        return std::nullopt;
    }
}

bool cAudioBurner::AddFile(const std::string& sAudioFile)
{
    return Untrapped(m_lastCallError, false, [&]() -> bool {
        Objects& o = Need();
        // Unlike most setters, AddFile takes a cue sheet or an audio file only while no burn runs,
        // because the writer walks the list during a burn.
        if (o.burning)
            throw kBusy;
        if (IsCueSheet(sAudioFile)) {
            std::string error;
            // A sheet the writer rejects becomes an invalid-call error whose text is the writer's
            // own message.
            if (!o.writer->AddCueSheet(sAudioFile, error))
                throw RuntimeError{kErrInvalidCall, error};
            return true;
        }
        return o.writer->AddFile(sAudioFile);
    });
}

std::optional<int32_t> cAudioBurner::Init()
{
    // Every step runs even when one fails; only the missing command interface
    // is reported.
    if (m_objects && m_objects->burning) {
        // While a burn runs, Init reports kBusy and leaves the objects alone.
        RaiseError(kBusy.number, kBusy.description);
        return kBusy.number;
    }
    bool found = false;
    try {
        // Every setting goes back to its default here, because all objects are rebuilt. If
        // manager->Init fails, the new objects stay in place, which lets DriveProblems still run
        // afterwards.
        ReleaseObjects();
        CreateObjects();
        found = m_objects->manager->Init(false);
    } catch (...) {
        // Any exception from the rebuild counts the same as "no interface found".
        found = false;
    }
    if (found)
        return std::nullopt;
    // Success answers no value. Every failure reports and answers 12.
    RaiseError(12, "No interfaces");
    return 12;
}

int32_t cAudioBurner::DeInit()
{
    try {
        if (m_objects && m_objects->burning)
            throw kBusy;
        // Answers 0 even when there were no objects to release.
        ReleaseObjects();
        return 0;
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunDeInit:" + e.description);
        return e.number;
    }
}

std::optional<std::string> cAudioBurner::GetTracksXVal(int32_t lTrackIndex)
{
    return Untrapped(m_lastCallError, std::nullopt, [&]() -> std::optional<std::string> {
        // The index goes to the writer unchanged, as the same 0-based position GetTracks walks. It
        // is not the 1-based index the speed and recorder lists use.
        std::optional<std::string> path = Need().writer->file(lTrackIndex);
        if (!path)
            throw DescribeError(kErrSubscript);
        return path;
    });
}

int32_t cAudioBurner::GetTracksX()
{
    try {
        return Need().writer->FileCount();
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunGetTracksX:" + e.description);
        // Failure answers 0 tracks, after an Error event.
        return 0;
    }
}

std::optional<std::vector<std::string>> cAudioBurner::GetTracks()
{
    try {
        clsCDCDWriter& writer = *Need().writer;
        std::vector<std::string> tracks;
        // Walks positions 0 to FileCount-1, for which the writer has a path.
        for (int32_t i = 0; i < writer.FileCount(); ++i)
            tracks.push_back(*writer.file(i));
        return tracks;
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunGetTracks:" + e.description);
        return std::nullopt;
    }
}

// The list methods may not change the list under a running burn: the writer
// walks it by position.
int32_t cAudioBurner::ChangeList(const char* prefix, const std::function<int32_t(clsCDCDWriter&)>& change)
{
    // A nonzero answer from change becomes the error of that number. Any failure raises Error with
    // the method's prefix and answers its number; success answers 0.
    try {
        Objects& o = Need();
        if (o.burning)
            throw kBusy;
        if (const int32_t rc = change(*o.writer); rc != 0)
            throw DescribeError(rc);
        return 0;
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, prefix + e.description);
        return e.number;
    }
}

int32_t cAudioBurner::RemoveTrack(int16_t nIndex)
{
    // The host counts from 1 and the writer from 0: nIndex 1 removes writer position 0.
    return ChangeList("FunRemoveTrack:", [&](clsCDCDWriter& w) { return w.RemFile(nIndex - 1); });
}

int32_t cAudioBurner::ClearTracks()
{
    return ChangeList("FunClearTrack:", [](clsCDCDWriter& w) {
        w.Clear();
        return 0;
    });
}

int32_t cAudioBurner::MoveUp(int16_t nIndex)
{
    return ChangeList("FunMoveUp:", [&](clsCDCDWriter& w) { return w.MoveIndexUp(nIndex - 1); });
}

int32_t cAudioBurner::MoveDown(int16_t nIndex)
{
    return ChangeList("FunMoveDown:", [&](clsCDCDWriter& w) { return w.MoveIndexDown(nIndex - 1); });
}

int16_t cAudioBurner::TrackCount()
{
    return Untrapped(m_lastCallError, 0, [&] { return Need().writer->FileCount(); });
}

int32_t cAudioBurner::Burn(const std::string& sDrvID, int32_t lSpeed)
{
    // Kept outside the try, so the catch clears burning only when Need succeeded.
    Objects* objects = nullptr;
    try {
        Objects& o = Need();
        if (o.burning)
            throw kBusy;
        objects = &o;
        // The burn starts here: a Cancel from now on, even one that comes
        // during the speed step or the medium check, stops it.
        o.writer->bCancel(false);
        // The id serves only the speed step. The writer and the read-back take the host's drive
        // name.
        const std::string id = DriveId(sDrvID);
        DriveError error;
        // A speed that cannot be set, even for want of a capabilities page,
        // leaves the drive at its own speed; the burn goes on.
        if (!o.manager->SetCDRomSpeed(id, 65535, lSpeed, &error))
            RaiseError(0, "Error set the writing speed.");
        // The flag is set only after the speed step, which runs its own drive commands. From here
        // on, handlers that call Idle methods or list changes are refused.
        o.burning = true;
        // A disc to verify is read back before the tray opens.
        const bool verify = o.verify && !o.writer->TestMode();
        const bool eject = o.writer->EjectAfterWrite();
        if (verify)
            o.writer->EjectAfterWrite(false);
        int16_t code = kBurnSuccess;
        try {
            code = o.writer->Burn(sDrvID);
        } catch (...) {
            // The host's eject setting survives a writer that throws.
            o.writer->EjectAfterWrite(eject);
            throw;
        }
        o.writer->EjectAfterWrite(eject);
        VerifyResult check;
        if (verify && code == kBurnSuccess) {
            cdManager reader;
            // The read-back uses its own manager rather than the burn's objects.
            reader.InitManager(false);
            // The drive letter is the first character upper-cased; an empty name gives character
            // 0.
            const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(sDrvID.empty() ? 0 : sDrvID[0])));
            check = VerifyDisc(reader, letter, o.writer->Written(), [&o] {
                DoEvents();
                // Each read-back step gives the pump a turn and stops once Cancel has set the
                // writer's flag.
                return !o.writer->bCancel();
            });
        }
        // Non-zero only after a verify that ran on a successful burn and matched; every other case
        // stores 0.
        o.verifiedShift = verify && code == kBurnSuccess && check.same ? check.shift : 0;
        // The eject held back for verification happens here, on success or a write error, and only
        // when the host asked for it. Without verify, the writer ejected by itself.
        if (verify && eject && (code == kBurnSuccess || code == kBurnWriteError))
            o.manager->UnLoadDrive(sDrvID);
        // Cleared before any event is raised, so handlers of these errors may use the drive
        // methods again.
        o.burning = false;
        // Codes 0 to 7 and 9 are reported with BurnResultText's fixed text. The three codes after
        // it carry detail from the writer instead.
        if ((code >= 0 && code <= 7) || code == 9)
            RaiseError(code, BurnResultText(code));
        if (code == kBurnDriveInUse)
            RaiseError(code, o.writer->DriveProblem());
        if (code == kBurnLayout)
            RaiseError(code, o.writer->LayoutProblem());
        if (code == kBurnDoesNotFit)
            RaiseError(code, clsCDCDWriter::DoesNotFitText(o.writer->LastFit()));
        // Raised after the burn's own result, so a host sees the write outcome before the verify
        // outcome.
        if (!check.same)
            RaiseError(kBurnVerifyFailed, VerifyFailureText(check));
        // The writer's result never reaches the return value: Burn answers 0 whenever it ran, and
        // the result travels only in Error events.
        return 0;
    } catch (...) {
        if (objects)
            objects->burning = false;
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunBurn:" + e.description);
        return e.number;
    }
}

std::string cAudioBurner::IsLegalMedia(const std::string& DrvID)
{
    // On any failure the host gets the invalid-medium text; a null text from BurnResultText
    // becomes an empty string.
    return Untrapped(m_lastCallError, BurnResultText(kBurnInvalidMedium), [&]() -> std::string {
        Objects& o = Need();
        if (o.burning)
            throw kBusy;
        const char* text = BurnResultText(o.writer->IsLegalDriveMedia(DrvID));
        return text ? text : "";
    });
}

int32_t cAudioBurner::DiskCapacity(const std::string& sDrvID)
{
    return Untrapped(m_lastCallError, -1, [&]() -> int32_t {
        Objects& o = Idle(Need());
        // -1 when the disc information cannot be read; DiskSize below does the same.
        if (!o.cdInf->GetInfo(sDrvID))
            return -1;
        return o.cdInf->Capacity();
    });
}

int32_t cAudioBurner::DiskSize(const std::string& sDrvID)
{
    return Untrapped(m_lastCallError, -1, [&]() -> int32_t {
        Objects& o = Idle(Need());
        if (!o.cdInf->GetInfo(sDrvID))
            return -1;
        return o.cdInf->size();
    });
}

void cAudioBurner::EjectAfterWrite(bool value)
{
    // Not guarded by the burning flag: the setting goes straight to the writer.
    Untrapped(m_lastCallError, [&] { Need().writer->EjectAfterWrite(value); });
}

void cAudioBurner::Decode(bool value)
{
    Untrapped(m_lastCallError, [&] { Need().writer->bDecode(value); });
}

int32_t cAudioBurner::Cancel()
{
    try {
        // The only method meant to be called while another thread runs Burn. Holding m_objectsLock
        // keeps ReleaseObjects from taking the writer away mid-call, and the call only raises the
        // flag the writer and the read-back poll.
        std::lock_guard lock(m_objectsLock);
        Need().writer->bCancel(true);
        return 0;
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunCancel:" + e.description);
        return e.number;
    }
}

int32_t cAudioBurner::ReleaseCD()
{
    // A failed release answers with the number of its own error.
    const bool released = Untrapped(m_lastCallError, false, [&] {
        if (m_objects && m_objects->burning)
            throw kBusy;
        ReleaseObjects();
        CreateObjects();
        return true;
    });
    // Failure answers the number Untrapped kept in m_lastCallError.
    return released ? 0 : m_lastCallError.number;
}

int32_t cAudioBurner::MediumValue(const std::string& sDrvID)
{
    return Untrapped(m_lastCallError, kMediumNone, [&]() -> int32_t {
        clsCDInf& disc = *Idle(Need()).cdInf;
        // An unreadable disc reports kMediumNone. Media types without a case below report
        // kMediumOther.
        if (!disc.GetInfo(sDrvID))
            return kMediumNone;
        switch (disc.MediaType()) {
        case clsCDInf::kPressedCD: return kMediumPressedCD;
        case clsCDInf::kCDR: return kMediumCDR;
        case clsCDInf::kCDRW: return kMediumCDRW;
        case clsCDInf::kDVDROM: return kMediumDVDROM;
        case clsCDInf::kDVDR: return kMediumDVDR;
        case clsCDInf::kDVDRW: return kMediumDVDRW;
        case clsCDInf::kDVDRAM: return kMediumDVDRAM;
        case clsCDInf::kDVDPlusR: return kMediumDVDPlusR;
        case clsCDInf::kDVDPlusRW: return kMediumDVDPlusRW;
        case clsCDInf::kUnknownDVD: return kMediumDVD;
        default: return kMediumOther;
        }
    });
}

int32_t cAudioBurner::HighestWriteSpeed(const std::string& sDrvID)
{
    return Untrapped(m_lastCallError, 0, [&]() -> int32_t {
        // The list ends with the page's maximum, but a drive that leaves that
        // obsolete field 0 still lists its speeds in the descriptors.
        std::vector<WriteSpeed> list;
        // An unreadable speed list answers 0. No Idle here, so a handler may call this during a
        // burn, as with CurrentWriteSpeed and HasUnderrunProtection.
        if (!clsDriveInf::WriteSpeedList(*Need().cd, DriveId(sDrvID), list))
            return 0;
        int32_t highest = 0;
        // An empty list leaves 0.
        for (const WriteSpeed& s : list)
            highest = std::max<int32_t>(highest, s.kBps);
        return highest;
    });
}

std::optional<std::vector<int32_t>> cAudioBurner::GetWriteSpeeds(const std::string& sDrvID)
{
    try {
        // Like GetSpeeds, but without the 16-bit clamp.
        return ReadWriteSpeeds(sDrvID);
    } catch (...) {
        const RuntimeError e = CurrentError();
        RaiseError(e.number, "FunGetSpeeds:" + e.description);
        return std::nullopt;
    }
}

int32_t cAudioBurner::CurrentWriteSpeed(const std::string& sDrvID)
{
    return Untrapped(m_lastCallError, 0, [&]() -> int32_t {
        clsDriveInf::WriteFigures figures;
        if (!clsDriveInf::ReadWriteFigures(*Need().cd, DriveId(sDrvID), figures))
            return 0;
        // Read from the drive each time, not from anything Burn recorded.
        return figures.currentWriteSpeed;
    });
}

bool cAudioBurner::HasUnderrunProtection(const std::string& sDrvID)
{
    return Untrapped(m_lastCallError, false, [&]() -> bool {
        clsDriveInf::WriteFigures figures;
        return clsDriveInf::ReadWriteFigures(*Need().cd, DriveId(sDrvID), figures) && figures.underrunProtection;
    });
}

void cAudioBurner::UnderrunProtection(bool value)
{
    Untrapped(m_lastCallError, [&] {
        Objects& o = Need();
        if (o.burning)
            throw kBusy;
        // The burning check keeps a handler from changing the write parameters of the burn in
        // progress; TestMode, Verify, Level and LevelAlbum below guard the same way.
        o.writer->UnderrunProtection(value);
    });
}

bool cAudioBurner::UnderrunProtection()
{
    return Untrapped(m_lastCallError, false, [&] { return Need().writer->UnderrunProtection(); });
}

void cAudioBurner::TestMode(bool value)
{
    Untrapped(m_lastCallError, [&] {
        Objects& o = Need();
        if (o.burning)
            throw kBusy;
        o.writer->TestMode(value);
    });
}

bool cAudioBurner::TestMode()
{
    return Untrapped(m_lastCallError, false, [&] { return Need().writer->TestMode(); });
}

void cAudioBurner::Verify(bool value)
{
    Untrapped(m_lastCallError, [&] {
        Objects& o = Need();
        if (o.burning)
            throw kBusy;
        o.verify = value;
    });
}

bool cAudioBurner::Verify()
{
    return Untrapped(m_lastCallError, false, [&] { return Need().verify; });
}

void cAudioBurner::Level(double dLUFS)
{
    Untrapped(m_lastCallError, [&] {
        Objects& o = Need();
        if (o.burning)
            throw kBusy;
        // NaN and infinities become 0, which switches levelling off.
        o.writer->Level(std::isfinite(dLUFS) ? dLUFS : 0.0);
    });
}

double cAudioBurner::Level()
{
    return Untrapped(m_lastCallError, 0.0, [&] { return Need().writer->Level(); });
}

void cAudioBurner::LevelAlbum(bool value)
{
    Untrapped(m_lastCallError, [&] {
        Objects& o = Need();
        if (o.burning)
            throw kBusy;
        o.writer->LevelAlbum(value);
    });
}

bool cAudioBurner::LevelAlbum()
{
    return Untrapped(m_lastCallError, false, [&] { return Need().writer->LevelAlbum(); });
}

std::vector<std::string> cAudioBurner::DriveProblems()
{
    return Untrapped(m_lastCallError, std::vector<std::string>{}, [&] {
        Objects& o = Idle(Need());
        std::vector<std::string> problems;
        // Asks the transport about every letter from A to Z and keeps only the non-empty texts.
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            if (std::string problem = o.cd->OpenProblemText(std::string(1, letter)); !problem.empty())
                problems.push_back(std::move(problem));
        return problems;
    });
}

void cAudioBurner::WriteMethod(int32_t value)
{
    Untrapped(m_lastCallError, [&] {
        Objects& o = Idle(Need());
        // Any value other than 0 or 1 is refused with a message naming both.
        if (value != kTrackAtOnce && value != kSessionAtOnce)
            throw RuntimeError{kErrInvalidCall, "WriteMethod takes 0 (track at once) or 1 (session at once)"};
        o.writer->WriteMethod(value);
    });
}

int32_t cAudioBurner::WriteMethod()
{
    return Untrapped(m_lastCallError, int32_t{kTrackAtOnce}, [&] { return Need().writer->WriteMethod(); });
}

bool cAudioBurner::OffersSessionAtOnce(const std::string& sDrvID)
{
    return Untrapped(m_lastCallError, false, [&]() -> bool {
        Objects& o = Idle(Need());
        // False both when the drive information cannot be read and when the session-at-once bit is
        // clear.
        return o.driveInf->GetInfo(DriveId(sDrvID)) && (o.driveInf->WriteCapabilities() & clsDriveInf::kWriteSAO) != 0;
    });
}

namespace {

clsCDCDWriter::TrackSettings& TrackOf(clsCDCDWriter& writer, int16_t nIndex)
{
    // The host counts from 1 and the writer from 0; nIndex 0 or a position past the end gives a
    // subscript error.
    clsCDCDWriter::TrackSettings* track = writer.Track(nIndex - 1);
    if (!track)
        throw DescribeError(kErrSubscript);
    return *track;
}

}  // namespace

int32_t cAudioBurner::PreGap(int16_t nIndex, int32_t lFrames)
{
    // Runs through ChangeList, so it is refused during a burn and failures raise Error with
    // "FunPreGap:". The track is checked before the value: a bad index reports a subscript error
    // even when lFrames is bad too.
    return ChangeList("FunPreGap:", [&](clsCDCDWriter& w) -> int32_t {
        clsCDCDWriter::TrackSettings& track = TrackOf(w, nIndex);
        if (lFrames < -1)
            throw RuntimeError{kErrInvalidCall, "a pre-gap is 0 frames or more, or -1 for the default"};
        // -1 clears the stored value, so the writer applies its default again.
        if (lFrames == -1)
            track.preGap.reset();
        else
            track.preGap = lFrames;
        return 0;
    });
}

int32_t cAudioBurner::PreGap(int16_t nIndex)
{
    return Untrapped(m_lastCallError, -1, [&]() -> int32_t {
        const clsCDCDWriter::TrackSettings& track = TrackOf(*Need().writer, nIndex);
        // -1 answers both "default" and a failed call.
        return track.preGap.value_or(-1);
    });
}

void cAudioBurner::CDText(bool value)
{
    Untrapped(m_lastCallError, [&] { Idle(Need()).writer->WriteCdText(value); });
}

bool cAudioBurner::CDText()
{
    return Untrapped(m_lastCallError, false, [&] { return Need().writer->WriteCdText(); });
}

namespace {

// Serves both disc and track text. Disc-only fields and unknown numbers give null, which callers
// turn into an invalid-call error.
std::string* FieldOf(CdTextFields& fields, int32_t lField)
{
    switch (lField) {
    case _cAudioBurner2::kTextTitle: return &fields.title;
    case _cAudioBurner2::kTextPerformer: return &fields.performer;
    case _cAudioBurner2::kTextSongwriter: return &fields.songwriter;
    case _cAudioBurner2::kTextComposer: return &fields.composer;
    case _cAudioBurner2::kTextMessage: return &fields.message;
    default: return nullptr;
    }
}

}  // namespace

int32_t cAudioBurner::SetCDText(int16_t nIndex, int32_t lField, const std::string& sValue)
{
    return ChangeList("FunSetCDText:", [&](clsCDCDWriter& w) -> int32_t {
        if (nIndex == 0) {
            CdText& disc = w.DiscText();
            if (lField == kTextDiscId) {
                disc.discId = sValue;
            } else if (lField == kTextGenre) {
                // A genre name CdTextGenreCode knows is stored as its code, and the free text is
                // cleared. A name it does not know (code 0) is kept as free text.
                disc.genreCode = CdTextGenreCode(sValue);
                disc.genreText = disc.genreCode ? std::string() : sValue;
            } else if (std::string* field = FieldOf(disc.album, lField)) {
                *field = sValue;
            } else {
                throw RuntimeError{kErrInvalidCall, "no such CD-Text field: " + std::to_string(lField)};
            }
            return 0;
        }
        std::string* field = FieldOf(TrackOf(w, nIndex).text, lField);
        if (!field)
            throw RuntimeError{kErrInvalidCall, "no such CD-Text field of a track: " + std::to_string(lField)};
        *field = sValue;
        return 0;
    });
}

std::optional<std::string> cAudioBurner::GetCDText(int16_t nIndex, int32_t lField)
{
    return Untrapped(m_lastCallError, std::optional<std::string>{}, [&]() -> std::optional<std::string> {
        clsCDCDWriter& w = *Need().writer;
        if (nIndex == 0) {
            CdText& disc = w.DiscText();
            if (lField == kTextDiscId)
                return disc.discId;
            if (lField == kTextGenre)
                return disc.genreCode ? CdTextGenreName(disc.genreCode) : disc.genreText;
            if (std::string* field = FieldOf(disc.album, lField))
                return *field;
            throw RuntimeError{kErrInvalidCall, "no such CD-Text field: " + std::to_string(lField)};
        }
        std::string* field = FieldOf(TrackOf(w, nIndex).text, lField);
        if (!field)
            throw RuntimeError{kErrInvalidCall, "no such CD-Text field of a track: " + std::to_string(lField)};
        return *field;
    });
}

int32_t cAudioBurner::SetISRC(int16_t nIndex, const std::string& sISRC)
{
    return ChangeList("FunSetISRC:", [&](clsCDCDWriter& w) -> int32_t {
        clsCDCDWriter::TrackSettings& track = TrackOf(w, nIndex);
        // An empty string clears the ISRC; anything else must pass IsIsrc.
        if (!sISRC.empty() && !IsIsrc(sISRC))
            throw RuntimeError{kErrInvalidCall, "\"" + sISRC +
                                                    "\" is no ISRC: 12 characters, five letters or digits, then "
                                                    "seven digits (GBAYE9900001)"};
        track.isrc = sISRC;
        return 0;
    });
}

std::optional<std::string> cAudioBurner::GetISRC(int16_t nIndex)
{
    return Untrapped(m_lastCallError, std::optional<std::string>{},
                     [&]() -> std::optional<std::string> { return TrackOf(*Need().writer, nIndex).isrc; });
}

int32_t cAudioBurner::SetCatalog(const std::string& sCatalog)
{
    return ChangeList("FunSetCatalog:", [&](clsCDCDWriter& w) -> int32_t {
        // An empty string clears the number. Otherwise exactly 13 digits are needed: 12 digits, or
        // any letter, are refused.
        if (!sCatalog.empty() && (sCatalog.size() != 13 || !std::all_of(sCatalog.begin(), sCatalog.end(), [](char c) {
                                      return std::isdigit(static_cast<unsigned char>(c));
                                  })))
            throw RuntimeError{kErrInvalidCall, "\"" + sCatalog + "\" is no catalogue number: 13 digits"};
        w.Catalog() = sCatalog;
        return 0;
    });
}

std::string cAudioBurner::GetCatalog()
{
    return Untrapped(m_lastCallError, std::string(), [&] { return Need().writer->Catalog(); });
}

int32_t cAudioBurner::VerifiedShift()
{
    // Reports what the last Burn stored, until Init or ReleaseCD rebuilds the objects.
    return Untrapped(m_lastCallError, 0, [&] { return Need().verifiedShift; });
}

void cAudioBurner::ChangeReading(const std::function<void(CDReadSettings&)>& change)
{
    Untrapped(m_lastCallError, [&] {
        Objects& o = Need();
        if (o.burning)
            throw kBusy;
        // Copy, change, store back: a change that throws (an out-of-range value) leaves the
        // writer's previous settings untouched.
        CDReadSettings settings = o.writer->CDReading();
        change(settings);
        o.writer->CDReading(settings);
    });
}

void cAudioBurner::SecureReading(bool value)
{
    ChangeReading([&](CDReadSettings& s) { s.secure = value; });
}

bool cAudioBurner::SecureReading()
{
    return Untrapped(m_lastCallError, false, [&] { return Need().writer->CDReading().secure; });
}

void cAudioBurner::ReadRetries(int32_t value)
{
    ChangeReading([&](CDReadSettings& s) {
        // 0 to 1000 inclusive; anything else is an invalid-call error, and the stored count stays.
        if (value < 0 || value > 1000)
            throw DescribeError(kErrInvalidCall);
        s.retries = value;
    });
}

int32_t cAudioBurner::ReadRetries()
{
    return Untrapped(m_lastCallError, 0, [&] { return Need().writer->CDReading().retries; });
}

void cAudioBurner::ReadOffset(std::optional<int32_t> value)
{
    ChangeReading([&](CDReadSettings& s) {
        // An empty value is always taken and means "use the fallback". A number must lie within
        // plus or minus kMaxReadOffset.
        if (value && (*value < -kMaxReadOffset || *value > kMaxReadOffset))
            throw DescribeError(kErrInvalidCall);
        s.readOffset = value;
    });
}

std::optional<int32_t> cAudioBurner::ReadOffset()
{
    return Untrapped(m_lastCallError, std::optional<int32_t>{}, [&] { return Need().writer->CDReading().readOffset; });
}

}  // namespace pyrelle
