// Measuring what a tone generator produced: the frequency of a partial and its
// strength, from the samples alone.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

// |DFT| of the Hann-windowed samples at dHz.
inline double PartialMagnitude(const int16_t* p, int n, double dHz) {
    const double w = 2.0 * std::numbers::pi * dHz / 44100.0;
    std::complex<double> acc = 0, rot = std::polar(1.0, -w), ph = 1;
    for (int i = 0; i < n; ++i) {
        double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
        acc += hann * p[i] * ph;
        ph *= rot;
        if ((i & 1023) == 1023) ph /= std::abs(ph);  // keep the rotor on the unit circle
    }
    return std::abs(acc);
}

// The frequency of the strongest partial within dNearHz ± dSpanHz, to a few
// thousandths of a hertz for a steady tone of 32768 samples.
inline double MeasureFrequency(const int16_t* p, int n, double dNearHz, double dSpanHz = 6.0) {
    double dBest = dNearHz - dSpanHz, dBestMag = -1;
    for (double f = dNearHz - dSpanHz; f <= dNearHz + dSpanHz; f += 0.25) {
        double m = PartialMagnitude(p, n, f);
        if (m > dBestMag) dBestMag = m, dBest = f;
    }
    // Golden-section refinement around the best grid point.
    const double g = (std::sqrt(5.0) - 1) / 2;
    double a = dBest - 0.25, b = dBest + 0.25;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = PartialMagnitude(p, n, c), fd = PartialMagnitude(p, n, d);
    for (int i = 0; i < 40; ++i) {
        if (fc > fd) {
            b = d, d = c, fd = fc;
            c = b - g * (b - a), fc = PartialMagnitude(p, n, c);
        } else {
            a = c, c = d, fc = fd;
            d = a + g * (b - a), fd = PartialMagnitude(p, n, d);
        }
    }
    return (a + b) / 2;
}

inline int PeakAbs(const int16_t* p, int n) {
    int m = 0;
    for (int i = 0; i < n; ++i) m = std::max(m, std::abs(static_cast<int>(p[i])));
    return m;
}
