// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Where windows go on the desktop and how large they may be there.
namespace tessaline {

// The part of the screen that windows may use (the screen less its panels): the
// screen showing `widget`, else the primary screen. Empty without a screen.
QRect AvailableArea(const QWidget* widget = nullptr);

// `wanted`, made smaller where the available area less `frame` (room for the
// window's frame and title bar) is smaller.
QSize BoundedToScreen(const QSize& wanted, const QWidget* widget = nullptr, const QSize& frame = {});

// Room the desktop's frame and title bar take around a window, a generous guess
// for before the window is shown.
inline const QSize kFrameAllowance(16, 48);

// Moves the top-level `window` so that it is centred over `owner`'s window (or over
// the available area when there is no owner), and keeps it inside the available
// area where it fits.
void CentreOver(QWidget* window, const QWidget* owner);

}  // namespace tessaline
