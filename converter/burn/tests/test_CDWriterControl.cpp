// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CDWriterControl.h"
#include "ClassRegistry.h"
#include "_cAudioBurner.h"
#include "VirtualDisc.h"
#include "WriterFixtures.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using pyrelle::test::TempFolder;

// Queued signals need an event loop; one application serves every test.
class CoreApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "tessaline_burn_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new CoreApplication);

// Every signal of a burn as text, in the order it arrived.
class SignalLog : public QObject {
 public:
  explicit SignalLog(CDWriterControl& c) {
    connect(&c, &CDWriterControl::WriteStarted, this, [this] { Add("started"); });
    connect(&c, &CDWriterControl::WriteProgress, this,
            [this](int track, qint64, qint64) { Add("progress " + std::to_string(track)); });
    connect(&c, &CDWriterControl::TrackClosing, this,
            [this](int track) { Add("closing " + std::to_string(track)); });
    connect(&c, &CDWriterControl::DiscClosing, this, [this] { Add("disc closing"); });
    connect(&c, &CDWriterControl::CachingProgress, this, [this](int) { Add("caching"); });
    connect(&c, &CDWriterControl::ReadingProgress, this,
            [this](const QString&, int, int track) { Add("reading " + std::to_string(track)); });
    connect(&c, &CDWriterControl::WriteCompleted, this, [this] { Add("completed"); });
    connect(&c, &CDWriterControl::WriteCancelled, this, [this] { Add("cancelled"); });
    connect(&c, &CDWriterControl::WriteEnded, this, [this](const QString& caption, const QString& text) {
      Add("ended");
      endText = text.toStdString();
    });
  }

  // Runs the event loop until one of the three ending signals came.
  bool WaitForEnd() {
    QElapsedTimer t;
    t.start();
    while (!ended && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return ended;
  }

  // Runs of the same entry folded into one.
  std::vector<std::string> Phases() const {
    std::vector<std::string> out;
    for (const std::string& e : events)
      if (out.empty() || out.back() != e) out.push_back(e);
    return out;
  }

  std::vector<std::string> events;
  std::string endText;
  bool ended = false;
  std::function<void(const std::string&)> onEvent;

 private:
  void Add(const std::string& e) {
    events.push_back(e);
    if (e == "completed" || e == "cancelled" || e == "ended") ended = true;
    if (onEvent) onEvent(e);
  }
};

class WriterControl : public ::testing::Test {
 protected:
  void SetUp() override {
    v_ = dir_ / "v";
    w_ = dir_ / "w";
    fs::create_directories(v_);
    fs::create_directories(w_);
    // An empty class registry: the control comes from the fallback paths.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("PYRELLE_DRIVES", ("V=virtual:" + v_ + ";W=virtual:" + w_).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PYRELLE_DRIVES");
    unsetenv("XDG_DATA_HOME");
  }

  // A control over the build's library with recorder V selected.
  std::unique_ptr<CDWriterControl> Ready() {
    auto c = std::make_unique<CDWriterControl>(nullptr, std::vector<std::string>{PYRELLE_LIBRARY});
    EXPECT_TRUE(c->InitDrives(false));
    EXPECT_EQ(c->DeviceCount(), 2);
    int device = 0;
    EXPECT_TRUE(c->SelectDevice(device));
    return c;
  }

  // Lets the recorder make its disc.ini, then changes one key.
  void SetDisc(CDWriterControl& c, const std::string& section, const std::string& key, const std::string& value) {
    c.MediumValue();
    pyrelle::test::SetDiscKey(v_, section, key, value);
  }

  QString Wav(const std::string& name, double seconds) {
    pyrelle::test::WriteWav(dir_ / name, 44100, 2,
                            pyrelle::test::TestSignal(44100, 2, static_cast<uint32_t>(44100 * seconds)));
    return QString::fromStdString(dir_ / name);
  }

  size_t ImageTracks() const {
    const std::string bin = v_ + "/disc.bin";
    return pyrelle::test::ReadCue(v_, fs::exists(bin) ? fs::file_size(bin) : 0).size();
  }

  TempFolder dir_;
  std::string v_, w_;
};

TEST_F(WriterControl, FindsTheLibraryByRegistryOrBesideTessalineOrSaysWhyNot) {
  const std::string missing = dir_ / "nowhere/libpyrelle.so.0";
  {
    CDWriterControl none(nullptr, {missing});
    EXPECT_FALSE(none.InitDrives(false));
    EXPECT_TRUE(none.LoadProblem().contains("Pyrelle"));
    EXPECT_TRUE(none.LoadProblem().contains("pyrelle register"));
    EXPECT_EQ(none.DeviceCount(), 0);
    EXPECT_FALSE(none.StartWriting());
  }
  {
    CDWriterControl beside(nullptr, {missing, PYRELLE_LIBRARY});
    EXPECT_TRUE(beside.InitDrives(false));
    EXPECT_TRUE(beside.LoadProblem().isEmpty());
  }
  // A registered library wins; a stale registration falls back.
  for (const std::string& library : {std::string(PYRELLE_LIBRARY), missing}) {
    SCOPED_TRACE(library);
    ASSERT_EQ(pyrelle::RegisterClassEntry({pyrelle::kAudioBurnerProgID,
                                           pyrelle::GuidToString(pyrelle::CLSID_cAudioBurner), library}),
              pyrelle::S_OK);
    const std::vector<std::string> fallbacks =
        library == missing ? std::vector<std::string>{PYRELLE_LIBRARY} : std::vector<std::string>{};
    CDWriterControl registered(nullptr, fallbacks);
    EXPECT_TRUE(registered.InitDrives(false));
    EXPECT_EQ(registered.DeviceCount(), 2);
  }
  CDWriterControl stale(nullptr, {});
  EXPECT_FALSE(stale.InitDrives(false));
  EXPECT_TRUE(stale.LoadProblem().contains(QString::fromStdString(missing)));
}

// A library that makes the control without its second interface is an old
// Pyrelle: it is named as too old, with the version needed, whether it is
// the registered one or the one beside Tessaline; a working copy beside
// Tessaline still serves.
TEST_F(WriterControl, AnOldLibraryIsNamedAsTooOld) {
  const std::string old = OLD_PYRELLE_LIBRARY, missing = dir_ / "nowhere/libpyrelle.so.0";
  const QString expected = QStringLiteral(
                               "The CD burning library Pyrelle found at %1 is too old, so Tessaline cannot burn CDs: "
                               "Tessaline needs Pyrelle %2 or later. Install it, and register it with \"pyrelle "
                               "register\".")
                               .arg(QString::fromStdString(old), QStringLiteral(TESSALINE_PYRELLE_VERSION));
  const struct {
    std::string registered;
    std::vector<std::string> fallbacks;
  } cases[] = {{old, {}}, {old, {missing}}, {missing, {old}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registered);
    ASSERT_EQ(pyrelle::RegisterClassEntry({pyrelle::kAudioBurnerProgID,
                                           pyrelle::GuidToString(pyrelle::CLSID_cAudioBurner), c.registered}),
              pyrelle::S_OK);
    CDWriterControl control(nullptr, c.fallbacks);
    EXPECT_FALSE(control.InitDrives(false));
    EXPECT_TRUE(control.LoadProblem().startsWith(expected)) << control.LoadProblem().toStdString();
  }
  CDWriterControl beside(nullptr, {old, PYRELLE_LIBRARY});
  EXPECT_TRUE(beside.InitDrives(false));
  EXPECT_TRUE(beside.LoadProblem().isEmpty());
}

TEST_F(WriterControl, DescribesTheRecordersAndTheDisc) {
  auto c = Ready();
  EXPECT_EQ(c->DeviceLetter(0) + ": " + c->DeviceVendor(0) + " " + c->DeviceModel(0),
            QStringLiteral("V: Pyrelle Virtual CD-RW 1.00"));
  EXPECT_EQ(c->DeviceLetter(1), QStringLiteral("W"));
  EXPECT_TRUE(c->DeviceCanWrite(1));
  EXPECT_FALSE(c->DeviceCanWrite(2));
  int bad = 7;
  EXPECT_FALSE(c->SelectDevice(bad));
  EXPECT_EQ(bad, -1);
  EXPECT_EQ(c->MediumValue(), 0);
  int v = 0;
  ASSERT_TRUE(c->SelectDevice(v));

  EXPECT_EQ(c->MediumValue(), CDWriterControl::kMediumCDR);
  EXPECT_EQ(c->HighestWriteSpeed(), 7056);
  EXPECT_TRUE(c->FeatureQuery(CDWriterControl::kFeatureBufferProtection));
  EXPECT_FALSE(c->FeatureQuery(1));
  EXPECT_EQ(c->DiscState(), 0);
  EXPECT_EQ(c->CapacityValue(), 359849);
  EXPECT_EQ(c->TimeText(c->CapacityValue()), QStringLiteral("79:57:74"));
  EXPECT_EQ(c->TimeText(0), QStringLiteral("00:00:00"));

  SetDisc(*c, "drive", "underrun_protection", "no");
  EXPECT_FALSE(c->FeatureQuery(CDWriterControl::kFeatureBufferProtection));
  SetDisc(*c, "disc", "media", "cd-rw");
  EXPECT_EQ(c->MediumValue(), CDWriterControl::kMediumCDRW);
  SetDisc(*c, "disc", "tray", "open");
  EXPECT_EQ(c->MediumValue(), 0);
  EXPECT_EQ(c->DiscState(), 2);
  EXPECT_EQ(c->CapacityValue(), 0);

  // A pressed CD passes the disc state so that its medium value can speak.
  SetDisc(*c, "disc", "tray", "closed");
  std::ofstream(v_ + "/pressed.bin", std::ios::binary) << std::string(2352 * 300, '\0');
  std::ofstream(v_ + "/pressed.cue") << "FILE \"pressed.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  SetDisc(*c, "disc", "image", "pressed.cue");
  SetDisc(*c, "disc", "media", "cd-rom");
  EXPECT_EQ(c->MediumValue(), CDWriterControl::kMediumPressedCD);
  EXPECT_EQ(c->DiscState(), 0);
}

TEST_F(WriterControl, TrackListTakesPositionsFromOne) {
  CDWriterControl c(nullptr, {});
  int track = 0;
  c.AddTrack(track, QStringLiteral("/b.wav"));
  EXPECT_EQ(track, 1);
  track = 1;
  c.AddTrack(track, QStringLiteral("/a.wav"));
  EXPECT_EQ(track, 1);
  track = 9;
  c.AddTrack(track, QStringLiteral("/c.wav"));
  EXPECT_EQ(track, 3);
  EXPECT_EQ(c.TrackCount(), 3);
  c.ClearTracks();
  EXPECT_EQ(c.TrackCount(), 0);
}

TEST_F(WriterControl, BurnsOnAWorkerAndReportsOnItsOwnThread) {
  auto c = Ready();
  SignalLog log(*c);
  Qt::HANDLE gui = QThread::currentThreadId();
  bool allOnGui = true;
  bool drivesLeftAlone = true;
  log.onEvent = [&](const std::string&) {
    allOnGui = allOnGui && QThread::currentThreadId() == gui;
    // While the worker burns, the GUI thread's calls leave the drive alone.
    if (c->Writing()) drivesLeftAlone = drivesLeftAlone && c->MediumValue() == 0 && c->DeviceCount() == 0;
  };
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    int track = 0;
    c->AddTrack(track, Wav(name, 1.0));
  }
  c->WriteSpeed(2822);
  ASSERT_TRUE(c->StartWriting());
  EXPECT_FALSE(c->StartWriting());
  ASSERT_TRUE(log.WaitForEnd());
  EXPECT_TRUE(allOnGui);
  EXPECT_TRUE(drivesLeftAlone);
  EXPECT_EQ(log.Phases(),
            (std::vector<std::string>{"started", "reading 1", "progress 1", "closing 1", "reading 2", "progress 2",
                                      "closing 2", "reading 3", "progress 3", "closing 3", "disc closing",
                                      "completed"}));
  EXPECT_EQ(ImageTracks(), 3u);

  // Afterwards the drive answers again, and a second burn meets a full disc.
  EXPECT_EQ(c->DeviceCount(), 2);
  int v = 0;
  c->SelectDevice(v);
  EXPECT_EQ(c->DiscState(), 1);
  log.events.clear();
  log.ended = false;
  ASSERT_TRUE(c->StartWriting());
  ASSERT_TRUE(log.WaitForEnd());
  EXPECT_EQ(log.events.back(), "ended");
  EXPECT_EQ(log.endText, "Disk isn't empty.");
}

TEST_F(WriterControl, TestModeGoesThroughTheBurnAndLeavesTheDiscBlank) {
  auto c = Ready();
  SignalLog log(*c);
  int track = 0;
  c->AddTrack(track, Wav("a.wav", 1.0));
  c->TestMode(true);
  c->BufferProtection(false);
  ASSERT_TRUE(c->StartWriting());
  ASSERT_TRUE(log.WaitForEnd());
  EXPECT_EQ(log.events.back(), "completed");
  EXPECT_EQ(ImageTracks(), 0u);
  EXPECT_EQ(c->DiscState(), 0);
  EXPECT_TRUE(c->TestMode());
}

TEST_F(WriterControl, AbortWhileWritingClosesTheDiscEarly) {
  auto c = Ready();
  SignalLog log(*c);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    int track = 0;
    c->AddTrack(track, Wav(name, 40.0));
  }
  log.onEvent = [&](const std::string& e) {
    if (e == "progress 1") c->AbortWriting();
  };
  ASSERT_TRUE(c->StartWriting());
  ASSERT_TRUE(log.WaitForEnd());
  const auto phases = log.Phases();
  EXPECT_EQ(phases.back(), "cancelled");
  // Events reach this thread later than the writer sends them, so on a busy
  // machine the writer may already be on the next track when the abort
  // comes; it never finishes the disc.
  EXPECT_LT(ImageTracks(), 3u);
  // The track being written when the abort came is closed short.
  EXPECT_TRUE(c->DiscClosed());
  EXPECT_LT(c->TracksWhole(), 3);
  EXPECT_LE(c->TracksWhole(), c->TracksClosed());
}

// An abort that reaches the burn once the last track is written cuts
// nothing: the disc is closed with every track, and the burn ends as
// completed. The abort is asked for when the window hears of the closing,
// which is later than the writer did it.
TEST_F(WriterControl, AnAbortTooLateToCutAnythingEndsAsCompleted) {
  for (const char* when : {"closing 2", "disc closing"}) {
    SCOPED_TRACE(when);
    fs::remove_all(v_);
    fs::create_directories(v_);
    auto c = Ready();
    SignalLog log(*c);
    for (const char* name : {"a.wav", "b.wav"}) {
      int track = 0;
      c->AddTrack(track, Wav(name, 1.0));
    }
    log.onEvent = [&](const std::string& e) {
      if (e == when) c->AbortWriting();
    };
    ASSERT_TRUE(c->StartWriting());
    ASSERT_TRUE(log.WaitForEnd());
    EXPECT_EQ(log.events.back(), "completed");
    EXPECT_EQ(ImageTracks(), 2u);
    EXPECT_EQ(c->TracksWhole(), 2);
    EXPECT_TRUE(c->DiscClosed());
  }
}

// A burn that fails after an abort ends with its failure, not as cancelled.
TEST_F(WriterControl, AFailureAfterAnAbortEndsWithItsOwnText) {
  auto c = Ready();
  SignalLog log(*c);
  SetDisc(*c, "faults", "fail_close_session", "yes");
  for (const char* name : {"a.wav", "b.wav"}) {
    int track = 0;
    c->AddTrack(track, Wav(name, 20.0));
  }
  log.onEvent = [&](const std::string& e) {
    if (e == "progress 1") c->AbortWriting();
  };
  ASSERT_TRUE(c->StartWriting());
  ASSERT_TRUE(log.WaitForEnd());
  EXPECT_EQ(log.events.back(), "ended");
  EXPECT_EQ(log.endText, "Error closing session.");
  EXPECT_FALSE(c->DiscClosed());
}

TEST_F(WriterControl, AbortBeforeTheBurnReachesTheDriveStillTakes) {
  auto c = Ready();
  SignalLog log(*c);
  int track = 0;
  c->AddTrack(track, Wav("a.wav", 1.0));
  ASSERT_TRUE(c->StartWriting());
  c->AbortWriting();
  ASSERT_TRUE(log.WaitForEnd());
  EXPECT_EQ(log.events.back(), "cancelled") << log.endText;
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "reading 2"), 0);
}

TEST_F(WriterControl, AFailingRecorderEndsWithItsText) {
  auto c = Ready();
  SignalLog log(*c);
  SetDisc(*c, "faults", "write_error_lba", "30");
  int track = 0;
  c->AddTrack(track, Wav("a.wav", 2.0));
  ASSERT_TRUE(c->StartWriting());
  ASSERT_TRUE(log.WaitForEnd());
  EXPECT_EQ(log.events.back(), "ended");
  EXPECT_EQ(log.endText, "Write error...");
}

// A host that skips the window's check still cannot run off the end of a
// blank: the burner refuses the list before anything is written, and the
// refusal's figures end the burn.
TEST_F(WriterControl, AListThatDoesNotFitEndsWithTheBurnersFigures) {
  auto c = Ready();
  SignalLog log(*c);
  SetDisc(*c, "disc", "leadout", "01:10:00");
  for (int i = 0; i < 10; ++i) {
    int track = 0;
    c->AddTrack(track, Wav("t" + std::to_string(i) + ".wav", 5.9));
  }
  ASSERT_TRUE(c->StartWriting());
  ASSERT_TRUE(log.WaitForEnd());
  EXPECT_EQ(log.Phases(), (std::vector<std::string>{"started", "ended"}));
  EXPECT_EQ(log.endText,
            "The tracks do not fit on the disc: with the pauses before them they need 5780 sectors (01:17:05), and "
            "the disc has 5100 free (01:08:00); 680 sectors (00:09:05) too many.");
  EXPECT_EQ(ImageTracks(), 0u);
  EXPECT_EQ(c->DiscState(), 0);
}

TEST_F(WriterControl, GoingAwayMidBurnCancelsAndWaits) {
  auto c = Ready();
  int track = 0;
  c->AddTrack(track, Wav("a.wav", 30.0));
  ASSERT_TRUE(c->StartWriting());
  c.reset();
  SUCCEED();
}

}  // namespace
}  // namespace tessaline
