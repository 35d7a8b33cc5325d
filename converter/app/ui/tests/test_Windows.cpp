// SPDX-License-Identifier: GPL-3.0-or-later
#include "Links.h"
#include "Placement.h"
#include "Visualizer.h"
#include "Contrast.h"
#include "ScriptedDialogs.h"
#include "frmAbout.h"
#include "frmID3v2.h"
#include "frmMain.h"
#include "frmOverwrite.h"
#include "frmSettings.h"
#include "frmProgress.h"
#include "frmSplash.h"

#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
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
  EXPECT_TRUE(dialogs.messages.empty());

  // Where no browser can open it, the link says so and shows the address.
  dialogs.openWorks = false;
  emit about.lblWebsite->linkActivated(Links::kProductPage);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.messages[0].text.endsWith("\n\n" + Links::kProductPage));
  about.cmdClose->click();
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

// About, the splash and the progress window keep their texts and links readable in
// a dark theme: no white-on-white About box, no dark-on-dark quality line or link.
TEST(Themes, SmallWindowsKeepTheirTextsReadableInADarkTheme) {
  TempHome home;
  ScriptedDialogs dialogs;
  PaletteScope theme(DarkPalette());
  frmAbout about(dialogs);
  about.show();
  frmSplash splash(60000, [] {});
  splash.show();
  frmProgress progress(dialogs, 0);
  const QString quality = QStringLiteral("MP3 CBR: 44,100 Hz; Stereo; 128 kbps");
  progress.SetLabels("Source: /music/a.wav", "Destination: /out", &quality);
  progress.show();
  const struct {
    QLabel* label;
    int least;
  } cases[] = {{about.lblVersion, 120}, {about.lblWebsite, 90},   {splash.lblVersion, 60},
               {progress.lblSettings, 120}, {progress.lblVelmora, 90}, {progress.lblSourceTitle, 120}};
  for (const auto& c : cases)
    EXPECT_GE(TextContrast(c.label), c.least) << c.label->window()->objectName().toStdString() << " "
                                               << c.label->objectName().toStdString();
}

// The main window can be resized: its least size is its design size, or the
// screen's where that is smaller, so that the menus, the toolbar and the status
// bar stay on the screen; a larger window gives the room to the list and the
// visualisation.
TEST(MainWindow, ResizesFromALeastSizeThatFitsTheScreen) {
  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Timings{0, 4000, 0});
  const QRect area = main.screen()->availableGeometry();
  EXPECT_EQ(main.minimumSize(), QSize(900, 640).boundedTo(area.size() - kFrameAllowance));
  EXPECT_GT(main.maximumWidth(), 10000);
  EXPECT_GT(main.maximumHeight(), 10000);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  EXPECT_TRUE(area.contains(main.frameGeometry())) << main.frameGeometry().width() << "x"
                                                    << main.frameGeometry().height();
  for (QWidget* w : std::initializer_list<QWidget*>{main.menuBar(), main.tbMain, main.StatusBar1})
    EXPECT_TRUE(area.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()))) << w->objectName().toStdString();

  const int list = main.tabSongList->height(), picture = main.AV->height();
  const int format = main.cboOutputFormat->height(), slider = main.slPosition->height();
  main.resize(main.width() + 200, main.height() + 300);
  QCoreApplication::processEvents();
  EXPECT_GE(main.tabSongList->height(), list + 200);
  EXPECT_GE(main.AV->height(), picture + 30);
  EXPECT_EQ(main.cboOutputFormat->height(), format);
  EXPECT_EQ(main.slPosition->height(), slider);
}

// Its size and place are kept in settings.ini (keys of their own, beside the
// others) and come back at the next start; a place off every screen is not used.
TEST(MainWindow, RemembersItsSizeAndPlace) {
  TempHome home;
  home.WriteSettings("[General]\nchkSound=1\n");
  ScriptedDialogs dialogs;
  QSize size;
  {
    frmMain main(dialogs, Timings{0, 4000, 0});
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    size = main.minimumSize();
    main.resize(size);
    main.move(12, 8);
    main.close();
  }
  const QString text = home.ReadSettings();
  EXPECT_TRUE(text.contains(QStringLiteral("[frmMain]\nLeft=12\nTop=8\nWidth=%1\nHeight=%2\nMaximized=0")
                                .arg(size.width())
                                .arg(size.height())))
      << text.toStdString();
  EXPECT_TRUE(text.contains("chkSound=1"));
  {
    frmMain again(dialogs, Timings{0, 4000, 0});
    EXPECT_EQ(again.pos(), QPoint(12, 8));
    EXPECT_EQ(again.size(), size);
  }
  home.WriteSettings("[frmMain]\nLeft=-9000\nTop=-9000\nWidth=100\nHeight=100\nMaximized=1\n");
  frmMain lost(dialogs, Timings{0, 4000, 0});
  const QRect area = lost.screen()->availableGeometry();
  EXPECT_EQ(lost.size(), lost.minimumSize());
  EXPECT_TRUE(area.contains(QRect(lost.pos(), lost.size())));
  EXPECT_TRUE(lost.windowState() & Qt::WindowMaximized);
}

// The dialogs of fixed size fit a 1600x1000 screen at twice the scale (800x500 in
// the windows' own units), title bar included.
TEST(MainWindow, FixedDialogsFitATwiceScaledScreen) {
  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main(dialogs, Timings{0, 4000, 0});
  const QSize room = QSize(800, 500) - kFrameAllowance;
  frmID3v2 editor(dialogs, main, &main);
  frmAbout about(dialogs, &main);
  frmOverwrite overwrite(dialogs, home.root + "/out/a rather long file name for a song.mp3", ".mp3", &main);
  for (QWidget* dialog : std::initializer_list<QWidget*>{&editor, main.ProgressWindow(), &about, &overwrite,
                                                         main.SettingsWindow()}) {
    dialog->show();
    EXPECT_LE(dialog->width(), room.width()) << dialog->objectName().toStdString();
    EXPECT_LE(dialog->height(), room.height()) << dialog->objectName().toStdString();
    dialog->hide();
  }
}
