// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmSplash.h"

#include "Artwork.h"
#include "Links.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaline {

frmSplash::frmSplash(int delayMs, std::function<void()> showMain, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      showMain_(std::move(showMain)) {
  setObjectName("frmSplash");
  setAttribute(Qt::WA_DeleteOnClose);
  // White in a light theme; the theme's own text background otherwise.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  setFixedSize(460, 220);

  imgLogo = new QLabel(this);
  imgLogo->setObjectName("imgLogo");
  imgLogo->setPixmap(Artwork::Logo(400, 130));
  imgLogo->setAlignment(Qt::AlignCenter);
  lblVersion = new QLabel(Links::kVersionText, this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setAlignment(Qt::AlignRight);
  lblVersion->setForegroundRole(QPalette::PlaceholderText);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 18);
  layout->addWidget(imgLogo, 1);
  layout->addWidget(lblVersion);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  Timer1->setInterval(delayMs);
  connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);
  Timer1->start();
}

void frmSplash::Timer1_Timer() {
  Timer1->stop();
  if (showMain_) showMain_();
  close();
}

}  // namespace tessaline
