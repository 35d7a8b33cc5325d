// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"
#include "ScriptedDialogs.h"
#include "frmAudioMix.h"
#include "frmMain.h"
#include "frmSettings.h"
#include "frmWavNormalise.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

using namespace tessaline;
using namespace tessaline::test;

TEST(ToolWindows, MixAndNormaliseOpenOnceEachWithTheMainList) {
  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Timings{.splashMs = 0, .progressStartMs = 0, .mixStartMs = 0});
  main.txtOutputFolder->setText(home.root + "/out");
  const QString song = home.root + "/song.wav";
  WriteWav(song, 1.0);
  main.lsAudio->AddDroppedFiles({song});

  EXPECT_EQ(main.mnuMix->shortcut(), QKeySequence("Ctrl+M"));
  EXPECT_EQ(main.mnuNormalize->shortcut(), QKeySequence("Ctrl+R"));
  main.tbMix->trigger();
  frmAudioMix* mix = main.MixWindow();
  ASSERT_NE(mix, nullptr);
  EXPECT_TRUE(mix->isVisible());
  EXPECT_FALSE(mix->isModal());
  EXPECT_EQ(mix->lsAudio->Text(1, AudioListView::Location), song);
  EXPECT_EQ(mix->lblOutput->text(), home.root + "/out/mix.mp3");
  main.mnuMix->trigger();
  EXPECT_EQ(main.MixWindow(), mix);

  main.tbNormalize->trigger();
  frmWavNormalise* normalise = main.NormaliseWindow();
  ASSERT_NE(normalise, nullptr);
  EXPECT_TRUE(normalise->isVisible());
  EXPECT_EQ(normalise->lsAudio->RowCount(), 1);
  EXPECT_EQ(normalise->lblOutput->text(), home.root + "/out");

  // Output Quality Settings shows the Settings window without blocking.
  normalise->mnuQuality->trigger();
  EXPECT_TRUE(main.SettingsWindow()->isVisible());
  EXPECT_EQ(main.SettingsWindow()->tabSettings->currentIndex(), 4);
  EXPECT_TRUE(dialogs.modalShown.isEmpty());
  main.SettingsWindow()->hide();

  // Closed windows go; the next command makes a new one.
  normalise->cmdCancel->click();
  ASSERT_TRUE(SpinUntil([&] { return main.NormaliseWindow() == nullptr; }));
  main.mnuNormalize->trigger();
  EXPECT_NE(main.NormaliseWindow(), nullptr);
}
