// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimeLine.h"

#include <QPainter>

#include "BurnRules.h"

namespace tessaline {

TimeLine::TimeLine(QWidget* parent) : QWidget(parent) {}

void TimeLine::SetMinutes(qint64 minutes) {
  minutes_ = minutes;
  update();
}

double TimeLine::Share() const { return BurnRules::TimeLineShare(minutes_); }

QSize TimeLine::sizeHint() const { return {600, 44}; }
QSize TimeLine::minimumSizeHint() const { return {300, 44}; }

void TimeLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFontMetrics metrics = fontMetrics();
  // Room for the last mark's text on the right.
  const int margin = metrics.horizontalAdvance(QStringLiteral("90min")) / 2 + 2;
  const QRectF line(margin, 4, width() - 2 * margin, 14);
  // The theme's colours, as a progress bar would take them.
  p.setPen(palette().color(QPalette::Mid));
  p.setBrush(palette().color(QPalette::Base));
  p.drawRoundedRect(line, 3, 3);
  if (Share() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Highlight));
    p.drawRoundedRect(QRectF(line.left() + 1, line.top() + 1, (line.width() - 2) * Share(), line.height() - 2), 2, 2);
  }
  p.setPen(palette().color(QPalette::WindowText));
  for (int m = 0; m <= 90; m += 10) {
    const double x = line.left() + line.width() * m / 90.0;
    p.drawLine(QPointF(x, line.bottom()), QPointF(x, line.bottom() + 4));
    const QString text = QString::number(m) + QStringLiteral("min");
    const int w = metrics.horizontalAdvance(text);
    p.drawText(QPointF(x - w / 2.0, line.bottom() + 6 + metrics.ascent()), text);
  }
}

}  // namespace tessaline
