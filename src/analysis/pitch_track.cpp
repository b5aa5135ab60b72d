// The normalised square difference of a window x of N samples (less its mean) at lag t,
//     n(t) = 2 r(t) / m(t),  r(t) = sum_{j<N-t} x[j] x[j+t],  m(t) = sum_{j<N-t} x[j]^2 + x[j+t]^2,
// as the precise mode computes it for its block (fundamental.cpp), here for any window:
// r at every whole lag from the power spectrum of the window zero-padded to 2N points,
// its tops between the lags from the band-limited continuation of r, and the same
// octave rule and confidence threshold as the precise mode.
#include "analysis/pitch_track.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "analysis/fundamental.h"
#include "analysis/note_table.h"
#include "analysis/pitch_analysis.h"
#include "analysis/vector_clones.h"

namespace {

constexpr double kPi = std::numbers::pi;
// Longest lag ever searched: A2 at A4 = 435, half a semitone flat, is 418 samples.
constexpr int MAX_LAG = 512;
constexpr int MAX_KEY_PEAKS = MAX_LAG / 2;
// The fractions of a period a half is tried at (see TRACK_HALF_FRACTION_SHARE).
constexpr int MAX_FRACTION = 5;

// Lag limits for the table in force: A2 .. C8 half a semitone wider, and the
// longest period the short window reads itself.
struct LagRange {
    int nMin, nMax, nShortMax;
};

LagRange LagsFor(const NoteTableData& table) {
    const double fLow = table.notes[24].freq * std::exp2(-0.5 / 12);
    const double fHigh = table.notes[87].freq * std::exp2(0.5 / 12);
    const double fShort = table.notes[TRACK_SHORT_LOWEST_NOTE].freq * std::exp2(-0.5 / 12);
    LagRange r;
    r.nMax = std::min(MAX_LAG, static_cast<int>(std::ceil(SAMPLE_RATE / fLow)));
    r.nMin = std::max(2, static_cast<int>(std::floor(SAMPLE_RATE / fHigh)));
    r.nShortMax = static_cast<int>(std::ceil(SAMPLE_RATE / fShort));
    return r;
}

struct LagSums {
    double r, dr, ddr;
};

// r(t) between whole lags with its first two derivatives, from nBins + 1 bins of the
// power spectrum of an nFft-point transform. Eight interleaved rotations keep the
// recurrences side by side in vector registers.
SELVANE_VECTOR_CLONES
LagSums AutocorrelationAt(const double* __restrict pPower, int nBins, double t) {
    constexpr int kLanes = 8;
    const int nFft = 2 * nBins;
    const double theta = 2 * kPi * t / nFft;
    const double stepC = std::cos(theta * kLanes), stepS = std::sin(theta * kLanes);
    double c[kLanes], s[kLanes], accC[kLanes] = {}, accS1[kLanes] = {}, accC2[kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
        c[l] = std::cos(theta * l);
        s[l] = std::sin(theta * l);
    }
    for (int k = 0; k < nBins; k += kLanes) {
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
    const double p0 = pPower[0], pN = pPower[nBins];
    const double w = 2 * kPi / nFft;
    LagSums out;
    out.r = (2 * sumC - p0 + pN * std::cos(kPi * t)) / nFft;
    out.dr = (-2 * w * sumS1 - pN * kPi * std::sin(kPi * t)) / nFft;
    out.ddr = (-2 * w * w * sumC2 - pN * kPi * kPi * std::cos(kPi * t)) / nFft;
    return out;
}

// n(t) at a whole lag over a stretch of samples, summed directly: the halves are
// only asked about a few lags, where a transform would cost more.
double NsdfDirect(const double* x, int nLength, int t) {
    if (t <= 0 || t >= nLength) return 0;
    const int nPairs = nLength - t;
    double r0 = 0, r1 = 0, r2 = 0, r3 = 0, m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    int j = 0;
    for (; j + 4 <= nPairs; j += 4) {
        r0 += x[j] * x[j + t];
        r1 += x[j + 1] * x[j + 1 + t];
        r2 += x[j + 2] * x[j + 2 + t];
        r3 += x[j + 3] * x[j + 3 + t];
        m0 += x[j] * x[j] + x[j + t] * x[j + t];
        m1 += x[j + 1] * x[j + 1] + x[j + 1 + t] * x[j + 1 + t];
        m2 += x[j + 2] * x[j + 2] + x[j + 2 + t] * x[j + 2 + t];
        m3 += x[j + 3] * x[j + 3] + x[j + 3 + t] * x[j + 3 + t];
    }
    for (; j < nPairs; ++j) {
        r0 += x[j] * x[j + t];
        m0 += x[j] * x[j] + x[j + t] * x[j + t];
    }
    const double m = m0 + m1 + m2 + m3;
    return m > 0 ? 2 * (r0 + r1 + r2 + r3) / m : 0;
}

// The top of n near a lag between whole lags: a parabola through the whole lag
// nearest it and its neighbours (the best of the three where they do not bend).
double NsdfTopNear(const double* x, int nLength, double t) {
    const int c = static_cast<int>(std::lround(t));
    const double a = NsdfDirect(x, nLength, c - 1), m = NsdfDirect(x, nLength, c),
                 d = NsdfDirect(x, nLength, c + 1);
    const double den = a - 2 * m + d;
    if (den >= 0 || a > m || d > m) return std::max({a, m, d});
    const double u = std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
    return m - 0.25 * (a - d) * u;
}

// The peak of n nearest a lag in a stretch of samples: uphill over the whole lags
// from the nearest one, then a parabola through the top and its neighbours.
struct HalfPeak {
    double t;
    double value;
};

HalfPeak PeakNear(const double* x, int nLength, double t, int nMaxSteps) {
    int c = static_cast<int>(std::lround(t));
    double a = NsdfDirect(x, nLength, c - 1), m = NsdfDirect(x, nLength, c),
           d = NsdfDirect(x, nLength, c + 1);
    for (int i = 0; i < nMaxSteps && (a > m || d > m); ++i) {
        if (d > m) {
            ++c;
            a = m;
            m = d;
            d = NsdfDirect(x, nLength, c + 1);
        } else {
            --c;
            d = m;
            m = a;
            a = NsdfDirect(x, nLength, c - 1);
        }
    }
    const double den = a - 2 * m + d;
    if (den >= 0 || a > m || d > m) return {static_cast<double>(c), std::max({a, m, d})};
    const double u = std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
    return {c + u, m - 0.25 * (a - d) * u};
}

// Whether both halves of a window (less its mean) repeat at the period: their own
// peak near it within TRACK_HALF_SIDE_CENTS and clear enough, and none of the
// period's fractions nearly as clear. A change of note leaves one half with the old
// note alone or the new one alone, and that half disowns a period that is neither
// note's: a common period of the two, or one between them.
bool HalvesAgree(const double* x, int nLength, double dPeriod, int nMinLag) {
    const int nHalf = nLength / 2;
    const double dSide = std::exp2(TRACK_HALF_SIDE_CENTS / 1200);
    const int nSteps = static_cast<int>(std::ceil(dPeriod * (dSide - 1))) + 1;
    for (int h = 0; h < 2; ++h) {
        const double* p = x + h * nHalf;
        const HalfPeak peak = PeakNear(p, nHalf, dPeriod, nSteps);
        if (peak.value < TRACK_HALF_MIN_CLARITY) return false;
        if (peak.t > dPeriod * dSide || peak.t < dPeriod / dSide) return false;
        for (int k = 2; k <= MAX_FRACTION; ++k) {
            const double t = dPeriod / k;
            if (t < nMinLag - 1) break;
            if (NsdfTopNear(p, nHalf, t) >= TRACK_HALF_FRACTION_SHARE * peak.value) return false;
        }
    }
    return true;
}

struct Period {
    bool bClear = false;
    double dLag = 0;
    double dClarity = 0;
};

// One window size's transforms and working arrays, made once.
class CNsdfWindow {
public:
    explicit CNsdfWindow(int nSamples)
        : m_nN(nSamples),
          m_nFft(2 * nSamples),
          m_nBins(nSamples),
          m_power(nSamples + 1),
          m_x(nSamples),
          m_nsdf(MAX_LAG + 3),
          m_energy(MAX_LAG + 3) {
        m_pIn = fftw_alloc_real(m_nFft);
        m_pSpec = fftw_alloc_complex(m_nBins + 1);
        m_pLags = fftw_alloc_real(m_nFft);
        if (!m_pIn || !m_pSpec || !m_pLags) std::abort();
        m_forward = fftw_plan_dft_r2c_1d(m_nFft, m_pIn, m_pSpec, FFTW_ESTIMATE);
        m_inverse = fftw_plan_dft_c2r_1d(m_nFft, m_pSpec, m_pLags, FFTW_ESTIMATE);
        if (!m_forward || !m_inverse) std::abort();
        std::memset(m_pIn, 0, sizeof(double) * m_nFft);
    }
    ~CNsdfWindow() {
        fftw_destroy_plan(m_forward);
        fftw_destroy_plan(m_inverse);
        fftw_free(m_pIn);
        fftw_free(m_pSpec);
        fftw_free(m_pLags);
    }
    CNsdfWindow(const CNsdfWindow&) = delete;
    CNsdfWindow& operator=(const CNsdfWindow&) = delete;

    // The window less its mean, as the last Find saw it.
    const double* Centred() const { return m_x.data(); }
    int Length() const { return m_nN; }

    Period Find(const double* pWindow, int nMinLag, int nMaxLag) {
        const int N = m_nN;
        const int nLast = nMaxLag + 1;  // one lag beyond the range, to see the last peak end
        double dSum = 0;
        for (int n = 0; n < N; ++n) dSum += pWindow[n];
        const double mu = dSum / N;
        double dSquares = 0;
        for (int n = 0; n < N; ++n) {
            m_x[n] = pWindow[n] - mu;
            m_pIn[n] = m_x[n];
            dSquares += m_x[n] * m_x[n];
        }
        fftw_execute(m_forward);
        for (int k = 0; k <= m_nBins; ++k) {
            const double re = m_pSpec[k][0], im = m_pSpec[k][1];
            m_power[k] = re * re + im * im;
            m_pSpec[k][0] = m_power[k];
            m_pSpec[k][1] = 0;
        }
        fftw_execute(m_inverse);

        double m = 2 * dSquares;
        for (int t = 0; t <= nLast; ++t) {
            if (t > 0) {
                const double dOut = m_x[N - t], dIn = m_x[t - 1];
                m -= dOut * dOut + dIn * dIn;
            }
            const double r = m_pLags[t] / m_nFft;
            m_energy[t] = std::max(m, 0.0);
            m_nsdf[t] = m_energy[t] > 0 ? 2 * r / m_energy[t] : 0;
        }
        m_energy[nLast + 1] = m_energy[nLast];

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
            if (m_nsdf[t] <= 0) {
                bSeenNegative = true;
                if (nCurrent >= 0) closeStretch();
            } else if (bSeenNegative && (nCurrent < 0 || m_nsdf[t] > m_nsdf[nCurrent])) {
                nCurrent = t;
            }
        }
        if (nCurrent >= 0 && nCurrent < nLast) closeStretch();
        Period out;
        if (nPeaks == 0) return out;

        // The octave rule of the precise mode: the first peak whose top reaches
        // FUNDAMENTAL_PEAK_SHARE of the highest one is the period.
        int nHighest = 0;
        for (int i = 1; i < nPeaks; ++i)
            if (m_nsdf[keyPeaks[i]] > m_nsdf[keyPeaks[nHighest]]) nHighest = i;
        const PeakTop highest = RefineKeyPeak(keyPeaks[nHighest]);
        PeakTop chosen = highest;
        for (int i = 0; i < nHighest; ++i) {
            if (m_nsdf[keyPeaks[i]] < 0.6 * m_nsdf[keyPeaks[nHighest]]) continue;
            const PeakTop top = RefineKeyPeak(keyPeaks[i]);
            if (top.value >= FUNDAMENTAL_PEAK_SHARE * highest.value) {
                chosen = top;
                break;
            }
        }
        out.dLag = chosen.t;
        out.dClarity = chosen.value;
        out.bClear = chosen.value >= FUNDAMENTAL_MIN_CLARITY;
        return out;
    }

private:
    struct NsdfPoint {
        double value;
        double step;  // Newton step towards the nearest maximum; 0 when not concave there
    };
    struct PeakTop {
        double t;
        double value;
    };

    NsdfPoint NsdfAt(double t) const {
        const int i = std::clamp(static_cast<int>(std::floor(t)), 0, MAX_LAG);
        const double a = t - i;
        const double m = m_energy[i] + a * (m_energy[i + 1] - m_energy[i]);
        const double dm = m_energy[i + 1] - m_energy[i];
        const LagSums s = AutocorrelationAt(m_power.data(), m_nBins, t);
        if (m <= 0) return {0, 0};
        const double u = s.r, du = s.dr, ddu = s.ddr;
        const double f = 2 * u / m;
        const double df = 2 * (du * m - u * dm) / (m * m);
        const double ddf = 2 * (ddu / m - 2 * dm * (du * m - u * dm) / (m * m * m));
        return {f, ddf < 0 ? -df / ddf : 0};
    }

    // A parabola through the peak and its neighbours, then Newton steps on the
    // band-limited function, staying within a lag of the peak.
    PeakTop RefineKeyPeak(int nPeak) const {
        double t = nPeak;
        {
            const double a = m_nsdf[nPeak - 1], b = m_nsdf[nPeak], c = m_nsdf[nPeak + 1];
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

    int m_nN, m_nFft, m_nBins;
    std::vector<double> m_power, m_x, m_nsdf, m_energy;
    double* m_pIn = nullptr;
    fftw_complex* m_pSpec = nullptr;
    double* m_pLags = nullptr;
    fftw_plan m_forward = nullptr;
    fftw_plan m_inverse = nullptr;
};

}  // namespace

struct CPitchTrack::Impl {
    Impl() : shortWindow(TRACK_WINDOW_SAMPLES), longWindow(TRACK_LONG_WINDOW_SAMPLES) {}

    CNsdfWindow shortWindow;
    CNsdfWindow longWindow;
    // The newest TRACK_LONG_WINDOW_SAMPLES, oldest first from m_nWrite.
    double ring[TRACK_LONG_WINDOW_SAMPLES] = {};
    int nWrite = 0;
    int64_t nTotal = 0;
    double linear[TRACK_LONG_WINDOW_SAMPLES];
    // The long window's last period (0: none) and the samples since it was read.
    double dLongLag = 0;
    double dLongClarity = 0;
    int64_t nSinceLong = TRACK_LONG_HOP_SAMPLES;
    // The short window's period in the frame before, when it read one; 0 when not.
    double dPrevShortLag = 0;

    // The newest nCount samples, oldest first, into linear[].
    const double* Newest(int nCount) {
        int nStart = nWrite - nCount;
        if (nStart < 0) nStart += TRACK_LONG_WINDOW_SAMPLES;
        const int nFirst = std::min(nCount, TRACK_LONG_WINDOW_SAMPLES - nStart);
        std::memcpy(linear, ring + nStart, sizeof(double) * nFirst);
        std::memcpy(linear + nFirst, ring, sizeof(double) * (nCount - nFirst));
        return linear;
    }
};

CPitchTrack::CPitchTrack(int nHopSamples)
    : m_p(std::make_unique<Impl>()),
      m_nHop(std::clamp(nHopSamples, 64, TRACK_WINDOW_SAMPLES)),
      m_table(BuildNoteTableData(440.0)) {}

CPitchTrack::~CPitchTrack() = default;

void CPitchTrack::Reset() {
    std::fill(std::begin(m_p->ring), std::end(m_p->ring), 0.0);
    m_p->nWrite = 0;
    m_p->nTotal = 0;
    m_p->dLongLag = 0;
    m_p->dPrevShortLag = 0;
    m_p->nSinceLong = TRACK_LONG_HOP_SAMPLES;
    m_nPending = 0;
    m_last = CTrackFrame{};
}

int CPitchTrack::Append(const double* pSamples, int nSamples) {
    const int nTake = std::min(nSamples, m_nHop - m_nPending);
    Impl& s = *m_p;
    for (int i = 0; i < nTake; ++i) {
        s.ring[s.nWrite] = pSamples[i];
        s.nWrite = (s.nWrite + 1) % TRACK_LONG_WINDOW_SAMPLES;
    }
    s.nTotal += nTake;
    m_nPending += nTake;
    return nTake;
}

const CTrackFrame& CPitchTrack::Analyse() {
    Impl& s = *m_p;
    m_nPending = 0;
    s.nSinceLong += m_nHop;
    CTrackFrame f;
    f.nEndSample = s.nTotal;

    // The gate reads the newest hop alone, so that a rest shows at once.
    const double* const pHop = s.Newest(m_nHop);
    f.dRmsDbfs = FrameRmsDbfs(pHop, m_nHop);
    f.bLoudEnough = f.dRmsDbfs >= QUIET_GATE_DBFS;
    if (!f.bLoudEnough) {
        s.dLongLag = 0;
        s.dPrevShortLag = 0;
        m_last = f;
        return m_last;
    }

    const NoteTableData* const pTable = &m_table;
    const LagRange lags = LagsFor(*pTable);
    double dLag = 0, dClarity = 0;
    bool bLong = false;

    const Period p = s.shortWindow.Find(s.Newest(TRACK_WINDOW_SAMPLES), lags.nMin, lags.nMax);
    const double* const pShort = s.shortWindow.Centred();
    if (p.bClear && p.dLag <= lags.nShortMax) {
        // The short window's own note, unless its window holds a change of note. A
        // period within TRACK_SAME_NOTE_CENTS of the frame before, which the halves
        // agreed with, is the same note going on: a change of note moves further.
        const bool bSameNote =
            s.dPrevShortLag > 0 &&
            std::fabs(1200 * std::log2(p.dLag / s.dPrevShortLag)) < TRACK_SAME_NOTE_CENTS;
        if (bSameNote || HalvesAgree(pShort, TRACK_WINDOW_SAMPLES, p.dLag, lags.nMin)) {
            dLag = p.dLag;
            dClarity = p.dClarity;
        }
        s.dLongLag = 0;
    } else {
        // Below G3 or no clear period: the long window, read afresh at most once per
        // TRACK_LONG_HOP_SAMPLES, and kept in between while the newest samples agree.
        if (s.nSinceLong >= TRACK_LONG_HOP_SAMPLES) {
            s.nSinceLong = 0;
            s.dLongLag = 0;
            const Period q =
                s.longWindow.Find(s.Newest(TRACK_LONG_WINDOW_SAMPLES), lags.nMin, lags.nMax);
            if (q.bClear &&
                HalvesAgree(s.longWindow.Centred(), TRACK_LONG_WINDOW_SAMPLES, q.dLag, lags.nMin)) {
                s.dLongLag = q.dLag;
                s.dLongClarity = q.dClarity;
            }
        }
        if (s.dLongLag > 0 && HalvesAgree(pShort, TRACK_WINDOW_SAMPLES, s.dLongLag, lags.nMin)) {
            dLag = s.dLongLag;
            dClarity = s.dLongClarity;
            bLong = true;
        }
    }

    s.dPrevShortLag = (dLag > 0 && !bLong) ? dLag : 0;
    if (dLag > 0) {
        const double dHz = SAMPLE_RATE / dLag;
        const double dFromA4 = pTable->CentsFromA4(dHz);
        const int n = NoteIndexFromCents(dFromA4);
        if (n >= 0 && n < NOTE_COUNT) {
            f.bHasReading = true;
            f.bLongWindow = bLong;
            f.dHz = dHz;
            f.dClarity = dClarity;
            f.nNoteIndex = n;
            f.dCents = pTable->CentsFromNote(dHz, n);
            f.dCentsFromA4 = dFromA4;
        }
    }
    m_last = f;
    return m_last;
}
