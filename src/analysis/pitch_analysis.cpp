#include "analysis/pitch_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>
#include <type_traits>

#include "analysis/note_table.h"
#include "analysis/vector_clones.h"

alignas(64) double g_FftRe[FFT_SIZE];
alignas(64) double g_FftIm[FFT_SIZE];
alignas(64) double g_AnalysisFrame[BLOCK_SAMPLES];
alignas(64) double g_Spectrum[FFT_SIZE];
double g_PitchHistory[PITCH_HISTORY];

namespace {

constexpr int kLog2Size = 15;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kBinHz = static_cast<double>(SAMPLE_RATE) / FFT_SIZE;

// Twiddles for the step in use, one contiguous run per stage. Stage s uses angle
// i * 2^s * step; since doubling is exact, i * 2^s * step is bit for bit the angle a
// per-group cos/sin would use, so the values are the same.
struct TwiddleTable {
    double dStep = 0;
    bool bValid = false;
    // Stage with half h starts at offset FFT_SIZE - 2h: h = 16384 at 0, 8192 at 16384, ...
    double c[FFT_SIZE];
    double s[FFT_SIZE];

    void Build(double dAngleStep) {
        double theta = dAngleStep;
        for (int half = FFT_SIZE / 2; half >= 1; half /= 2, theta *= 2) {
            double* const pc = c + (FFT_SIZE - 2 * half);
            double* const ps = s + (FFT_SIZE - 2 * half);
            for (int i = 0; i < half; ++i) {
                pc[i] = std::cos(i * theta);
                ps[i] = std::sin(i * theta);
            }
        }
        dStep = dAngleStep;
        bValid = true;
    }
};

// Nothing to destroy at exit, so a pass still running then keeps its twiddles.
static_assert(std::is_trivially_destructible_v<TwiddleTable>);

TwiddleTable& Twiddles(double dAngleStep) {
    static TwiddleTable table;
    if (!table.bValid || table.dStep != dAngleStep) table.Build(dAngleStep);
    return table;
}

// The pairs a bit-reversal permutation swaps, listed once: looping over them has
// no unpredictable branch, which the straight i < r test costs on every index.
struct BitReversal {
    std::vector<std::pair<uint16_t, uint16_t>> pairs15;  // 32768 points
    std::vector<std::pair<uint16_t, uint16_t>> pairs14;  // 16384 points
    std::vector<std::pair<uint16_t, uint16_t>> pairs13;  // 8192 points
    BitReversal() {
        for (int bits : {15, 14, 13}) {
            auto& pairs = bits == 15 ? pairs15 : bits == 14 ? pairs14 : pairs13;
            for (int i = 1; i < (1 << bits) - 1; ++i) {
                int r = 0;
                for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
                if (i < r) pairs.emplace_back(static_cast<uint16_t>(i), static_cast<uint16_t>(r));
            }
        }
    }
};

// Built on first use and never destroyed: the analysis thread may still be in a
// pass while exit() runs the static destructors, and a pass must not meet freed
// tables then (the thread is stopped by an exit hook registered before them).
const BitReversal& Reversal() {
    static const BitReversal* const pTable = new BitReversal;
    return *pTable;
}

void Permute(double* re, double* im, const std::vector<std::pair<uint16_t, uint16_t>>& pairs) {
    for (const auto& [i, r] : pairs) {
        std::swap(re[i], re[r]);
        std::swap(im[i], im[r]);
    }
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

// Results as the interface thread sees them, replaced whole under the lock.
std::mutex g_PublishMutex;
double g_PublishedSpectrum[SPECTRUM_BINS];
double g_PublishedHistory[PITCH_HISTORY];

}  // namespace

namespace {

SELVANE_VECTOR_CLONES
void Butterflies(double* __restrict re, double* __restrict im, int nSize, const TwiddleTable& tw) {
    // A transform of nSize points uses the table's runs from half = nSize / 2 down.
    for (int half = nSize / 2; half >= 1; half /= 2) {
        // One yield per stage keeps the interface responsive on a single core.
        std::this_thread::yield();
        const double* __restrict const tc = tw.c + (FFT_SIZE - 2 * half);
        const double* __restrict const ts = tw.s + (FFT_SIZE - 2 * half);
        for (int group = 0; group < nSize; group += 2 * half) {
            double* __restrict const r0 = re + group;
            double* __restrict const i0 = im + group;
            double* __restrict const r1 = r0 + half;
            double* __restrict const i1 = i0 + half;
            for (int i = 0; i < half; ++i) {
                const double ar = r0[i], ai = i0[i];
                const double br = r1[i], bi = i1[i];
                r0[i] = ar + br;
                i0[i] = ai + bi;
                const double dr = ar - br, di = ai - bi;
                r1[i] = dr * tc[i] - di * ts[i];
                i1[i] = dr * ts[i] + di * tc[i];
            }
        }
    }
}

}  // namespace

void FftInPlace(double dAngleStep) {
    Butterflies(g_FftRe, g_FftIm, FFT_SIZE, Twiddles(dAngleStep));
    Permute(g_FftRe, g_FftIm, Reversal().pairs15);
}

void ComplexTransform(double* pRe, double* pIm, int nSize) {
    const BitReversal& rev = Reversal();
    const auto& pairs = nSize == FFT_SIZE ? rev.pairs15 : nSize == FFT_SIZE / 2 ? rev.pairs14 : rev.pairs13;
    Butterflies(pRe, pIm, nSize, Twiddles(-kTwoPi / FFT_SIZE));
    Permute(pRe, pIm, pairs);
}

namespace {

// The frame as the capture hands it over: real samples, zero-padded.
bool IsRealZeroPaddedFrame() {
    for (int n = 0; n < FFT_SIZE; ++n)
        if (g_FftIm[n] != 0.0) return false;
    for (int n = BLOCK_SAMPLES; n < FFT_SIZE; ++n)
        if (g_FftRe[n] != 0.0) return false;
    return true;
}

// The same forward transform for a real frame, at about half the cost: the even and
// odd samples form one complex sequence of half the length, transformed with the
// same butterflies, then split into the spectrum of the real frame; the upper half
// mirrors the lower as the conjugate.
void RealFrameTransform() {
    constexpr int kHalf = FFT_SIZE / 2;
    alignas(64) static thread_local double zr[kHalf];
    alignas(64) static thread_local double zi[kHalf];
    for (int n = 0; n < kHalf; ++n) {
        zr[n] = g_FftRe[2 * n];
        zi[n] = g_FftRe[2 * n + 1];
    }
    const TwiddleTable& tw = Twiddles(-kTwoPi / FFT_SIZE);
    Butterflies(zr, zi, kHalf, tw);
    Permute(zr, zi, Reversal().pairs14);
    // The first run of the table holds e^(-2 pi j k / 32768) for k < 16384.
    for (int k = 0; k <= kHalf; ++k) {
        const int a = k & (kHalf - 1);
        const int b = (kHalf - k) & (kHalf - 1);
        const double ar = zr[a], ai = zi[a], br = zr[b], bi = zi[b];
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
        const double orr = 0.5 * (ai + bi), oi = -0.5 * (ar - br);
        const double wc = k < kHalf ? tw.c[k] : -1.0;
        const double ws = k < kHalf ? tw.s[k] : 0.0;
        const double xr = er + (wc * orr - ws * oi);
        const double xi = ei + (wc * oi + ws * orr);
        g_FftRe[k] = xr;
        g_FftIm[k] = xi;
        if (k > 0 && k < kHalf) {
            g_FftRe[FFT_SIZE - k] = xr;
            g_FftIm[FFT_SIZE - k] = -xi;
        }
    }
}

}  // namespace

void ComputeSpectrum() {
    if (IsRealZeroPaddedFrame())
        RealFrameTransform();
    else
        FftInPlace(-kTwoPi / FFT_SIZE);
    for (int k = 0; k < SPECTRUM_BINS; ++k)
        g_Spectrum[k] = std::sqrt(g_FftRe[k] * g_FftRe[k] + g_FftIm[k] * g_FftIm[k]) / 4096;
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memcpy(g_PublishedSpectrum, g_Spectrum, sizeof g_PublishedSpectrum);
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

// Power of the windowed frame at angular frequency omega: eight interleaved
// rotations, so the recurrence chains run side by side in vector registers.
SELVANE_VECTOR_CLONES
double WindowedPower(const double* __restrict xw, double omega) {
    constexpr int kLanes = 8;
    const double stepC = std::cos(omega * kLanes), stepS = std::sin(omega * kLanes);
    double c[kLanes], s[kLanes], accRe[kLanes] = {}, accIm[kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
        c[l] = std::cos(omega * l);
        s[l] = std::sin(omega * l);
    }
    for (int n = 0; n < BLOCK_SAMPLES; n += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            const double x = xw[n + l];
            accRe[l] += c[l] * x;
            accIm[l] += s[l] * x;
            const double nc = c[l] * stepC - s[l] * stepS;
            const double ns = c[l] * stepS + s[l] * stepC;
            c[l] = nc;
            s[l] = ns;
        }
    }
    double re = 0, im = 0;
    for (int l = 0; l < kLanes; ++l) {
        re += accRe[l];
        im += accIm[l];
    }
    return re * re + im * im;
}

}  // namespace

double RefinePeakFrequency(double dFreq) {
    alignas(64) static thread_local double xw[BLOCK_SAMPLES];
    const double* const w = Window().w;
    for (int n = 0; n < BLOCK_SAMPLES; ++n) xw[n] = g_AnalysisFrame[n] * w[n];

    double best = 0;
    double result = dFreq;
    for (int k = -40; k <= 40; ++k) {
        const double f = dFreq + k * 0.1;
        const double p = WindowedPower(xw, 2 * std::numbers::pi * f / SAMPLE_RATE);
        if (p > best) {
            best = p;
            result = f;
        }
    }
    return result;
}

double EstimatePitch(CPitchReading& reading) {
    const auto pTable = theDoreme.Snapshot();
    const NoteTableData& table = *pTable;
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
    const int n = CDoreme::NoteIndexFromCents(table.CentsFromA4(g));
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

void RecordPitch(double dFreq, CPitchReading& reading) {
    const auto pTable = theDoreme.Snapshot();
    reading.m_nNoteIndex = CDoreme::NoteIndexFromCents(pTable->CentsFromA4(dFreq));
    reading.m_dHz = dFreq;
    reading.m_bHasReading = true;
    PushPitchHistory(dFreq);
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

void RecordNoReading(CPitchReading& reading) {
    reading.m_bHasReading = false;
    PushPitchHistory(0.0);
    ++reading.m_nReadingSerial;
}

void PushPitchHistory(double dFreq) {
    std::memmove(g_PitchHistory, g_PitchHistory + 1, sizeof(double) * (PITCH_HISTORY - 1));
    g_PitchHistory[PITCH_HISTORY - 1] = dFreq;
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memcpy(g_PublishedHistory, g_PitchHistory, sizeof g_PublishedHistory);
}

int StrongestBinInRange() {
    const auto pTable = theDoreme.Snapshot();
    const int lo = static_cast<int>(pTable->notes[24].freq * FFT_SIZE / SAMPLE_RATE);
    const int hi = static_cast<int>(pTable->notes[87].freq * FFT_SIZE / SAMPLE_RATE);
    return FindMaxBin(lo, hi);
}

const PitchTrace& LastPitchTrace() { return g_Trace; }

void ReadPublishedSpectrum(std::vector<double>& out) {
    out.resize(SPECTRUM_BINS);
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memcpy(out.data(), g_PublishedSpectrum, sizeof g_PublishedSpectrum);
}

void ReadPublishedHistory(std::array<double, PITCH_HISTORY>& out) {
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memcpy(out.data(), g_PublishedHistory, sizeof g_PublishedHistory);
}

void ClearPublishedResults() {
    std::memset(g_Spectrum, 0, sizeof g_Spectrum);
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memset(g_PublishedSpectrum, 0, sizeof g_PublishedSpectrum);
    std::memcpy(g_PublishedHistory, g_PitchHistory, sizeof g_PublishedHistory);
}
