// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrackLevel.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pyrelle {
namespace {

bool IsPcm16(const WAVEFORMATEX& f) { return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16; }
bool IsFloat(const WAVEFORMATEX& f) { return f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32; }

}  // namespace

struct TrackLevel::State {
    ebur128_state* st = nullptr;
    WAVEFORMATEX format{};
    ~State()
    {
        if (st)
            ebur128_destroy(&st);
    }
};

TrackLevel::TrackLevel(const WAVEFORMATEX& format) : m_state(std::make_unique<State>())
{
    m_state->format = format;
    if ((IsPcm16(format) || IsFloat(format)) && format.nChannels > 0 && format.nSamplesPerSec > 0)
        m_state->st = ebur128_init(format.nChannels, format.nSamplesPerSec,
                                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
}

TrackLevel::~TrackLevel() = default;

bool TrackLevel::Valid() const { return m_state->st != nullptr; }

void TrackLevel::Add(const void* data, uint32_t bytes)
{
    if (!m_state->st)
        return;
    const WAVEFORMATEX& f = m_state->format;
    const size_t frames = bytes / (size_t(f.nChannels) * (f.wBitsPerSample / 8));
    if (frames == 0)
        return;
    if (IsPcm16(f)) {
        std::vector<int16_t> s(frames * f.nChannels);
        std::memcpy(s.data(), data, s.size() * sizeof(int16_t));
        ebur128_add_frames_short(m_state->st, s.data(), frames);
    } else {
        std::vector<float> s(frames * f.nChannels);
        std::memcpy(s.data(), data, s.size() * sizeof(float));
        ebur128_add_frames_float(m_state->st, s.data(), frames);
    }
}

double TrackLevel::Integrated() const
{
    double v = -INFINITY;
    if (m_state->st && ebur128_loudness_global(m_state->st, &v) == EBUR128_SUCCESS && std::isfinite(v))
        return v;
    return -INFINITY;
}

double TrackLevel::TruePeak() const
{
    double peak = 0.0;
    if (!m_state->st)
        return peak;
    for (unsigned c = 0; c < m_state->st->channels; ++c) {
        double v = 0.0;
        if (ebur128_true_peak(m_state->st, c, &v) == EBUR128_SUCCESS)
            peak = std::max(peak, v);
        if (ebur128_sample_peak(m_state->st, c, &v) == EBUR128_SUCCESS)
            peak = std::max(peak, v);
    }
    return peak;
}

double TrackLevel::AlbumIntegrated(const std::vector<const TrackLevel*>& tracks)
{
    std::vector<ebur128_state*> states;
    for (const TrackLevel* t : tracks)
        if (t && t->m_state->st)
            states.push_back(t->m_state->st);
    double v = -INFINITY;
    if (!states.empty() && ebur128_loudness_global_multiple(states.data(), states.size(), &v) == EBUR128_SUCCESS &&
        std::isfinite(v))
        return v;
    return -INFINITY;
}

double TrackLevel::AlbumTruePeak(const std::vector<const TrackLevel*>& tracks)
{
    double peak = 0.0;
    for (const TrackLevel* t : tracks)
        if (t)
            peak = std::max(peak, t->TruePeak());
    return peak;
}

double LevelGain(double target, double integrated, double truePeak, double ceilingDbtp)
{
    if (!std::isfinite(integrated))
        return 1.0;
    double db = target - integrated;
    if (truePeak > 0.0)
        db = std::min(db, ceilingDbtp - 20.0 * std::log10(truePeak));
    return std::pow(10.0, db / 20.0);
}

void ApplyGain(const WAVEFORMATEX& format, void* data, uint32_t bytes, double gain)
{
    if (gain == 1.0)
        return;
    const float g = static_cast<float>(gain);
    if (IsPcm16(format)) {
        auto* p = static_cast<uint8_t*>(data);
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            int16_t s;
            std::memcpy(&s, p + i, 2);
            const float v = std::nearbyint(float(s) * g);
            s = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
            std::memcpy(p + i, &s, 2);
        }
    } else if (IsFloat(format)) {
        auto* p = static_cast<uint8_t*>(data);
        for (uint32_t i = 0; i + 3 < bytes; i += 4) {
            float s;
            std::memcpy(&s, p + i, 4);
            s *= g;
            std::memcpy(p + i, &s, 4);
        }
    }
}

}  // namespace pyrelle
