// SPDX-License-Identifier: GPL-3.0-or-later
#include "Links.h"
#include "ScriptedDialogs.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmProgress.h"
#include "frmSplash.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

using namespace tessaline;
using namespace tessaline::test;

TEST(Splash, ShowsTheMainWindowOnceWhenItsTimerFiresAndCloses) {
  int shown = 0;
  QPointer<frmSplash> splash = new frmSplash(0, [&] { ++shown; });
  EXPECT_EQ(splash->lblVersion->text(), "version 3.2");
  EXPECT_EQ(splash->Timer1->interval(), 0);
  splash->show();
  EXPECT_TRUE(SpinUntil([&] { return splash.isNull(); }));
  EXPECT_EQ(shown, 1);
}

TEST(Splash, WaitsTwoSecondsByDefault) {
  auto* splash = new frmSplash(Timings{}.splashMs, [] {});
  EXPECT_EQ(splash->Timer1->interval(), 2000);
  EXPECT_TRUE(splash->Timer1->isSingleShot());
  delete splash;
}

TEST(Links, AboutAndProgressLinksOpenTheProductPage) {
  TempHome home;
  ScriptedDialogs dialogs;
  frmAbout about(dialogs);
  EXPECT_EQ(about.lblWebsite->toolTip(), "Visit our website");
  emit about.lblWebsite->linkActivated(Links::kProductPage);
  frmProgress progress(dialogs, 0);
  EXPECT_EQ(progress.lblVelmora->toolTip(), "Visit our website!");
  emit progress.lblVelmora->linkActivated(Links::kProductPage);
  ASSERT_EQ(dialogs.opened.size(), 2);
  EXPECT_EQ(dialogs.opened[0], QUrl(Links::kProductPage));
  EXPECT_EQ(dialogs.opened[1], QUrl(Links::kProductPage));
  about.cmdClose->click();
  EXPECT_EQ(about.result(), QDialog::Accepted);
}
