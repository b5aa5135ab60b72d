// Rendered phrases for the pitch track and the note rules: bowed-string-like tones
// (six partials, a little noise, 16-bit rounding) whose pitch follows a plan of
// notes, glides, vibrato and rests, with the true pitch of every sample known.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "analysis/pitch_track.h"

struct PhrasePart {
    double dSeconds;
    double dHz;              // 0: a rest
    double dToHz = 0;        // a glide to this pitch over the part (0: none)
    double dVibratoCents = 0;  // +- width
    double dVibratoHz = 0;
};

struct RenderedPhrase {
    std::vector<int16_t> samples;
    std::vector<double> trueHz;  // per sample; 0 in rests
    // Where each part starts, in samples.
    std::vector<int64_t> partStart;
};

inline RenderedPhrase RenderPhrase(const std::vector<PhrasePart>& parts, uint32_t nSeed = 7,
                                   double dLevel = 6000) {
    RenderedPhrase out;
    const double amp[] = {1.0, 0.6, 0.45, 0.3, 0.2, 0.12};
    double phase = 0, vibPhase = 0;
    uint32_t state = nSeed;
    double gain = 0;  // follows the parts' loudness with 3 ms edges, as a bow does
    for (const PhrasePart& p : parts) {
        out.partStart.push_back(static_cast<int64_t>(out.samples.size()));
        const int n = static_cast<int>(std::lround(p.dSeconds * 44100));
        for (int i = 0; i < n; ++i) {
            double hz = p.dHz;
            if (p.dToHz > 0 && p.dHz > 0) {
                // a glide eases in and out, as a finger slides
                const double x = static_cast<double>(i) / n;
                const double s = 0.5 - 0.5 * std::cos(std::numbers::pi * x);
                hz = p.dHz * std::pow(p.dToHz / p.dHz, s);
            }
            if (p.dVibratoCents > 0) {
                vibPhase += 2 * std::numbers::pi * p.dVibratoHz / 44100;
                hz *= std::exp2(p.dVibratoCents * std::sin(vibPhase) / 1200);
            }
            const double target = p.dHz > 0 ? 1.0 : 0.0;
            gain += (target - gain) * (1.0 / (0.003 * 44100));
            double v = 0;
            if (hz > 0) {
                phase += 2 * std::numbers::pi * hz / 44100;
                for (int h = 0; h < 6; ++h)
                    if ((h + 1) * hz < 20000) v += amp[h] * std::sin((h + 1) * phase);
            }
            state = state * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 60;
            out.samples.push_back(static_cast<int16_t>(std::lround(gain * v * dLevel + noise)));
            out.trueHz.push_back(p.dHz > 0 ? hz : 0);
        }
    }
    return out;
}

inline double NoteHz(int nIndex) { return 440.0 * std::exp2((nIndex - 48) / 12.0); }

inline std::vector<CTrackFrame> TrackOf(const std::vector<int16_t>& samples,
                                        int nHop = TRACK_HOP_SAMPLES) {
    CPitchTrack track(nHop);
    std::vector<CTrackFrame> frames;
    std::vector<double> x(samples.begin(), samples.end());
    track.Feed(x.data(), static_cast<int>(x.size()),
               [&](const CTrackFrame& f) { frames.push_back(f); });
    return frames;
}
