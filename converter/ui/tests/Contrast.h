// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <map>

namespace tessaline::test {

// A dark theme as desktop themes give one: light text on dark backgrounds, a light
// link colour, and a dimmed placeholder text.
inline QPalette DarkPalette() {
  QPalette p;
  const QColor window(0x35, 0x35, 0x35), base(0x24, 0x24, 0x24), text(0xee, 0xee, 0xee);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
  p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
  p.setColor(QPalette::HighlightedText, Qt::black);
  p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
  p.setColor(QPalette::Mid, QColor(0x40, 0x40, 0x40));
  p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
  return p;
}

// The application's palette for one test; the old one comes back afterwards.
class PaletteScope {
 public:
  explicit PaletteScope(const QPalette& palette) : old_(QApplication::palette()) {
    QApplication::setPalette(palette);
  }
  ~PaletteScope() { QApplication::setPalette(old_); }
  PaletteScope(const PaletteScope&) = delete;
  PaletteScope& operator=(const PaletteScope&) = delete;

 private:
  QPalette old_;
};

// How far what `widget` draws stands out from its background, as its window shows
// it: the largest difference in grey level (0 to 255) between the most common
// colour inside the widget (taken as the background) and any other pixel there.
// Text drawn in the background's own colour gives 0.
inline int TextContrast(QWidget* widget) {
  QWidget* top = widget->window();
  const QImage image = top->grab().toImage();
  const qreal ratio = image.devicePixelRatio();
  const QRect area(widget->mapTo(top, QPoint(0, 0)) * ratio, widget->size() * ratio);
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
    for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
      ++counts[image.pixel(x, y) & 0xffffff];
  if (counts.empty()) return 0;
  const QRgb background =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
  int contrast = 0;
  for (const auto& [colour, count] : counts)
    contrast = std::max(contrast, std::abs(qGray(colour) - qGray(background)));
  return contrast;
}

}  // namespace tessaline::test
