#include "radix2_transform.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "analysis/pitch_analysis.h"
#include "analysis/vector_clones.h"

namespace radix2 {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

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

SELVANE_VECTOR_CLONES
void Butterflies(double* __restrict re, double* __restrict im, int nSize, const TwiddleTable& tw) {
    // A transform of nSize points uses the table's runs from half = nSize / 2 down.
    for (int half = nSize / 2; half >= 1; half /= 2) {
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

void ComplexTransform(double* pRe, double* pIm, int nSize) {
    const BitReversal& rev = Reversal();
    const auto& pairs = nSize == FFT_SIZE       ? rev.pairs15
                        : nSize == FFT_SIZE / 2 ? rev.pairs14
                                                : rev.pairs13;
    Butterflies(pRe, pIm, nSize, Twiddles(-kTwoPi / FFT_SIZE));
    Permute(pRe, pIm, pairs);
}

void RealFrameTransform(const double* pFrame, double* pRe, double* pIm) {
    constexpr int kHalf = FFT_SIZE / 2;
    alignas(64) static double zr[kHalf];
    alignas(64) static double zi[kHalf];
    for (int n = 0; n < kHalf; ++n) {
        zr[n] = 2 * n < BLOCK_SAMPLES ? pFrame[2 * n] : 0.0;
        zi[n] = 2 * n + 1 < BLOCK_SAMPLES ? pFrame[2 * n + 1] : 0.0;
    }
    const TwiddleTable& tw = Twiddles(-kTwoPi / FFT_SIZE);
    Butterflies(zr, zi, kHalf, tw);
    Permute(zr, zi, Reversal().pairs14);
    for (int k = 0; k <= kHalf; ++k) {
        const int a = k & (kHalf - 1);
        const int b = (kHalf - k) & (kHalf - 1);
        const double ar = zr[a], ai = zi[a], br = zr[b], bi = zi[b];
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
        const double orr = 0.5 * (ai + bi), oi = -0.5 * (ar - br);
        const double wc = k < kHalf ? tw.c[k] : -1.0;
        const double ws = k < kHalf ? tw.s[k] : 0.0;
        pRe[k] = er + (wc * orr - ws * oi);
        pIm[k] = ei + (wc * oi + ws * orr);
    }
}

}  // namespace radix2
