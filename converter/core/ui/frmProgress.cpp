// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmProgress.h"

#include "Artwork.h"
#include "Dialogs.h"
#include "Links.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaline {

namespace {
const char* const kFormats[6] = {"MP2", "MP3", "OGG", "WAV", "WMA", "VOX"};
}

frmProgress::frmProgress(Dialogs& dialogs, int startDelayMs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      dialogs_(dialogs) {
  setObjectName("frmProgress");
  setWindowTitle(QStringLiteral("Progress..."));
  setWindowModality(Qt::ApplicationModal);

  auto* pictures = new QHBoxLayout;
  for (int i = 0; i < 6; ++i) {
    imgFormat[i] = new QLabel(this);
    imgFormat[i]->setObjectName(QStringLiteral("img%1").arg(kFormats[i]));
    imgFormat[i]->setPixmap(Artwork::FormatPicture(kFormats[i]));
    imgFormat[i]->setVisible(false);
    pictures->addWidget(imgFormat[i]);
  }
  lblSourceTitle = new QLabel(QStringLiteral("Source:"), this);
  lblSourceTitle->setObjectName("lblSourceTitle");
  lblFolder = new QLabel(QStringLiteral("Destination: "), this);
  lblFolder->setObjectName("lblFolder");
  lblSettings = new QLabel(this);
  lblSettings->setObjectName("lblSettings");
  for (QLabel* label : {lblSourceTitle, lblFolder, lblSettings}) {
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  prgProgress = new QProgressBar(this);
  prgProgress->setObjectName("prgProgress");
  prgProgress->setRange(0, 100);
  prgProgress->setValue(0);
  prgProgress->setTextVisible(true);
  cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cmdCancel->setObjectName("cmdCancel");
  lblVelmora = new QLabel(this);
  lblVelmora->setObjectName("lblVelmora");
  lblVelmora->setText(QStringLiteral("<a href=\"%1\">Velmora</a>")
                          .arg(Links::kProductPage));
  lblVelmora->setToolTip(QStringLiteral("Visit our website!"));
  lblVelmora->setCursor(Qt::PointingHandCursor);
  lblVelmora->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(lblVelmora, &QLabel::linkActivated, this,
          [this](const QString&) { OpenOrShowAddress(dialogs_, this, QUrl(Links::kProductPage)); });
  connect(cmdCancel, &QPushButton::clicked, this, &frmProgress::cmdCancel_Click);

  tmrStart = new QTimer(this);
  tmrStart->setObjectName("tmrStart");
  tmrStart->setSingleShot(true);
  tmrStart->setInterval(startDelayMs);

  auto* head = new QHBoxLayout;
  head->addLayout(pictures);
  auto* texts = new QVBoxLayout;
  texts->addWidget(lblSourceTitle);
  texts->addWidget(lblFolder);
  texts->addWidget(lblSettings);
  head->addSpacing(12);
  head->addLayout(texts, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblVelmora);
  bottom->addStretch();
  bottom->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 12);
  layout->addLayout(head);
  layout->addSpacing(6);
  layout->addWidget(prgProgress);
  layout->addLayout(bottom);
  setFixedSize(560, 190);
}

void frmProgress::OpenForRow(int row, int format) {
  intIndex = row;
  bConvert = true;
  for (int i = 0; i < 6; ++i) imgFormat[i]->setVisible(i == format);
  setWindowTitle(QStringLiteral("Progress..."));
  lblSourceTitle->setText(QStringLiteral("Source:"));
  lblFolder->setText(QStringLiteral("Destination: "));
  lblSettings->clear();
  prgProgress->setValue(0);
  show();
  raise();

  QEventLoop wait;
  wait_ = &wait;
  const auto fired = connect(tmrStart, &QTimer::timeout, &wait, &QEventLoop::quit);
  tmrStart->start();
  wait.exec();
  disconnect(fired);
  tmrStart->stop();
  wait_ = nullptr;
  if (bConvert) emit rowStarted(row);
}

void frmProgress::SetLabels(const QString& source, const QString& destination,
                            const QString* settingsText) {
  lblSourceTitle->setText(source);
  lblFolder->setText(destination);
  if (settingsText) lblSettings->setText(*settingsText);
}

void frmProgress::SetProgress(double bar, const QString& caption) {
  prgProgress->setValue(static_cast<int>(bar));
  setWindowTitle(caption);
}

void frmProgress::CloseRow() {
  hide();
}

void frmProgress::cmdCancel_Click() {
  bConvert = false;
  if (onCancel) onCancel();
  // Cancel before the start timer fires: the row is not begun at all.
  if (wait_) wait_->quit();
}

void frmProgress::reject() {
  cmdCancel_Click();
}

}  // namespace tessaline
