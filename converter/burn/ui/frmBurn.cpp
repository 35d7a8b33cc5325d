// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmBurn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include "AppFolders.h"
#include "AudioInformation.h"
#include "AudioListView.h"
#include "CDWriterControl.h"
#include "Dialogs.h"
#include "FileList.h"
#include "QtText.h"
#include "TimeLine.h"
#include "ToolHost.h"
#include "frmBurnProgress.h"

namespace tessaline {

namespace {

const QString kAppTitle = QStringLiteral("Tessaline");
const QString kReady = QStringLiteral("Ready. Click Burn to start burning...");
const QString kDragDrop = QStringLiteral("Drap & Drop Audio Files to the list. Right-click for more options.");

}  // namespace

frmBurn::frmBurn(ToolHost& host, Dialogs& dialogs, Timings timings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint),
      host_(host),
      dialogs_(dialogs),
      timings_(timings),
      control_(std::make_unique<CDWriterControl>()),
      info_(std::make_unique<AudioInformation>()) {
  setObjectName("frmBurn");
  setWindowTitle(QStringLiteral("Burn Audio CD"));
  setSizeGripEnabled(true);
  info_->InfoFlag(true);

  cboDevices = new QComboBox(this);
  cboDevices->setObjectName("cboDevices");
  cboDevices->setMinimumWidth(260);
  cboWriteSpeed = new QComboBox(this);
  cboWriteSpeed->setObjectName("cboWriteSpeed");
  cboWriteSpeed->setMinimumWidth(90);
  cmdBurn = new QPushButton(QStringLiteral("&Burn"), this);
  cmdBurn->setObjectName("cmdBurn");
  cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cmdCancel->setObjectName("cmdCancel");
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Drive:"), this));
  top->addWidget(cboDevices, 1);
  top->addSpacing(8);
  top->addWidget(new QLabel(QStringLiteral("Speed:"), this));
  top->addWidget(cboWriteSpeed);
  top->addSpacing(8);
  top->addWidget(cmdBurn);
  top->addWidget(cmdCancel);

  lsAudio = new AudioListView(dialogs_, AudioListView::Kind::kBurn, this);
  lsAudio->setObjectName("lsAudio");
  picTimeLine = new TimeLine(this);
  picTimeLine->setObjectName("picTimeLine");

  chkBufferProtection = new QCheckBox(QStringLiteral("Use Buffer Protection"), this);
  chkBufferProtection->setObjectName("chkBufferProtection");
  chkBufferProtection->setChecked(true);
  chkTestMode = new QCheckBox(QStringLiteral("Test Mode "), this);
  chkTestMode->setObjectName("chkTestMode");
  chkCacheFiles = new QCheckBox(QStringLiteral("Cach files locally"), this);
  chkCacheFiles->setObjectName("chkCacheFiles");
  chkCacheFiles->setVisible(false);
  chkGapless = new QCheckBox(QStringLiteral("Gapless (disc at once)"), this);
  chkGapless->setObjectName("chkGapless");
  chkGapless->setToolTip(QStringLiteral("Writes the whole disc in one stream, without the two-second pause "
                                        "between tracks. Only recorders that write discs at once offer it."));
  chkCdText = new QCheckBox(QStringLiteral("Write CD-Text"), this);
  chkCdText->setObjectName("chkCdText");
  chkCdText->setToolTip(QStringLiteral("Album and track titles and performers that CD players show; "
                                       "the tracks' come from their tags."));
  txtAlbumTitle = new QLineEdit(this);
  txtAlbumTitle->setObjectName("txtAlbumTitle");
  txtAlbumTitle->setPlaceholderText(QStringLiteral("Album title"));
  txtAlbumPerformer = new QLineEdit(this);
  txtAlbumPerformer->setObjectName("txtAlbumPerformer");
  txtAlbumPerformer->setPlaceholderText(QStringLiteral("Album performer"));
  // CD-Text goes only with a disc written at once.
  connect(chkGapless, &QCheckBox::toggled, this, [this] { EnableDiscAtOnce(chkGapless->isEnabled()); });
  connect(chkCdText, &QCheckBox::toggled, this, [this] { EnableDiscAtOnce(chkGapless->isEnabled()); });
  auto* options = new QVBoxLayout;
  options->addWidget(chkBufferProtection);
  options->addWidget(chkTestMode);
  options->addWidget(chkCacheFiles);
  options->addWidget(chkGapless);
  options->addWidget(chkCdText);
  auto* lblAlbumTitle = new QLabel(QStringLiteral("Album title:"), this);
  lblAlbumTitle->setBuddy(txtAlbumTitle);
  auto* lblAlbumPerformer = new QLabel(QStringLiteral("Album performer:"), this);
  lblAlbumPerformer->setBuddy(txtAlbumPerformer);
  options->addWidget(lblAlbumTitle);
  options->addWidget(txtAlbumTitle);
  options->addWidget(lblAlbumPerformer);
  options->addWidget(txtAlbumPerformer);
  options->addStretch(1);

  auto* listColumn = new QVBoxLayout;
  listColumn->addWidget(lsAudio, 1);
  listColumn->addWidget(picTimeLine);
  auto* middle = new QHBoxLayout;
  middle->addLayout(listColumn, 1);
  middle->addLayout(options);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  sbStatus = new QLabel(this);
  sbStatus->setObjectName("sbStatus");
  sbTracks = new QLabel(this);
  sbTracks->setObjectName("sbTracks");
  sbTime = new QLabel(this);
  sbTime->setObjectName("sbTime");
  StatusBar1->addWidget(sbStatus, 1);
  StatusBar1->addPermanentWidget(sbTracks);
  StatusBar1->addPermanentWidget(sbTime);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(middle, 1);
  layout->addWidget(StatusBar1);
  resize(780, 460);

  mnuPopup = new QMenu(this);
  mnuPopup->setObjectName("mnuPopup");
  auto item = [this](const char* name, const QString& text) {
    QAction* action = mnuPopup->addAction(text);
    action->setObjectName(name);
    return action;
  };
  mnuStartBurn = item("mnuStartBurn", QStringLiteral("&Start Burn"));
  mnuAdd = item("mnuAdd", QStringLiteral("&Add Audio File(s)"));
  mnuPopup->addSeparator();
  mnuRemove = item("mnuRemove", QStringLiteral("Remove &Selected"));
  mnuRemoveAll = item("mnuRemoveAll", QStringLiteral("Remove &All"));
  mnuMoveUp = item("mnuMoveUp", QStringLiteral("Move &Up"));
  mnuMoveDown = item("mnuMoveDown", QStringLiteral("Move &Down"));
  mnuPopup->addSeparator();
  mnuExplorer = item("mnuExplorer", QStringLiteral("Launch Windows Explorer"));

  connect(lsAudio, &AudioListView::contextMenuWanted, this, [this](const QPoint& at) { mnuPopup->popup(at); });
  connect(lsAudio, &AudioListView::rowAdded, this, &frmBurn::RefreshStatus);
  connect(lsAudio, &AudioListView::rowsRemoved, this, &frmBurn::RefreshStatus);
  connect(mnuStartBurn, &QAction::triggered, this, &frmBurn::Burn);
  connect(cmdBurn, &QPushButton::clicked, this, &frmBurn::Burn);
  connect(mnuAdd, &QAction::triggered, lsAudio, &AudioListView::AddFilesByDialog);
  connect(mnuRemove, &QAction::triggered, lsAudio, &AudioListView::RemoveSelected);
  connect(mnuRemoveAll, &QAction::triggered, lsAudio, &AudioListView::RemoveAll);
  lsAudio->SetRowsDraggable(true);
  connect(mnuMoveUp, &QAction::triggered, this, [this] { lsAudio->MoveSelected(-1); });
  connect(mnuMoveDown, &QAction::triggered, this, [this] { lsAudio->MoveSelected(+1); });
  connect(mnuExplorer, &QAction::triggered, this,
          [this] { OpenOrShowAddress(dialogs_, this, QUrl::fromLocalFile(QDir::homePath())); });
  connect(cmdCancel, &QPushButton::clicked, this, &frmBurn::reject);
  connect(cboDevices, &QComboBox::currentIndexChanged, this, &frmBurn::SelectRecorder);
}

frmBurn::~frmBurn() = default;

void frmBurn::reject() {
  host_.RequestCleanUp();
  QDialog::reject();
}

std::vector<int64_t> frmBurn::TrackDurations() {
  std::vector<int64_t> durations;
  for (int n = 1; n <= lsAudio->RowCount(); ++n) {
    const QString path = lsAudio->Text(n, AudioListView::Location);
    auto known = durations_.find(path);
    if (known == durations_.end()) {
      info_->GetAudioInformation(ToStd(path));
      known = durations_.insert(path, info_->Duration);
    }
    durations.push_back(*known);
  }
  return durations;
}

qint64 frmBurn::TotalMs() {
  qint64 total = 0;
  for (int64_t ms : TrackDurations()) total += ms;
  // A disc at once has two seconds of silence before its first track and
  // none between the tracks.
  if (chkGapless && chkGapless->isChecked() && lsAudio->RowCount() > 0) total += 2000;
  return total;
}

void frmBurn::RefreshStatus() {
  const int rows = lsAudio->RowCount();
  const qint64 total = TotalMs();
  sbStatus->setText(QStringLiteral("Status: ") + (rows > 0 ? kReady : kDragDrop));
  sbTracks->setText(QStringLiteral("Total Track(s): ") + QString::number(rows));
  sbTime->setText(QStringLiteral("Total Time: ") + ToQ(LengthText(total)));
  picTimeLine->SetMinutes(total / 60000);
}

void frmBurn::Load() {
  lsAudio->CopyRowsFrom(host_.MainList());
  RefreshStatus();

  // A drive the user may not open (or that another program holds) is named
  // with the fix, rather than left to look like no drive at all.
  const bool initialized = control_->InitDrives(false);
  const QStringList driveProblems = control_->DriveProblems();
  if (!initialized) {
    const QString problem = control_->LoadProblem();
    if (!problem.isEmpty())
      dialogs_.messageBox(this, QMessageBox::Critical, kAppTitle, problem);
    else if (!driveProblems.isEmpty())
      dialogs_.messageBox(this, QMessageBox::Critical, kAppTitle,
                          QStringLiteral("Drives Cannot be initialized!") + QLatin1Char('\n') +
                              driveProblems.join(QLatin1Char('\n')));
    else
      dialogs_.messageBox(this, QMessageBox::Information, kAppTitle, QStringLiteral("Drives Cannot be initialized!"));
  }

  cboDevices->blockSignals(true);
  cboDevices->clear();
  cboDevices->blockSignals(false);
  selectedDevice_ = -1;
  const int count = control_->DeviceCount();
  for (int i = 0; i < count; ++i) {
    if (!control_->DeviceCanWrite(i)) continue;
    cboDevices->blockSignals(true);
    cboDevices->addItem(control_->DeviceLetter(i) + QStringLiteral(": ") + control_->DeviceVendor(i) +
                            QStringLiteral(" ") + control_->DeviceModel(i),
                        i);
    cboDevices->blockSignals(false);
  }
  if (cboDevices->count() == 0) {
    QString text = QStringLiteral("There are no compatible CDR drives reported.") + QLatin1Char('\n') +
                   QStringLiteral("Some older CDR drives are not currently supported.");
    if (initialized && !driveProblems.isEmpty())
      text += QLatin1Char('\n') + driveProblems.join(QLatin1Char('\n'));
    dialogs_.messageBox(this, QMessageBox::NoIcon, kAppTitle, text);
    for (QWidget* w : {static_cast<QWidget*>(lsAudio), static_cast<QWidget*>(cboDevices),
                       static_cast<QWidget*>(cmdBurn), static_cast<QWidget*>(cboWriteSpeed)})
      w->setEnabled(false);
    return;
  }
  cboDevices->setCurrentIndex(0);
  SelectRecorder(0);
}

void frmBurn::SelectRecorder(int entry) {
  if (entry < 0) return;
  int device = cboDevices->itemData(entry).toInt();
  selectedDevice_ = control_->SelectDevice(device) ? device : -1;
  FillSpeeds();
  const bool protection = control_->FeatureQuery(CDWriterControl::kFeatureBufferProtection);
  chkBufferProtection->setEnabled(protection);
  chkBufferProtection->setChecked(protection);
  const bool atOnce = control_->OffersDiscAtOnce();
  if (!atOnce) {
    chkGapless->setChecked(false);
    chkCdText->setChecked(false);
  }
  EnableDiscAtOnce(atOnce);
}

void frmBurn::EnableDiscAtOnce(bool offered) {
  chkGapless->setEnabled(offered);
  chkCdText->setEnabled(offered && chkGapless->isChecked());
  const bool text = offered && chkGapless->isChecked() && chkCdText->isChecked();
  txtAlbumTitle->setEnabled(text);
  txtAlbumPerformer->setEnabled(text);
  if (text && txtAlbumTitle->text().isEmpty() && txtAlbumPerformer->text().isEmpty()) {
    // The album's texts from the tags: its album, and the artist every
    // track names when they agree.
    QString album, artist;
    bool sameArtist = true;
    for (int n = 1; n <= lsAudio->RowCount(); ++n) {
      info_->GetAudioInformation(ToStd(lsAudio->Text(n, AudioListView::Location)));
      if (album.isEmpty()) album = ToQ(info_->infoAlbum);
      const QString a = ToQ(info_->infoArtist);
      if (n == 1) artist = a;
      sameArtist = sameArtist && a == artist;
    }
    txtAlbumTitle->setText(album);
    txtAlbumPerformer->setText(sameArtist ? artist : QString());
  }
  RefreshStatus();
}

void frmBurn::FillSpeeds() {
  cboWriteSpeed->clear();
  const int medium = control_->MediumValue();
  const int highest = control_->HighestWriteSpeed();
  for (const BurnRules::SpeedEntry& e : BurnRules::SpeedEntries(medium, highest))
    cboWriteSpeed->addItem(ToQ(e.text), e.kBps);
  if (cboWriteSpeed->count() > 0) cboWriteSpeed->setCurrentIndex(0);
}

void frmBurn::Burn() {
  BurnRules::CheckInputs in;
  in.discState = [this] { return control_->DiscState(); };
  in.mediumValue = [this] { return control_->MediumValue(); };
  in.selectedDevice = [this] { return selectedDevice_; };
  in.trackCount = [this] { return lsAudio->RowCount(); };
  in.capacityMinutes = [this] {
    return BurnRules::CapacityMinutes(ToStd(control_->TimeText(control_->CapacityValue())));
  };
  in.totalMinutes = [this] { return static_cast<int64_t>(TotalMs() / 60000); };
  in.capacitySectors = [this] { return static_cast<int64_t>(control_->CapacityValue()); };
  in.durationsMs = [this] { return TrackDurations(); };
  in.freeBytes = [this] { return freeSpace_(AppFolders::WorkingFolder()); };
  in.gapless = [this] { return chkGapless->isEnabled() && chkGapless->isChecked(); };
  if (const std::optional<BurnRules::Refusal> refusal = BurnRules::CheckBeforeBurn(in)) {
    dialogs_.messageBox(this, QMessageBox::Information,
                        refusal->caption.empty() ? kAppTitle : ToQ(refusal->caption), ToQ(refusal->text));
    return;
  }

  QStringList inputs;
  for (int n = 1; n <= lsAudio->RowCount(); ++n) inputs << lsAudio->Text(n, AudioListView::Location);
  BurnRun::Options options;
  options.testMode = chkTestMode->isChecked();
  options.bufferProtection = chkBufferProtection->isChecked();
  options.cacheFiles = chkCacheFiles->isChecked();
  options.discAtOnce = chkGapless->isEnabled() && chkGapless->isChecked();
  options.cdText = options.discAtOnce && chkCdText->isChecked();
  options.albumTitle = txtAlbumTitle->text();
  options.albumPerformer = txtAlbumPerformer->text();
  if (options.cdText)
    for (int n = 1; n <= lsAudio->RowCount(); ++n) {
      info_->GetAudioInformation(ToStd(lsAudio->Text(n, AudioListView::Location)));
      options.trackTexts.append({ToQ(info_->infoTitle), ToQ(info_->infoArtist)});
    }
  options.speedKBps = cboWriteSpeed->currentData().isValid() ? cboWriteSpeed->currentData().toInt()
                                                             : CDWriterControl::kHighestSpeed;
  BurnRun::Pauses pauses{timings_.burnConversionMs, timings_.burnWritingMs};
  frmBurnProgress progress(*control_, host_, dialogs_, inputs, options, pauses, this);
  dialogs_.execModal(&progress);
}

void OpenBurnWindow(ToolHost& host, Dialogs& dialogs, const Timings& timings, QWidget* parent) {
  host.StopPlayback();
  frmBurn window(host, dialogs, timings, parent);
  window.Load();
  dialogs.execModal(&window);
}

}  // namespace tessaline
