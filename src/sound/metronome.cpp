#include "sound/metronome.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "analysis/pitch_analysis.h"


const MeterInfo g_Meters[METER_COUNT] = {
    {"1", 1, {1.0}},
    {"2", 2, {1.0, 0.1}},
    {"3", 3, {1.0, 0.1, 0.1}},
    {"4", 4, {1.0, 0.1, 0.3, 0.1}},
    {"3+2", 5, {1.0, 0.1, 0.1, 0.3, 0.1}},
    {"2+3", 5, {1.0, 0.1, 0.3, 0.1, 0.1}},
    {"6", 6, {1.0, 0.1, 0.1, 0.3, 0.1, 0.1}},
};

namespace {

// The click is modelled on a wood block picked up by a microphone: a little
// room noise, a fast attack into the converter's limits, a ring near 2 kHz that
// decays, and a cut at the end.
constexpr int CLICK_ONSET = 84;      // quiet before this
constexpr int CLICK_FULL = 140;      // full scale from here
constexpr int CLICK_CLIP_END = 608;  // the limits are touched only before this
constexpr int CLICK_TOUCHES = 29;    // samples a recorded click would have at the limits
constexpr double CLICK_PEAK = 32000.0;  // our click's peak: a little headroom below them
constexpr int16_t CLICK_HEAD[8] = {17, 31, 68, 48, 29, 0, -16, 16};
constexpr int16_t CLICK_LAST = 868;

std::array<int16_t, CLICK_SAMPLES> BuildClick() {
    constexpr double TWO_PI = 2.0 * std::numbers::pi;
    std::vector<double> w(CLICK_SAMPLES);
    uint32_t nSeed = 0x2545F491u;
    auto noise = [&nSeed] {
        nSeed = nSeed * 1664525u + 1013904223u;
        return static_cast<double>(nSeed >> 8) / 8388608.0 - 1.0;  // -1 .. 1
    };
    double dPhase = 0.3;
    for (int j = 0; j < CLICK_SAMPLES; ++j) {
        double dEnv;
        if (j < CLICK_ONSET) {
            dEnv = 0.0;
        } else if (j < CLICK_FULL) {
            double x = static_cast<double>(j - CLICK_ONSET) / (CLICK_FULL - CLICK_ONSET);
            dEnv = 36000.0 * 0.85 * x * x;
        } else if (j < 614) {
            dEnv = 36000.0 * std::exp(-(j - CLICK_FULL) / 963.0);
        } else {
            dEnv = 22000.0 * std::exp(-(j - 614) / 568.0);
        }
        // The ring sinks slightly in pitch as it decays, as a struck body does.
        double dFreq = 2050.0 - 100.0 * j / CLICK_SAMPLES;
        dPhase += TWO_PI * dFreq / SAMPLE_RATE;
        double dRing = std::sin(dPhase) + 0.12 * std::sin(2.0 * dPhase + 0.7);
        w[j] = dEnv * dRing / 1.08 + (j < CLICK_ONSET ? 420.0 : 0.02 * dEnv) * noise();
    }

    // The loudness is set as a recorded click that just reaches the limits
    // CLICK_TOUCHES times would have it; the whole wave is then scaled down
    // until its peak stays below full scale, so no sample clips and the shape
    // (and, in the loop, each accent's share of the downbeat) is kept.
    std::vector<double> ratios;
    for (int j = CLICK_FULL; j < CLICK_CLIP_END; ++j) {
        if (w[j] > 0) ratios.push_back(32767.0 / w[j]);
        if (w[j] < 0) ratios.push_back(32768.0 / -w[j]);
    }
    std::sort(ratios.begin(), ratios.end());
    double dGain = 0.5 * (ratios[CLICK_TOUCHES - 1] + ratios[CLICK_TOUCHES]);
    double dPeak = 0;
    for (int j = CLICK_ONSET; j < CLICK_SAMPLES; ++j) dPeak = std::max(dPeak, std::abs(w[j]));
    if (dPeak * dGain > CLICK_PEAK) dGain = CLICK_PEAK / dPeak;

    std::array<int16_t, CLICK_SAMPLES> click{};
    for (int j = 0; j < CLICK_SAMPLES; ++j) click[j] = static_cast<int16_t>(w[j] * dGain);
    std::copy(std::begin(CLICK_HEAD), std::end(CLICK_HEAD), click.begin());
    click[CLICK_SAMPLES - 1] = CLICK_LAST;
    return click;
}

}  // namespace

const int16_t* MetronomeClick() {
    static const std::array<int16_t, CLICK_SAMPLES> s_click = BuildClick();
    return s_click.data();
}

void FillFromLoop(const int16_t* pLoop, int nLength, int& nPos, int16_t* pOut, int nSamples) {
    if (nPos < 0 || nPos >= nLength) nPos = 0;
    if (nPos < nLength - nSamples) {
        std::memcpy(pOut, pLoop + nPos, nSamples * sizeof(int16_t));
        nPos += nSamples;
    } else {
        int nTail = nLength - nPos;
        int nHead = nPos - (nLength - nSamples);
        std::memcpy(pOut, pLoop + nPos, nTail * sizeof(int16_t));
        std::memcpy(pOut + nTail, pLoop, nHead * sizeof(int16_t));
        nPos = nHead;
    }
}

int RenderMetronomeLoop(int16_t* pOut, int nCapacity, int nTempo, int nRhythm) {
    const int nBeat = 2646000 / nTempo;
    const MeterInfo& meter = g_Meters[std::clamp(nRhythm, 0, METER_COUNT - 1)];
    const int nBar = meter.nBeats * nBeat;

    // One rendered beat per gain, then whole bars copied from them.
    const int16_t* pClick = MetronomeClick();
    const int nClick = std::min(CLICK_SAMPLES, nBeat);
    int16_t beats[METER_MAX_BEATS][CLICK_SAMPLES];
    for (int k = 0; k < meter.nBeats; ++k) {
        for (int j = 0; j < nClick; ++j) {
            beats[k][j] = static_cast<int16_t>(pClick[j] * meter.dGains[k]);  // toward zero
        }
    }
    const int nBars = nCapacity / nBar;
    for (int b = 0; b < nBars; ++b) {
        for (int k = 0; k < meter.nBeats; ++k) {
            int16_t* pBeat = pOut + static_cast<size_t>(b) * nBar + static_cast<size_t>(k) * nBeat;
            std::memcpy(pBeat, beats[k], nClick * sizeof(int16_t));
            std::memset(pBeat + nClick, 0, (nBeat - nClick) * sizeof(int16_t));
        }
    }
    return nBars * nBar;
}
