// Runs one analysis pass the way the analysis thread does, on a synthetic frame.
#pragma once

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "analysis/pitch_analysis.h"

struct Partial {
    double dHz;
    double dAmplitude;
};

inline void FillFrame(std::initializer_list<Partial> partials, double* pFrame) {
    for (int n = 0; n < BLOCK_SAMPLES; ++n) {
        double v = 0;
        for (const Partial& p : partials)
            v += p.dAmplitude * std::sin(2 * std::numbers::pi * p.dHz * n / SAMPLE_RATE);
        pFrame[n] = v;
    }
}

inline void LoadFrameForTransform(const double* pFrame) {
    std::memset(g_FftRe, 0, sizeof g_FftRe);
    std::memset(g_FftIm, 0, sizeof g_FftIm);
    std::memcpy(g_FftRe, pFrame, sizeof(double) * BLOCK_SAMPLES);
    std::memcpy(g_AnalysisFrame, g_FftRe, sizeof g_AnalysisFrame);
}

// Frame copy, spectrum, estimate, history: returns the estimate in Hz.
inline double RunAnalysisPass(const double* pFrame) {
    LoadFrameForTransform(pFrame);
    ComputeSpectrum();
    PublishSpectrum();
    const auto pTable = theDoreme.Snapshot();
    const double f = EstimatePitch(*pTable, theEngine.m_Pass);
    RecordPitch(*pTable, f, theEngine.m_Pass);
    PublishReading(theEngine.m_Pass, theEngine);
    return f;
}

// Restores A4 = 440 for tests that change it.
struct ScopedA4 {
    explicit ScopedA4(double dHz) {
        theDoreme.m_dFreqOfA4 = dHz;
        theDoreme.BuildNoteTable();
    }
    ~ScopedA4() {
        theDoreme.m_dFreqOfA4 = 440.0;
        theDoreme.BuildNoteTable();
    }
};
