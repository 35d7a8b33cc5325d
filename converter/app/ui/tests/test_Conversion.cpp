// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioInformation.h"
#include "AudioListView.h"
#include "ScriptedDialogs.h"
#include "frmMain.h"
#include "frmProgress.h"
#include "frmSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItem>

using namespace tessaline;
using namespace tessaline::test;

namespace {

class Conversion : public ::testing::Test {
 protected:
  Conversion() : main(dialogs, Timings{0, 4000, 0}) {
    music = home.root + "/music";
    out = home.root + "/out";
    QDir().mkpath(music);
    settings = main.SettingsWindow();
    main.txtOutputFolder->setText(out);
    settings->cboWAVAttributes->setCurrentIndex(2);  // 44,100 Hz 16 bit
    settings->cboWAVChannel->setCurrentIndex(1);
    settings->cboOGGAttributes->setCurrentIndex(17);  // 44,100 Hz 128 kbit/s
    settings->cboOGGChannel->setCurrentIndex(1);
    main.cboOutputFormat->setCurrentIndex(kWav);
    // Each test that wants the overwrite question asks for it.
    settings->chkOverwrite->setChecked(false);
  }

  QString Add(const QString& name, double seconds = 1.0) {
    const QString path = music + "/" + name;
    WriteWav(path, seconds);
    main.lsAudio->AddDroppedFiles({path});
    return path;
  }
  // Output files that exist before the run.
  void Existing(const QStringList& names) {
    QDir().mkpath(out);
    for (const QString& name : names) {
      QFile file(out + "/" + name);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("old");
    }
  }
  static qint64 Size(const QString& path) { return QFileInfo(path).size(); }

  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main;
  frmSettings* settings;
  QString music;
  QString out;
};

}  // namespace

TEST_F(Conversion, EmptyListOnlySaysSo) {
  main.tbConvert->trigger();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Please add one or more audio files to convert!");
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Information);
}

TEST_F(Conversion, ThreeRowsToOggWithTagsAndCompletionActions) {
  for (const char* name : {"one.wav", "two.wav", "three.wav"}) Add(name);
  for (int n = 1; n <= 3; ++n) {
    main.lsAudio->Row(n)->setText(AudioListView::Title, QStringLiteral("Title %1").arg(n));
    main.lsAudio->Row(n)->setText(AudioListView::Artist, "The Artist");
    main.lsAudio->Row(n)->setText(AudioListView::Year, "2004");
    main.lsAudio->Row(n)->setText(AudioListView::Track, QString::number(n));
  }
  main.cboOutputFormat->setCurrentIndex(kOgg);
  settings->chkOpenFolder->setChecked(true);
  settings->chkSound->setChecked(true);
  QStringList started;
  QObject::connect(main.ProgressWindow(), &frmProgress::rowStarted, [&](int row) {
    started << QString::number(row);
  });

  main.mnuConvert->trigger();

  EXPECT_EQ(started.join(","), "1,2,3");
  EXPECT_TRUE(dialogs.messages.empty());
  for (int n = 1; n <= 3; ++n) {
    const QString name = main.lsAudio->Row(n)->text(AudioListView::FileName);
    const QString output = out + "/" + name.left(name.size() - 4) + ".ogg";
    ASSERT_TRUE(QFile::exists(output)) << output.toStdString();
    AudioInformation info;
    info.GetAudioInformation(output.toStdString());
    EXPECT_EQ(info.infoTitle, QStringLiteral("Title %1").arg(n).toStdString());
    EXPECT_EQ(info.infoArtist, "The Artist");
    EXPECT_EQ(info.infoYear, "2004");
    EXPECT_EQ(info.infoTrack, std::to_string(n));
    EXPECT_NEAR(static_cast<double>(info.Duration), 1000.0, 100.0);
    EXPECT_EQ(main.lsAudio->Row(n)->text(AudioListView::Status), "100 %");
  }
  frmProgress* progress = main.ProgressWindow();
  EXPECT_FALSE(progress->isVisible());
  EXPECT_TRUE(progress->imgFormat[kOgg]->isVisibleTo(progress));
  EXPECT_FALSE(progress->imgFormat[kMp3]->isVisibleTo(progress));
  EXPECT_EQ(progress->lblSourceTitle->text(), "Source: " + main.lsAudio->Row(3)->text(AudioListView::Location));
  EXPECT_EQ(progress->lblFolder->text(), "Destination: " + out);
  EXPECT_EQ(progress->lblSettings->text(), "OGG CBR: 44,100 Hz; Stereo; 128 kbps; Length: 00:01 Min");
  ASSERT_EQ(dialogs.opened.size(), 1);
  EXPECT_EQ(dialogs.opened[0], QUrl::fromLocalFile(out));
  ASSERT_EQ(dialogs.sounds.size(), 1);
  EXPECT_TRUE(dialogs.sounds[0].endsWith("/notify.wav"));
}

TEST_F(Conversion, SkipAllSkipsEveryExistingOutputAfterOneQuestion) {
  Add("a.wav");
  Add("b.wav");
  Add("c.wav");
  Existing({"a.wav", "b.wav"});
  settings->chkOverwrite->setChecked(true);
  dialogs.overwriteAnswers = {"cmdSkipAll"};
  main.tbConvert->trigger();
  EXPECT_EQ(dialogs.overwriteMessages.size(), 1u);
  EXPECT_EQ(dialogs.overwriteMessages[0],
            "File: " + out + "/a.wav Already Exists! Do you like to overwrite this file?");
  EXPECT_EQ(Size(out + "/a.wav"), 3);
  EXPECT_EQ(Size(out + "/b.wav"), 3);
  EXPECT_GT(Size(out + "/c.wav"), 100000);
}

TEST_F(Conversion, YesAndSkipAskAgainForTheNextRow) {
  Add("a.wav");
  Add("b.wav");
  Existing({"a.wav", "b.wav"});
  settings->chkOverwrite->setChecked(true);
  dialogs.overwriteAnswers = {"cmdYes", "cmdSkip"};
  main.tbConvert->trigger();
  EXPECT_EQ(dialogs.overwriteMessages.size(), 2u);
  EXPECT_GT(Size(out + "/a.wav"), 100000);
  EXPECT_EQ(Size(out + "/b.wav"), 3);

  // Yes to All: the rest are converted without asking.
  dialogs.overwriteMessages.clear();
  Add("c.wav");
  Existing({"a.wav", "b.wav", "c.wav"});
  dialogs.overwriteAnswers = {"cmdYesAll"};
  main.tbConvert->trigger();
  EXPECT_EQ(dialogs.overwriteMessages.size(), 1u);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) EXPECT_GT(Size(out + "/" + name), 100000) << name;
}

TEST_F(Conversion, WithoutThePromptExistingOutputsAreOverwritten) {
  Add("a.wav");
  Existing({"a.wav"});
  settings->chkOverwrite->setChecked(false);
  main.tbConvert->trigger();
  EXPECT_TRUE(dialogs.overwriteMessages.empty());
  EXPECT_GT(Size(out + "/a.wav"), 100000);
}

TEST_F(Conversion, SaveAsWritesToTheChosenNameWithTheExtensionAppended) {
  Add("a.wav");
  Add("b.wav");
  main.lsAudio->Row(1)->setText(AudioListView::Title, "Saved Elsewhere");
  Existing({"a.wav", "b.wav"});
  QDir().mkpath(home.root + "/chosen");
  settings->chkOverwrite->setChecked(true);
  dialogs.overwriteAnswers = {"cmdSaveAs", "cmdSaveAs"};
  dialogs.saveResults = {home.root + "/chosen/new", home.root + "/chosen/other.wav"};
  main.tbConvert->trigger();
  EXPECT_GT(Size(home.root + "/chosen/new.wav"), 100000);
  EXPECT_GT(Size(home.root + "/chosen/other.wav.wav"), 100000);
  EXPECT_EQ(Size(out + "/a.wav"), 3);
  EXPECT_EQ(Size(out + "/b.wav"), 3);
  EXPECT_TRUE(dialogs.saveFilters.value(0).contains(".wav"));
  AudioInformation info;
  info.GetAudioInformation((home.root + "/chosen/new.wav").toStdString());
  EXPECT_EQ(info.infoTitle, "Saved Elsewhere");
}

TEST_F(Conversion, LeavingTheSaveDialogKeepsTheQuestionOpen) {
  Add("a.wav");
  Existing({"a.wav"});
  settings->chkOverwrite->setChecked(true);
  // Save As, then the save dialog is left without a name: the question stays, and
  // the next answer decides.
  dialogs.beforeAnswer = [&](QDialog* dialog) {
    if (dialog->objectName() != "frmOverwrite") return;
    dialog->findChild<QPushButton*>("cmdSaveAs")->click();
    EXPECT_EQ(dialog->result(), 0);
  };
  dialogs.overwriteAnswers = {"cmdSkip"};
  main.tbConvert->trigger();
  EXPECT_EQ(Size(out + "/a.wav"), 3);
}

TEST_F(Conversion, AlwaysOverwriteClearsThePromptAndWritesItAtOnce) {
  home.WriteSettings("[General]\nchkOverwrite=1\n");
  main.LoadSettings();
  main.txtOutputFolder->setText(out);
  ASSERT_TRUE(settings->chkOverwrite->isChecked());
  Add("a.wav");
  Add("b.wav");
  Existing({"a.wav", "b.wav"});
  QString fileDuringRun;
  QObject::connect(main.ProgressWindow(), &frmProgress::rowStarted, [&](int row) {
    if (row == 2) fileDuringRun = home.ReadSettings();
  });
  dialogs.overwriteAnswers = {"chkAlways"};
  main.tbConvert->trigger();
  EXPECT_EQ(dialogs.overwriteMessages.size(), 1u);
  EXPECT_TRUE(fileDuringRun.contains("chkOverwrite=0")) << fileDuringRun.toStdString();
  EXPECT_FALSE(settings->chkOverwrite->isChecked());
  EXPECT_GT(Size(out + "/a.wav"), 100000);
  EXPECT_GT(Size(out + "/b.wav"), 100000);
}

TEST_F(Conversion, CancelDuringTheFirstRowEndsTheRunWithoutCompletionActions) {
  Add("long.wav", 8.0);
  Add("b.wav");
  Add("c.wav");
  Existing({"long.wav"});
  settings->chkOpenFolder->setChecked(true);
  settings->chkSound->setChecked(true);
  frmProgress* progress = main.ProgressWindow();
  // Cancel once the copy has begun, from inside the event loop the run pumps.
  QObject::connect(progress, &frmProgress::rowStarted, [&](int row) {
    if (row == 1) QTimer::singleShot(0, progress->cmdCancel, &QPushButton::click);
  });
  main.tbConvert->trigger();
  // No cut-off copy: the file that was there stays, and the row says why.
  EXPECT_EQ(Size(out + "/long.wav"), 3);
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"long.wav"});
  EXPECT_EQ(main.lsAudio->Row(1)->text(AudioListView::Status), "Cancelled");
  EXPECT_FALSE(QFile::exists(out + "/b.wav"));
  EXPECT_FALSE(QFile::exists(out + "/c.wav"));
  EXPECT_TRUE(dialogs.opened.isEmpty());
  EXPECT_TRUE(dialogs.sounds.isEmpty());
}

TEST_F(Conversion, CancelBeforeTheStartTimerWritesNothing) {
  Add("a.wav");
  frmProgress* progress = main.ProgressWindow();
  progress->tmrStart->setInterval(60000);
  QTimer::singleShot(0, progress->cmdCancel, &QPushButton::click);
  main.tbConvert->trigger();
  EXPECT_FALSE(QFile::exists(out + "/a.wav"));
  EXPECT_FALSE(progress->isVisible());
}

TEST_F(Conversion, MissingSourceIsReportedAndTheNextRowConverted) {
  const QString gone = Add("gone.wav");
  Add("b.wav");
  QFile::remove(gone);
  main.tbConvert->trigger();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Invalid input file name: " + gone);
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
  EXPECT_EQ(main.lsAudio->Row(1)->text(AudioListView::Status), "Failed: Invalid input file name: " + gone);
  EXPECT_EQ(main.lsAudio->Row(2)->text(AudioListView::Status), "100 %");
  EXPECT_GT(Size(out + "/b.wav"), 100000);
}

TEST_F(Conversion, TwoRowsWithOneOutputAreAskedAboutAsAnExistingFileIs) {
  // long.wav and long.mp3 both become long.wav; nothing exists before the run,
  // and the prompt is off.
  Add("long.wav", 2.0);
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-ac", "2",
                          "-c:a", "libmp3lame", music + "/long.mp3"});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) GTEST_SKIP() << "ffmpeg is not usable";
  main.lsAudio->AddDroppedFiles({music + "/long.mp3"});
  settings->chkOverwrite->setChecked(false);
  dialogs.overwriteAnswers = {"cmdSkip"};
  main.tbConvert->trigger();
  ASSERT_EQ(dialogs.overwriteMessages.size(), 1u);
  EXPECT_EQ(dialogs.overwriteMessages[0],
            "File: " + out + "/long.wav Already Exists! Do you like to overwrite this file?");
  // The first row's file, whole.
  EXPECT_EQ(Size(out + "/long.wav"), 44 + 2 * 176400);
}

TEST_F(Conversion, SettingsPromptIsShownOncePerRun) {
  Add("a.wav");
  Add("b.wav");
  settings->chkSettings->setChecked(true);
  main.tbConvert->trigger();
  EXPECT_EQ(dialogs.modalShown.count("frmSettings"), 1);
  main.tbConvert->trigger();
  EXPECT_EQ(dialogs.modalShown.count("frmSettings"), 2);
}

TEST(ConversionTimings, ProgressWindowWaits800MsByDefault) {
  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main(dialogs);
  EXPECT_EQ(main.ProgressWindow()->tmrStart->interval(), 800);
  EXPECT_TRUE(main.ProgressWindow()->tmrStart->isSingleShot());
  EXPECT_EQ(main.Timer1->interval(), 4000);
}

TEST(ConversionByAPerson, ThreeTaggedFilesAddedByDialogBecomeOggWithTheirTags) {
  TempHome home;
  const QString music = home.root + "/music";
  const QString out = home.root + "/out";
  QDir().mkpath(music);
  QStringList chosen;
  for (int n = 1; n <= 3; ++n) {
    const QString path = music + QStringLiteral("/song%1.mp3").arg(n);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                            "-ac", "2", "-metadata", QStringLiteral("title=Song %1").arg(n),
                            "-metadata", "artist=The Testers", "-metadata", "album=Demo",
                            "-metadata", "genre=Rock", "-metadata", "date=2004",
                            "-metadata", QStringLiteral("track=%1").arg(n), path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) GTEST_SKIP() << "ffmpeg is not usable";
    chosen << path;
  }

  ScriptedDialogs dialogs;
  frmMain main(dialogs, Timings{0, 4000, 0});
  dialogs.openResults.push_back(chosen);
  main.tbAdd->trigger();
  ASSERT_EQ(main.lsAudio->RowCount(), 3);
  EXPECT_EQ(main.lsAudio->Row(1)->text(AudioListView::FileName), "song3.mp3");
  EXPECT_EQ(main.lsAudio->Row(1)->text(AudioListView::Title), "Song 3");
  EXPECT_EQ(main.lsAudio->Row(1)->text(AudioListView::Year), "2004");
  EXPECT_EQ(main.lsAudio->Row(1)->text(AudioListView::Length), "00:02 Min");

  // OGG and a quality, picked in the Settings window and kept with OK.
  dialogs.folderResults.push_back(out);
  dialogs.beforeAnswer = [&](QDialog* dialog) {
    frmSettings* s = main.SettingsWindow();
    if (dialog != s) return;
    s->cmdBrowse->click();
    s->cboOGGAttributes->setCurrentIndex(20);  // 44,100 Hz, 80 kbit/s
    s->cboOGGChannel->setCurrentIndex(1);
  };
  main.mnuOGGSettings->trigger();
  main.cboOutputFormat->setCurrentIndex(kOgg);
  EXPECT_EQ(main.SBquality->text(), "Quality: OGG CBR; 44,100 kHz; 80 Kbps Stereo");
  main.mnuConvert->trigger();
  EXPECT_TRUE(dialogs.messages.empty());

  for (int n = 1; n <= 3; ++n) {
    const QString output = out + QStringLiteral("/song%1.ogg").arg(n);
    ASSERT_TRUE(QFile::exists(output)) << output.toStdString();
    AudioInformation info;
    info.GetAudioInformation(output.toStdString());
    EXPECT_EQ(info.infoTitle, QStringLiteral("Song %1").arg(n).toStdString());
    EXPECT_EQ(info.infoArtist, "The Testers");
    EXPECT_EQ(info.infoAlbum, "Demo");
    EXPECT_EQ(info.infoGenreS, "Rock");
    EXPECT_EQ(info.infoTrack, std::to_string(n));
    EXPECT_NEAR(static_cast<double>(info.Duration), 2000.0, 150.0);
  }
}

TEST(ConversionByAPerson, AFreshStartConvertsOnTheDocumentedDefaults) {
  TempHome home;
  const QString out = home.root + "/out";
  WriteWav(home.root + "/a.wav", 0.5);
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Timings{0, 4000, 0});
  ASSERT_EQ(main.SettingsWindow()->cboMP3Attributes->currentIndex(), -1);
  main.txtOutputFolder->setText(out);
  main.lsAudio->AddDroppedFiles({home.root + "/a.wav"});
  main.mnuConvert->trigger();
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(main.ProgressWindow()->lblSettings->text(),
            "MP3 CBR: 44,100 Hz; Stereo; 128 kbps; Length: 00:00 Min"
            " (default: no quality is chosen in the Settings)");
  AudioInformation info;
  info.GetAudioInformation((out + "/a.mp3").toStdString());
  EXPECT_NEAR(static_cast<double>(info.Duration), 500.0, 100.0);
  // Nothing the person did not choose lands in the settings file.
  EXPECT_EQ(main.SettingsWindow()->cboMP3Attributes->currentIndex(), -1);
  EXPECT_FALSE(home.ReadSettings().contains("cboMP3Attributes"));
}

// A first start asks before writing over a file, and Enter or Escape in the question
// keeps the file; only a click on Yes replaces it.
TEST(ConversionByAPerson, AFreshStartAsksBeforeWritingOverAFileAndEnterKeepsIt) {
  TempHome home;
  const QString out = home.root + "/out";
  QDir().mkpath(out);
  WriteWav(home.root + "/a.wav", 0.5);
  QFile old(out + "/a.mp3");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Timings{0, 4000, 0});
  main.txtOutputFolder->setText(out);
  main.lsAudio->AddDroppedFiles({home.root + "/a.wav"});
  dialogs.overwriteAnswers = {"key:Return", "key:Escape", "cmdYes"};
  for (int run = 0; run < 2; ++run) {
    main.mnuConvert->trigger();
    EXPECT_EQ(QFileInfo(out + "/a.mp3").size(), 3) << run;
  }
  EXPECT_EQ(dialogs.overwriteMessages.size(), 2u);
  main.mnuConvert->trigger();
  EXPECT_GT(QFileInfo(out + "/a.mp3").size(), 1000);
  EXPECT_TRUE(dialogs.overwriteAnswers.empty());
}

TEST_F(Conversion, SaveAsAsksBeforeReplacingTheFileItWouldWrite) {
  Add("a.wav");
  Existing({"a.wav"});
  QDir().mkpath(home.root + "/chosen");
  QFile kept(home.root + "/chosen/keep.wav");
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.write("mine");
  kept.close();
  settings->chkOverwrite->setChecked(true);
  // "keep" becomes keep.wav, which exists: No keeps the question open, then Skip.
  dialogs.overwriteAnswers = {"cmdSkip"};
  dialogs.saveResults = {home.root + "/chosen/keep"};
  dialogs.yesNoAnswers = {false};
  dialogs.beforeAnswer = [&](QDialog* dialog) {
    if (dialog->objectName() == "frmOverwrite") dialog->findChild<QPushButton*>("cmdSaveAs")->click();
  };
  main.tbConvert->trigger();
  EXPECT_EQ(dialogs.questions.size(), 1);
  EXPECT_EQ(Size(home.root + "/chosen/keep.wav"), 4);
  EXPECT_EQ(Size(out + "/a.wav"), 3);

  // Yes replaces it.
  dialogs.beforeAnswer = nullptr;
  dialogs.overwriteAnswers = {"cmdSaveAs"};
  dialogs.saveResults = {home.root + "/chosen/keep"};
  dialogs.yesNoAnswers = {true};
  main.tbConvert->trigger();
  EXPECT_GT(Size(home.root + "/chosen/keep.wav"), 100000);
  EXPECT_EQ(Size(out + "/a.wav"), 3);
}
