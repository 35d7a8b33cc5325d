// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFolders.h"
#include "AudioListView.h"
#include "CommandLine.h"
#include "QtText.h"
#include "ScriptedDialogs.h"
#include "SingleInstance.h"
#include "frmMain.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <future>

using namespace tessaline;
using namespace tessaline::test;

namespace {

// A socket name of this test's own, in its private folder.
QString TestServerName(const TempHome& home) { return home.root + "/instance.socket"; }

// Sends from another thread while this one runs the event loop for the listener.
bool SendWhileListening(const QString& name, const QStringList& files) {
  auto sent = std::async(std::launch::async, [&] { return SingleInstance::Send(name, files, 5000); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              10000));
  return sent.get();
}

}  // namespace

// The first start listens; a second one hands its files over (also none at all)
// and the first receives them in order; a third listener for the same socket sees
// the first and hands over too.
TEST(SecondStart, HandsItsFilesToTheRunningOne) {
  TempHome home;
  const QString name = TestServerName(home);
  SingleInstance first(name);
  ASSERT_EQ(first.Start({}), SingleInstance::Role::kFirst);
  EXPECT_TRUE(first.Listening());
  QSignalSpy received(&first, &SingleInstance::filesReceived);

  const QStringList files{"/music/a b.wav", "/music/ünï\ncode.mp3"};
  EXPECT_TRUE(SendWhileListening(name, files));
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
  EXPECT_EQ(received[0][0].toStringList(), files);

  EXPECT_TRUE(SendWhileListening(name, {}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 2; }, 5000));
  EXPECT_TRUE(received[1][0].toStringList().isEmpty());

  auto second = std::async(std::launch::async, [&] { return SingleInstance(name).Start({"/x.wav"}); });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
  EXPECT_EQ(second.get(), SingleInstance::Role::kHandedOver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 3; }, 5000));
  EXPECT_EQ(received[2][0].toStringList(), QStringList{"/x.wav"});
}

// A socket left by a program that is gone is replaced; with nobody listening,
// Send says so instead of waiting.
TEST(SecondStart, ASocketLeftBehindIsReplaced) {
  TempHome home;
  const QString name = TestServerName(home);
  QFile left(name);
  ASSERT_TRUE(left.open(QIODevice::WriteOnly));
  left.close();
  EXPECT_FALSE(SingleInstance::Send(name, {"/a.wav"}, 2000));
  SingleInstance first(name);
  EXPECT_EQ(first.Start({}), SingleInstance::Role::kFirst);
  QSignalSpy received(&first, &SingleInstance::filesReceived);
  EXPECT_TRUE(SendWhileListening(name, {"/a.wav"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
}

// What is not a file list is dropped without an answer and changes nothing.
TEST(SecondStart, AnythingButAFileListIsRefused) {
  TempHome home;
  const QString name = TestServerName(home);
  SingleInstance first(name);
  ASSERT_EQ(first.Start({}), SingleInstance::Role::kFirst);
  QSignalSpy received(&first, &SingleInstance::filesReceived);
  auto reply = std::async(std::launch::async, [&] {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(5000)) return QByteArray("no connection");
    socket.write(QByteArray("rm -rf /\0\0", 10));
    socket.waitForBytesWritten(5000);
    socket.waitForDisconnected(5000);
    return socket.readAll();
  });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
  EXPECT_EQ(reply.get(), QByteArray());
  QCoreApplication::processEvents();
  EXPECT_EQ(received.count(), 0);
}

// Files handed over bring the main window to the front and are added as a drop
// is, the bad ones named.
TEST(SecondStart, TheMainWindowComesForwardAndAddsTheFiles) {
  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Timings{0, 4000, 0});
  const QString song = home.root + "/song.wav";
  WriteWav(song, 1.0);
  main.showMinimized();
  main.ShowWithFiles({song, home.root + "/nosuch.mp3"});
  EXPECT_TRUE(main.isVisible());
  EXPECT_FALSE(main.isMinimized());
  ASSERT_EQ(main.lsAudio->RowCount(), 1);
  EXPECT_EQ(main.lsAudio->Text(1, AudioListView::Location), song);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.messages[0].text.endsWith("/nosuch.mp3: does not exist"));
}

// Two processes: the program started while this test listens on its socket (the
// one for its working folder) hands its files over, absolute, and ends at once.
TEST(SecondStart, TheProgramHandsOverAndEnds) {
  TempHome home;
  SingleInstance running(SingleInstance::ServerName(ToQ(AppFolders::WorkingFolder())));
  ASSERT_EQ(running.Start({}), SingleInstance::Role::kFirst);
  QSignalSpy received(&running, &SingleInstance::filesReceived);
  QProcess second;
  second.setWorkingDirectory(home.root);
  second.start(TESSALINE_PROGRAM, {"a.wav", "--", "-odd.mp3"});
  ASSERT_TRUE(second.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
  EXPECT_EQ(received[0][0].toStringList(), (QStringList{home.root + "/a.wav", home.root + "/-odd.mp3"}));
}

// --help needs no display; an option the program does not know is an error.
TEST(SecondStart, HelpSaysHowASecondStartBehaves) {
  QProcess help;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.insert("QT_QPA_PLATFORM", "xcb");
  help.setProcessEnvironment(env);
  help.start(TESSALINE_PROGRAM, {"--help"});
  ASSERT_TRUE(help.waitForFinished(10000));
  EXPECT_EQ(help.exitCode(), 0);
  const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
  EXPECT_TRUE(text.contains("--new-window")) << text.toStdString();
  EXPECT_TRUE(text.contains("a second start hands")) << text.toStdString();

  QProcess wrong;
  wrong.start(TESSALINE_PROGRAM, {"--frobnicate"});
  ASSERT_TRUE(wrong.waitForFinished(10000));
  EXPECT_EQ(wrong.exitCode(), 2);
  EXPECT_TRUE(wrong.readAllStandardError().contains("unknown option '--frobnicate'"));

  const CommandLine line = ParseCommandLine({"tessaline", "--new-window", "x.wav"});
  EXPECT_TRUE(line.newWindow);
  EXPECT_EQ(line.files.size(), 1);
  EXPECT_TRUE(line.error.isEmpty());
}
