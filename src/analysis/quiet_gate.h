// The quiet gate: a frame quieter than this is room noise between notes, not
// playing. The meter and the intonation report judge frames by the same level.
#pragma once

constexpr double QUIET_GATE_DBFS = -50.0;

// RMS level of a frame of 16-bit-scale samples in dB below full scale (32768);
// minus infinity for silence.
double FrameRmsDbfs(const double* pFrame, int nSamples);
// Whether a frame is loud enough to be playing.
bool PassesQuietGate(const double* pFrame, int nSamples);
