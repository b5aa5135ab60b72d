#include "analysis/pitch_analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "analysis/note_table.h"
#include "analysis/vector_clones.h"

alignas(64) double g_FftRe[FFT_SIZE];
alignas(64) double g_FftIm[FFT_SIZE];
alignas(64) double g_AnalysisFrame[BLOCK_SAMPLES];
alignas(64) double g_Spectrum[FFT_SIZE];
double g_PitchHistory[PITCH_HISTORY];

namespace {

constexpr double kBinHz = static_cast<double>(SAMPLE_RATE) / FFT_SIZE;
constexpr int kLagPoints = FFT_SIZE / 2;  // real points of the lag transform

// The two transforms of a pass, planned once and kept for the life of the process:
// the frame zero-padded to FFT_SIZE real points, and the power sequence of the
// precise mode (kLagPoints real points). FFTW's planner is not thread-safe, so the
// plans are made before the analysis thread starts (PrepareTransforms); executing
// them on that thread is safe. Estimated plans: measured ones gain too little on
// these sizes to pay for their planning at start.
struct Transforms {
    double* pFrame = nullptr;         // FFT_SIZE real, the upper part always zero
    fftw_complex* pBins = nullptr;    // SPECTRUM_BINS + 1
    double* pLagIn = nullptr;         // kLagPoints real
    fftw_complex* pLagOut = nullptr;  // kLagPoints / 2 + 1
    fftw_plan forward = nullptr;
    fftw_plan lags = nullptr;

    Transforms() {
        pFrame = fftw_alloc_real(FFT_SIZE);
        pBins = fftw_alloc_complex(SPECTRUM_BINS + 1);
        pLagIn = fftw_alloc_real(kLagPoints);
        pLagOut = fftw_alloc_complex(kLagPoints / 2 + 1);
        if (!pFrame || !pBins || !pLagIn || !pLagOut) std::abort();
        forward = fftw_plan_dft_r2c_1d(FFT_SIZE, pFrame, pBins, FFTW_ESTIMATE);
        lags = fftw_plan_dft_r2c_1d(kLagPoints, pLagIn, pLagOut, FFTW_ESTIMATE);
        if (!forward || !lags) std::abort();
        std::memset(pFrame, 0, sizeof(double) * FFT_SIZE);
    }
};

// Never destroyed: the analysis thread may still be in a pass while exit() runs
// the static destructors (the thread is stopped by an exit hook registered before
// them), and a pass must not meet freed plans then.
Transforms& TheTransforms() {
    static Transforms* const pTransforms = new Transforms;
    return *pTransforms;
}

// The half-sine window of the refinement.
struct HalfSine {
    double w[BLOCK_SAMPLES];
    HalfSine() {
        for (int n = 0; n < BLOCK_SAMPLES; ++n)
            w[n] = std::sin(std::numbers::pi * n / BLOCK_SAMPLES);
    }
};

// Never destroyed, like the bit-reversal pairs.
const HalfSine& Window() {
    static const HalfSine* const pTable = new HalfSine;
    return *pTable;
}

bool Qualifies(int a) {
    if (a - 5 < 0 || a + 5 >= FFT_SIZE) return false;
    const double m = g_Spectrum[a];
    return m > 50 && m > 4 * g_Spectrum[a + 5] && m > 4 * g_Spectrum[a - 5];
}

PitchTrace g_Trace;


}  // namespace

void PrepareTransforms() { TheTransforms(); }

void ComputeSpectrum() {
    Transforms& t = TheTransforms();
    std::memcpy(t.pFrame, g_AnalysisFrame, sizeof g_AnalysisFrame);
    fftw_execute(t.forward);
    const fftw_complex* const bins = t.pBins;
    for (int k = 0; k <= SPECTRUM_BINS; ++k) {
        g_FftRe[k] = bins[k][0];
        g_FftIm[k] = bins[k][1];
    }
    for (int k = 0; k < SPECTRUM_BINS; ++k)
        g_Spectrum[k] = std::sqrt(g_FftRe[k] * g_FftRe[k] + g_FftIm[k] * g_FftIm[k]) / 4096;
}

double* LagTransformInput() { return TheTransforms().pLagIn; }

void RunLagTransform(double* pOut, int nOut) {
    Transforms& t = TheTransforms();
    fftw_execute(t.lags);
    for (int n = 0; n < nOut && n <= kLagPoints / 2; ++n) pOut[n] = t.pLagOut[n][0];
}

int FindMaxBin(int nFrom, int nTo) {
    if (nTo < nFrom) return nFrom;
    nFrom = std::max(nFrom, 0);
    nTo = std::min(nTo, FFT_SIZE - 1);
    int best = nFrom;
    for (int k = nFrom + 1; k <= nTo; ++k)
        if (g_Spectrum[k] > g_Spectrum[best]) best = k;
    return best;
}

int FindPeakUpward(int nFrom, int nTo) {
    for (int a = nFrom; a <= nTo; ++a)
        if (Qualifies(a)) return a;
    return -1;
}

int FindPeakDownward(int nFrom, int nTo) {
    for (int a = nFrom; a >= nTo; --a)
        if (Qualifies(a)) return a;
    return -1;
}

double HarmonicFundamental(double dLower, double dUpper) {
    const double q = dUpper / dLower;
    for (int i = 2; i <= 7; ++i)
        for (int j = 1; j < i; ++j)
            if (std::fabs(static_cast<double>(i) / j - q) < 0.05) return dUpper / i;
    return -1.0;
}

namespace {

// The refinement's grid: 81 frequencies 0.1 Hz apart around the peak, in three
// runs of kLanes side by side (the last three lanes are spare).
constexpr int kRefineSteps = 81;
constexpr int kLanes = 28;
constexpr int kRuns = 3;
static_assert(kLanes * kRuns >= kRefineSteps);

// Power of the windowed frame at kLanes frequencies at once, by Goertzel's
// recurrence: one multiply and two adds per sample and frequency, with no
// trigonometry inside the loop; the frequencies are independent chains that run
// side by side in vector registers.
SELVANE_VECTOR_CLONES
void WindowedPowers(const double* __restrict xw, const double* __restrict coef,
                    double* __restrict power) {
    double s1[kLanes] = {}, s2[kLanes] = {};
    for (int n = 0; n < BLOCK_SAMPLES; ++n) {
        const double x = xw[n];
        for (int l = 0; l < kLanes; ++l) {
            const double s0 = x + coef[l] * s1[l] - s2[l];
            s2[l] = s1[l];
            s1[l] = s0;
        }
    }
    for (int l = 0; l < kLanes; ++l)
        power[l] = s1[l] * s1[l] + s2[l] * s2[l] - coef[l] * s1[l] * s2[l];
}

}  // namespace

double RefinePeakFrequency(double dFreq) {
    alignas(64) static thread_local double xw[BLOCK_SAMPLES];
    const double* const w = Window().w;
    for (int n = 0; n < BLOCK_SAMPLES; ++n) xw[n] = g_AnalysisFrame[n] * w[n];

    alignas(64) double coef[kLanes * kRuns];
    alignas(64) double power[kLanes * kRuns];
    for (int i = 0; i < kLanes * kRuns; ++i) {
        const int k = std::min(i, kRefineSteps - 1) - 40;
        coef[i] = 2 * std::cos(2 * std::numbers::pi * (dFreq + k * 0.1) / SAMPLE_RATE);
    }
    for (int r = 0; r < kRuns; ++r) WindowedPowers(xw, coef + r * kLanes, power + r * kLanes);

    double best = 0;
    double result = dFreq;
    for (int i = 0; i < kRefineSteps; ++i) {
        if (power[i] > best) {
            best = power[i];
            result = dFreq + (i - 40) * 0.1;
        }
    }
    return result;
}

double EstimatePitch(const NoteTableData& table, CPitchResult& reading) {
    PitchTrace trace;
    const int lo = static_cast<int>(table.notes[24].freq * FFT_SIZE / SAMPLE_RATE);
    const int hi = static_cast<int>(table.notes[87].freq * FFT_SIZE / SAMPLE_RATE);
    trace.nLo = lo;
    trace.nHi = hi;

    const int P = FindMaxBin(lo, hi);
    const int U = FindPeakUpward(P + 5, hi);
    const int L = FindPeakDownward(P - 5, lo);
    trace.nP = P;
    trace.nU = U;
    trace.nL = L;

    // The deviation belongs to the strongest partial, measured from its nearest note.
    const double g = P * kBinHz;
    const int n = NoteIndexFromCents(table.CentsFromA4(g));
    const double r = RefinePeakFrequency(g);
    trace.dRefined = r;
    // Out of the table only with a tuning far outside what the loader allows.
    if (n >= 0 && n < NOTE_COUNT) reading.m_dCents = table.CentsFromNote(r, n);

    double E = P;
    double v;
    if (L != -1 && (v = HarmonicFundamental(L, P)) > 0) E = v;
    if (U != -1) {
        if ((v = HarmonicFundamental(E, U)) > 0) E = v;
        const int U2 = FindPeakUpward(U + 5, hi);
        trace.nU2 = U2;
        if (U2 > 0) {
            if ((v = HarmonicFundamental(E, U2)) > 0) E = v;
            const int U3 = FindPeakUpward(U2 + 5, hi);
            trace.nU3 = U3;
            if (U3 > 0 && (v = HarmonicFundamental(E, U3)) > 0) E = v;
        }
    }
    trace.dE = E;
    g_Trace = trace;
    return E * kBinHz;
}

void RecordPitch(const NoteTableData& table, double dFreq, CPitchResult& reading) {
    PushPitchHistory(dFreq);
    reading.m_nNoteIndex = NoteIndexFromCents(table.CentsFromA4(dFreq));
    reading.m_dHz = dFreq;
    reading.m_bHasReading = true;
    ++reading.m_nReadingSerial;
}

double FrameRmsDbfs(const double* pFrame, int nSamples) {
    if (nSamples <= 0) return -std::numeric_limits<double>::infinity();
    double dSum = 0.0;
    for (int i = 0; i < nSamples; ++i) dSum += pFrame[i] * pFrame[i];
    const double dRms = std::sqrt(dSum / nSamples) / 32767.0;
    return dRms > 0.0 ? 20.0 * std::log10(dRms) : -std::numeric_limits<double>::infinity();
}

bool PassesQuietGate(const double* pFrame, int nSamples) {
    return FrameRmsDbfs(pFrame, nSamples) >= QUIET_GATE_DBFS;
}

void RecordNoReading(CPitchResult& reading) {
    reading.m_bHasReading = false;
    PushPitchHistory(0.0);
    ++reading.m_nReadingSerial;
}

void PushPitchHistory(double dFreq) {
    std::memmove(g_PitchHistory, g_PitchHistory + 1, sizeof(double) * (PITCH_HISTORY - 1));
    g_PitchHistory[PITCH_HISTORY - 1] = dFreq;
}

int StrongestBinInRange(const NoteTableData& table) {
    const int lo = static_cast<int>(table.notes[24].freq * FFT_SIZE / SAMPLE_RATE);
    const int hi = static_cast<int>(table.notes[87].freq * FFT_SIZE / SAMPLE_RATE);
    return FindMaxBin(lo, hi);
}

const PitchTrace& LastPitchTrace() { return g_Trace; }

