// An independent reference for the fundamental of each block selvane-analyze
// reads, by another method than the one under test (which looks for the lag at
// which the waveform repeats): each partial's phase followed through the block.
//
//   pitch_reference FILE.wav NOMINAL_HZ   block,reference_hz,partial_spread_cents,
//                                         odd_even_db for every whole block
//   pitch_reference --validate            its error on synthetic tones of known pitch
//
// Blocks are cut as selvane-analyze cuts them: 8192 samples from sample 0, no
// overlap, stereo mixed as (L + R) / 2 in integers, the last partial block left out.
// A harmonic-sum peak (Hann spectrum, harmonics 1..8 below 8 kHz, nominal +- 80
// cents) gives a first estimate; then each partial k is heterodyned at k times it,
// low-passed and its phase unwrapped from the block's first sample to the next
// block's first. Turn over time is the partial's mean instantaneous frequency over
// the block; the reference is the power-weighted mean of these over k (twice, the
// second time heterodyning at the first result). The spread is the amplitude-weighted
// mean distance of the partials' own values from it. odd_even_db is the power of the
// odd partials over that of the even ones, from the Hann spectrum in bands of a
// quarter of the fundamental either side of each harmonic: far under 0 dB the tone
// sounds its octave. 16-bit PCM WAV at 44100 Hz only.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int N = 8192;
constexpr double FS = 44100;
constexpr int MAX_HARMONIC = 8;
constexpr double MAX_HARMONIC_HZ = 8000;
constexpr double SEARCH_CENTS = 80;
constexpr double kPi = std::numbers::pi;

double Cents(double a, double b) { return 1200 * std::log2(a / b); }

// In-place radix-2 transform, forward.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wl = std::polar(1.0, -2 * kPi / len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

class Reference {
public:
    Reference() : m_window(N), m_x(N), m_spectrum(PADDED) {
        // Symmetric about the block's centre, so the phase reference is the centre.
        for (int n = 0; n < N; ++n) {
            const double s = std::sin(kPi * (n + 0.5) / N);
            m_window[n] = s * s;
        }
    }

    // The block's fundamental as the peak of the harmonic sum of its Hann spectrum:
    // a 1-cent grid on the zero-padded transform, then golden section on the exact
    // transform. Exact for a steady tone; with vibrato it leans to where the partials'
    // smeared peaks happen to be highest.
    double HarmonicSum(const double* pBlock, double dNominalHz) {
        double dMean = 0;
        for (int n = 0; n < N; ++n) dMean += pBlock[n];
        dMean /= N;
        for (int n = 0; n < N; ++n) m_x[n] = (pBlock[n] - dMean) * m_window[n];
        std::fill(m_spectrum.begin(), m_spectrum.end(), 0);
        for (int n = 0; n < N; ++n) m_spectrum[n] = m_x[n];
        Fft(m_spectrum);

        const int nHarmonics = Harmonics(dNominalHz);
        auto grid = [&](double dHz) {
            double s = 0;
            for (int k = 1; k <= nHarmonics; ++k) {
                const double bin = k * dHz * PADDED / FS;
                const int i = static_cast<int>(bin);
                const double a = bin - i;
                s += (1 - a) * std::abs(m_spectrum[i]) + a * std::abs(m_spectrum[i + 1]);
            }
            return s;
        };
        double dBest = 0, dBestScore = -1;
        for (double c = -SEARCH_CENTS; c <= SEARCH_CENTS; c += 1) {
            const double s = grid(dNominalHz * std::exp2(c / 1200));
            if (s > dBestScore) {
                dBestScore = s;
                dBest = c;
            }
        }
        const double g = (std::sqrt(5.0) - 1) / 2;
        auto exact = [&](double c) { return Score(dNominalHz * std::exp2(c / 1200), nHarmonics); };
        double a = dBest - 1, b = dBest + 1;
        double c1 = b - g * (b - a), c2 = a + g * (b - a);
        double s1 = exact(c1), s2 = exact(c2);
        while (b - a > 0.01) {
            if (s1 > s2) {
                b = c2, c2 = c1, s2 = s1;
                c1 = b - g * (b - a);
                s1 = exact(c1);
            } else {
                a = c1, c1 = c2, s1 = s2;
                c2 = a + g * (b - a);
                s2 = exact(c2);
            }
        }
        return dNominalHz * std::exp2((a + b) / 2 / 1200);
    }

    // The block's mean instantaneous frequency: each partial's phase followed through
    // the block by heterodyning and a short Hann low-pass, the turn it makes from the
    // block's first sample to the next block's first divided by the block's length,
    // and the partials' frequencies over k averaged by their power. Needs the signal
    // half a low-pass (3 periods) beyond each end of the block; at the ends of the file
    // the span shrinks to what is there.
    double MeanFrequency(const std::vector<double>& x, size_t nStart, double dNominalHz,
                         double* pSpreadCents = nullptr, double* pOddEvenDb = nullptr) {
        double f = HarmonicSum(&x[nStart], dNominalHz);
        if (pOddEvenDb) *pOddEvenDb = OddEvenDb(f);
        if (pSpreadCents) *pSpreadCents = 0;
        const int nHarmonics = Harmonics(dNominalHz);
        for (int pass = 0; pass < 2; ++pass) {
            const int nHalf = static_cast<int>(std::round(3 * FS / f));
            std::vector<double> w(2 * nHalf + 1);
            for (int m = -nHalf; m <= nHalf; ++m)
                w[m + nHalf] = 0.5 + 0.5 * std::cos(kPi * m / (nHalf + 1));
            long t0 = static_cast<long>(nStart), t1 = t0 + N;
            t0 = std::max<long>(t0, nHalf);
            t1 = std::min<long>(t1, static_cast<long>(x.size()) - 1 - nHalf);
            if (t1 - t0 < N / 2) return f;  // too little signal around the block
            double dSum = 0, dWeights = 0;
            double fks[MAX_HARMONIC], wks[MAX_HARMONIC];
            for (int k = 1; k <= nHarmonics; ++k) {
                const double omega = 2 * kPi * k * f / FS;
                double dPrev = 0, dTurn = 0, dPower = 0;
                int nPoints = 0;
                const long nHops = (t1 - t0 + HOP - 1) / HOP;
                for (long h = 0; h <= nHops; ++h) {
                    const long t = h == nHops ? t1 : t0 + h * HOP;
                    std::complex<double> z = 0;
                    std::complex<double> rot = std::polar(1.0, -omega * (t - nHalf));
                    const std::complex<double> step = std::polar(1.0, -omega);
                    for (int m = -nHalf; m <= nHalf; ++m) {
                        z += x[t + m] * w[m + nHalf] * rot;
                        rot *= step;
                    }
                    const double ph = std::arg(z);
                    if (h > 0) dTurn += std::remainder(ph - dPrev, 2 * kPi);
                    dPrev = ph;
                    dPower += std::norm(z);
                    ++nPoints;
                }
                const double fk = (omega + dTurn / (t1 - t0)) * FS / (2 * kPi) / k;
                const double wk = dPower / nPoints;
                dSum += wk * fk;
                dWeights += wk;
                fks[k - 1] = fk;
                wks[k - 1] = wk;
            }
            if (dWeights > 0) f = dSum / dWeights;
            // How far the partials are from agreeing: a real tone's need not.
            if (pSpreadCents && dWeights > 0) {
                double dDev = 0, dAmps = 0;
                for (int k = 0; k < nHarmonics; ++k) {
                    dDev += std::sqrt(wks[k]) * std::fabs(Cents(fks[k], f));
                    dAmps += std::sqrt(wks[k]);
                }
                *pSpreadCents = dDev / dAmps;
            }
        }
        return f;
    }

private:
    static constexpr int PADDED = 8 * N;

    // On the spectrum HarmonicSum left: odd over even partials' power, harmonics 1..8
    // below the limit, each summed over its fundamental +- a quarter.
    double OddEvenDb(double dHz) const {
        double dOdd = 0, dEven = 0;
        for (int k = 1; k <= MAX_HARMONIC && k * dHz < MAX_HARMONIC_HZ; ++k) {
            const int lo = static_cast<int>((k - 0.25) * dHz * PADDED / FS);
            const int hi = static_cast<int>((k + 0.25) * dHz * PADDED / FS);
            double p = 0;
            for (int i = lo; i <= hi; ++i) p += std::norm(m_spectrum[i]);
            (k % 2 ? dOdd : dEven) += p;
        }
        return 10 * std::log10((dOdd + 1e-30) / (dEven + 1e-30));
    }
    static constexpr int HOP = 64;

    static int Harmonics(double dHz) {
        // Searched up to 80 cents sharp, the highest harmonic must stay below the limit.
        const double dTop = dHz * std::exp2(SEARCH_CENTS / 1200);
        return std::clamp(static_cast<int>(MAX_HARMONIC_HZ / dTop), 1, MAX_HARMONIC);
    }

    // |X(k f)| summed over the harmonics; all of them in one pass over the windowed
    // block, each by a rotation restarted every 512 samples to keep rounding small.
    double Score(double dHz, int nHarmonics) const {
        std::complex<double> rot[MAX_HARMONIC], step[MAX_HARMONIC], acc[MAX_HARMONIC];
        for (int k = 0; k < nHarmonics; ++k) {
            step[k] = std::polar(1.0, -2 * kPi * (k + 1) * dHz / FS);
            acc[k] = 0;
        }
        for (int n0 = 0; n0 < N; n0 += 512) {
            for (int k = 0; k < nHarmonics; ++k)
                rot[k] = std::polar(1.0, -2 * kPi * (k + 1) * dHz / FS * n0);
            for (int n = n0; n < n0 + 512; ++n) {
                const double v = m_x[n];
                for (int k = 0; k < nHarmonics; ++k) {
                    acc[k] += v * rot[k];
                    rot[k] *= step[k];
                }
            }
        }
        double s = 0;
        for (int k = 0; k < nHarmonics; ++k) s += std::abs(acc[k]);
        return s;
    }

    std::vector<double> m_window, m_x;
    std::vector<std::complex<double>> m_spectrum;
};

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Mono samples of a 16-bit PCM WAV at 44100 Hz, or an empty vector with a message.
std::vector<double> ReadWav(const char* szPath) {
    std::ifstream in(szPath, std::ios::binary);
    const std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), {});
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) {
        std::fprintf(stderr, "%s: not a WAV file\n", szPath);
        return {};
    }
    int nChannels = 0, nBits = 0, nFormat = 0;
    uint32_t nRate = 0;
    for (size_t pos = 12; pos + 8 <= d.size();) {
        const uint32_t nSize = Le32(&d[pos + 4]);
        const size_t nBody = pos + 8;
        if (nBody + nSize > d.size() && std::memcmp(&d[pos], "data", 4)) break;
        if (!std::memcmp(&d[pos], "fmt ", 4) && nSize >= 16) {
            nFormat = Le16(&d[nBody]);
            nChannels = Le16(&d[nBody + 2]);
            nRate = Le32(&d[nBody + 4]);
            nBits = Le16(&d[nBody + 14]);
        } else if (!std::memcmp(&d[pos], "data", 4)) {
            if (nFormat != 1 || nBits != 16 || nRate != 44100 || nChannels < 1 || nChannels > 2) {
                std::fprintf(stderr, "%s: only 16-bit PCM at 44100 Hz, mono or stereo\n", szPath);
                return {};
            }
            const size_t nFrames = std::min<size_t>(nSize, d.size() - nBody) / (2 * nChannels);
            std::vector<double> out(nFrames);
            for (size_t i = 0; i < nFrames; ++i) {
                const unsigned char* p = &d[nBody + i * 2 * nChannels];
                int v = static_cast<int16_t>(Le16(p));
                // The integer mix the program's feed makes.
                if (nChannels == 2) v = (v + static_cast<int16_t>(Le16(p + 2))) / 2;
                out[i] = v;
            }
            return out;
        }
        pos = nBody + nSize + (nSize & 1);
    }
    std::fprintf(stderr, "%s: no audio data\n", szPath);
    return {};
}

// Synthetic tones: harmonics with the given amplitudes, optional vibrato, a little
// noise, whole sample values. The truth of a block is its mean instantaneous
// frequency: the phase the fundamental turns through in it over the block's length.
struct Tone {
    std::vector<double> samples;
    std::vector<double> phase;  // of the fundamental, before each sample
};

Tone MakeTone(double dHz, const std::vector<double>& amps, double dVibratoCents,
              double dVibratoHz, double dVibratoStart, std::mt19937& rng) {
    const int nLength = 13 * N + N / 2;  // room after the last block, as in a note file
    Tone t;
    t.samples.resize(nLength);
    t.phase.resize(nLength + 1);
    std::normal_distribution<double> noise(0, 3);  // about -70 dB under the tone
    double ph = 0;
    for (int n = 0; n < nLength; ++n) {
        t.phase[n] = ph;
        double v = 0;
        for (size_t h = 0; h < amps.size(); ++h) v += amps[h] * std::sin((h + 1) * ph + 0.9 * h);
        t.samples[n] = std::round(8000 * v + noise(rng));
        const double c = dVibratoCents *
                         std::sin(2 * kPi * (dVibratoHz * n / FS) + dVibratoStart);
        ph += 2 * kPi * dHz * std::exp2(c / 1200) / FS;
    }
    t.phase[nLength] = ph;
    return t;
}

int Validate() {
    std::mt19937 rng(10);
    std::uniform_real_distribution<double> unit(0, 1);
    Reference ref;
    const struct Kind {
        const char* name;
        std::vector<double> amps;
        double dVibratoCents;
    } kinds[] = {
        {"plain sine", {1}, 0},
        {"strong upper partials", {0.1, 0.35, 1.0, 0.4, 0.25, 0.15, 0.1, 0.05}, 0},
        {"missing fundamental", {0, 0.8, 1.0, 0.6, 0.4, 0.3, 0.2}, 0},
        {"bowed-like 1/k, 12 partials", {1, .5, .33, .25, .2, .17, .14, .12, .11, .1, .09, .08}, 0},
        {"vibrato +-20 cents, 1/k", {1, .5, .33, .25, .2, .17, .14, .12, .11, .1, .09, .08}, 20},
        {"vibrato +-20 cents, upper", {0.1, 0.35, 1.0, 0.4, 0.25, 0.15, 0.1, 0.05}, 20},
    };
    std::printf("reference on synthetic tones of known pitch (24 tones D3..A6 each, off their\n"
                "note by up to +-50 cents, blocks 2..12; vibrato at 5-6 Hz from a random phase,\n"
                "truth its mean instantaneous frequency over the block), |error| in cents:\n");
    std::printf("  %-30s %6s  %-17s %-17s\n", "", "", "reference", "harmonic-sum peak");
    std::printf("  %-30s %6s  %8s %8s %8s %8s\n", "tone", "blocks", "mean", "max", "mean", "max");
    for (const Kind& kind : kinds) {
        double dSum = 0, dMax = 0, dSumPeak = 0, dMaxPeak = 0;
        int nBlocks = 0;
        for (int i = 0; i < 24; ++i) {
            const double dNote = 50 + (93 - 50) * (i + unit(rng)) / 24;  // MIDI, fractional
            const double dHz = 440 * std::exp2((dNote - 69) / 12);
            const double dNominal = 440 * std::exp2((std::round(dNote) - 69) / 12);
            const double dVibHz = 5 + unit(rng);
            const Tone tone =
                MakeTone(dHz, kind.amps, kind.dVibratoCents, dVibHz, 2 * kPi * unit(rng), rng);
            for (int b = 2; b < 13; ++b) {
                const double dTruth = (tone.phase[(b + 1) * N] - tone.phase[b * N]) /
                                      (2 * kPi * N / FS);
                const double e =
                    std::fabs(Cents(ref.MeanFrequency(tone.samples, b * N, dNominal), dTruth));
                const double ePeak =
                    std::fabs(Cents(ref.HarmonicSum(&tone.samples[b * N], dNominal), dTruth));
                dSum += e;
                dMax = std::max(dMax, e);
                dSumPeak += ePeak;
                dMaxPeak = std::max(dMaxPeak, ePeak);
                ++nBlocks;
            }
        }
        std::printf("  %-30s %6d  %8.3f %8.3f %8.3f %8.3f\n", kind.name, nBlocks, dSum / nBlocks,
                    dMax, dSumPeak / nBlocks, dMaxPeak);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--validate") return Validate();
    if (argc != 3) {
        std::fputs("usage: pitch_reference FILE.wav NOMINAL_HZ | --validate\n", stderr);
        return 2;
    }
    const double dNominal = std::atof(argv[2]);
    if (!(dNominal > 20 && dNominal < 5000)) {
        std::fprintf(stderr, "pitch_reference: nominal pitch %s out of range\n", argv[2]);
        return 2;
    }
    const std::vector<double> samples = ReadWav(argv[1]);
    if (samples.empty()) return 1;
    Reference ref;
    std::puts("block,reference_hz,partial_spread_cents,odd_even_db");
    for (size_t b = 0; (b + 1) * N <= samples.size(); ++b) {
        double dSpread = 0, dOddEven = 0;
        const double dHz = ref.MeanFrequency(samples, b * N, dNominal, &dSpread, &dOddEven);
        std::printf("%zu,%.6f,%.3f,%.1f\n", b, dHz, dSpread, dOddEven);
    }
    return 0;
}
