/*
 * Turns the mean square of a frame's samples into a decibel level, which the gate compares with
 * its threshold.
 */
#include "analysis/quiet_gate.h"

#include <cmath>
#include <limits>

double FrameRmsDbfs(const double* pFrame, int nSamples) {
    if (nSamples <= 0) return -std::numeric_limits<double>::infinity();
    double dSum = 0;
    for (int i = 0; i < nSamples; ++i) dSum += pFrame[i] * pFrame[i];
    const double dRms = std::sqrt(dSum / nSamples);
    // The logarithm needs a positive argument; silence thus fails the gate.
    if (dRms <= 0) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(dRms / 32768.0);
}

bool PassesQuietGate(const double* pFrame, int nSamples) {
    return FrameRmsDbfs(pFrame, nSamples) >= QUIET_GATE_DBFS;
}
