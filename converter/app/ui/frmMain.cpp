// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmMain.h"

#include "AppFolders.h"
#include "Artwork.h"
#include "AudioListView.h"
#include "Dialogs.h"
#include "Links.h"
#include "SettingsBinding.h"
#include "TempArea.h"
#include "frmAbout.h"
#include "frmAudioMix.h"
#include "frmBurn.h"
#include "frmOverwrite.h"
#include "frmProgress.h"
#include "frmSettings.h"
#include "frmID3v2.h"
#include "PlayerPanel.h"
#include "Placement.h"
#include "SettingsFile.h"
#include "Visualizer.h"
#include "frmWavNormalise.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QVBoxLayout>


namespace tessaline {

namespace {

using Artwork::Tool;

// The window's size as it was designed: its default and its least size.
const QSize kDesignSize(900, 640);
// settings.ini's section for the window's place.
constexpr char kPlaceSection[] = "frmMain";

// The Settings tab of each output format position.
constexpr int kFormatTab[] = {frmSettings::MP2, frmSettings::MP3, frmSettings::OGG,
                              frmSettings::WAV, frmSettings::WMA, frmSettings::VOX,
                              frmSettings::FLAC, frmSettings::OPUS};

QToolButton* PlayerButton(QWidget* parent, const char* name, Tool tool, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(Artwork::ToolIcon(tool));
  button->setIconSize(QSize(22, 22));
  button->setToolTip(tip);
  button->setAutoRaise(true);
  button->setEnabled(false);
  return button;
}

}  // namespace

frmMain::frmMain(Dialogs& dialogs, Timings timings, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(dialogs),
      timings_(timings) {
  setObjectName("frmMain");
  setWindowTitle(QStringLiteral("Tessaline"));
  setWindowIcon(Artwork::AppIcon());

  settings_ = new frmSettings(dialogs_, this);
  progress_ = new frmProgress(dialogs_, timings_.progressStartMs, this);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  Timer1->setInterval(timings_.cleanUpMs);
  connect(Timer1, &QTimer::timeout, this, [this] {
    Timer1->stop();
    DeleteTempDirectory();
  });

  BuildMenus();
  BuildToolbar();
  BuildCentre();

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  SBtotal = new QLabel(QStringLiteral("Total:"));
  SBtotal->setObjectName("SBtotal");
  SBquality = new QLabel(QStringLiteral("Quality:"));
  SBquality->setObjectName("SBquality");
  tbVelmora = new QLabel(QStringLiteral("Velmora Software"));
  tbVelmora->setObjectName("tbVelmora");
  SBtotal->setMinimumWidth(170);
  StatusBar1->addWidget(SBtotal);
  StatusBar1->addWidget(SBquality, 1);
  StatusBar1->addPermanentWidget(tbVelmora);
  setStatusBar(StatusBar1);

  // OK shows the shorter address for this one refresh; every other refresh
  // shows the full one.
  settings_->onOK = [this] {
    UpdateStatusBar(CountTFiles(), GetOutputQuality(), Links::kHomePageShort);
  };
  settings_->onCancel = [this] { LoadSettings(); };
  settings_->onFolderChosen = [this](const QString& folder) { txtOutputFolder->setText(folder); };
  player_ = new PlayerPanel(*this);
  settings_->onPresetChosen = [this](int preset) { player_->ApplyPreset(preset); };
  progress_->onCancel = [this] {
    if (run_) run_->Cancel();
  };

  Form_Load();
  PlaceWindow();
}

void frmMain::PlaceWindow() {
  // The design size is the least size too, except on a screen too small for it:
  // every menu, the toolbar and the status bar must stay within reach.
  setMinimumSize(BoundedToScreen(kDesignSize, this, kFrameAllowance));
  const QRect area = AvailableArea(this);
  const std::optional<WindowPlace> saved =
      SettingsFile(ToStd(settings_->settingsPath())).LoadWindowPlace(kPlaceSection);
  QSize size = minimumSize().expandedTo(BoundedToScreen(kDesignSize, this, kFrameAllowance));
  if (saved) {
    size = QSize(saved->width, saved->height).expandedTo(minimumSize());
    if (!area.isEmpty()) size = size.boundedTo(area.size() - kFrameAllowance).expandedTo(minimumSize());
  }
  resize(size);
  // A place on a screen that is no longer there (or mostly off every screen) is
  // not used: the window is centred instead.
  bool placed = false;
  if (saved) {
    const QRect frame(QPoint(saved->left, saved->top), size + kFrameAllowance);
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QRect shown = frame.intersected(screen->availableGeometry());
      if (shown.width() >= 160 && shown.height() >= 80 &&
          screen->availableGeometry().contains(QPoint(frame.center().x(), saved->top + 8))) {
        move(saved->left, saved->top);
        placed = true;
        break;
      }
    }
  }
  if (!placed) CentreOver(this, nullptr);
  normalPlace_ = QRect(pos(), this->size());
  if (saved && saved->maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void frmMain::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
    normalPlace_.moveTopLeft(pos());
}

void frmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
    normalPlace_.setSize(size());
}

void frmMain::SaveWindowPlace() {
  SettingsFile file(ToStd(settings_->settingsPath()));
  // Losing the place is no reason to bother anyone at exit.
  file.SaveWindowPlace(kPlaceSection, {normalPlace_.left(), normalPlace_.top(), normalPlace_.width(),
                                       normalPlace_.height(), isMaximized()});
}

frmMain::~frmMain() = default;

QAction* frmMain::Action(const char* name, const QString& text, const QKeySequence& shortcut) {
  auto* action = new QAction(text, this);
  action->setObjectName(name);
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
  }
  return action;
}

void frmMain::BuildMenus() {
  mnuAdd = Action("mnuAdd", QStringLiteral("A&dd Audio File(s)"), QKeySequence("Ctrl+D"));
  mnuRemove = Action("mnuRemove", QStringLiteral("&Remove Selected File(s)"));
  mnuRemoveAll = Action("mnuRemoveAll", QStringLiteral("&Remove All"));
  mnuExit = Action("mnuExit", QStringLiteral("&Exit"));
  mnuSelectAll = Action("mnuSelectAll", QStringLiteral("&Select &All"), QKeySequence("Ctrl+A"));
  mnuSelectNone = Action("mnuSelectNone", QStringLiteral("Select &None"), QKeySequence("Ctrl+N"));
  mnuConvert = Action("mnuConvert", QStringLiteral("&Convert"), QKeySequence("Ctrl+C"));
  mnuTagEditor = Action("mnuTagEditor", QStringLiteral("Audio &Tag Editor"), QKeySequence("Ctrl+T"));
  mnuMix = Action("mnuMix", QStringLiteral("&Mix Audio"), QKeySequence("Ctrl+M"));
  mnuBurn = Action("mnuBurn", QStringLiteral("&Burn Audio CD"), QKeySequence("Ctrl+B"));
  mnuNormalize = Action("mnuNormalize", QStringLiteral("No&rmalize Audio"), QKeySequence("Ctrl+R"));
  mnuExplorer = Action("mnuExplorer", QStringLiteral("&Launch Windows Explorer"));
  mnuPlay = Action("mnuPlay", QStringLiteral("&Play"));
  mnuStop = Action("mnuStop", QStringLiteral("S&top"));
  mnuPause = Action("mnuPause", QStringLiteral("Pa&use"));
  mnuForward = Action("mnuForward", QStringLiteral("&Forward"));
  mnuBackward = Action("mnuBackward", QStringLiteral("&Backward"));
  mnuNextSong = Action("mnuNextSong", QStringLiteral("&Next Song"));
  mnuPreviousSong = Action("mnuPreviousSong", QStringLiteral("P&revious Song"));
  mnuGeneralSettings = Action("mnuGeneralSettings", QStringLiteral("&General Settings..."));
  mnuVisualizationSettings =
      Action("mnuVisualizationSettings", QStringLiteral("&Visualization Settings..."));
  mnuMP2Settings = Action("mnuMP2Settings", QStringLiteral("&MP2 Settings..."));
  mnuMP3Settings = Action("mnuMP3Settings", QStringLiteral("&MP3 Settings..."));
  mnuOGGSettings = Action("mnuOGGSettings", QStringLiteral("&OGG Settings..."));
  mnuWAVSettings = Action("mnuWAVSettings", QStringLiteral("&WAV Settings..."));
  mnuWMASettings = Action("mnuWMASettings", QStringLiteral("&WMA Settings..."));
  mnuVOXSettings = Action("mnuVOXSettings", QStringLiteral("&VOX Settings..."));
  mnuFLACSettings = Action("mnuFLACSettings", QStringLiteral("&FLAC Settings..."));
  mnuOPUSSettings = Action("mnuOPUSSettings", QStringLiteral("O&pus Settings..."));
  mnuContents = Action("mnuContents", QStringLiteral("&Contents"), QKeySequence(Qt::Key_F1));
  mnuTutorial = Action("mnuTutorial", QStringLiteral("Online &Tutorial"));
  mnuNewVersion = Action("mnuNewVersion", QStringLiteral("&Check for New Version..."));
  mnuAbout = Action("mnuAbout", QStringLiteral("&About"));

  // The tools and the player arrive with their own windows.
  for (QAction* later : {mnuPlay, mnuStop, mnuPause,
                         mnuForward, mnuBackward, mnuNextSong, mnuPreviousSong})
    later->setEnabled(false);

  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName("mnuFile");
  file->addAction(mnuAdd);
  file->addAction(mnuRemove);
  file->addAction(mnuRemoveAll);
  file->addSeparator();
  file->addAction(mnuExit);
  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  edit->setObjectName("mnuEdit");
  edit->addAction(mnuSelectAll);
  edit->addAction(mnuSelectNone);
  QMenu* action = bar->addMenu(QStringLiteral("&Action"));
  action->setObjectName("mnuAction");
  action->addAction(mnuConvert);
  action->addSeparator();
  action->addAction(mnuTagEditor);
  action->addAction(mnuMix);
  action->addAction(mnuBurn);
  action->addAction(mnuNormalize);
  action->addSeparator();
  action->addAction(mnuExplorer);
  QMenu* player = bar->addMenu(QStringLiteral("&Player"));
  player->setObjectName("mnuPlayer");
  player->addAction(mnuPlay);
  player->addAction(mnuStop);
  player->addAction(mnuPause);
  player->addSeparator();
  player->addAction(mnuForward);
  player->addAction(mnuBackward);
  player->addSeparator();
  player->addAction(mnuNextSong);
  player->addAction(mnuPreviousSong);
  QMenu* option = bar->addMenu(QStringLiteral("&Option"));
  option->setObjectName("mnuOption");
  option->addAction(mnuGeneralSettings);
  option->addAction(mnuVisualizationSettings);
  QMenu* audio = option->addMenu(QStringLiteral("&Audio Settings..."));
  audio->setObjectName("mnuAudioSettings");
  for (QAction* a : {mnuMP2Settings, mnuMP3Settings, mnuOGGSettings, mnuWAVSettings,
                     mnuWMASettings, mnuVOXSettings, mnuFLACSettings, mnuOPUSSettings})
    audio->addAction(a);
  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->setObjectName("mnuHelp");
  help->addAction(mnuContents);
  help->addAction(mnuTutorial);
  help->addAction(mnuNewVersion);
  QMenu* products = help->addMenu(QStringLiteral("&Other Products"));
  products->setObjectName("mnuProducts");
  QAction* burner = products->addAction(QStringLiteral("Pyrelle CD Burning Library"));
  burner->setObjectName("mnuProductPyrelle");
  help->addSeparator();
  help->addAction(mnuAbout);

  // The list is built after the menus, so these reach it when they fire.
  connect(mnuAdd, &QAction::triggered, this, [this] { lsAudio->AddFilesByDialog(); });
  connect(mnuRemove, &QAction::triggered, this, [this] { lsAudio->RemoveSelected(); });
  connect(mnuRemoveAll, &QAction::triggered, this, [this] { lsAudio->RemoveAll(); });
  connect(mnuExit, &QAction::triggered, this, &QWidget::close);
  connect(mnuSelectAll, &QAction::triggered, this, [this] { lsAudio->SelectAll(); });
  connect(mnuSelectNone, &QAction::triggered, this, [this] { lsAudio->SelectNone(); });
  connect(mnuConvert, &QAction::triggered, this, &frmMain::Convert);
  connect(mnuBurn, &QAction::triggered, this, [this] { OpenBurnWindow(*this, dialogs_, timings_, this); });
  connect(mnuMix, &QAction::triggered, this, &frmMain::ShowMixWindow);
  connect(mnuNormalize, &QAction::triggered, this, &frmMain::ShowNormaliseWindow);
  connect(mnuExplorer, &QAction::triggered, this, &frmMain::LaunchFileManager);
  connect(mnuGeneralSettings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::General); });
  connect(mnuVisualizationSettings, &QAction::triggered, this,
          [this] { ShowSettings(frmSettings::Visualization); });
  connect(mnuMP2Settings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::MP2); });
  connect(mnuMP3Settings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::MP3); });
  connect(mnuOGGSettings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::OGG); });
  connect(mnuWAVSettings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::WAV); });
  connect(mnuWMASettings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::WMA); });
  connect(mnuVOXSettings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::VOX); });
  connect(mnuFLACSettings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::FLAC); });
  connect(mnuOPUSSettings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::OPUS); });
  connect(mnuContents, &QAction::triggered, this, &frmMain::OpenHelp);
  connect(mnuTutorial, &QAction::triggered, this, [this] { OpenOrShowAddress(dialogs_, this, QUrl(Links::kTutorial)); });
  connect(mnuNewVersion, &QAction::triggered, this,
          [this] { OpenOrShowAddress(dialogs_, this, QUrl(Links::kNewVersion)); });
  connect(burner, &QAction::triggered, this, [this] { OpenOrShowAddress(dialogs_, this, QUrl(Links::kBurnerPage)); });
  connect(mnuAbout, &QAction::triggered, this, &frmMain::ShowAbout);

  mnuPopup = new QMenu(this);
  mnuPopup->setObjectName("mnuPopup");
  mnuPopConvert = mnuPopup->addAction(QStringLiteral("Convert"));
  mnuPopPlay = mnuPopup->addAction(QStringLiteral("Play"));
  mnuPopup->addSeparator();
  mnuPopSelectAll = mnuPopup->addAction(QStringLiteral("Select All"));
  mnuPopSelectNone = mnuPopup->addAction(QStringLiteral("Select None"));
  mnuPopRemoveAll = mnuPopup->addAction(QStringLiteral("Remove All"));
  mnuPopup->addSeparator();
  mnuPopEditInfo = mnuPopup->addAction(QStringLiteral("Edit Audio Information"));
  mnuPopExplorer = mnuPopup->addAction(QStringLiteral("Launch Windows Explorer"));
  mnuPopup->addSeparator();
  mnuPopSetting = mnuPopup->addAction(QStringLiteral("Setting..."));
  mnuPopConvert->setObjectName("mnuPopConvert");
  mnuPopPlay->setObjectName("mnuPopPlay");
  mnuPopSelectAll->setObjectName("mnuPopSelectAll");
  mnuPopSelectNone->setObjectName("mnuPopSelectNone");
  mnuPopRemoveAll->setObjectName("mnuPopRemoveAll");
  mnuPopEditInfo->setObjectName("mnuPopEditInfo");
  mnuPopExplorer->setObjectName("mnuPopExplorer");
  mnuPopSetting->setObjectName("mnuPopSetting");
  connect(mnuPopConvert, &QAction::triggered, this, &frmMain::Convert);
  connect(mnuTagEditor, &QAction::triggered, this, &frmMain::ShowTagEditor);
  connect(mnuPopEditInfo, &QAction::triggered, this, [this] {
    if (lsAudio->RowCount() > 0) ShowTagEditor();
  });
  connect(mnuPopSelectAll, &QAction::triggered, mnuSelectAll, &QAction::trigger);
  connect(mnuPopSelectNone, &QAction::triggered, mnuSelectNone, &QAction::trigger);
  connect(mnuPopRemoveAll, &QAction::triggered, mnuRemoveAll, &QAction::trigger);
  connect(mnuPopExplorer, &QAction::triggered, this, &frmMain::LaunchFileManager);
  connect(mnuPopSetting, &QAction::triggered, this, [this] { ShowSettings(frmSettings::General); });

  mnuPopupEmpty = new QMenu(this);
  mnuPopupEmpty->setObjectName("mnuPopupEmpty");
  mnuPopAdd = mnuPopupEmpty->addAction(QStringLiteral("Add Audio File(s)"));
  mnuPopupEmpty->addSeparator();
  mnuPopEmptyExplorer = mnuPopupEmpty->addAction(QStringLiteral("Launch Windows Explorer"));
  mnuPopAdd->setObjectName("mnuPopAdd");
  mnuPopEmptyExplorer->setObjectName("mnuPopEmptyExplorer");
  connect(mnuPopAdd, &QAction::triggered, mnuAdd, &QAction::trigger);
  connect(mnuPopEmptyExplorer, &QAction::triggered, this, &frmMain::LaunchFileManager);
}

void frmMain::BuildToolbar() {
  tbMain = addToolBar(QStringLiteral("Toolbar"));
  tbMain->setObjectName("tbMain");
  tbMain->setMovable(false);
  tbMain->setFloatable(false);
  tbMain->setIconSize(QSize(32, 32));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tbMain->toggleViewAction()->setVisible(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  auto add = [this](const char* name, Tool tool, const QString& text, const QString& tip) {
    QAction* a = tbMain->addAction(Artwork::ToolIcon(tool), text);
    a->setObjectName(name);
    a->setToolTip(tip);
    return a;
  };
  tbAdd = add("tbAdd", Tool::Add, QStringLiteral("Add"), QStringLiteral("Add New File(s)"));
  tbRemove = add("tbRemove", Tool::Remove, QStringLiteral("Remove"), QStringLiteral("Remove Selected File"));
  tbMain->addSeparator();
  tbConvert = add("tbConvert", Tool::Convert, QStringLiteral("Convert"), QStringLiteral("Convert Files"));
  tbTagEditor = add("tbTagEditor", Tool::TagEditor, QStringLiteral("Tag Editor"), QStringLiteral("Audio Tag Editor"));
  tbMix = add("tbMix", Tool::Mix, QStringLiteral("Mix Audio"), QStringLiteral("Audio Mixing"));
  tbBurn = add("tbBurn", Tool::Burn, QStringLiteral("Burn CD"), QStringLiteral("Burn Audio CD"));
  tbNormalize = add("tbNormalize", Tool::Normalize, QStringLiteral("&Normalize"), QStringLiteral("Normalize Audio"));
  tbMain->addSeparator();
  tbSettings = add("tbSettings", Tool::Settings, QStringLiteral("Settings"), QStringLiteral("Settings"));
  tbHelp = add("tbHelp", Tool::Help, QStringLiteral("Help"), QStringLiteral("Help"));
  connect(tbBurn, &QAction::triggered, mnuBurn, &QAction::trigger);
  connect(tbTagEditor, &QAction::triggered, this, &frmMain::ShowTagEditor);

  connect(tbAdd, &QAction::triggered, mnuAdd, &QAction::trigger);
  connect(tbRemove, &QAction::triggered, mnuRemove, &QAction::trigger);
  connect(tbConvert, &QAction::triggered, this, &frmMain::Convert);
  connect(tbMix, &QAction::triggered, mnuMix, &QAction::trigger);
  connect(tbNormalize, &QAction::triggered, mnuNormalize, &QAction::trigger);
  connect(tbSettings, &QAction::triggered, this, [this] { ShowSettings(frmSettings::General); });
  connect(tbHelp, &QAction::triggered, this, &frmMain::OpenHelp);
}

void frmMain::BuildCentre() {
  auto* centre = new QWidget(this);
  centre->setObjectName("centre");

  cboOutputFormat = new QComboBox(centre);
  cboOutputFormat->setObjectName("cboOutputFormat");
  for (const auto& entry : Presets::OutputFormatEntries()) cboOutputFormat->addItem(ToQ(entry));
  cboOutputFormat->setMinimumWidth(170);
  txtOutputFolder = new QLineEdit(centre);
  txtOutputFolder->setObjectName("txtOutputFolder");
  txtOutputFolder->setReadOnly(true);
  cmdBrowseFolder = new QToolButton(centre);
  cmdBrowseFolder->setObjectName("cmdBrowseFolder");
  cmdBrowseFolder->setIcon(Artwork::ToolIcon(Tool::Folder));
  cmdBrowseFolder->setIconSize(QSize(20, 20));
  cmdBrowseFolder->setToolTip(QStringLiteral("Browse..."));
  connect(cmdBrowseFolder, &QToolButton::clicked, this, &frmMain::BrowseOutputFolder);
  connect(cboOutputFormat, &QComboBox::currentIndexChanged, this, [this] { RefreshStatusBar(); });

  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(new QLabel(QStringLiteral("Output Format:")));
  outputRow->addWidget(cboOutputFormat);
  outputRow->addSpacing(14);
  outputRow->addWidget(new QLabel(QStringLiteral("Output Folder:")));
  outputRow->addWidget(txtOutputFolder, 1);
  outputRow->addWidget(cmdBrowseFolder);

  tabSongList = new QTabWidget(centre);
  tabSongList->setObjectName("tabSongList");
  auto* page = new QWidget;
  lsAudio = new AudioListView(dialogs_, AudioListView::Kind::kMain, page);
  lsAudio->setObjectName("lsAudio");
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(2, 2, 2, 2);
  pageLayout->addWidget(lsAudio);
  tabSongList->addTab(page, QStringLiteral("Song List"));

  picDragDrop = lsAudio->dropArea();
  connect(lsAudio, &AudioListView::rowAdded, this, &frmMain::RefreshStatusBar);
  connect(lsAudio, &AudioListView::rowsRemoved, this, &frmMain::RefreshStatusBar);
  connect(lsAudio, &AudioListView::contextMenuWanted, this, &frmMain::ShowContextMenu);
  // A double click or Enter on a row plays it.
  connect(lsAudio, &AudioListView::rowActivated, this, [this](int row) {
    if (!playerAvailable_) return;
    lsAudio->SelectRow(row);
    Player().Play();
  });

  auto* playerBox = new QWidget(centre);
  playerBox->setObjectName("fraPlayer");
  cmdPlay = PlayerButton(playerBox, "cmdPlay", Tool::Play, QStringLiteral("Play"));
  cmdPause = PlayerButton(playerBox, "cmdPause", Tool::Pause, QStringLiteral("Pause"));
  cmdStop = PlayerButton(playerBox, "cmdStop", Tool::Stop, QStringLiteral("Stop"));
  cmdBackward = PlayerButton(playerBox, "cmdBackward", Tool::Backward, QStringLiteral("Backward"));
  cmdForward = PlayerButton(playerBox, "cmdForward", Tool::Forward, QStringLiteral("Forward"));
  slPosition = new QSlider(Qt::Horizontal, playerBox);
  slPosition->setObjectName("slPosition");
  slPosition->setRange(0, 1000);
  // An arrow key moves a hundredth of the file, Page as far as Forward does.
  slPosition->setSingleStep(10);
  slPosition->setPageStep(50);
  slPosition->setEnabled(false);
  Label1 = new QLabel(QStringLiteral("0:00.000"), playerBox);
  Label1->setObjectName("Label1");
  Label1->setMinimumWidth(70);
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  cboVisual = new QComboBox(playerBox);
  cboVisual->setObjectName("cboVisual");
  cboVisual->addItems({"Visualization - Standard", "Visualization - ColorTransform",
                       "Visualization - Standard Tick", "Visualization - ColorTransform Tick",
                       "Visualization - Poly Line", "Visualization - Poly Spline",
                       "Visualization - Polygon"});
  auto* playerRow = new QHBoxLayout(playerBox);
  playerRow->setContentsMargins(0, 0, 0, 0);
  for (QToolButton* b : {cmdPlay, cmdPause, cmdStop, cmdBackward, cmdForward}) playerRow->addWidget(b);
  playerRow->addWidget(slPosition, 1);
  playerRow->addWidget(Label1);
  playerRow->addSpacing(8);
  playerRow->addWidget(cboVisual);

  AV = new Visualizer(centre);
  AV->setObjectName("AV");
  AV->setMinimumHeight(56);

  // A larger window gives its room to the list and, less of it, to the picture.
  auto* layout = new QVBoxLayout(centre);
  layout->setContentsMargins(8, 6, 8, 4);
  layout->addLayout(outputRow);
  layout->addWidget(tabSongList, 5);
  layout->addWidget(playerBox);
  layout->addWidget(AV, 1);
  setCentralWidget(centre);
}

void frmMain::Form_Load() {
  strProgramFolder = ToQ(AppFolders::ProgramFolder());
  strLogFolder = ToQ(AppFolders::WorkingFolder());
  settings_->setSettingsPath(ToQ(AppFolders::SettingsPath()));

  // Without a sound output only the player is unusable; everything else loads.
  playerAvailable_ = player_->Control().Available();

  settings_->cboWMAAttributes->clear();
  wmafile.LoadProfileFile(AppFolders::WmaProfilesPath());
  for (const auto& entry : Presets::WmaEntries(wmafile))
    settings_->cboWMAAttributes->addItem(ToQ(entry));
  if (settings_->cboWMAAttributes->count() > 0) settings_->cboWMAAttributes->setCurrentIndex(0);

  cboVisual->setCurrentIndex(0);
  Timer1->start();
  cboOutputFormat->setCurrentIndex(kMp3);
  LoadSettings();
  RefreshStatusBar();
}

void frmMain::LoadSettings() {
  SettingsFile file(ToStd(settings_->settingsPath()));
  const Settings values = file.Load(settings_->cboWMAAttributes->count());
  ApplySettings(*settings_, values);
  txtOutputFolder->setText(ToQ(values.lblLocation));
}

QString frmMain::CountTFiles() const {
  return QStringLiteral("Total: %1 audio file(s)").arg(lsAudio->RowCount());
}

QString frmMain::GetOutputQuality() const {
  std::vector<std::string> wma;
  for (int i = 0; i < settings_->cboWMAAttributes->count(); ++i)
    wma.push_back(ToStd(settings_->cboWMAAttributes->itemText(i)));
  return ToQ(Presets::QualityText(cboOutputFormat->currentIndex(), QualityFromControls(*settings_), wma));
}

void frmMain::UpdateStatusBar(const QString& total, const QString& quality, const QString& third) {
  SBtotal->setText(total);
  SBquality->setText(quality);
  tbVelmora->setText(third);
}

void frmMain::RefreshStatusBar() {
  UpdateStatusBar(CountTFiles(), GetOutputQuality(), Links::kHomePage);
}

void frmMain::ShowContextMenu(const QPoint& globalPos) {
  if (lsAudio->RowCount() > 0) mnuPopup->popup(globalPos);
  else mnuPopupEmpty->popup(globalPos);
}

void frmMain::ShowSettings(int tab) {
  settings_->ShowTab(tab);
}

void frmMain::LaunchFileManager() {
  OpenOrShowAddress(dialogs_, this, QUrl::fromLocalFile(QDir::homePath()));
}

void frmMain::OpenHelp() {
  OpenOrShowAddress(dialogs_, this,
                    QUrl::fromLocalFile(strProgramFolder + QStringLiteral("/help/index.html")));
}

void frmMain::ShowAbout() {
  frmAbout about(dialogs_, this);
  dialogs_.execModal(&about);
}

void frmMain::BrowseOutputFolder() {
  // Cancelling the picker keeps the folder there was.
  const QString folder = dialogs_.browseForFolder(this, QStringLiteral("Select Output Location"));
  if (folder.isEmpty()) return;
  txtOutputFolder->setText(folder);
  settings_->lblLocation->setText(folder);
  SettingsFile file(ToStd(settings_->settingsPath()));
  if (!file.WriteIni("General", "lblLocation", ToStd(folder)))
    dialogs_.messageBox(this, QMessageBox::Warning, QStringLiteral("Tessaline"),
                        SettingsNotSavedText(settings_->settingsPath()));
}

void frmMain::DeleteTempDirectory() {
  // Only what no live run owns: a mix or burn running meanwhile, here or in
  // another process, keeps its files.
  TempArea::Sweep(AppFolders::TempFolder());
}

QString frmMain::OutputFolder() const { return txtOutputFolder->text(); }

QualitySettings frmMain::Quality() const { return QualityFromControls(*settings_); }

void frmMain::ShowSettingsTab(int tab) { settings_->ShowTabModeless(tab); }

void frmMain::RequestCleanUp() { Timer1->start(); }

void frmMain::StopPlayback() { player_->Control().Stop(); }

PlayerControl& frmMain::Player() { return player_->Control(); }

void frmMain::ShowWithFiles(const QStringList& files) {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  // A question already open stays in front of the window it belongs to.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
    modal->raise();
    modal->activateWindow();
  }
  if (!files.isEmpty()) lsAudio->AddDroppedFiles(files);
}

void frmMain::ShowTagEditor() {
  frmID3v2 editor(dialogs_, *this, this);
  dialogs_.execModal(&editor);
  editor.ShowSavedTagsIn(*lsAudio);
}

void frmMain::ShowMixWindow() {
  // One window of each tool: asking again brings it to the front.
  if (!mixWindow_) mixWindow_ = new frmAudioMix(dialogs_, *this, timings_, this);
  ShowToolWindow(mixWindow_);
}

void frmMain::ShowNormaliseWindow() {
  if (!normaliseWindow_) normaliseWindow_ = new frmWavNormalise(dialogs_, *this, this);
  ShowToolWindow(normaliseWindow_);
}

frmAudioMix* frmMain::MixWindow() const { return mixWindow_; }
frmWavNormalise* frmMain::NormaliseWindow() const { return normaliseWindow_; }

void frmMain::ShowToolWindow(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

void frmMain::closeEvent(QCloseEvent* event) {
  event->accept();
  SaveWindowPlace();
  QApplication::closeAllWindows();
}

void frmMain::Convert() {
  if (run_) return;
  if (lsAudio->RowCount() == 0) {
    dialogs_.messageBox(this, QMessageBox::Information, QStringLiteral("Tessaline"),
                        QStringLiteral("Please add one or more audio files to convert!"));
    return;
  }
  std::vector<ConversionRow> rows;
  for (int n = 1; n <= lsAudio->RowCount(); ++n) {
    auto text = [&](AudioListView::Field field) { return ToStd(lsAudio->Text(n, field)); };
    using L = AudioListView;
    rows.push_back({text(L::Location), text(L::Length), text(L::Title), text(L::Artist),
                    text(L::Album), text(L::Genre), text(L::Year), text(L::Track), text(L::Url),
                    text(L::Copyright), text(L::Comment)});
  }
  isOverwrite = settings_->chkOverwrite->isChecked();
  SettingsFile file(ToStd(settings_->settingsPath()));
  ConversionRun run(*this, &file);
  run_ = &run;
  run.Run(rows);
  run_ = nullptr;
}

ConversionSettings frmMain::CurrentSettings() {
  ConversionSettings s;
  s.format = cboOutputFormat->currentIndex();
  s.outputFolder = ToStd(txtOutputFolder->text());
  s.quality = QualityFromControls(*settings_);
  s.wmaProfilesPath = AppFolders::WmaProfilesPath();
  s.promptOverwrite = settings_->chkOverwrite->isChecked();
  s.promptSettings = settings_->chkSettings->isChecked();
  s.openFolder = settings_->chkOpenFolder->isChecked();
  s.playSound = settings_->chkSound->isChecked();
  s.replayGain = settings_->chkReplayGain->isChecked();
  return s;
}

void frmMain::ShowSettings() {
  const int format = cboOutputFormat->currentIndex();
  ShowSettings(format >= 0 && format < int(std::size(kFormatTab)) ? kFormatTab[format] : frmSettings::General);
}

OverwriteReply frmMain::AskOverwrite(const std::string& existingPath, const std::string& extension) {
  frmOverwrite question(dialogs_, ToQ(existingPath), ToQ(extension), this);
  dialogs_.execModal(&question);
  OverwriteReply reply;
  if (question.alwaysOverwrite) reply.answer = OverwriteReply::kAlwaysOverwrite;
  else if (!question.strNewFileName.isEmpty()) {
    reply.answer = OverwriteReply::kSaveAs;
    reply.saveAsPath = ToStd(question.strNewFileName);
  } else if (question.strOverwriteRespond == "Yes") reply.answer = OverwriteReply::kYes;
  else if (question.strOverwriteRespond == "Yes All") reply.answer = OverwriteReply::kYesAll;
  else if (question.strOverwriteRespond == "Skip All") reply.answer = OverwriteReply::kSkipAll;
  else reply.answer = OverwriteReply::kSkip;
  return reply;
}

void frmMain::OverwritePromptCleared() {
  settings_->chkOverwrite->setChecked(false);
}

void frmMain::RowOpened(int row, int format) {
  progress_->OpenForRow(row, format);
}

void frmMain::RowLabels(int, const std::string& source, const std::string& destination,
                        const std::string* settingsText) {
  const QString text = settingsText ? ToQ(*settingsText) : QString();
  progress_->SetLabels(ToQ(source), ToQ(destination), settingsText ? &text : nullptr);
}

void frmMain::RowProgress(int row, const ConversionProgress& progress) {
  progress_->SetProgress(progress.bar, ToQ(progress.caption));
  // An empty status leaves the row's last percentage in place.
  if (!progress.status.empty()) lsAudio->SetText(row, AudioListView::Status, ToQ(progress.status));
}

void frmMain::RowStatus(int row, const std::string& status) {
  lsAudio->SetText(row, AudioListView::Status, ToQ(status));
  // The column is narrow: the reason can be read in full over it.
  if (QTreeWidgetItem* item = lsAudio->Row(row)) item->setToolTip(AudioListView::Status, ToQ(status));
}

void frmMain::RowNote(int row, const std::string& note) {
  // The row is converted; what it lacks shows over its status.
  if (QTreeWidgetItem* item = lsAudio->Row(row)) item->setToolTip(AudioListView::Status, ToQ(note));
  lsAudio->SetText(row, AudioListView::Status, QStringLiteral("100 % (no tags)"));
}

void frmMain::RowClosed(int, RowOutcome) {
  progress_->CloseRow();
}

void frmMain::ShowError(int, const std::string& message) {
  dialogs_.messageBox(progress_->isVisible() ? static_cast<QWidget*>(progress_) : this,
                      QMessageBox::Critical, QStringLiteral("Tessaline"), ToQ(message));
}

void frmMain::Pump() {
  QCoreApplication::processEvents();
}

void frmMain::OpenFolder(const std::string& folder) {
  // Without an output folder the files went to the current folder.
  const QString path = folder.empty() ? QDir::currentPath() : ToQ(folder);
  OpenOrShowAddress(dialogs_, this, QUrl::fromLocalFile(path));
}

void frmMain::PlayNotifySound() {
  dialogs_.playSound(ToQ(AppFolders::NotifySoundPath()));
}

}  // namespace tessaline
