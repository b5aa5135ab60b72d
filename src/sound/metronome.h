// The metronome: whole bars of clicks rendered into a loop that the engine
// output plays endlessly, 8192 samples per buffer.
#pragma once

#include <cstdint>

constexpr int CLICK_SAMPLES = 864;  // 19.6 ms
constexpr int METER_COUNT = 7;
constexpr int METER_MAX_BEATS = 6;

// The click: a short percussive burst centred near 2 kHz that runs into the
// limits, decays, and ends with a small step to silence. Built once, the same
// on every run.
const int16_t* MetronomeClick();

struct MeterInfo {
    const char* pszLabel;  // as on the parameter dialog's buttons
    int nBeats;
    double dGains[METER_MAX_BEATS];
};
// Indexed by Rhythm 0..6.
extern const MeterInfo g_Meters[METER_COUNT];

// Copies the next nSamples of a loop of nLength samples from position nPos into
// pOut, wrapping seamlessly to the loop's start; nPos moves on. nSamples must
// not exceed nLength.
void FillFromLoop(const int16_t* pLoop, int nLength, int& nPos, int16_t* pOut, int nSamples);

// Renders whole bars of clicks at nTempo (30..300 beats a minute) in meter
// nRhythm into pOut, as many as fit in nCapacity samples; returns the loop's length.
int RenderMetronomeLoop(int16_t* pOut, int nCapacity, int nTempo, int nRhythm);
