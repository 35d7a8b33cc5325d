// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cSoundSTRM.h"

namespace pyrelle {

// The loudness of one track's decoded samples (ITU-R BS.1770-4, with
// libebur128), for levelling the tracks of a burn. Takes what CdPcmSource
// hands the encoder: 16-bit PCM or 32-bit float, at the stream's own rate and
// channel count. Memory stays flat whatever the track's length.
class TrackLevel {
public:
    explicit TrackLevel(const WAVEFORMATEX& format);
    ~TrackLevel();
    TrackLevel(const TrackLevel&) = delete;
    TrackLevel& operator=(const TrackLevel&) = delete;

    // False for a format it cannot take (neither 16-bit PCM nor 32-bit float).
    bool Valid() const;
    // Whole frames of `data`; a partial frame at the end is left out.
    void Add(const void* data, uint32_t bytes);
    // Integrated loudness in LUFS; -infinity for silence.
    double Integrated() const;
    // The largest true peak of any channel, linear (1.0 is full scale).
    double TruePeak() const;

    // Tracks taken as one programme (an album): integrated loudness and the
    // largest true peak.
    static double AlbumIntegrated(const std::vector<const TrackLevel*>& tracks);
    static double AlbumTruePeak(const std::vector<const TrackLevel*>& tracks);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The linear gain that brings loudness `integrated` (LUFS) to `target`, lowered
// so that the true peak `truePeak` (linear) stays at or below `ceilingDbtp`.
// 1 (no change) for silence.
double LevelGain(double target, double integrated, double truePeak, double ceilingDbtp = -1.0);

// Multiplies the samples of `data` (16-bit PCM or 32-bit float as `format`
// says) by `gain` in floating point; 16-bit samples are rounded once and held
// at full scale.
void ApplyGain(const WAVEFORMATEX& format, void* data, uint32_t bytes, double gain);

}  // namespace pyrelle
