// Spectrum and pitch estimation of one captured frame, run on the analysis thread.
#pragma once

#include "analysis/note_table.h"

constexpr int SAMPLE_RATE = 44100;
constexpr int BLOCK_SAMPLES = 8192;
constexpr int FFT_SIZE = 32768;
constexpr int SPECTRUM_BINS = 16384;
constexpr int PITCH_HISTORY = 20;

// The reading a pass leaves for the meter: the nearest note and the deviation
// from it. The engine publishes it after each pass (engine/published_results.h).
struct CPitchResult {
    double m_dCents = 0.0;
    int m_nNoteIndex = 48;
    // False after a block too quiet to read: the note and deviation are the
    // last ones and must not be shown as live.
    bool m_bHasReading = true;
    // The pitch of the latest reading in Hz, and a count of the passes that
    // ended in a reading or in none, so that a window can follow each one.
    double m_dHz = 0.0;
    unsigned m_nReadingSerial = 0;
};

// A block whose RMS lies below this, relative to a full-scale sample (32767),
// gives no reading: room noise and silence would otherwise name random notes.
// -50 dBFS is about 0.3 % of full scale; a softly bowed note lies well above.
constexpr double QUIET_GATE_DBFS = -50.0;
// The RMS of a frame of raw sample values in dB relative to full scale; -inf
// for silence.
double FrameRmsDbfs(const double* pFrame, int nSamples);
// Whether a frame is loud enough to be read.
bool PassesQuietGate(const double* pFrame, int nSamples);
// A block under the gate: the trace gets a gap (0 in the history) and the
// reading is marked absent; note and deviation stay as they were.
void RecordNoReading(CPitchResult& reading);

// Working arrays of the analysis thread.
extern double g_FftRe[FFT_SIZE];  // the frame's transform, bins 0..16384
extern double g_FftIm[FFT_SIZE];
extern double g_AnalysisFrame[BLOCK_SAMPLES];     // the frame a pass analyses
extern double g_Spectrum[FFT_SIZE];               // 0..16383 written, the rest stays 0
extern double g_PitchHistory[PITCH_HISTORY];      // oldest first

// Plans the transforms (once; later calls do nothing). Call it before the thread
// that runs the passes starts: planning is not thread-safe. A pass that finds
// them unplanned plans them itself, which suits single-threaded callers.
void PrepareTransforms();
// Transforms g_AnalysisFrame, zero-padded to FFT_SIZE points, into g_FftRe /
// g_FftIm (bins 0..16384, no scaling) and its magnitudes into g_Spectrum.
// Allocates nothing.
void ComputeSpectrum();
int FindMaxBin(int nFrom, int nTo);
int FindPeakUpward(int nFrom, int nTo);
int FindPeakDownward(int nFrom, int nTo);
double HarmonicFundamental(double dLower, double dUpper);
double RefinePeakFrequency(double dFreq);
// Pitch estimate in Hz against the given table; sets reading.m_dCents.
double EstimatePitch(const NoteTableData& table, CPitchResult& reading);
// Appends to the history and sets reading.m_nNoteIndex.
void RecordPitch(const NoteTableData& table, double dFreq, CPitchResult& reading);
// Appends to the history; the note index stays as it is.
void PushPitchHistory(double dFreq);
// The strongest bin of the estimate's search range (A2..C8 of the table),
// as EstimatePitch finds it first.
int StrongestBinInRange(const NoteTableData& table);

// The precise mode's transform of FFT_SIZE / 2 real points: fill the input, then
// RunLagTransform writes the real parts of its first nOut bins (no scaling).
double* LagTransformInput();
void RunLagTransform(double* pOut, int nOut);

// What EstimatePitch found on its way, for the analyser and the tests.
struct PitchTrace {
    int nLo = 0, nHi = 0;
    int nP = 0, nL = -1, nU = -1, nU2 = -1, nU3 = -1;
    double dE = 0;       // fundamental in bins
    double dRefined = 0; // refined frequency of the strongest peak, Hz
};
const PitchTrace& LastPitchTrace();

