// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedDialogs.h"
#include "QtText.h"
#include "TempArea.h"
#include "frmMain.h"
#include "frmSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

using namespace tessaline;
using namespace tessaline::test;

namespace {

// Start-up without waiting: the clean-up timer is left at its length unless a test
// asks otherwise.
Timings Quick() {
  // A default Timings keeps its other fields; only the progress start delay is set to zero. The
  // clean-up length stays at 4000 ms, which the clean-up test checks.
  Timings t;
  t.progressStartMs = 0;
  return t;
}

}  // namespace

TEST(Settings, StartUpReadsTheFileIntoTheControlsAndTheStatusBar) {
  TempHome home;
  // cboMP3Attributes=11 with cboMP3Channel=1 reads back as "MP3 CBR; 44,100 kHz; 128 Kbps" with
  // "Stereo" in the status bar. OGG has a quality key but no channel key, so its channel list
  // stays at -1.
  home.WriteSettings(
      "[General]\nlblLocation=/srv/out\nchkOpenFolder=0\nchkOverwrite=1\nchkSettings=0\nchkSound=1\n"
      "[MP3]\ncboMP3Attributes=11\ncboMP3Channel=1\n[OGG]\ncboOGGAttributes=36\n");
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Quick());
  frmSettings* s = main.SettingsWindow();

  EXPECT_TRUE(s->chkSound->isChecked());
  EXPECT_TRUE(s->chkOverwrite->isChecked());
  EXPECT_FALSE(s->chkOpenFolder->isChecked());
  EXPECT_EQ(s->cboMP3Attributes->currentText(), "MP3 CBR; 44,100 kHz; 128 Kbps");
  EXPECT_EQ(s->cboOGGAttributes->currentText(), "OGG CBR; 24,000 kHz; 160 Kbps");
  EXPECT_EQ(s->cboOGGChannel->currentIndex(), -1);
  EXPECT_EQ(s->lblLocation->text(), "/srv/out");
  EXPECT_EQ(main.txtOutputFolder->text(), "/srv/out");
  // The file names no output format, so MP3 is the one shown, and the quality text is built from
  // the MP3 keys.
  EXPECT_EQ(main.cboOutputFormat->currentText(), "MP3 Audio File");
  EXPECT_EQ(main.SBtotal->text(), "Total: 0 audio file(s)");
  EXPECT_EQ(main.SBquality->text(), "Quality: MP3 CBR; 44,100 kHz; 128 Kbps Stereo");
  EXPECT_GT(s->cboWMAAttributes->count(), 0);
  EXPECT_EQ(s->cboWMAAttributes->currentIndex(), 0);

  // Another output format refreshes the quality text at once.
  s->cboVOXAttributes->setCurrentIndex(7);
  s->cboVOXChannel->setCurrentIndex(0);
  main.cboOutputFormat->setCurrentIndex(kVox);
  EXPECT_EQ(main.SBquality->text(), "Quality: VOX; 11,025 kHz Mono");
}

TEST(Settings, BadValuesLeaveTheirControlsAtTheStartState) {
  const char* bad[] = {"99", "x", "", "-5", "73", "1.5"};
  // Each value gets its own home and window, so a bad read of one value cannot carry over into the
  // next.
  for (const char* value : bad) {
    TempHome home;
    home.WriteSettings(QByteArray("[General]\nchkSound=") + value + "\n[MP3]\ncboMP3Attributes=" +
                       value + "\ncboMP3Channel=1\n[Visualization]\ncboNormalization=" + value +
                       "\n[WMA]\ncboWMAAttributes=" + value + "\n");
    ScriptedDialogs dialogs;
    frmMain main(dialogs, Quick());
    frmSettings* s = main.SettingsWindow();
    EXPECT_FALSE(s->chkSound->isChecked()) << value;
    EXPECT_EQ(s->cboMP3Attributes->currentIndex(), -1) << value;
    EXPECT_EQ(s->cboNormalization->currentIndex(), -1) << value;
    // WMA is the one list that stays at index 0 instead of -1, the same as an unset WMA list at
    // start-up.
    EXPECT_EQ(s->cboWMAAttributes->currentIndex(), 0) << value;
    // No quality chosen: the default a conversion runs on, said to be one.
    EXPECT_EQ(main.SBquality->text(), "Quality: MP3 CBR; 44,100 kHz; 128 Kbps Stereo (default)") << value;
    EXPECT_EQ(main.txtOutputFolder->text(), "") << value;
  }
}

// Without settings.ini the controls start cleared, except that a first start asks
// before writing over a file (also when the file has no chkOverwrite key).
TEST(Settings, MissingFileStartsWithClearedControlsAndTheOverwritePrompt) {
  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Quick());
  frmSettings* s = main.SettingsWindow();
  EXPECT_TRUE(s->chkOverwrite->isChecked());
  for (QCheckBox* box : {s->chkOpenFolder, s->chkSettings, s->chkSound})
    EXPECT_FALSE(box->isChecked());
  {
    // The windows built inside this block read the file that this second home writes, and the
    // outer window is left as it was.
    TempHome other;
    other.WriteSettings("[General]\nchkSound=1\n");
    frmMain second(dialogs, Quick());
    // A file that has other keys but no chkOverwrite still starts with the overwrite prompt on.
    EXPECT_TRUE(second.SettingsWindow()->chkOverwrite->isChecked());
    other.WriteSettings("[General]\nchkOverwrite=0\n");
    frmMain third(dialogs, Quick());
    // Only an explicit chkOverwrite=0 turns the prompt off.
    EXPECT_FALSE(third.SettingsWindow()->chkOverwrite->isChecked());
  }
  for (QComboBox* list : {s->cboMP3Attributes, s->cboMP3Channel, s->cboMP2Attributes, s->cboOGGAttributes,
                          s->cboWAVAttributes, s->cboVOXAttributes, s->cboNormalization})
    EXPECT_EQ(list->currentIndex(), -1) << list->objectName().toStdString();
  // A fresh machine converts on the documented default, and says so.
  EXPECT_EQ(main.SBquality->text(), "Quality: MP3 CBR; 44,100 kHz; 128 Kbps Stereo (default)");
  // The default text follows the format: OGG also shows its own default with the "(default)"
  // suffix.
  main.cboOutputFormat->setCurrentIndex(kOgg);
  EXPECT_EQ(main.SBquality->text(), "Quality: OGG CBR; 44,100 kHz; 128 Kbps Stereo (default)");
  main.cboOutputFormat->setCurrentIndex(kMp3);
  EXPECT_EQ(main.tbVelmora->text().isEmpty(), false);
}

TEST(Settings, OkWritesEveryKeyInTableOrderAndTheNextStartReadsThemBack) {
  TempHome home;
  {
    ScriptedDialogs dialogs;
    frmMain main(dialogs, Quick());
    frmSettings* s = main.SettingsWindow();
    // The start text is kept so the test can see it change after OK and come back on the next
    // format change.
    const QString startThird = main.tbVelmora->text();
    s->lblLocation->setText("/srv/music out");
    s->chkOpenFolder->setChecked(true);
    s->chkOverwrite->setChecked(false);
    s->chkSound->setChecked(true);
    EXPECT_FALSE(s->chkReplayGain->isChecked()) << "off until the person ticks it";
    s->chkReplayGain->setChecked(true);
    // CurrentSettings follows the check box at once, before OK is pressed.
    EXPECT_TRUE(main.CurrentSettings().replayGain);
    s->cboNormalization->setCurrentIndex(4);
    s->cboMP3Attributes->setCurrentIndex(72);
    s->cboMP3Channel->setCurrentIndex(0);
    s->cboMP2Attributes->setCurrentIndex(33);
    s->cboVOXAttributes->setCurrentIndex(8);
    s->cboVOXChannel->setCurrentIndex(0);
    s->cboOGGAttributes->setCurrentIndex(12);
    s->cboOGGChannel->setCurrentIndex(1);
    s->cboWAVAttributes->setCurrentIndex(9);
    s->cboWAVChannel->setCurrentIndex(1);
    // The scripted modal run answers OK; the menu command opens Settings through the dialogs
    // object, which records its name.
    dialogs.settingsAnswer = "cmdOK";
    main.mnuGeneralSettings->trigger();
    EXPECT_EQ(dialogs.modalShown, QStringList{"frmSettings"});
    EXPECT_FALSE(s->isVisible());
    // MP3 index 72 with channel 0 is "8,000 kHz; 32 Kbps Mono", so the status bar already shows
    // the new choice.
    EXPECT_EQ(main.SBquality->text(), "Quality: MP3 CBR; 8,000 kHz; 32 Kbps Mono");
    EXPECT_NE(main.tbVelmora->text(), startThird);
    // The shorter address is for that refresh only; the next shows the full one.
    main.cboOutputFormat->setCurrentIndex(3);
    EXPECT_EQ(main.tbVelmora->text(), startThird);
    main.cboOutputFormat->setCurrentIndex(1);
    // Choosing preset 5 picked its visualisation type.
    EXPECT_EQ(main.cboVisual->currentText(), "Visualization - ColorTransform Tick");
  }
  const QString text = home.ReadSettings();
  // The keys must appear in this order. cboMP2Channel=-1 and cboWMAAttributes=0 were never
  // touched, yet they must be present, so OK writes every key and not only the changed ones.
  const QStringList keys{"lblLocation=/srv/music out", "chkOpenFolder=1", "chkOverwrite=0",
                         "chkSettings=0", "chkSound=1", "cboNormalization=4",
                         "cboMP3Attributes=72", "cboMP3Channel=0", "cboMP2Attributes=33",
                         "cboMP2Channel=-1", "cboVOXAttributes=8", "cboVOXChannel=0",
                         "cboWMAAttributes=0", "cboOGGAttributes=12", "cboOGGChannel=1",
                         "cboWAVAttributes=9", "cboWAVChannel=1"};
  // chkReplayGain is checked only for being present, not for its place in the order.
  EXPECT_TRUE(text.contains("chkReplayGain=1")) << text.toStdString();
  // The search starts at the last key found, so a key written before the one ahead of it fails the
  // check. A missing key gives -1, fails, and leaves the start unchanged, so the keys after it are
  // still checked.
  qsizetype at = 0;
  for (const QString& key : keys) {
    const qsizetype found = text.indexOf(key, at);
    EXPECT_GE(found, at) << key.toStdString() << " in\n" << text.toStdString();
    if (found >= 0) at = found;
  }

  // A new window in the same home reads the file the closed window wrote.
  ScriptedDialogs dialogs;
  frmMain again(dialogs, Quick());
  frmSettings* s = again.SettingsWindow();
  EXPECT_EQ(again.txtOutputFolder->text(), "/srv/music out");
  EXPECT_TRUE(s->chkOpenFolder->isChecked());
  EXPECT_TRUE(s->chkReplayGain->isChecked());
  EXPECT_EQ(s->cboMP3Attributes->currentIndex(), 72);
  // Index 9 must read back as this entry, so the stored index maps to the same quality it was
  // saved from.
  EXPECT_EQ(s->cboWAVAttributes->currentText(), "WAV PCM; 22,050 kHz; 8 Bit");
  EXPECT_EQ(s->cboMP2Channel->currentIndex(), -1);
  EXPECT_EQ(s->cboNormalization->currentIndex(), 4);
}

TEST(Settings, LongFolderComesBackWhole) {
  TempHome home;
  // The path is 1 + 119 + 1 + 130 = 251 characters long, to check that the stored value is not cut
  // short.
  const QString folder = "/" + QString(119, 'a') + "/" + QString(130, 'b');
  {
    ScriptedDialogs dialogs;
    frmMain main(dialogs, Quick());
    main.SettingsWindow()->lblLocation->setText(folder);
    // The scripted answer is left at its default here. The read-back below shows that the folder
    // reached the file.
    main.ShowSettings(frmSettings::General);
  }
  ScriptedDialogs dialogs;
  frmMain again(dialogs, Quick());
  EXPECT_EQ(again.txtOutputFolder->text(), folder);
}

TEST(Settings, CancelReturnsToTheFileButTheMainFolderButtonWritesAtOnce) {
  TempHome home;
  home.WriteSettings("[General]\nlblLocation=/srv/first\nchkSound=0\n");
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Quick());
  frmSettings* s = main.SettingsWindow();

  // Browse inside the Settings window, then Cancel: both fields go back.
  dialogs.folderResults.push_back("/srv/picked");
  // The hook runs while Settings is open, before the scripted answer. The dialog == s check keeps
  // it from acting on other dialogs.
  dialogs.beforeAnswer = [&](QDialog* dialog) {
    if (dialog == s) {
      s->cmdBrowse->click();
      EXPECT_EQ(s->lblLocation->text(), "/srv/picked");
      // Browse inside Settings updates the main window's folder at once, before OK or Cancel.
      EXPECT_EQ(main.txtOutputFolder->text(), "/srv/picked");
      s->chkSound->setChecked(true);
    }
  };
  dialogs.settingsAnswer = "cmdCancel";
  main.ShowSettings(frmSettings::General);
  // Cancel puts the folder and the check box back to what the file held, including the folder the
  // Browse click copied into the main window.
  EXPECT_EQ(s->lblLocation->text(), "/srv/first");
  EXPECT_EQ(main.txtOutputFolder->text(), "/srv/first");
  EXPECT_FALSE(s->chkSound->isChecked());

  // The main window's own button writes the folder at once; Cancel keeps it.
  dialogs.beforeAnswer = nullptr;
  dialogs.folderResults.push_back("/srv/second");
  main.cmdBrowseFolder->click();
  EXPECT_EQ(main.txtOutputFolder->text(), "/srv/second");
  EXPECT_TRUE(home.ReadSettings().contains("lblLocation=/srv/second"));
  // The answer is still cmdCancel. The folder survives because the main button has already written
  // it to the file.
  main.ShowSettings(frmSettings::General);
  EXPECT_EQ(main.txtOutputFolder->text(), "/srv/second");
  EXPECT_EQ(s->lblLocation->text(), "/srv/second");

  // Cancelling either picker keeps the folder and the file as they were.
  main.cmdBrowseFolder->click();
  EXPECT_EQ(main.txtOutputFolder->text(), "/srv/second");
  EXPECT_EQ(s->lblLocation->text(), "/srv/second");
  EXPECT_TRUE(home.ReadSettings().contains("lblLocation=/srv/second"));
  dialogs.beforeAnswer = [&](QDialog* dialog) {
    if (dialog == s) s->cmdBrowse->click();
  };
  // Even with OK, the cancelled Browse inside Settings leaves the folder in the file unchanged.
  dialogs.settingsAnswer = "cmdOK";
  main.ShowSettings(frmSettings::General);
  EXPECT_EQ(s->lblLocation->text(), "/srv/second");
  EXPECT_EQ(main.txtOutputFolder->text(), "/srv/second");
  EXPECT_TRUE(home.ReadSettings().contains("lblLocation=/srv/second"));
}

TEST(Settings, CommandsOpenTheirTabs) {
  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Quick());
  // MP3 opens tab 2 and MP2 opens tab 3, and the toolbar button opens General like the menu.
  const struct {
    QAction* command;
    int tab;
  } cases[] = {
      {main.mnuGeneralSettings, 0}, {main.mnuVisualizationSettings, 1}, {main.mnuMP2Settings, 3},
      {main.mnuMP3Settings, 2},     {main.mnuOGGSettings, 5},           {main.mnuWAVSettings, 4},
      {main.mnuWMASettings, 6},     {main.mnuVOXSettings, 7},           {main.tbSettings, 0},
      {main.mnuFLACSettings, 8},    {main.mnuOPUSSettings, 9},
  };
  for (const auto& c : cases) {
    int shownTab = -1;
    // The hook reads the tab while the modal is open. shownTab is reset to -1 each time, so a
    // command that opens no dialog fails instead of keeping the previous tab.
    dialogs.beforeAnswer = [&](QDialog*) { shownTab = main.SettingsWindow()->tabSettings->currentIndex(); };
    c.command->trigger();
    EXPECT_EQ(shownTab, c.tab) << c.command->objectName().toStdString();
  }
}

TEST(Settings, TheCleanUpTimerTakesWhatNoLiveRunOwns) {
  TempHome home;
  // What a killed run or an older version left: a loose file, a folder.
  QDir().mkpath(home.WorkingFolder() + "/temp/left/sub");
  QFile left(home.WorkingFolder() + "/temp/left.wav");
  ASSERT_TRUE(left.open(QIODevice::WriteOnly));
  left.write("x");
  left.close();
  // A run still going (a mix, a burn, a command line) holds its folder.
  std::string error;
  // The area object lives to the end of the test, so its folder counts as owned by a live run
  // while the timer fires.
  auto live = TempArea::Create(ToStd(home.WorkingFolder() + "/temp"), "mix", error);
  ASSERT_TRUE(live) << error;
  QFile mine(ToQ(live->File("2.wav")));
  ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
  mine.close();
  ScriptedDialogs dialogs;
  Timings timings = Quick();
  // The default is checked before it is set to 0, so the timer fires as soon as the window is
  // built.
  EXPECT_EQ(timings.cleanUpMs, 4000);
  timings.cleanUpMs = 0;
  frmMain main(dialogs, timings);
  EXPECT_TRUE(main.Timer1->isSingleShot());
  // The single-shot timer going inactive means the clean-up has run; leftover files and folders
  // are gone, but the live area's file stays.
  EXPECT_TRUE(SpinUntil([&] { return !main.Timer1->isActive(); }));
  EXPECT_FALSE(QFile::exists(home.WorkingFolder() + "/temp/left.wav"));
  EXPECT_FALSE(QDir(home.WorkingFolder() + "/temp/left").exists());
  EXPECT_TRUE(QFile::exists(ToQ(live->File("2.wav"))));
  // Asked again (every tool asks after its work), the timer keeps it still.
  main.RequestCleanUp();
  EXPECT_TRUE(SpinUntil([&] { return !main.Timer1->isActive(); }));
  EXPECT_TRUE(QFile::exists(ToQ(live->File("2.wav"))));
}

TEST(Settings, NoSoundOutputStillLoadsSettingsAndFormats) {
  TempHome home;
  home.WriteSettings("[General]\nchkSound=1\n[MP3]\ncboMP3Attributes=11\ncboMP3Channel=1\n");
  // The old value is saved so that later tests in the same process get the original driver back.
  const QByteArray driver = qgetenv("SDL_AUDIODRIVER");
  // An unknown driver name makes opening the sound device fail while frmMain is built.
  qputenv("SDL_AUDIODRIVER", "no-such-driver");
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Quick());
  // The driver is restored right after construction, since the window only tries to open sound
  // while it is being built.
  qputenv("SDL_AUDIODRIVER", driver);
  EXPECT_FALSE(main.PlayerAvailable());
  EXPECT_FALSE(main.cmdPlay->isEnabled());
  EXPECT_TRUE(main.SettingsWindow()->chkSound->isChecked());
  EXPECT_GT(main.SettingsWindow()->cboWMAAttributes->count(), 0);
  // No "(default)" suffix appears: the settings file was still read even though sound output
  // failed.
  EXPECT_EQ(main.SBquality->text(), "Quality: MP3 CBR; 44,100 kHz; 128 Kbps Stereo");
}

TEST(Settings, AnUnwritableSettingsFileIsReportedAndTheChoicesStay) {
  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Quick());
  // The working folder has become a plain file: nothing can be written below it.
  ASSERT_TRUE(QDir(home.WorkingFolder()).removeRecursively());
  QFile blocker(home.WorkingFolder());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  frmSettings* s = main.SettingsWindow();
  s->chkSound->setChecked(true);
  main.ShowSettings(frmSettings::General);
  // The failed write gives one warning naming the settings path, and the choice stays ticked in
  // the dialog.
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(dialogs.messages[0].text.contains(home.SettingsPath()));
  EXPECT_TRUE(s->chkSound->isChecked());

  dialogs.folderResults.push_back("/srv/elsewhere");
  main.cmdBrowseFolder->click();
  // The main folder button also tries to write at once and reports a second warning, yet the field
  // still takes the new folder.
  EXPECT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(main.txtOutputFolder->text(), "/srv/elsewhere");
}
