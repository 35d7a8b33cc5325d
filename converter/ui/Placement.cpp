// SPDX-License-Identifier: GPL-3.0-or-later
#include "Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tessaline {

QRect AvailableArea(const QWidget* widget) {
  const QScreen* screen = widget ? widget->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

QSize BoundedToScreen(const QSize& wanted, const QWidget* widget, const QSize& frame) {
  const QRect area = AvailableArea(widget);
  if (area.isEmpty()) return wanted;
  const QSize room(std::max(1, area.width() - frame.width()), std::max(1, area.height() - frame.height()));
  return wanted.boundedTo(room);
}

void CentreOver(QWidget* window, const QWidget* owner) {
  const QRect area = AvailableArea(owner ? owner : window);
  const QRect over = owner ? owner->window()->frameGeometry() : area;
  // The frame is not known before the window is first shown: its size stands in.
  QRect frame = window->frameGeometry();
  if (!window->testAttribute(Qt::WA_WState_Created) || frame.size().isEmpty())
    frame = QRect(QPoint(), window->size());
  frame.moveCenter(over.center());
  if (!area.isEmpty()) {
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
  }
  window->move(frame.topLeft());
}

}  // namespace tessaline
