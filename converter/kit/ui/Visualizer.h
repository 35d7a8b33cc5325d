// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "VisualAnalysis.h"

namespace tessaline {

// The kit's visualisation control: a live picture of the sound being played. Its
// operations and settings carry the control's dispatch identifiers as numbers (2
// and 4 are Draw and SetFormat, the others go through SetProperty):
//
//   2   Draw: the newest samples played, interleaved 16-bit; an empty block clears
//   4   SetFormat: sample rate and channel count of the blocks to come
//   36  type, 0 to 6:
//         0 Standard             spectrum bars, coloured in zones by height
//         1 ColorTransform       spectrum bars, each one colour blended by its height
//         2 Standard Tick        0 with peak ticks that hold, then fall
//         3 ColorTransform Tick  1 with peak ticks
//         4 Poly Line            oscilloscope, straight line through the samples
//         5 Poly Spline          oscilloscope, smooth curve
//         6 Polygon              oscilloscope, filled from the centre line
//   14  low colour, 15 middle colour, 16 high colour: 0x00BBGGRR (65280 green,
//       65535 yellow, 255 red)
//   20  how long a peak tick holds before it falls, ms
//   21  how fast bars and ticks fall, percent of the full height per 100 ms; 100 or
//       more: they follow the sound at once
//   22  bar width, pixels (1 or more)
//   23  gap between bars, pixels
//   24  gain, percent (100: as played)
//   25  level where the middle colour takes over, percent of the height (from the
//       base line; from the centre line when mirrored). Standard types switch
//       colours there, ColorTransform types blend low-middle-high through it
//   26  level where the high colour takes over, percent of the height
//   27  1: bars lit as LED segments; 0: solid bars
//   28  1: mirrored about the horizontal centre line (bars grow both ways, the
//       oscilloscope shows its envelope)
//   29  1: backdrop with a soft gradient and a grid; 0: black
//   34  afterglow, 0 to 10: earlier pictures fade out over about n frames; 0 none
//   35  1: stereo; bars of the left channel in the left half and of the right
//       channel in the right half, low notes meeting in the middle; oscilloscopes
//       show the left channel above and the right one below. 0: the channels' mix
//
// It paints only when asked (each Draw schedules one repaint), so its cost follows
// the rate at which the owner draws; motion is measured on its clock, not counted
// in frames.
class Visualizer : public QWidget {
  Q_OBJECT
 public:
  enum Id {
    kDraw = 2, kSetFormat = 4,
    kColorLow = 14, kColorMid = 15, kColorHigh = 16,
    kPeakHold = 20, kFallSpeed = 21, kBarWidth = 22, kBarGap = 23, kGain = 24,
    kMidFrom = 25, kHighFrom = 26, kSegments = 27, kMirror = 28, kBackdrop = 29,
    kAfterglow = 34, kStereo = 35, kType = 36,
  };
  static constexpr int kLevels = 256;
  enum Type { Standard, ColorTransform, StandardTick, ColorTransformTick, PolyLine, PolySpline, Polygon };

  explicit Visualizer(QWidget* parent = nullptr);

  // Dispatch 2 and 4.
  void Draw(const std::vector<int16_t>& samples);
  void SetFormat(int rate, int channels);
  // Sets a numbered property; false (and nothing changes) for a number that is
  // not one of the above. Values are kept within their ranges.
  bool SetProperty(int id, int value);
  int Property(int id) const;

  // Seconds on a steady clock; tests and benchmarks give their own.
  void SetClock(std::function<double()> clock);
  // Paints one frame as a repaint does, onto `target` (the widget's size).
  void PaintFrame(QPainter& target);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QColor Colour(int id) const;
  // Colour at height fraction h (0 base, 1 top): zones or a blend.
  QColor ColourAt(double h, bool blend) const;
  void PrepareImages();
  void PaintBars(QImage& canvas, double seconds);
  void PaintScope(QImage& canvas);

  std::map<int, int> props_;
  VisualAnalysis analysis_;
  std::function<double()> clock_;
  double lastTime_ = -1;
  bool dirtyImages_ = true;
  QImage backdrop_;  // the picture under everything
  QImage frame_;     // the picture being made
  QImage glow_;      // what is drawn, fading, when there is afterglow
  std::vector<QRgb> zoneRows_;       // the bars' colour of each row
  std::vector<QRgb> scopeRows_[2];   // the oscilloscope's, for one trace and for two
  QRgb blendLevels_[kLevels];        // a blended bar's colour by its level
  QRgb tickLevels_[2][kLevels];      // a tick's, in zones and blended
};

}  // namespace tessaline
