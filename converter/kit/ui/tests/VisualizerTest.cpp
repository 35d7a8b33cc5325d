// SPDX-License-Identifier: GPL-3.0-or-later
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

#include "Visualizer.h"

using namespace tessaline;

namespace {

// 4,096 stereo frames of a tone in the left channel, the right one silent.
std::vector<int16_t> LeftTone(double hz, double amplitude) {
  std::vector<int16_t> out(4096 * 2, 0);
  for (int f = 0; f < 4096; ++f)
    out[2 * f] = static_cast<int16_t>(amplitude * 32767 * std::sin(2 * M_PI * hz * f / 44100));
  return out;
}

// Share of the pixels in a rectangle that differ from the backdrop's colour.
double Lit(const QImage& image, const QRect& area, QRgb backdrop) {
  int lit = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) lit += image.pixel(x, y) != backdrop;
  return double(lit) / (area.width() * area.height());
}

class Picture : public ::testing::Test {
 protected:
  Picture() {
    view.resize(400, 100);
    view.SetClock([this] { return now; });
    view.SetFormat(44100, 2);
  }
  QImage Frame() {
    now += 1.0 / 60;
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    view.PaintFrame(p);
    return image;
  }
  Visualizer view;
  double now = 0;
};

}  // namespace

TEST_F(Picture, PropertiesByNumberKeepTheirRanges) {
  EXPECT_EQ(view.Property(Visualizer::kType), 0);
  EXPECT_EQ(view.Property(Visualizer::kColorLow), 65280);
  EXPECT_TRUE(view.SetProperty(Visualizer::kType, 9));
  EXPECT_EQ(view.Property(Visualizer::kType), 6);
  EXPECT_TRUE(view.SetProperty(Visualizer::kBarWidth, 0));
  EXPECT_EQ(view.Property(Visualizer::kBarWidth), 1);
  EXPECT_FALSE(view.SetProperty(17, 5));
  EXPECT_EQ(view.Property(17), 0);
}

// Every type draws a tone and nothing but the backdrop once an empty block clears it.
TEST_F(Picture, EveryTypeDrawsAndAnEmptyBlockClears) {
  for (int type = 0; type < 7; ++type) {
    SCOPED_TRACE(type);
    view.SetProperty(Visualizer::kType, type);
    view.Draw({});
    const QImage blank = Frame();
    const QRgb black = blank.pixel(5, 5);
    EXPECT_EQ(Lit(blank, blank.rect(), black), 0.0);
    view.Draw(LeftTone(440, 0.5));
    EXPECT_GT(Lit(Frame(), blank.rect(), black), 0.005);
    view.Draw({});
    EXPECT_EQ(Lit(Frame(), blank.rect(), black), 0.0);
  }
}

// Stereo bars: a tone in the left channel lights the left half only; low notes sit
// by the middle. Without stereo, a low note lights the left end.
TEST_F(Picture, StereoPutsEachChannelInItsHalf) {
  view.SetProperty(Visualizer::kSegments, 0);
  view.Draw(LeftTone(100, 0.5));
  QImage image = Frame();
  const QRgb black = QColor(Qt::black).rgb();
  EXPECT_GT(Lit(image, QRect(0, 0, 100, 100), black), 0.1);
  EXPECT_LT(Lit(image, QRect(300, 0, 100, 100), black), 0.02);

  view.SetProperty(Visualizer::kStereo, 1);
  image = Frame();
  EXPECT_GT(Lit(image, QRect(150, 0, 50, 100), black), 0.1);
  EXPECT_EQ(Lit(image, QRect(200, 0, 200, 100), black), 0.0);
}
