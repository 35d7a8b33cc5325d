// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"
#include "Contrast.h"
#include "FileList.h"
#include "QtText.h"
#include "ScriptedDialogs.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmProgress.h"
#include "frmID3v2.h"
#include "frmSettings.h"

#include <cstdlib>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>

using namespace tessaline;
using namespace tessaline::test;

namespace {

// Saves what the screen shows, so that a person sees whether a window fits it.
void Shoot(const QString& folder, const QString& name) {
  // The wait lets pending events run first, so the windows just shown and the text just set are
  // painted before the grab.
  QTest::qWait(300);
  // Window id 0 grabs the whole primary screen rather than one window, so a dialog shows together
  // with the main window behind it.
  QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png");
}

}  // namespace

// Pictures for people, not a check: with TESSALINE_SCREENSHOTS=<folder> and a real X
// screen (e.g. xvfb-run -s "-screen 0 1600x1000x24" with QT_QPA_PLATFORM=xcb and
// QT_SCALE_FACTOR=2) it saves the main window empty and with rows, the tag editor,
// the progress window, Settings, About and the skipped-files message, in the light theme and
// in a dark one.
TEST(Screenshots, WindowsInLightAndDarkThemes) {
  const QString folder = qEnvironmentVariable("TESSALINE_SCREENSHOTS");
  if (folder.isEmpty()) GTEST_SKIP() << "set TESSALINE_SCREENSHOTS to a folder";
  QDir().mkpath(folder);
  // Each pass builds its own home, dialogs and main window, so the dark pictures start from the
  // same empty state as the light ones; only the file-name prefix differs.
  for (const bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("dark-") : QStringLiteral("light-");
    // The style is set before the palette because the light pass takes its palette from this
    // style's standardPalette().
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    PaletteScope palette(dark ? DarkPalette() : QApplication::style()->standardPalette());
    TempHome home;
    ScriptedDialogs dialogs;
    frmMain main(dialogs, Timings{0, 4000, 0});
    main.txtOutputFolder->setText(home.root + "/Converted Audio");
    main.show();
    Shoot(folder, theme + "main-empty");

    QStringList songs;
    for (const char* name : {"Morning Song.wav", "Track 2.wav", "Track 10.wav"}) {
      songs << home.root + "/" + name;
      WriteWav(songs.back(), 2.0);
    }
    main.lsAudio->AddDroppedFiles(songs);
    main.lsAudio->SelectRow(1);
    Shoot(folder, theme + "main-rows");

    frmID3v2 editor(dialogs, main, &main);
    editor.show();
    Shoot(folder, theme + "tag-editor");
    const QString flac = home.root + "/cover.flac", png = home.root + "/cover.png";
    // ffmpeg makes one test picture and flac encodes the first song with that picture embedded;
    // every path is in single quotes because "Morning Song.wav" has a space.
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=s=240x240 -frames:v 1 '" + ToStd(png) +
                             "' && flac -s -f --picture='" + ToStd(png) + "' -o '" + ToStd(flac) + "' '" +
                             ToStd(songs[0]) + "'";
    // Any non-zero result, such as when ffmpeg or flac is not installed, skips only the cover
    // picture; the remaining windows are still shot.
    if (std::system(make.c_str()) == 0) {
      editor.ReadTags(flac);
      Shoot(folder, theme + "tag-editor-cover");
    }
    editor.hide();

    frmProgress* progress = main.ProgressWindow();
    const QString quality = QStringLiteral("MP3 CBR: 44,100 Hz; Stereo; 128 kbps; Length: 00:02 Min");
    progress->show();
    progress->SetLabels("Source: " + songs[0], "Destination: " + home.root + "/Converted Audio", &quality);
    progress->SetProgress(42, "Progress: 42 %");
    Shoot(folder, theme + "progress");
    progress->hide();

    // Tab 2 is the tab the MP3 settings command opens, as the table in test_Settings.cpp checks.
    main.SettingsWindow()->ShowTabModeless(2);
    Shoot(folder, theme + "settings");
    main.SettingsWindow()->ShowTabModeless(frmSettings::FLAC);
    Shoot(folder, theme + "settings-flac");
    main.SettingsWindow()->ShowTabModeless(frmSettings::OPUS);
    Shoot(folder, theme + "settings-opus");
    main.SettingsWindow()->hide();

    frmAbout about(dialogs, &main);
    about.show();
    Shoot(folder, theme + "about");
    about.hide();

    // The three reasons are written out here, so the files need not exist; they give one line of
    // each kind for the picture.
    QMessageBox skipped(QMessageBox::Information, QStringLiteral("Tessaline"),
                        ToQ(SkippedFilesText({{ToStd(home.root + "/nosuch.mp3"), "does not exist"},
                                              {ToStd(home.root + "/cover.jpg"),
                                               "is not a type Tessaline converts (.jpg)"},
                                              {ToStd(home.root + "/empty.wav"), "holds no audio"}})),
                        QMessageBox::Ok, &main);
    skipped.show();
    Shoot(folder, theme + "skipped-files");
    skipped.hide();
  }
}
