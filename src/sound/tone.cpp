#include "sound/tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sound/note_scale.h"
#include "analysis/pitch_analysis.h"

void SynthesizeTone(int16_t* pOut, int nSamples, double dFreq, double& dPhase, double& dLevel) {
    constexpr double TWO_PI = 2.0 * std::numbers::pi;
    const double dDelta = TWO_PI * dFreq / SAMPLE_RATE;
    double dPhi = dPhase;
    double dL = dLevel;
    for (int n = 0; n < nSamples; ++n) {
        dL = (dL * 4999.0 + 1.0) / 5000.0;
        double s =
            (0.1 * std::sin(3.0 * dPhi) + 0.4 * std::sin(dPhi) + 0.5 * std::sin(2.0 * dPhi)) *
            TONE_SCALE * dL;
        pOut[n] = static_cast<int16_t>(s);  // truncation toward zero
        dPhi += dDelta;
        if (dPhi > TWO_PI) dPhi -= TWO_PI;
    }
    dPhase = dPhi;
    dLevel = dL;
}

double ToneFrequencyOfNote(int nNote) {
    return g_NoteTable[std::clamp(nNote, 0, NOTE_COUNT - 1)].freq;
}
