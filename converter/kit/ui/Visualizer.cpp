// SPDX-License-Identifier: GPL-3.0-or-later
#include "Visualizer.h"

#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaline {
namespace {

struct Range {
  int id, lowest, highest, initial;
};
// The values of preset 1 to start with.
constexpr Range kRanges[] = {
    {Visualizer::kType, 0, 6, 0},
    {Visualizer::kColorLow, 0, 0xFFFFFF, 65280},
    {Visualizer::kColorMid, 0, 0xFFFFFF, 65535},
    {Visualizer::kColorHigh, 0, 0xFFFFFF, 255},
    {Visualizer::kPeakHold, 0, 60000, 200},
    {Visualizer::kFallSpeed, 1, 1000, 10},
    {Visualizer::kBarWidth, 1, 64, 2},
    {Visualizer::kBarGap, 0, 64, 1},
    {Visualizer::kGain, 1, 10000, 100},
    {Visualizer::kMidFrom, 0, 100, 60},
    {Visualizer::kHighFrom, 0, 100, 80},
    {Visualizer::kSegments, 0, 1, 1},
    {Visualizer::kMirror, 0, 1, 0},
    {Visualizer::kBackdrop, 0, 1, 0},
    {Visualizer::kAfterglow, 0, 10, 0},
    {Visualizer::kStereo, 0, 1, 0},
};

const Range* RangeOf(int id) {
  for (const Range& r : kRanges)
    if (r.id == id) return &r;
  return nullptr;
}

QColor Mix(const QColor& a, const QColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Rows between LED segments: three lit, one dark.
constexpr int kSegmentPitch = 4;
// About 25 ms of sound across the oscilloscope.
constexpr double kScopeSeconds = 0.025;
// Steps of the colour tables by level.
constexpr int kLevels = Visualizer::kLevels;
int LevelIndex(float level) { return std::clamp(static_cast<int>(level * (kLevels - 1) + 0.5f), 0, kLevels - 1); }
// Pixels between the points the smooth oscilloscope curve passes through.
constexpr int kSplineSpacing = 8;

// The picture is drawn pixel by pixel into 32-bit premultiplied images: QPainter's
// antialiased strokes cost tens of times more than the few pixels each column needs.
// Channels scaled by f/256, f from 0 to 256.
inline QRgb Scale(QRgb c, uint32_t f) {
  const uint32_t rb = ((c & 0x00FF00FFu) * f >> 8) & 0x00FF00FFu;
  const uint32_t ag = (((c >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
  return rb | ag;
}
// An opaque colour laid over a pixel with coverage a/256.
inline void Put(QRgb& pixel, QRgb colour, uint32_t a) {
  pixel = a >= 256 ? colour : Scale(colour, a) + Scale(pixel, 256 - a);
}

// Rows y0..y1 (fractional, y0 < y1) of column x get `colour(row)`; the end rows
// as much as they are covered.
template <typename ColourOf>
void Column(QImage& image, int x, double y0, double y1, uint32_t alpha, ColourOf colour) {
  const int h = image.height();
  y0 = std::max(y0, 0.0);
  y1 = std::min(y1, double(h));
  if (y1 <= y0 || x < 0 || x >= image.width()) return;
  const int first = static_cast<int>(y0), last = std::min(h - 1, static_cast<int>(std::ceil(y1)) - 1);
  const qsizetype stride = image.bytesPerLine() / 4;
  auto* bits = reinterpret_cast<QRgb*>(image.bits()) + x;
  for (int r = first; r <= last; ++r) {
    const double cover = std::min(y1, r + 1.0) - std::max(y0, double(r));
    Put(bits[r * stride], colour(r), static_cast<uint32_t>(cover * alpha + 0.5));
  }
}

}  // namespace

Visualizer::Visualizer(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (const Range& r : kRanges) props_[r.id] = r.initial;
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  clock_ = [timer] { return timer->nsecsElapsed() / 1e9; };
}

void Visualizer::SetClock(std::function<double()> clock) {
  clock_ = std::move(clock);
  lastTime_ = -1;
}

void Visualizer::Draw(const std::vector<int16_t>& samples) {
  const bool wasCleared = analysis_.Cleared();
  analysis_.SetSamples(samples);
  if (samples.empty() && !glow_.isNull()) glow_.fill(Qt::transparent);
  if (!(wasCleared && samples.empty())) update();
}

void Visualizer::SetFormat(int rate, int channels) {
  analysis_.SetFormat(rate, channels);
  if (!glow_.isNull()) glow_.fill(Qt::transparent);
  update();
}

bool Visualizer::SetProperty(int id, int value) {
  const Range* r = RangeOf(id);
  if (!r) return false;
  value = std::clamp(value, r->lowest, r->highest);
  if (props_[id] == value) return true;
  props_[id] = value;
  dirtyImages_ = true;
  update();
  return true;
}

int Visualizer::Property(int id) const {
  auto it = props_.find(id);
  return it == props_.end() ? 0 : it->second;
}

QColor Visualizer::Colour(int id) const {
  const int bgr = Property(id);
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

QColor Visualizer::ColourAt(double h, bool blend) const {
  const double mid = Property(kMidFrom) / 100.0, high = std::max(mid, Property(kHighFrom) / 100.0);
  const QColor low = Colour(kColorLow), middle = Colour(kColorMid), top = Colour(kColorHigh);
  if (!blend) return h >= high ? top : h >= mid ? middle : low;
  if (h >= high) return top;
  if (h >= mid) return high > mid ? Mix(middle, top, (h - mid) / (high - mid)) : top;
  return mid > 0 ? Mix(low, middle, h / mid) : middle;
}

void Visualizer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  dirtyImages_ = true;
}

void Visualizer::PrepareImages() {
  const QSize size = this->size().expandedTo(QSize(1, 1));
  if (!dirtyImages_ && frame_.size() == size) return;
  dirtyImages_ = false;
  const int w = size.width(), h = size.height();
  const bool mirror = Property(kMirror) == 1;

  backdrop_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&backdrop_);
    if (Property(kBackdrop) == 1) {
      QLinearGradient g(0, 0, 0, h);
      g.setColorAt(0, QColor(0x0b, 0x10, 0x1e));
      g.setColorAt(1, QColor(0x18, 0x21, 0x36));
      p.fillRect(backdrop_.rect(), g);
      p.setPen(QColor(255, 255, 255, 22));
      for (int i = 1; i < 4; ++i) p.drawLine(0, h * i / 4, w, h * i / 4);
      for (int i = 1; i < 16; ++i) p.drawLine(w * i / 16, 0, w * i / 16, h);
      p.setPen(QColor(255, 255, 255, 48));
      if (mirror || Property(kType) >= PolyLine) p.drawLine(0, h / 2, w, h / 2);
    } else {
      p.fillRect(backdrop_.rect(), Qt::black);
    }
  }
  frame_ = backdrop_.copy();
  glow_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  glow_.fill(Qt::transparent);

  // Bars take the colour of each row's height, not of the bar's own height.
  zoneRows_.resize(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    const double level = mirror ? std::abs(h / 2.0 - y - 0.5) / (h / 2.0) : (h - y - 0.5) / h;
    zoneRows_[y] = ColourAt(level, false).rgba();
  }
  for (int i = 0; i < kLevels; ++i) {
    const double level = double(i) / (kLevels - 1);
    blendLevels_[i] = ColourAt(level, true).rgba();
    tickLevels_[0][i] = ColourAt(level, false).lighter(135).rgba();
    tickLevels_[1][i] = ColourAt(level, true).lighter(135).rgba();
  }
  // The oscilloscope blends from the low colour on its centre line to the high
  // one at full swing; a stereo picture has two centre lines.
  for (int halves = 1; halves <= 2; ++halves) {
    auto& rows = scopeRows_[halves - 1];
    rows.resize(static_cast<size_t>(h));
    const double half = h / (2.0 * halves);
    for (int y = 0; y < h; ++y) {
      const double centre = halves == 1 ? h / 2.0 : (y < h / 2 ? h / 4.0 : 3 * h / 4.0);
      rows[y] = ColourAt(std::abs(y + 0.5 - centre) / half, true).rgba();
    }
  }
}

void Visualizer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintFrame(p);
}

void Visualizer::PaintFrame(QPainter& target) {
  const double now = clock_();
  const double seconds = lastTime_ < 0 ? 1.0 / 60 : std::clamp(now - lastTime_, 0.0, 0.5);
  lastTime_ = now;
  PrepareImages();
  std::memcpy(frame_.bits(), backdrop_.constBits(), static_cast<size_t>(frame_.sizeInBytes()));
  if (!analysis_.Cleared()) {
    const int afterglow = Property(kAfterglow);
    QImage& canvas = afterglow > 0 ? glow_ : frame_;
    if (Property(kType) >= PolyLine) PaintScope(canvas);
    else PaintBars(canvas, seconds);
    if (afterglow > 0) {
      // Over the backdrop goes the glowing layer, which then fades for the next
      // frame: earlier pictures keep n/(n+1) of their strength each frame.
      const uint32_t keep = 256u * static_cast<uint32_t>(afterglow) / (afterglow + 1);
      auto* glow = reinterpret_cast<QRgb*>(glow_.bits());
      auto* out = reinterpret_cast<QRgb*>(frame_.bits());
      for (qsizetype i = 0, n = glow_.sizeInBytes() / 4; i < n; ++i) {
        const QRgb g = glow[i];
        const uint32_t a = g >> 24;
        out[i] = g + Scale(out[i], 256 - a - (a >> 7));
        glow[i] = Scale(g, keep);
      }
    }
  }
  target.drawImage(0, 0, frame_);
}

void Visualizer::PaintBars(QImage& canvas, double seconds) {
  const int type = Property(kType);
  const bool blend = type == ColorTransform || type == ColorTransformTick;
  const bool ticks = type == StandardTick || type == ColorTransformTick;
  const bool stereo = Property(kStereo) == 1;
  const bool mirror = Property(kMirror) == 1;
  const bool segments = Property(kSegments) == 1;
  const int w = canvas.width(), h = canvas.height();
  const int barWidth = Property(kBarWidth), gap = Property(kBarGap), step = barWidth + gap;
  const int span = stereo ? w / 2 : w;
  const int bands = std::max(1, (span + gap) / step);

  VisualAnalysis::Motion motion;
  motion.gain = Property(kGain) / 100.0;
  const int fall = Property(kFallSpeed);
  motion.fallPerSecond = fall >= 100 ? 0 : fall / 10.0;
  motion.holdSeconds = Property(kPeakHold) / 1000.0;
  analysis_.Advance(seconds, bands, stereo, motion);

  const int margin = (span - (bands * step - gap)) / 2;
  auto left = [&](int channel, int band) {
    if (!stereo) return margin + band * step;
    // Low notes meet in the middle.
    return channel == 0 ? w / 2 - (band + 1) * step + gap / 2 : w / 2 + (gap + 1) / 2 + band * step;
  };
  // Rows a level lights, counted from the base line (or outward from the centre).
  const int room = mirror ? h / 2 : h;
  auto reach = [&](float level) { return std::min(room, static_cast<int>(std::lround(level * room))); };
  const qsizetype stride = canvas.bytesPerLine() / 4;
  auto* bits = reinterpret_cast<QRgb*>(canvas.bits());
  // Row r of a bar (0 at the base) is row `base - r` of the picture, and in a mirror
  // picture also row `base + 1 + r`.
  const int base = mirror ? h / 2 - 1 : h - 1;
  // A mirror picture's zone colours are those of its upper half.
  const QRgb* zones = zoneRows_.data();

  // Rows are painted one after the other, all bars along each: the picture is
  // written in the order it lies in memory.
  struct Bar {
    int xa, xb, lit, tick;
    QRgb colour, tickColour;
    uint32_t perRow;
  };
  std::vector<Bar> shown;
  shown.reserve(static_cast<size_t>(bands) * 2);
  int tallest = 0;
  const int channels = stereo ? 2 : 1;
  for (int c = 0; c < channels; ++c) {
    const auto& bars = analysis_.Bars(c);
    const auto& peaks = analysis_.Peaks(c);
    for (int b = 0; b < bands; ++b) {
      const int x = left(c, b);
      Bar bar{std::max(0, x), std::min(w, x + barWidth), reach(bars[b]), 0, 0, 0, 0};
      if (bar.xa >= bar.xb) continue;
      if (blend) {
        bar.colour = blendLevels_[LevelIndex(bars[b])];
        // A blended bar darkens toward its foot, which gives it some depth.
        bar.perRow = bar.lit > 0 ? (106u << 16) / static_cast<uint32_t>(bar.lit) : 0;
      }
      if (ticks && peaks[b] > 0.005f) {
        bar.tick = std::min(room, reach(peaks[b]) + 2);
        bar.tickColour = tickLevels_[blend ? 1 : 0][LevelIndex(peaks[b])];
      }
      tallest = std::max({tallest, bar.lit, bar.tick});
      if (bar.lit > 0 || bar.tick > 0) shown.push_back(bar);
    }
  }
  for (int r = 0; r < tallest; ++r) {
    const bool dark = segments && (r & (kSegmentPitch - 1)) == kSegmentPitch - 1;
    for (int half = 0; half < (mirror ? 2 : 1); ++half) {
      const int y = half == 0 ? base - r : base + 1 + r;
      if (y < 0 || y >= h) continue;
      QRgb* row = bits + y * stride;
      for (const Bar& bar : shown) {
        QRgb colour;
        if (r >= bar.tick - 2 && r < bar.tick) colour = bar.tickColour;
        else if (r < bar.lit && !dark)
          colour = blend ? Scale(bar.colour, 150 + ((bar.perRow * static_cast<uint32_t>(r)) >> 16)) : zones[base - r];
        else continue;
        for (int x = bar.xa; x < bar.xb; ++x) row[x] = colour;
      }
    }
  }
}

void Visualizer::PaintScope(QImage& canvas) {
  const int type = Property(kType);
  const bool stereo = Property(kStereo) == 1 && analysis_.Channels() > 1;
  const bool mirror = Property(kMirror) == 1;
  const double gain = Property(kGain) / 100.0;
  const int w = canvas.width(), h = canvas.height();
  const int frames = std::max(64, static_cast<int>(analysis_.Rate() * kScopeSeconds));
  const auto& shades = scopeRows_[stereo ? 1 : 0];
  auto shade = [&](int row) { return shades[row]; };

  std::vector<double> level(static_cast<size_t>(w) + 1);
  const int traces = stereo ? 2 : 1;
  for (int t = 0; t < traces; ++t) {
    const std::vector<float> wave = analysis_.Waveform(stereo ? t : -1, frames, gain);
    if (wave.size() < 2) continue;
    const double height = stereo ? h / 2.0 : h;
    const double centre = t * height + height / 2, half = height / 2 - 1;
    const size_t n = wave.size();

    // The strongest sample of a stretch, so that short peaks still show.
    auto strongest = [&](double from, double to) {
      const size_t a = std::min(n - 1, static_cast<size_t>(from));
      const size_t b = std::clamp(static_cast<size_t>(to), a + 1, n);
      float v = wave[a];
      for (size_t k = a + 1; k < b; ++k)
        if (std::abs(wave[k]) > std::abs(v)) v = wave[k];
      return double(v);
    };
    if (type == PolySpline) {
      // Catmull-Rom through one point every few pixels.
      const int points = w / kSplineSpacing + 2;
      std::vector<double> knot(static_cast<size_t>(points));
      for (int i = 0; i < points; ++i)
        knot[i] = strongest(double(n) * i / points, double(n) * (i + 1) / points);
      for (int x = 0; x <= w; ++x) {
        const double u = double(x) / kSplineSpacing;
        const int i = std::min(static_cast<int>(u), points - 2);
        const double f = u - i;
        const double p0 = knot[std::max(0, i - 1)], p1 = knot[i], p2 = knot[i + 1],
                     p3 = knot[std::min(points - 1, i + 2)];
        level[x] = 0.5 * (2 * p1 + (p2 - p0) * f + (2 * p0 - 5 * p1 + 4 * p2 - p3) * f * f +
                          (3 * p1 - p0 - 3 * p2 + p3) * f * f * f);
      }
    } else {
      const double perPixel = double(n - 1) / w;
      for (int x = 0; x <= w; ++x) {
        const double at = x * perPixel;
        if (perPixel <= 1) {
          const size_t k = std::min(n - 2, static_cast<size_t>(at));
          level[x] = wave[k] + (wave[k + 1] - wave[k]) * (at - k);
        } else {
          level[x] = strongest(at, at + perPixel);
        }
      }
    }
    for (double& v : level) v = std::clamp(mirror ? std::abs(v) : v, -1.0, 1.0);

    for (int x = 0; x < w; ++x) {
      const double y0 = centre - level[x] * half, y1 = centre - level[x + 1] * half;
      if (type == Polygon) {
        // The area from the centre line (or from the mirror image) to the curve.
        const double far = mirror ? 2 * centre - y0 : centre;
        Column(canvas, x, std::min(y0, far), std::max(y0, far), 190, shade);
      }
      // The curve itself, two pixels thick.
      Column(canvas, x, std::min(y0, y1) - 1, std::max(y0, y1) + 1, 256, shade);
      if (mirror)
        Column(canvas, x, 2 * centre - std::max(y0, y1) - 1, 2 * centre - std::min(y0, y1) + 1, 256, shade);
    }
  }
}

}  // namespace tessaline
