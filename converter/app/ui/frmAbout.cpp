// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmAbout.h"

#include "Artwork.h"
#include "Dialogs.h"
#include "Links.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaline {

frmAbout::frmAbout(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      dialogs_(dialogs) {
  setObjectName("frmAbout");
  setWindowTitle(tr("About Tessaline"));
  // White in a light theme: the background role of text fields, so that a dark or
  // high-contrast theme gives its own pair of colours instead of white on white.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);

  imgLogo = new QLabel(this);
  imgLogo->setObjectName("imgLogo");
  imgLogo->setPixmap(Artwork::Logo(400, 130));
  lblVersion = new QLabel(Links::kVersionText, this);
  lblVersion->setObjectName("lblVersion");
  lblWebsite = new QLabel(this);
  lblWebsite->setObjectName("lblWebsite");
  lblWebsite->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(Links::kProductPage, Links::kHomePageShort));
  lblWebsite->setToolTip(QStringLiteral("Visit our website"));
  lblWebsite->setCursor(Qt::PointingHandCursor);
  lblWebsite->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(lblWebsite, &QLabel::linkActivated, this,
          [this](const QString&) { OpenOrShowAddress(dialogs_, this, QUrl(Links::kProductPage)); });
  for (QLabel* label : {lblVersion, lblWebsite}) label->setForegroundRole(QPalette::Text);
  cmdClose = new QPushButton(QStringLiteral("&Close"), this);
  cmdClose->setObjectName("cmdClose");
  cmdClose->setDefault(true);
  connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->addWidget(imgLogo, 0, Qt::AlignCenter);
  layout->addWidget(lblVersion, 0, Qt::AlignCenter);
  layout->addWidget(lblWebsite, 0, Qt::AlignCenter);
  layout->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdClose);
  layout->addLayout(buttons);
  setFixedSize(sizeHint());
}

}  // namespace tessaline
