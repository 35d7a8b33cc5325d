// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>
#include <filesystem>
#include <map>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

#include "../../../kit/tests/TestSupport.h"
#include "AudioListView.h"
#include "QtText.h"
#include "ScriptedDialogs.h"
#include "ToolHost.h"
#include "frmID3v2.h"

using namespace tessaline;
using namespace tessaline::test;

namespace {

// The main window as a tool window sees it: its list, and a count of the stops.
struct Host : ToolHost {
  explicit Host(Dialogs& dialogs) : list(dialogs, AudioListView::Kind::kMain) {}
  const AudioListView& MainList() const override { return list; }
  QString OutputFolder() const override { return {}; }
  QualitySettings Quality() const override { return {}; }
  void ShowSettingsTab(int) override {}
  void RequestCleanUp() override {}
  void StopPlayback() override { ++stops; }

  AudioListView list;
  int stops = 0;
};

class TagWindow : public ::testing::Test {
 protected:
  std::string Song(const char* name, const char* args, const char* tags = "") {
    const std::string path = dir / name;
    EXPECT_TRUE(testsupport::MakeWithFfmpeg(path, 1.0, 44100, 2, std::string(args) + " " + tags));
    return path;
  }

  TempHome home;
  testsupport::TempDir dir;
  ScriptedDialogs dialogs;
  Host host{dialogs};
};

}  // namespace

// With an empty list the window shows "Enter Audio File" (a hint, not a path) and
// empty fields, and Save does nothing; it stopped playback as it loaded.
TEST_F(TagWindow, EmptyListShowsNoFileAndSaveDoesNothing) {
  frmID3v2 window(dialogs, host);
  EXPECT_EQ(host.stops, 1);
  EXPECT_EQ(window.windowTitle(), "Audio Tag Editor");
  EXPECT_EQ(window.aFile->text(), "");
  EXPECT_EQ(window.aFile->placeholderText(), "Enter Audio File");
  EXPECT_TRUE(window.infoTitle->text().isEmpty());
  EXPECT_TRUE(window.infoGenre->currentText().isEmpty());
  EXPECT_EQ(window.infoGenre->count(), 148);
  EXPECT_EQ(window.infoYear->count(), 107);
  EXPECT_EQ(window.infoTrack->count(), 100);
  EXPECT_EQ(window.cmdBrowse->toolTip(), "Browse for file");
  EXPECT_EQ(window.cmdSave->toolTip(), "Save Audio Information");
  window.show();
  window.cmdSave->click();
  EXPECT_TRUE(window.isVisible());
  EXPECT_NE(window.result(), QDialog::Accepted);
}

// The selected row's file is read at load; what is typed is saved, a comment of
// more than 100 characters cannot be typed, and another reader sees the tags.
TEST_F(TagWindow, EditsTheSelectedFileAndSavesIt) {
  const std::string first = Song("first.mp3", "-c:a libmp3lame -b:a 128k");
  const std::string second = Song("second.mp3", "-c:a libmp3lame -b:a 128k",
                                  "-metadata title=Zweite -metadata genre=Jazz -metadata date=1999");
  host.list.AddDroppedFiles({ToQ(first), ToQ(second)});
  host.list.SelectRow(2);
  frmID3v2 window(dialogs, host);
  EXPECT_EQ(window.aFile->text(), ToQ(second));
  EXPECT_EQ(window.infoTitle->text(), "Zweite");
  EXPECT_EQ(window.infoGenre->currentText(), "Jazz");
  EXPECT_EQ(window.infoYear->currentText(), "1999");
  EXPECT_EQ(window.infoDuration->text(), "Duration: 00:01 Min");
  EXPECT_TRUE(window.infoFormatString->text().startsWith("Format: MP3"));

  window.show();
  window.infoTitle->setText(QStringLiteral("Zweite — ägyptisch"));
  window.infoYear->setEditText("1899");
  window.infoTrack->setCurrentIndex(6);
  window.infoComment->setFocus();
  QTest::keyClicks(window.infoComment, QString(150, QChar('c')));
  EXPECT_EQ(window.infoComment->toPlainText(), QString(100, QChar('c')));
  window.cmdSave->click();
  EXPECT_EQ(window.result(), QDialog::Accepted);

  // The row of the file shows the new tags; the other row keeps its own.
  window.ShowSavedTagsIn(host.list);
  EXPECT_EQ(host.list.Text(2, AudioListView::Title), "Zweite — ägyptisch");
  EXPECT_EQ(host.list.Text(2, AudioListView::Year), "1899");
  EXPECT_EQ(host.list.Text(1, AudioListView::Title), "");

  auto p = testsupport::Probe(second);
  EXPECT_EQ(p["tag:title"], "Zweite — ägyptisch");
  EXPECT_EQ(p["tag:date"], "1899");
  EXPECT_EQ(p["tag:track"], "07");
  EXPECT_EQ(p["tag:comment"], std::string(100, 'c'));
  EXPECT_EQ(p["tag:genre"], "Jazz");
}

// Browse reads the chosen file (a WMA file by its extension in any case), Cancel
// writes nothing, and a cancelled Browse changes nothing.
TEST_F(TagWindow, BrowseAndCancel) {
  const std::string wma = Song("song.Wma", "-c:a wmav2 -b:a 128k", "-metadata genre=Blues");
  frmID3v2 window(dialogs, host);
  dialogs.openResults.push_back({});
  window.cmdBrowse->click();
  EXPECT_EQ(window.aFile->text(), "");
  dialogs.openResults.push_back({ToQ(wma)});
  window.cmdBrowse->click();
  EXPECT_EQ(window.aFile->text(), ToQ(wma));
  EXPECT_EQ(window.infoGenre->currentText(), "Blues");
  const std::string before = testsupport::ReadAll(wma);
  window.infoTitle->setText("never saved");
  window.cmdCancel->click();
  EXPECT_EQ(window.result(), QDialog::Rejected);
  host.list.AddDroppedFiles({ToQ(wma)});
  window.ShowSavedTagsIn(host.list);
  EXPECT_EQ(host.list.Text(1, AudioListView::Title), "");
  EXPECT_TRUE(testsupport::ReadAll(wma) == before);
}

// The editable lists offer values but never complete what is typed: "5" in Track
// is saved as 5, not as the list's "50".
TEST_F(TagWindow, TypedValuesAreSavedAsTyped) {
  const std::string song = Song("typed.mp3", "-c:a libmp3lame -b:a 128k");
  host.list.AddDroppedFiles({ToQ(song)});
  host.list.SelectRow(1);
  frmID3v2 window(dialogs, host);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const struct {
    QComboBox* box;
    const char* typed;
    const char* tag;
  } cases[] = {{window.infoTrack, "5", "tag:track"},
               {window.infoYear, "19", "tag:date"},
               {window.infoGenre, "Roc", "tag:genre"}};
  for (const auto& c : cases) {
    c.box->setFocus();
    c.box->lineEdit()->selectAll();
    QTest::keyClicks(c.box, QString::fromUtf8(c.typed));
    EXPECT_EQ(c.box->currentText(), c.typed) << c.tag;
  }
  // Leaving the field does not complete it either.
  window.infoURL->setFocus();
  window.cmdSave->click();
  ASSERT_EQ(window.result(), QDialog::Accepted);
  auto p = testsupport::Probe(song);
  for (const auto& c : cases) EXPECT_EQ(p[c.tag], c.typed);
}

// The format description is shown whole: it wraps instead of running under the
// duration or past the window's edge.
TEST_F(TagWindow, FormatLineIsNotCutOff) {
  const std::string song = Song("format.mp3", "-c:a libmp3lame -b:a 320k");
  host.list.AddDroppedFiles({ToQ(song)});
  host.list.SelectRow(1);
  frmID3v2 window(dialogs, host);
  window.show();
  QCoreApplication::processEvents();
  const QLabel* format = window.infoFormatString;
  ASSERT_TRUE(format->text().contains("Stereo")) << format->text().toStdString();
  const QRect area = format->contentsRect();
  const QRect needed = format->fontMetrics().boundingRect(
      QRect(0, 0, area.width(), 10000), format->wordWrap() ? Qt::TextWordWrap : 0, format->text());
  EXPECT_LE(needed.width(), area.width());
  EXPECT_LE(needed.height(), area.height());
  EXPECT_FALSE(format->geometry().intersects(window.infoDuration->geometry()));
}

// The limit of 100 is for typing: a longer comment in the file is shown and kept
// whole, typing at the limit changes nothing and leaves the cursor where it was,
// and a paste keeps what fits. Fields not touched keep every value in the file.
TEST_F(TagWindow, TheCommentLimitIsForTypingOnly) {
  const std::string long150 = std::string(75, 'a') + std::string(75, 'b');
  const std::string song = Song("song.mp3", "-c:a libmp3lame -b:a 128k",
                                ("-metadata title=Old -metadata comment=" + long150).c_str());
  host.list.AddDroppedFiles({ToQ(song)});
  host.list.SelectRow(1);
  frmID3v2 window(dialogs, host);
  window.show();
  EXPECT_EQ(window.infoComment->toPlainText(), ToQ(long150));
  window.infoTitle->setText("New");
  window.cmdSave->click();
  EXPECT_EQ(window.result(), QDialog::Accepted);
  EXPECT_EQ(testsupport::Probe(song)["tag:comment"], long150);
  EXPECT_EQ(testsupport::Probe(song)["tag:title"], "New");

  frmID3v2 typing(dialogs, host);
  typing.show();
  typing.infoComment->setPlainText(QString(100, QChar('x')));
  typing.infoComment->setFocus();
  QTextCursor cursor = typing.infoComment->textCursor();
  cursor.setPosition(50);
  typing.infoComment->setTextCursor(cursor);
  QTest::keyClick(typing.infoComment, Qt::Key_Y);
  EXPECT_EQ(typing.infoComment->toPlainText(), QString(100, QChar('x')));
  EXPECT_EQ(typing.infoComment->textCursor().position(), 50);
  // Room for five: a paste of ten keeps its first five, the cursor after them.
  typing.infoComment->setPlainText(QString(95, QChar('x')));
  cursor = typing.infoComment->textCursor();
  cursor.setPosition(10);
  typing.infoComment->setTextCursor(cursor);
  typing.infoComment->insertPlainText("0123456789");
  EXPECT_EQ(typing.infoComment->toPlainText(), QString(10, QChar('x')) + "01234" + QString(85, QChar('x')));
  EXPECT_EQ(typing.infoComment->textCursor().position(), 15);
  // Deleting from a long comment works; over the limit, it takes nothing typed.
  frmID3v2 trimming(dialogs, host);
  trimming.show();
  trimming.infoComment->setFocus();
  trimming.infoComment->moveCursor(QTextCursor::End);
  QTest::keyClick(trimming.infoComment, Qt::Key_Backspace);
  QTest::keyClicks(trimming.infoComment, "zz");
  EXPECT_EQ(trimming.infoComment->toPlainText(), ToQ(long150.substr(0, 149)));
}

// The cover of a FLAC file shows; a picture file replaces it and Remove Cover
// takes it away, each written by Save with its MIME type. Something that is no
// picture is refused with a message and changes nothing.
TEST_F(TagWindow, ShowsReplacesAndRemovesTheCover) {
  const std::string wav = dir / "src.wav", flac = dir / "song.flac";
  const std::string png = dir / "red.png", jpeg = dir / "blue.jpg";
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 " + testsupport::Quote(wav) + " synth 0.3 sine 440").exitCode, 0);
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -f lavfi -i color=red:s=40x30 -frames:v 1 " + testsupport::Quote(png)).exitCode, 0);
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -f lavfi -i color=blue:s=20x20 -frames:v 1 " + testsupport::Quote(jpeg)).exitCode, 0);
  ASSERT_EQ(testsupport::Run("flac -s --picture=" + testsupport::Quote(png) + " -o " + testsupport::Quote(flac) + " " +
                             testsupport::Quote(wav)).exitCode, 0);
  auto pictures = [&] { return testsupport::Run("metaflac --list --block-type=PICTURE " + testsupport::Quote(flac)).out; };
  host.list.AddDroppedFiles({ToQ(flac)});
  host.list.SelectRow(1);
  {
    frmID3v2 window(dialogs, host);
    ASSERT_FALSE(window.imgCover->pixmap().isNull());
    EXPECT_TRUE(window.cmdRemoveCover->isEnabled());
    const std::string text = dir / "not-a-picture.jpg";
    testsupport::WriteAll(text, "hello");
    dialogs.openResults.push_back({ToQ(text)});
    window.cmdCover->click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages.back().text.indexOf("not a JPEG"), -1);
    dialogs.openResults.push_back({ToQ(jpeg)});
    window.cmdCover->click();
    window.show();
    window.cmdSave->click();
  }
  EXPECT_NE(pictures().find("MIME type: image/jpeg"), std::string::npos) << pictures();
  EXPECT_NE(pictures().find("type: 3 (Cover (front))"), std::string::npos) << pictures();
  EXPECT_EQ(pictures().find("image/png"), std::string::npos);
  {
    frmID3v2 window(dialogs, host);
    window.cmdRemoveCover->click();
    EXPECT_EQ(window.imgCover->text(), "No cover");
    EXPECT_FALSE(window.cmdRemoveCover->isEnabled());
    window.show();
    window.cmdSave->click();
  }
  EXPECT_EQ(pictures().find("PICTURE"), std::string::npos) << pictures();
  EXPECT_EQ(testsupport::Run("flac -t -s " + testsupport::Quote(flac)).exitCode, 0);
}

namespace {

std::map<std::string, std::string> ReplayGainOf(const std::string& path) {
  std::vector<ReplayGainTag> read;
  std::string error;
  tags::ReadReplayGain(path, read, error);
  std::map<std::string, std::string> m;
  for (const ReplayGainTag& t : read) m[t.key] = t.value;
  return m;
}

// Lets the window's events run until its measurement has ended and reported.
bool WaitForReplayGain(frmID3v2& window) {
  QElapsedTimer t;
  t.start();
  while ((window.MeasuringReplayGain() || !window.cmdSave->isEnabled()) && t.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return !window.MeasuringReplayGain();
}

}  // namespace

// The button measures off the window's thread (the window stays usable, Save
// waits), writes the track tags and shows them; the title typed before stays
// unsaved in its field, Save then writes it beside the new tags, and the album
// gain an album run wrote stays.
TEST_F(TagWindow, ReplayGainWritesTheTrackTagsAndKeepsUnsavedEdits) {
  const std::string path = dir / "noise.mp3";
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=4:c=pink:r=44100:a=0.2' -ac 2 "
                             "-c:a libmp3lame -metadata title=Before " +
                             testsupport::Quote(path))
                .exitCode,
            0);
  std::string error;
  ASSERT_TRUE(tags::WriteReplayGain(path, {{"REPLAYGAIN_ALBUM_GAIN", "-2.00 dB"}}, error)) << error;
  host.list.AddDroppedFiles({ToQ(path)});
  host.list.SelectRow(1);
  frmID3v2 window(dialogs, host);
  window.show();
  EXPECT_EQ(window.lblReplayGain->text(), "ReplayGain: None");
  window.infoTitle->setText("Edited");

  window.cmdReplayGain->click();
  EXPECT_FALSE(window.cmdSave->isEnabled());
  EXPECT_FALSE(window.cmdBrowse->isEnabled());
  ASSERT_TRUE(WaitForReplayGain(window));
  EXPECT_TRUE(dialogs.messages.empty());

  const auto written = ReplayGainOf(path);
  ASSERT_TRUE(written.count("REPLAYGAIN_TRACK_GAIN") && written.count("REPLAYGAIN_TRACK_PEAK"));
  EXPECT_EQ(written.at("REPLAYGAIN_ALBUM_GAIN"), "-2.00 dB");
  const QString shown = window.lblReplayGain->text();
  EXPECT_TRUE(shown.startsWith("ReplayGain: Written: Track gain ")) << shown.toStdString();
  const double gain = std::strtod(written.at("REPLAYGAIN_TRACK_GAIN").c_str(), nullptr);
  EXPECT_TRUE(shown.contains(QString::asprintf("%+.2f dB", gain))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(ToQ("peak " + written.at("REPLAYGAIN_TRACK_PEAK")))) << shown.toStdString();

  tags::TagValues held;
  ASSERT_TRUE(tags::Read(path, held, error));
  EXPECT_EQ(held.title, "Before") << "the tag button writes only ReplayGain";
  EXPECT_EQ(window.infoTitle->text(), "Edited");
  window.cmdSave->click();
  EXPECT_EQ(window.result(), QDialog::Accepted);
  ASSERT_TRUE(tags::Read(path, held, error));
  EXPECT_EQ(held.title, "Edited");
  EXPECT_EQ(ReplayGainOf(path), written);

  frmID3v2 again(dialogs, host);
  EXPECT_EQ(again.lblReplayGain->text(),
            ToQ("ReplayGain: Track gain " + std::string(QString::asprintf("%+.2f", gain).toStdString()) +
                " dB, peak " + written.at("REPLAYGAIN_TRACK_PEAK")));
}

// A silent file gets the command line's line and no tags; a file that cannot be
// decoded gets an error box. Neither changes.
TEST_F(TagWindow, ReplayGainOnSilentAndUnreadableFiles) {
  const std::string silent = dir / "silent.wav";
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 " + testsupport::Quote(silent) + " trim 0 2").exitCode, 0);
  const std::string bad = dir / "bad.mp3";
  testsupport::WriteAll(bad, "no audio in here");
  const struct {
    std::string path;
    QString line;      // what the ReplayGain line ends with
    bool errorBox;
  } cases[] = {
      {silent, ToQ(silent + " is silent: left as it is, no ReplayGain tags written"), false},
      {bad, ToQ(bad), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    dialogs.messages.clear();
    const std::string before = testsupport::ReadAll(c.path);
    frmID3v2 window(dialogs, host);
    window.ReadTags(ToQ(c.path));
    window.cmdReplayGain->click();
    ASSERT_TRUE(WaitForReplayGain(window));
    EXPECT_TRUE(window.lblReplayGain->text().startsWith("ReplayGain: ")) << window.lblReplayGain->text().toStdString();
    EXPECT_TRUE(window.lblReplayGain->text().contains(c.line)) << window.lblReplayGain->text().toStdString();
    if (c.errorBox) {
      ASSERT_EQ(dialogs.messages.size(), 1u);
      EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Warning);
      EXPECT_TRUE(dialogs.messages[0].text.startsWith("No ReplayGain tags were written.\n"));
      EXPECT_TRUE(dialogs.messages[0].text.contains(ToQ(c.path))) << dialogs.messages[0].text.toStdString();
    } else {
      EXPECT_TRUE(dialogs.messages.empty());
    }
    EXPECT_TRUE(window.cmdSave->isEnabled());
    EXPECT_TRUE(testsupport::ReadAll(c.path) == before);
  }
}

// Closing the window while it measures stops the measurement: nothing is
// written, nothing is left beside the file, and the window goes at once.
TEST_F(TagWindow, ClosingWhileMeasuringWritesNothing) {
  const std::string path = dir / "long.wav";
  ASSERT_TRUE(testsupport::MakeTone(path, 120.0));
  const std::string before = testsupport::ReadAll(path);
  {
    frmID3v2 window(dialogs, host);
    window.ReadTags(ToQ(path));
    window.show();
    window.cmdReplayGain->click();
    ASSERT_TRUE(window.MeasuringReplayGain());
    window.cmdCancel->click();
    EXPECT_FALSE(window.isVisible());
  }
  EXPECT_TRUE(testsupport::ReadAll(path) == before);
  EXPECT_TRUE(ReplayGainOf(path).empty());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"long.wav"});
}
