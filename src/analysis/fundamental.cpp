// Threads: the analysis thread (or a single-threaded caller such as the
// command-line analyser); the working arrays below belong to whichever runs it.
//
// The normalised square difference of a frame x of N samples at lag t is
//     n(t) = 2 r(t) / m(t),  r(t) = sum_{j<N-t} x[j] x[j+t],  m(t) = sum_{j<N-t} x[j]^2 + x[j+t]^2,
// 1 where the frame repeats itself exactly after t samples, near 0 for noise. Unlike
// the spectrum's strongest partial it peaks at the period of the whole waveform,
// whatever partial carries the energy, and unlike the plain autocorrelation it does
// not lean towards short lags as the overlap N - t shrinks.
//
// r comes from the power spectrum the pass has already computed: the frame is
// zero-padded to 32768 points there, so every second bin of |X|^2 is the transform of
// the linear autocorrelation over 16384 points, and one real transform of that (the
// power is real and symmetric, so forward and inverse agree) gives r at every lag.
// The mean of the frame is taken out of that spectrum first (the transform of a
// constant run of N samples is known), so an offset on the input does not look periodic.
#include "analysis/fundamental.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/note_table.h"
#include "analysis/pitch_analysis.h"
#include "analysis/vector_clones.h"

namespace {

constexpr int N = BLOCK_SAMPLES;
constexpr int LAG_POINTS = FFT_SIZE / 2;  // real points of the lag transform
// Longest lag ever searched: A2 at A4 = 435, half a semitone flat, is 418 samples.
constexpr int MAX_LAG = 512;
constexpr int MAX_KEY_PEAKS = MAX_LAG / 2;
constexpr double kPi = std::numbers::pi;

alignas(64) double g_PowerSpectrum[SPECTRUM_BINS + 1];  // |X[k]|^2, k = 0..16384
double g_Lags[MAX_LAG + 3];                             // r(t) * LAG_POINTS
// Lags 0..MAX_LAG + 2: the range, one lag beyond it, and the copy after that.
double g_Nsdf[MAX_LAG + 3];
double g_Energy[MAX_LAG + 3];  // m(t) of the frame without its mean

// The transform of N ones followed by zeros, bins 0..16384: subtracting the mean
// times this from the frame's transform gives the transform of the frame less its mean.
struct BoxSpectrum {
    double re[SPECTRUM_BINS + 1];
    double im[SPECTRUM_BINS + 1];
    BoxSpectrum() {
        re[0] = N;
        im[0] = 0;
        for (int k = 1; k <= SPECTRUM_BINS; ++k) {
            // (1 - w^N) / (1 - w) with w = e^(-2 pi j k / 32768)
            const double a = -2 * kPi * k / FFT_SIZE;
            const double nr = 1 - std::cos(a * N), ni = -std::sin(a * N);
            const double dr = 1 - std::cos(a), di = -std::sin(a);
            const double d = dr * dr + di * di;
            re[k] = (nr * dr + ni * di) / d;
            im[k] = (ni * dr - nr * di) / d;
        }
    }
};

// Nothing to destroy at exit, so a pass still running then keeps its table.
const BoxSpectrum& Box() {
    static const BoxSpectrum table;
    return table;
}

// r(t) at a lag between samples, with its first two derivatives: the inverse
// transform of the power spectrum evaluated at t, which is the band-limited
// continuation of the sampled autocorrelation. Eight interleaved rotations keep
// the recurrences side by side in vector registers.
struct LagSums {
    double r, dr, ddr;
};

SELVANE_VECTOR_CLONES
LagSums AutocorrelationAt(const double* __restrict pPower, double t) {
    constexpr int kLanes = 8;
    const double theta = 2 * kPi * t / FFT_SIZE;
    const double stepC = std::cos(theta * kLanes), stepS = std::sin(theta * kLanes);
    double c[kLanes], s[kLanes], accC[kLanes] = {}, accS1[kLanes] = {}, accC2[kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
        c[l] = std::cos(theta * l);
        s[l] = std::sin(theta * l);
    }
    for (int k = 0; k < SPECTRUM_BINS; k += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            const double kk = k + l;
            const double p = pPower[k + l];
            accC[l] += p * c[l];
            accS1[l] += kk * p * s[l];
            accC2[l] += kk * kk * p * c[l];
            const double nc = c[l] * stepC - s[l] * stepS;
            const double ns = c[l] * stepS + s[l] * stepC;
            c[l] = nc;
            s[l] = ns;
        }
    }
    double sumC = 0, sumS1 = 0, sumC2 = 0;
    for (int l = 0; l < kLanes; ++l) {
        sumC += accC[l];
        sumS1 += accS1[l];
        sumC2 += accC2[l];
    }
    // Bin 0 and the Nyquist bin appear once in the full sum, the others twice.
    const double p0 = pPower[0], pN = pPower[SPECTRUM_BINS];
    const double w = 2 * kPi / FFT_SIZE;
    LagSums out;
    out.r = (2 * sumC - p0 + pN * std::cos(kPi * t)) / FFT_SIZE;
    out.dr = (-2 * w * sumS1 - pN * kPi * std::sin(kPi * t)) / FFT_SIZE;
    out.ddr = (-2 * w * w * sumC2 - pN * kPi * kPi * std::cos(kPi * t)) / FFT_SIZE;
    return out;
}

// The normalised function between lags, and the Newton step towards its peak.
// The energy changes slowly with the lag and is taken as straight between
// neighbouring whole lags.
struct NsdfPoint {
    double value;
    double step;  // Newton step towards the nearest maximum; 0 when not concave there
};

NsdfPoint NsdfAt(double t) {
    const int i = std::clamp(static_cast<int>(std::floor(t)), 0, MAX_LAG);
    const double a = t - i;
    const double m = g_Energy[i] + a * (g_Energy[i + 1] - g_Energy[i]);
    const double dm = g_Energy[i + 1] - g_Energy[i];
    const LagSums s = AutocorrelationAt(g_PowerSpectrum, t);
    if (m <= 0) return {0, 0};
    const double u = s.r, du = s.dr, ddu = s.ddr;
    const double f = 2 * u / m;
    const double df = 2 * (du * m - u * dm) / (m * m);
    const double ddf = 2 * (ddu / m - 2 * dm * (du * m - u * dm) / (m * m * m));
    return {f, ddf < 0 ? -df / ddf : 0};
}

// A key peak's top between the lags: a parabola through the peak and its neighbours,
// then Newton steps on the band-limited function, which the parabola only
// approximates. Stays within a lag of the peak.
struct PeakTop {
    double t;
    double value;
};

PeakTop RefineKeyPeak(int nPeak) {
    double t = nPeak;
    {
        const double a = g_Nsdf[nPeak - 1], b = g_Nsdf[nPeak], c = g_Nsdf[nPeak + 1];
        const double den = a - 2 * b + c;
        if (den < 0) t += std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    }
    NsdfPoint p = NsdfAt(t);
    for (int i = 0; i < 3 && p.step != 0; ++i) {
        const double tNext =
            std::clamp(t + std::clamp(p.step, -0.5, 0.5), nPeak - 1.0, nPeak + 1.0);
        const NsdfPoint q = NsdfAt(tNext);
        if (q.value < p.value) break;
        const bool bSettled = std::fabs(tNext - t) < 1e-4;
        t = tNext;
        p = q;
        if (bSettled) break;
    }
    return {t, p.value};
}

}  // namespace

FundamentalResult EstimateFundamental(const NoteTableData& table) {
    FundamentalResult result;
    const double fLow = table.notes[24].freq * std::exp2(-0.5 / 12);
    const double fHigh = table.notes[87].freq * std::exp2(0.5 / 12);
    const int nMaxLag = std::min(MAX_LAG, static_cast<int>(std::ceil(SAMPLE_RATE / fLow)));
    const int nMinLag = std::max(2, static_cast<int>(std::floor(SAMPLE_RATE / fHigh)));
    const int nLast = nMaxLag + 1;  // one lag beyond the range, to see the last peak end

    const double* const x = g_AnalysisFrame;
    double dSum = 0;
    for (int n = 0; n < N; ++n) dSum += x[n];
    const double mu = dSum / N;

    // The power spectrum of the frame less its mean, and its even bins as the lag
    // transform's input (the spectrum mirrors about bin 16384).
    const BoxSpectrum& box = Box();
    for (int k = 0; k <= SPECTRUM_BINS; ++k) {
        const double re = g_FftRe[k] - mu * box.re[k];
        const double im = g_FftIm[k] - mu * box.im[k];
        g_PowerSpectrum[k] = re * re + im * im;
    }
    double* const pLagIn = LagTransformInput();
    for (int m = 0; m <= LAG_POINTS / 2; ++m) pLagIn[m] = g_PowerSpectrum[2 * m];
    for (int m = LAG_POINTS / 2 + 1; m < LAG_POINTS; ++m) pLagIn[m] = pLagIn[LAG_POINTS - m];
    RunLagTransform(g_Lags, nLast + 1);

    // The energy of the overlap shrinks by the samples that leave it at each lag.
    double dSquares = 0;
    for (int n = 0; n < N; ++n) dSquares += (x[n] - mu) * (x[n] - mu);
    double m = 2 * dSquares;
    for (int t = 0; t <= nLast; ++t) {
        if (t > 0) {
            const double dOut = x[N - t] - mu, dIn = x[t - 1] - mu;
            m -= dOut * dOut + dIn * dIn;
        }
        const double r = g_Lags[t] / LAG_POINTS;
        g_Energy[t] = std::max(m, 0.0);
        g_Nsdf[t] = g_Energy[t] > 0 ? 2 * r / g_Energy[t] : 0;
    }
    g_Energy[nLast + 1] = g_Energy[nLast];

    // Key peaks: the highest point of each positive stretch after the function has
    // first gone negative (the lobe around lag 0 says nothing about the period).
    int keyPeaks[MAX_KEY_PEAKS];
    int nPeaks = 0;
    bool bSeenNegative = false;
    int nCurrent = -1;
    auto closeStretch = [&] {
        if (nCurrent >= nMinLag && nCurrent <= nMaxLag && nPeaks < MAX_KEY_PEAKS)
            keyPeaks[nPeaks++] = nCurrent;
        nCurrent = -1;
    };
    for (int t = 1; t <= nLast; ++t) {
        if (g_Nsdf[t] <= 0) {
            bSeenNegative = true;
            if (nCurrent >= 0) closeStretch();
        } else if (bSeenNegative && (nCurrent < 0 || g_Nsdf[t] > g_Nsdf[nCurrent])) {
            nCurrent = t;
        }
    }
    // A stretch still rising at the end of the range has not shown its peak.
    if (nCurrent >= 0 && nCurrent < nLast) closeStretch();
    if (nPeaks == 0) return result;

    // The peaks are compared at their tops, between the lags: a period of ten lags can
    // have its top half a lag from the nearest whole lag, where the function is
    // lower by several hundredths (more with strong upper partials) than at twice the
    // period, whose top falls near a whole lag. Finding a top takes a few sums over
    // the spectrum, so only the highest peak and the earlier ones that come near it
    // at whole lags are refined.
    int nHighest = 0;
    for (int i = 1; i < nPeaks; ++i)
        if (g_Nsdf[keyPeaks[i]] > g_Nsdf[keyPeaks[nHighest]]) nHighest = i;
    const PeakTop highest = RefineKeyPeak(keyPeaks[nHighest]);
    PeakTop chosen = highest;
    for (int i = 0; i < nHighest; ++i) {
        if (g_Nsdf[keyPeaks[i]] < 0.6 * g_Nsdf[keyPeaks[nHighest]]) continue;
        const PeakTop top = RefineKeyPeak(keyPeaks[i]);
        if (top.value >= FUNDAMENTAL_PEAK_SHARE * highest.value) {
            chosen = top;
            break;
        }
    }

    result.dPeriod = chosen.t;
    result.dClarity = chosen.value;
    result.bConfident = chosen.value >= FUNDAMENTAL_MIN_CLARITY;
    result.dHz = result.bConfident ? SAMPLE_RATE / chosen.t : 0;
    return result;
}

void RecordFundamental(const NoteTableData& table, const FundamentalResult& result,
                       CPitchResult& reading) {
    PushPitchHistory(result.bConfident ? result.dHz : 0.0);
    if (result.bConfident) {
        const int n = NoteIndexFromCents(table.CentsFromA4(result.dHz));
        // The search range keeps the note inside the table; the check keeps an
        // odd tuning from reading outside it.
        if (n >= 0 && n < NOTE_COUNT) {
            reading.m_dCents = table.CentsFromNote(result.dHz, n);
            reading.m_nNoteIndex = n;
            reading.m_dHz = result.dHz;
            reading.m_bHasReading = true;
        }
    }
    ++reading.m_nReadingSerial;
}
