// SPDX-License-Identifier: GPL-3.0-or-later
#include "Artwork.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <cmath>
#include <functional>

namespace tessaline::Artwork {

namespace {

// Brand colours shared by the logo, the discs, the waves and the fallback picture colour.
const QColor kBrand(0x1f, 0x5f, 0xa8);
const QColor kBrandLight(0x4f, 0x9c, 0xe8);
const QColor kAccent(0xf0, 0x8a, 0x24);

// Filled transparent so only what is painted shows; a new QPixmap's contents are otherwise
// undefined.
QPixmap Blank(int w, int h) {
  QPixmap pixmap(w, h);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A radial gradient runs from near-white in the middle to darker blue at the rim. The outline is
// 1/28 of the width and the white hole's radius is 0.16 of it, so a 56 px disc gets a 2 px outline
// and a hole of radius about 9 px.
void Disc(QPainter& p, const QRectF& r) {
  QRadialGradient g(r.center(), r.width() / 2);
  g.setColorAt(0.0, QColor(0xf4, 0xf8, 0xff));
  g.setColorAt(0.55, QColor(0xc9, 0xdc, 0xf2));
  g.setColorAt(1.0, QColor(0x8d, 0xb3, 0xe0));
  p.setPen(QPen(kBrand, r.width() / 28.0));
  p.setBrush(g);
  p.drawEllipse(r);
  const double hole = r.width() * 0.16;
  p.setBrush(Qt::white);
  p.drawEllipse(r.center(), hole, hole);
}

// Traces 65 points across r. sin(t·π) swells from 0 at the ends to 1 in the middle and scales
// sin(6πt), which makes three full waves, so the line reaches at most half the height either side
// of the centre. y is subtracted because screen y grows downward.
void Wave(QPainter& p, const QRectF& r, const QColor& colour, double thickness) {
  QPainterPath path;
  const int steps = 64;
  for (int i = 0; i <= steps; ++i) {
    const double x = r.left() + r.width() * i / steps;
    const double t = static_cast<double>(i) / steps;
    const double envelope = std::sin(t * M_PI);
    const double y = r.center().y() - envelope * r.height() / 2 * std::sin(t * 6 * M_PI);
    if (i == 0) path.moveTo(x, y);
    else path.lineTo(x, y);
  }
  p.setPen(QPen(colour, thickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

QPixmap IconCanvas(int size, const QColor& colour, const std::function<void(QPainter&, double)>& glyph) {
  QPixmap pixmap = Blank(size, size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  QLinearGradient g(0, 0, 0, s);
  g.setColorAt(0, colour.lighter(125));
  g.setColorAt(1, colour.darker(110));
  p.setPen(QPen(colour.darker(140), s / 24));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.2, s * 0.2);
  p.setPen(QPen(Qt::white, s / 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  glyph(p, s);
  p.end();
  return pixmap;
}

// One pixmap per size, from 16 to 48, so QIcon can pick the closest size for each use.
QIcon Icon(const QColor& colour, const std::function<void(QPainter&, double)>& glyph) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addPixmap(IconCanvas(size, colour, glyph));
  return icon;
}

// x0 and x1 are fractions of s, and the points span 30 % to 70 % of the height. right puts the tip
// at x1; otherwise the base sits at x1 and the tip at x0. No pen is set, so the round-capped glyph
// pen does not swell the tip.
void Triangle(QPainter& p, double s, double x0, double x1, bool right) {
  QPolygonF tri;
  if (right) tri << QPointF(s * x0, s * 0.3) << QPointF(s * x1, s * 0.5) << QPointF(s * x0, s * 0.7);
  else tri << QPointF(s * x1, s * 0.3) << QPointF(s * x0, s * 0.5) << QPointF(s * x1, s * 0.7);
  p.setPen(Qt::NoPen);
  p.drawPolygon(tri);
}

}  // namespace

// Draws a disc of 0.9 × height with a 0.05 margin and a wave inside it. The title goes in the
// upper 72 % and the subtitle below, both right of the disc after a gap of 0.15 × height. For
// height 100 the disc spans 5 to 95, the text starts at x 110 and the title starts at 42 px.
QPixmap Logo(int width, int height) {
  QPixmap pixmap = Blank(width, height);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double d = height * 0.9;
  const QRectF disc(height * 0.05, height * 0.05, d, d);
  Disc(p, disc);
  Wave(p, QRectF(disc.left() + d * 0.12, disc.top() + d * 0.3, d * 0.76, d * 0.4), kAccent,
       d / 22.0);
  const QRectF text(disc.right() + height * 0.15, 0, width - disc.right() - height * 0.15,
                    height * 0.72);
  QFont title("DejaVu Sans");
  title.setBold(true);
  int pixels = static_cast<int>(height * 0.42);
  title.setPixelSize(pixels);
  // Shrinks one pixel at a time until the title fits the text width, stopping at 8 px even if it
  // still overflows.
  while (pixels > 8 && QFontMetricsF(title).horizontalAdvance(QStringLiteral("Tessaline")) > text.width()) {
    title.setPixelSize(--pixels);
  }
  p.setFont(title);
  p.setPen(kBrand);
  p.drawText(text, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Tessaline"));
  QFont sub("DejaVu Sans");
  int subPixels = static_cast<int>(height * 0.14);
  sub.setPixelSize(subPixels);
  // The same shrinking for the subtitle, from 0.14 × height down to at most 6 px.
  while (subPixels > 6 &&
         QFontMetricsF(sub).horizontalAdvance(QStringLiteral("Audio Converter & CD Toolkit")) > text.width()) {
    sub.setPixelSize(--subPixels);
  }
  p.setFont(sub);
  p.setPen(QColor(0x55, 0x60, 0x70));
  // Starts 2 px right of the title, just below its box, in the remaining 25 % of the height.
  p.drawText(QRectF(text.left() + 2, height * 0.72, text.width(), height * 0.25),
             Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Audio Converter & CD Toolkit"));
  p.end();
  return pixmap;
}

QPixmap FormatPicture(const QString& format) {
  // Built once; any format not listed falls back to the brand blue.
  static const QHash<QString, QColor> colours{
      {"MP2", QColor(0x6a, 0x4c, 0xa8)}, {"MP3", QColor(0x1f, 0x5f, 0xa8)},
      {"OGG", QColor(0x2e, 0x8b, 0x57)}, {"WAV", QColor(0xc0, 0x6a, 0x14)},
      {"WMA", QColor(0x0f, 0x7c, 0x8c)}, {"VOX", QColor(0xa8, 0x33, 0x3d)}};
  const QColor colour = colours.value(format, kBrand);
  QPixmap pixmap = Blank(64, 64);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, colour.lighter(130));
  g.setColorAt(1, colour.darker(115));
  p.setPen(QPen(colour.darker(150), 1.5));
  p.setBrush(g);
  // A 64 px page outline with the top-right corner cut off; the fold triangle fills that corner in
  // a lighter shade.
  QPainterPath page;
  page.moveTo(10, 4);
  page.lineTo(42, 4);
  page.lineTo(56, 18);
  page.lineTo(56, 60);
  page.lineTo(10, 60);
  page.closeSubpath();
  p.drawPath(page);
  p.setBrush(colour.lighter(160));
  QPolygonF fold;
  fold << QPointF(42, 4) << QPointF(42, 18) << QPointF(56, 18);
  p.drawPolygon(fold);
  Wave(p, QRectF(15, 18, 30, 14), QColor(255, 255, 255, 220), 2.0);
  QFont font("DejaVu Sans");
  font.setBold(true);
  font.setPixelSize(14);
  p.setFont(font);
  p.setPen(Qt::white);
  // The format text is drawn as given, centred in the band below the wave.
  p.drawText(QRectF(10, 38, 46, 18), Qt::AlignCenter, format);
  p.end();
  return pixmap;
}

namespace {

// A list row's picture in the sizes the lists ask for.
QIcon RowSizes(const std::function<void(QPainter&, double)>& draw) {
  QIcon icon;
  // No tile here: draw paints straight onto the transparent pixmap and gets the size as s.
  for (int size : {16, 24, 32}) {
    QPixmap pixmap = Blank(size, size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, size);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon RowIcon() {
  // Two note heads with stems at 0.36 and 0.81 of the width, joined at the top by a sloping beam.
  return RowSizes([](QPainter& p, double s) {
    p.setPen(Qt::NoPen);
    p.setBrush(kBrand);
    p.drawEllipse(QRectF(s * 0.1, s * 0.62, s * 0.3, s * 0.24));
    p.drawEllipse(QRectF(s * 0.55, s * 0.52, s * 0.3, s * 0.24));
    p.setPen(QPen(kBrand, s / 10));
    p.drawLine(QPointF(s * 0.36, s * 0.72), QPointF(s * 0.36, s * 0.18));
    p.drawLine(QPointF(s * 0.81, s * 0.62), QPointF(s * 0.81, s * 0.08));
    p.drawLine(QPointF(s * 0.36, s * 0.2), QPointF(s * 0.81, s * 0.1));
  });
}

QIcon BurnRowIcon() {
  // Inset 1 px so the disc's outline is not clipped by the pixmap edge.
  return RowSizes([](QPainter& p, double s) { Disc(p, QRectF(1, 1, s - 2, s - 2)); });
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) {
    QPixmap pixmap = Blank(size, size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    Disc(p, QRectF(size * 0.04, size * 0.04, size * 0.92, size * 0.92));
    // The wave pen is at least 1.5 px; at 16 px, 16/18 would be under 0.9 px.
    Wave(p, QRectF(size * 0.15, size * 0.32, size * 0.7, size * 0.36), kAccent,
         std::max(1.5, size / 18.0));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Each glyph draws with IconCanvas's white pen and brush; glyphs that set no pen fill white shapes
// instead of stroking them.
QIcon ToolIcon(Tool tool) {
  switch (tool) {
    case Tool::Add:
      return Icon(QColor(0x2e, 0x8b, 0x57), [](QPainter& p, double s) {
        p.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.74));
        p.drawLine(QPointF(s * 0.26, s * 0.5), QPointF(s * 0.74, s * 0.5));
      });
    case Tool::Remove:
      return Icon(QColor(0xb8, 0x3b, 0x3b), [](QPainter& p, double s) {
        p.drawLine(QPointF(s * 0.26, s * 0.5), QPointF(s * 0.74, s * 0.5));
      });
    case Tool::Convert:
      return Icon(kBrand, [](QPainter& p, double s) {
        p.drawLine(QPointF(s * 0.24, s * 0.38), QPointF(s * 0.66, s * 0.38));
        p.drawLine(QPointF(s * 0.34, s * 0.62), QPointF(s * 0.76, s * 0.62));
        QPolygonF a, b;
        a << QPointF(s * 0.62, s * 0.26) << QPointF(s * 0.8, s * 0.38) << QPointF(s * 0.62, s * 0.5);
        b << QPointF(s * 0.38, s * 0.5) << QPointF(s * 0.2, s * 0.62) << QPointF(s * 0.38, s * 0.74);
        p.setPen(Qt::NoPen);
        p.drawPolygon(a);
        p.drawPolygon(b);
      });
    case Tool::TagEditor:
      return Icon(QColor(0x8a, 0x5a, 0x2b), [](QPainter& p, double s) {
        QPolygonF tag;
        tag << QPointF(s * 0.24, s * 0.3) << QPointF(s * 0.58, s * 0.3) << QPointF(s * 0.78, s * 0.5)
            << QPointF(s * 0.58, s * 0.7) << QPointF(s * 0.24, s * 0.7);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, s / 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolygon(tag);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(s * 0.58, s * 0.5), s * 0.05, s * 0.05);
      });
    case Tool::Mix:
      return Icon(QColor(0x6a, 0x4c, 0xa8), [](QPainter& p, double s) {
        // Three faders sit at 0.3, 0.5 and 0.7 of the width; their knobs are at 0.6, 0.36 and 0.5
        // of the height.
        for (int i = 0; i < 3; ++i) {
          const double x = s * (0.3 + 0.2 * i);
          p.setPen(QPen(Qt::white, s / 16));
          p.drawLine(QPointF(x, s * 0.22), QPointF(x, s * 0.78));
          const double y = s * (i == 1 ? 0.36 : i == 0 ? 0.6 : 0.5);
          p.setPen(Qt::NoPen);
          p.drawRect(QRectF(x - s * 0.07, y - s * 0.05, s * 0.14, s * 0.1));
        }
      });
    case Tool::Burn:
      return Icon(QColor(0xc0, 0x55, 0x14), [](QPainter& p, double s) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, s / 14));
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.27, s * 0.27);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.06, s * 0.06);
      });
    case Tool::Normalize:
      return Icon(QColor(0x0f, 0x7c, 0x8c), [](QPainter& p, double s) {
        p.setPen(Qt::NoPen);
        // Five bars, symmetric around the middle one, centred on half the height.
        const double heights[] = {0.3, 0.45, 0.38, 0.45, 0.3};
        for (int i = 0; i < 5; ++i) {
          const double h = s * heights[i];
          p.drawRect(QRectF(s * (0.22 + 0.12 * i), s * 0.5 - h / 2, s * 0.08, h));
        }
      });
    case Tool::Settings:
      return Icon(QColor(0x55, 0x60, 0x70), [](QPainter& p, double s) {
        p.setPen(QPen(Qt::white, s / 12, Qt::SolidLine, Qt::RoundCap));
        // Eight spokes, 45° apart, run from radius 0.16 to 0.29 of s around a ring of radius 0.15.
        for (int i = 0; i < 8; ++i) {
          const double a = i * M_PI / 4;
          p.drawLine(QPointF(s * 0.5 + std::cos(a) * s * 0.16, s * 0.5 + std::sin(a) * s * 0.16),
                     QPointF(s * 0.5 + std::cos(a) * s * 0.29, s * 0.5 + std::sin(a) * s * 0.29));
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, s / 12));
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.15, s * 0.15);
      });
    case Tool::Help:
      return Icon(QColor(0x1f, 0x7a, 0xc8), [](QPainter& p, double s) {
        QFont font("DejaVu Sans");
        font.setBold(true);
        // The question mark is 62 % of the icon size.
        font.setPixelSize(static_cast<int>(s * 0.62));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("?"));
      });
    case Tool::Play:
      return Icon(QColor(0x3c, 0x44, 0x50), [](QPainter& p, double s) { Triangle(p, s, 0.36, 0.7, true); });
    case Tool::Pause:
      return Icon(QColor(0x3c, 0x44, 0x50), [](QPainter& p, double s) {
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(s * 0.32, s * 0.3, s * 0.12, s * 0.4));
        p.drawRect(QRectF(s * 0.56, s * 0.3, s * 0.12, s * 0.4));
      });
    case Tool::Stop:
      return Icon(QColor(0x3c, 0x44, 0x50), [](QPainter& p, double s) {
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(s * 0.32, s * 0.32, s * 0.36, s * 0.36));
      });
    case Tool::Forward:
      return Icon(QColor(0x3c, 0x44, 0x50), [](QPainter& p, double s) {
        Triangle(p, s, 0.24, 0.5, true);
        Triangle(p, s, 0.5, 0.76, true);
      });
    case Tool::Backward:
      return Icon(QColor(0x3c, 0x44, 0x50), [](QPainter& p, double s) {
        Triangle(p, s, 0.24, 0.5, false);
        Triangle(p, s, 0.5, 0.76, false);
      });
    case Tool::Folder:
      return Icon(QColor(0xd8, 0xa0, 0x2a), [](QPainter& p, double s) {
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(s * 0.22, s * 0.36, s * 0.56, s * 0.36));
        p.drawRect(QRectF(s * 0.22, s * 0.3, s * 0.22, s * 0.08));
      });
  }
  // Reached only for a Tool value that no case names; the icon is then empty.
  return {};
}

QPixmap WarningPicture() {
  QPixmap pixmap = Blank(48, 48);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPolygonF tri;
  tri << QPointF(24, 3) << QPointF(46, 43) << QPointF(2, 43);
  p.setPen(QPen(QColor(0x9a, 0x6a, 0x00), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(0xf6, 0xc3, 0x2c));
  p.drawPolygon(tri);
  // A round-capped pen 5 px wide makes the stroke and the single point below it read as an
  // exclamation mark.
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(24, 16), QPointF(24, 30));
  p.drawPoint(QPointF(24, 37));
  p.end();
  return pixmap;
}

}  // namespace tessaline::Artwork
