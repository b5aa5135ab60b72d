// The reference tone: three harmonics under an exponential attack, shared by the
// open-string tones of the engine output and the key tone of the view.
#pragma once

#include <cstdint>

constexpr double TONE_SCALE = 28000.0;  // peak stays below this: the weights sum to 1

// Synthesises nSamples at dFreq Hz into pOut. dPhase (radians) and dLevel (the
// envelope, 0 at the start of a tone) carry over from one buffer to the next.
void SynthesizeTone(int16_t* pOut, int nSamples, double dFreq, double& dPhase, double& dLevel);

// Frequency of a note of the table in force; an index outside the table is
// taken as its nearest end rather than read out of bounds.
double ToneFrequencyOfNote(int nNote);
