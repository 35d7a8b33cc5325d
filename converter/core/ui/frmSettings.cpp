// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmSettings.h"

#include "Dialogs.h"
#include "Placement.h"
#include "SettingsBinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tessaline {

namespace {

QComboBox* List(QWidget* parent, const char* name) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  combo->setMinimumWidth(280);
  return combo;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

frmSettings::frmSettings(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      dialogs_(dialogs) {
  setObjectName("frmSettings");
  setWindowTitle(QStringLiteral("Settings"));
  setModal(true);

  tabSettings = new QTabWidget(this);
  tabSettings->setObjectName("tabSettings");
  // Eight tabs are wider than a small or scaled screen: there they scroll.
  tabSettings->setUsesScrollButtons(true);

  auto* general = new QWidget;
  fraOutputFolder = new QGroupBox(QStringLiteral("Output Folder"), general);
  fraOutputFolder->setObjectName("fraOutputFolder");
  lblLocation = new QLabel(fraOutputFolder);
  lblLocation->setObjectName("lblLocation");
  lblLocation->setFrameShape(QFrame::StyledPanel);
  lblLocation->setFrameShadow(QFrame::Sunken);
  lblLocation->setMinimumWidth(300);
  lblLocation->setTextInteractionFlags(Qt::TextSelectableByMouse);
  cmdBrowse = new QPushButton(QStringLiteral("&Browse"), fraOutputFolder);
  cmdBrowse->setObjectName("cmdBrowse");
  cmdBrowse->setToolTip(QStringLiteral("Browse..."));
  auto* folderRow = new QHBoxLayout(fraOutputFolder);
  folderRow->addWidget(lblLocation, 1);
  folderRow->addWidget(cmdBrowse);
  chkOpenFolder = Check(general, "chkOpenFolder", QStringLiteral("Open folder when conversion is complete."));
  chkOverwrite = Check(general, "chkOverwrite", QStringLiteral("Prompt for overwrite existing files."));
  chkSettings = Check(general, "chkSettings", QStringLiteral("Prompt settings when conversion begin."));
  chkSound = Check(general, "chkSound", QStringLiteral("Play Notify sound when conversion is complete."));
  chkReplayGain = Check(general, "chkReplayGain", QStringLiteral("Write ReplayGain tags into each converted file."));
  chkReplayGain->setToolTip(QStringLiteral("Measures each output once it is written (EBU R128) and tags its track "
                                           "gain and peak; the audio is not changed"));
  // Until settings.ini says otherwise, the program asks before writing over a file.
  chkOverwrite->setChecked(true);
  auto* generalLayout = new QVBoxLayout(general);
  generalLayout->addWidget(fraOutputFolder);
  generalLayout->addSpacing(6);
  for (QCheckBox* box : {chkOpenFolder, chkOverwrite, chkSettings, chkSound, chkReplayGain})
    generalLayout->addWidget(box);
  generalLayout->addStretch();
  tabSettings->addTab(general, QStringLiteral("General"));

  auto* visual = new QWidget;
  auto* visualFrame = new QGroupBox(QStringLiteral("Visualization Settings"), visual);
  visualFrame->setObjectName("fraVisualization");
  cboNormalization = List(visualFrame, "cboNormalization");
  for (int n = 1; n <= 9; ++n)
    cboNormalization->addItem(QStringLiteral("Visualization - Preset %1").arg(n));
  cboNormalization->setCurrentIndex(-1);
  auto* visualGrid = new QGridLayout(visualFrame);
  visualGrid->addWidget(new QLabel(QStringLiteral("Attributes:")), 0, 0);
  visualGrid->addWidget(cboNormalization, 0, 1);
  visualGrid->setColumnStretch(1, 1);
  auto* visualLayout = new QVBoxLayout(visual);
  visualLayout->addWidget(visualFrame);
  visualLayout->addStretch();
  tabSettings->addTab(visual, QStringLiteral("Visualization"));
  connect(cboNormalization, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0 && onPresetChosen) onPresetChosen(index);
  });

  const QStringList stereo{QStringLiteral("Mono"), QStringLiteral("Stereo")};
  tabSettings->addTab(QualityTab("MP3", &cboMP3Attributes, &cboMP3Channel, stereo),
                      QStringLiteral("MP3 Settings"));
  tabSettings->addTab(QualityTab("MP2", &cboMP2Attributes, &cboMP2Channel, stereo),
                      QStringLiteral("MP2 Settings"));
  tabSettings->addTab(QualityTab("WAV", &cboWAVAttributes, &cboWAVChannel, stereo),
                      QStringLiteral("WAV Settings"));
  tabSettings->addTab(QualityTab("OGG", &cboOGGAttributes, &cboOGGChannel, stereo),
                      QStringLiteral("OGG Settings"));
  tabSettings->addTab(QualityTab("WMA", &cboWMAAttributes, nullptr, {}),
                      QStringLiteral("WMA Settings"));
  tabSettings->addTab(QualityTab("VOX", &cboVOXAttributes, &cboVOXChannel, {QStringLiteral("Mono")}),
                      QStringLiteral("VOX Settings"));
  tabSettings->addTab(FlacTab(), QStringLiteral("FLAC Settings"));
  tabSettings->addTab(QualityTab("OPUS", &cboOPUSAttributes, &cboOPUSChannel, stereo),
                      QStringLiteral("Opus Settings"));
  FillQualityLists(*this);

  cmdOK = new QPushButton(QStringLiteral("&OK"), this);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);
  cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cmdCancel->setObjectName("cmdCancel");
  connect(cmdOK, &QPushButton::clicked, this, &frmSettings::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmSettings::cmdCancel_Click);
  connect(cmdBrowse, &QPushButton::clicked, this, &frmSettings::cmdBrowse_Click);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabSettings);
  layout->addLayout(buttons);
  setFixedSize(sizeHint().expandedTo(QSize(520, 330)).boundedTo(
      BoundedToScreen(sizeHint(), parent, kFrameAllowance).expandedTo(minimumSizeHint())));
}

QWidget* frmSettings::QualityTab(const QString& name, QComboBox** attributes,
                                 QComboBox** channel, const QStringList& channels) {
  auto* page = new QWidget;
  auto* frame = new QGroupBox(QStringLiteral("Quality Settings"), page);
  frame->setObjectName(QStringLiteral("fra%1Quality").arg(name));
  auto* grid = new QGridLayout(frame);
  *attributes = List(frame, QStringLiteral("cbo%1Attributes").arg(name).toLatin1().constData());
  grid->addWidget(new QLabel(QStringLiteral("Attributes:")), 0, 0);
  grid->addWidget(*attributes, 0, 1);
  if (channel) {
    *channel = List(frame, QStringLiteral("cbo%1Channel").arg(name).toLatin1().constData());
    (*channel)->addItems(channels);
    (*channel)->setCurrentIndex(-1);
    grid->addWidget(new QLabel(QStringLiteral("Channels:")), 1, 0);
    grid->addWidget(*channel, 1, 1);
  }
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(frame);
  layout->addStretch();
  return page;
}

QWidget* frmSettings::FlacTab() {
  auto* page = new QWidget;
  auto* frame = new QGroupBox(QStringLiteral("Quality Settings"), page);
  frame->setObjectName(QStringLiteral("fraFLACQuality"));
  auto* grid = new QGridLayout(frame);
  const struct {
    QComboBox** list;
    const char* name;
    const char* label;
  } rows[] = {{&cboFLACAttributes, "cboFLACAttributes", "Compression:"},
              {&cboFLACRate, "cboFLACRate", "Sample rate:"},
              {&cboFLACBits, "cboFLACBits", "Bits:"},
              {&cboFLACChannel, "cboFLACChannel", "Channels:"}};
  int row = 0;
  for (const auto& r : rows) {
    *r.list = List(frame, r.name);
    grid->addWidget(new QLabel(QString::fromLatin1(r.label)), row, 0);
    grid->addWidget(*r.list, row++, 1);
  }
  grid->setColumnStretch(1, 1);
  auto* note = new QLabel(QStringLiteral("FLAC is lossless: the file decodes to exactly the samples written."), page);
  note->setWordWrap(true);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(frame);
  layout->addWidget(note);
  layout->addStretch();
  return page;
}

int frmSettings::ShowTab(int tab) {
  tabSettings->setCurrentIndex(tab);
  return dialogs_.execModal(this);
}

void frmSettings::ShowTabModeless(int tab) {
  tabSettings->setCurrentIndex(tab);
  show();
  raise();
  activateWindow();
}

bool frmSettings::SaveSettings() {
  return WriteSettings(*this, settingsPath_);
}

void frmSettings::cmdOK_Click() {
  // The controls keep the choices for this session either way; the user learns that
  // the next start will not see them.
  if (!SaveSettings())
    dialogs_.messageBox(this, QMessageBox::Warning, QStringLiteral("Tessaline"),
                        SettingsNotSavedText(settingsPath_));
  if (onOK) onOK();
  hide();
  done(QDialog::Accepted);
}

void frmSettings::cmdCancel_Click() {
  if (onCancel) onCancel();
  hide();
  done(QDialog::Rejected);
}

void frmSettings::reject() {
  cmdCancel_Click();
}

void frmSettings::cmdBrowse_Click() {
  const QString folder = dialogs_.browseForFolder(this, QStringLiteral("Select folder"));
  if (folder.isEmpty()) return;
  lblLocation->setText(folder);
  if (onFolderChosen) onFolderChosen(folder);
}

}  // namespace tessaline
