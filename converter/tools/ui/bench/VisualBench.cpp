// SPDX-License-Identifier: GPL-3.0-or-later
// CPU time the visualisation costs per frame, for each type and preset, against
// the least any picture of that size costs (one copy of a finished image to the
// screen), in one run. Run by bench/visualization.sh.
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "VisualPresets.h"
#include "Visualizer.h"

using namespace tessaline;

namespace {

// Counts CPU time of the whole process, not wall-clock time, so time spent waiting on the display
// does not count.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// A beat with bass, chords, hi-hats and a noise pad: something with the spread of
// music across the spectrum.
std::vector<int16_t> Music(int rate, double seconds) {
  // A fixed seed gives every run the same signal, so runs can be compared.
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 1);
  const int n = static_cast<int>(rate * seconds);
  std::vector<int16_t> out(static_cast<size_t>(n) * 2);
  double b0 = 0, b1 = 0, b2 = 0, hp = 0, prev = 0;
  const double bass[4] = {55, 65.4, 49, 73.4};
  const double chords[4][3] = {{220, 277.2, 329.6}, {246.9, 311.1, 370}, {196, 246.9, 293.7}, {261.6, 329.6, 392}};
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / rate, beat = std::fmod(t, 0.5);
    // The bar changes every 2 s and cycles through the four bass notes and chords. beat is the
    // position within each half-second beat.
    const int bar = static_cast<int>(t / 2) % 4;
    // The kick's frequency falls from 45 + 90 = 135 Hz at the start of a beat towards 45 Hz, while
    // its level decays.
    const double kick = std::exp(-beat * 14) * std::sin(2 * M_PI * (45 + 90 * std::exp(-beat * 35)) * t);
    const double w = noise(rng);
    // Three leaky sums of the same noise, each decaying at its own rate, are added to a little raw
    // noise and scaled to 0.02 to form the pad.
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    const double pad = (b0 + b1 + b2 + w * 0.1848) * 0.02;
    const double bs = 0.5 * std::sin(2 * M_PI * bass[bar] * t);
    double chord = 0;
    const double pluck = std::exp(-std::fmod(t, 0.375) * 5);
    for (double f : chords[bar]) chord += pluck * (std::sin(2 * M_PI * f * t) + 0.5 * std::sin(4 * M_PI * f * t));
    // hp is a leaky first difference of the noise, keeping its high end for the hats. Each hat
    // sits 0.125 s into a 0.25 s cycle.
    hp = 0.6 * (hp + w - prev);
    prev = w;
    const double hat = hp * 0.4 * std::exp(-std::fmod(t + 0.125, 0.25) * 45);
    const double l = 0.5 * kick + 0.35 * bs + 0.09 * chord + hat + pad;
    const double r = 0.5 * kick + 0.35 * bs + 0.07 * chord + 0.7 * hat + pad;
    // Clamping to ±1 and scaling by 26000 keeps every sample inside int16.
    out[2 * i] = static_cast<int16_t>(std::clamp(l, -1.0, 1.0) * 26000);
    out[2 * i + 1] = static_cast<int16_t>(std::clamp(r, -1.0, 1.0) * 26000);
  }
  return out;
}

// The floor: a widget that copies a finished picture of its size.
class Blit : public QWidget {
 public:
  QImage picture;
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, picture);
  }
};

template <typename Frame>
double PerFrame(QWidget& widget, int frames, Frame frame) {
  widget.show();
  // Twenty passes of the event loop let the window appear and paint before timing starts. The 30
  // warm-up frames are not counted.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  for (int i = 0; i < 30; ++i) frame(i);  // warm up
  const double start = CpuSeconds();
  for (int i = 0; i < frames; ++i) frame(i);
  return (CpuSeconds() - start) / frames;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The arguments are width, height and frame count, with defaults of 1280, 200 and 600.
  const int width = argc > 1 ? std::atoi(argv[1]) : 1280;
  const int height = argc > 2 ? std::atoi(argv[2]) : 200;
  const int frames = argc > 3 ? std::atoi(argv[3]) : 600;
  // One hop is 735 sample frames, the audio that passes in a sixtieth of a second.
  const int rate = 44100, hop = rate / 60;
  // For 600 frames this is 11 + 1 = 12 s (529200 sample frames). The last window ends at 10024 +
  // 629 × 735 = 472339 sample frames, within that length.
  const auto music = Music(rate, (frames + 60) / 60.0 + 1);

  Blit blit;
  blit.resize(width, height);
  blit.picture = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  blit.picture.fill(Qt::darkBlue);
  // The floor repaints a ready image each frame, the least any picture of this size can cost.
  const double floor = PerFrame(blit, frames, [&](int) {
    blit.repaint();
    QApplication::processEvents();
  });
  std::printf("%-26s %8.3f ms/frame %6.2f %% of a core at 60 fps\n", "copy of a finished frame",
              floor * 1e3, floor * 60 * 100);

  double worst = 0;
  // Looks 0 to 6 are the bare types; the presets follow, numbered from 1 in the output.
  for (int look = 0; look < 7 + kVisualPresetCount; ++look) {
    Visualizer v;
    v.resize(width, height);
    double now = 0;
    // The visualiser's clock advances exactly 1/60 s per drawn frame, so its animation moves as it
    // would at 60 fps whatever the real time taken.
    v.SetClock([&] { return now; });
    v.SetFormat(rate, 2);
    char name[64];
    if (look < 7) {
      v.SetProperty(Visualizer::kType, look);
      std::snprintf(name, sizeof name, "type %d", look);
    } else {
      const VisualPreset& preset = VisualPresetAt(look - 7);
      v.SetProperty(Visualizer::kType, preset.type);
      for (const auto& [id, value] : preset.properties) v.SetProperty(id, value);
      std::snprintf(name, sizeof name, "preset %d", look - 6);
    }
    const double cost = PerFrame(v, frames, [&](int i) {
      // What the player's timer hands over at each frame: the newest 10,024 frames.
      const size_t end = static_cast<size_t>(10024 + (i + 30) * hop) * 2;
      v.Draw(std::vector<int16_t>(music.begin() + static_cast<std::ptrdiff_t>(end - 10024 * 2),
                                  music.begin() + static_cast<std::ptrdiff_t>(end)));
      now += 1.0 / 60;
      v.repaint();
      QApplication::processEvents();
    });
    worst = std::max(worst, cost);
    std::printf("%-26s %8.3f ms/frame %6.2f %% of a core at 60 fps (%.1f x the copy)\n", name,
                cost * 1e3, cost * 60 * 100, cost / floor);
  }
  // worst × 60 × 100 is the share of one core used when drawing 60 frames a second.
  std::printf("worst: %.2f %% of one core at 60 fps, %dx%d (goal: at most 5 %%)\n", worst * 60 * 100,
              width, height);
  return 0;
}
