// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoudnessScan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tessaline {

std::vector<MeasuredFile> LoudnessScan::Measure(const std::vector<std::string>& paths, int jobs,
                                                const std::atomic<bool>* cancel,
                                                const std::function<void(size_t, const MeasuredFile&)>& done,
                                                bool keepMeters) {
  // Sized up front so that each worker writes only its own slot, which keeps the results in the
  // order of `paths` whatever the number of threads.
  std::vector<MeasuredFile> results(paths.size());
  std::atomic<size_t> next{0};
  std::mutex doneLock;
  auto work = [&] {
    // fetch_add gives every index to exactly one worker, and a worker stops once it draws an index
    // past the end.
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      MeasuredFile& r = results[i];
      r.path = paths[i];
      r.meter = MeasureFile(paths[i], r.error, cancel);
      if (r.meter) {
        r.loudness = r.meter->Result();
        // Without keepMeters the meter is dropped once its result is read, so Album() then finds
        // no meter for this file.
        if (!keepMeters) r.meter.reset();
      } else if (r.error.empty()) {
        // A fallback text for when MeasureFile gave no meter and left the error empty, so every
        // file without a meter fails Measured().
        r.error = "Cannot measure " + paths[i];
      }
      if (done) {
        // The lock keeps `done` calls from overlapping across workers; they still run on the
        // worker threads.
        std::lock_guard<std::mutex> lock(doneLock);
        done(i, r);
      }
    }
  };
  // At least one worker and never more workers than files: jobs 4 with 2 paths gives 2 threads,
  // and an empty list gives 0, so the inline call below returns at once.
  const size_t threads = std::min<size_t>(std::max(1, jobs), paths.size());
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
  }
  return results;
}

Loudness LoudnessScan::Album(const std::vector<MeasuredFile>& files) {
  std::vector<const LoudnessMeter*> meters;
  for (const MeasuredFile& f : files)
    if (f.meter) meters.push_back(f.meter.get());
  return LoudnessMeter::Combined(meters);
}

std::string LoudnessText(const Loudness& l) {
  if (l.Silent()) return "silent";
  char text[32];
  // One decimal: an integrated loudness of -16.24 gives "-16.2 LUFS".
  std::snprintf(text, sizeof text, "%.1f LUFS", l.integrated);
  return text;
}

LoudnessGain GainFor(const Loudness& track, const Loudness* album, const LoudnessTarget& target) {
  LoudnessGain g;
  const Loudness& basis = album ? *album : track;
  // A silent track, or in album mode a silent album, gets kSilent and a gain of 0.
  if (track.Silent() || basis.Silent()) {
    g.kind = LoudnessGain::kSilent;
    return g;
  }
  // A target of -16 with a basis of -20 LUFS gives +4 dB.
  g.gainDb = target.lufs - basis.integrated;
  const double peakAfter = basis.TruePeakDb() + g.gainDb;
  // With a true peak of -3 dBTP, +4 dB would put the peak at +1, above a -1 ceiling; a limiter
  // keeps +4 dB, otherwise the gain drops to -1 - (-3) = +2 dB.
  if (peakAfter > target.ceilingDbtp) {
    if (target.limitPeaks) {
      g.kind = LoudnessGain::kLimiter;
    } else {
      g.kind = LoudnessGain::kLimited;
      g.gainDb = target.ceilingDbtp - basis.TruePeakDb();
    }
  }
  return g;
}

std::string GainText(const LoudnessGain& gain, const LoudnessTarget& target) {
  char text[160];
  switch (gain.kind) {
    case LoudnessGain::kSilent:
      return "silent: left as it is";
    case LoudnessGain::kLimited:
      // %+ always writes the sign, as in "+2.0 dB, lowered to keep peaks at -1.0 dBTP".
      std::snprintf(text, sizeof text, "%+.1f dB, lowered to keep peaks at %.1f dBTP", gain.gainDb,
                    target.ceilingDbtp);
      return text;
    case LoudnessGain::kLimiter:
      std::snprintf(text, sizeof text, "%+.1f dB, peaks limited to %.1f dBTP", gain.gainDb, target.ceilingDbtp);
      return text;
    default:
      std::snprintf(text, sizeof text, "%+.1f dB", gain.gainDb);
      return text;
  }
}

}  // namespace tessaline
