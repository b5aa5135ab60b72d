#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <numbers>
#include <random>

#include "analysis_fixture.h"

namespace {

constexpr double kBinHz = 44100.0 / 32768.0;

class Spectrum : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(g_Spectrum, 0, sizeof g_Spectrum);
        std::memset(g_AnalysisFrame, 0, sizeof g_AnalysisFrame);
    }
    double frame[BLOCK_SAMPLES] = {};
};

// The frame's transform and the precise mode's lag transform against a direct
// DFT in long double, on frames of several kinds.
std::complex<long double> DirectDft(const std::vector<double>& x, int nSize, int k) {
    std::complex<long double> sum = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        const long double a = -2 * std::numbers::pi_v<long double> *
                              ((static_cast<long long>(n) * k) % nSize) / nSize;
        sum += static_cast<long double>(x[n]) * std::complex<long double>(std::cos(a), std::sin(a));
    }
    return sum;
}

struct TransformCase {
    const char* name;
    std::vector<double> (*make)(int nSize);
};

const TransformCase kTransformCases[] = {
    {"16-bit noise",
     [](int nSize) {
         std::mt19937 rng(7);
         std::uniform_int_distribution<int> dist(-32768, 32767);
         std::vector<double> x(nSize);
         for (double& v : x) v = dist(rng);
         return x;
     }},
    {"impulse late in the frame",
     [](int nSize) {
         std::vector<double> x(nSize, 0.0);
         x[nSize - 3] = 20000;
         return x;
     }},
    {"offset and a sine between bins",
     [](int nSize) {
         std::vector<double> x(nSize);
         for (int n = 0; n < nSize; ++n)
             x[n] = 3000 + 9000 * std::sin(2 * std::numbers::pi * 441.7 * n / 44100);
         return x;
     }},
};

TEST_F(Spectrum, FrameTransformEqualsDirectDft) {
    for (const TransformCase& c : kTransformCases) {
        const std::vector<double> x = c.make(BLOCK_SAMPLES);
        std::memcpy(g_AnalysisFrame, x.data(), sizeof g_AnalysisFrame);
        ComputeSpectrum();
        for (int k : {0, 1, 2, 327, 4096, 9999, 16383, 16384}) {
            const std::complex<long double> want = DirectDft(x, FFT_SIZE, k);
            EXPECT_NEAR(g_FftRe[k], static_cast<double>(want.real()), 1e-6)
                << c.name << " bin " << k;
            EXPECT_NEAR(g_FftIm[k], static_cast<double>(want.imag()), 1e-6)
                << c.name << " bin " << k;
            if (k < SPECTRUM_BINS) {
                EXPECT_NEAR(g_Spectrum[k], static_cast<double>(std::abs(want)) / 4096, 1e-9)
                    << c.name;
            }
        }
    }
}

TEST_F(Spectrum, LagTransformEqualsDirectDft) {
    constexpr int kPoints = FFT_SIZE / 2;
    for (const TransformCase& c : kTransformCases) {
        const std::vector<double> x = c.make(kPoints);
        std::memcpy(LagTransformInput(), x.data(), sizeof(double) * kPoints);
        std::vector<double> out(600, -1.0);
        RunLagTransform(out.data(), 600);
        for (int k : {0, 1, 37, 418, 599})
            EXPECT_NEAR(out[k], static_cast<double>(DirectDft(x, kPoints, k).real()), 1e-6)
                << c.name << " bin " << k;
    }
}

TEST_F(Spectrum, SineOnABinReadsItsAmplitudeAndUpperHalfStaysZero) {
    FillFrame({{100 * kBinHz * 4, 1000}}, frame);  // a whole number of cycles per frame
    LoadFrameForTransform(frame);
    ComputeSpectrum();
    EXPECT_NEAR(g_Spectrum[400], 1000.0, 1e-6);
    for (int k = SPECTRUM_BINS; k < FFT_SIZE; ++k) ASSERT_EQ(g_Spectrum[k], 0.0) << k;
    PublishSpectrum();
    std::vector<double> published;
    ReadPublishedSpectrum(published);
    ASSERT_EQ(published.size(), static_cast<size_t>(SPECTRUM_BINS));
    EXPECT_EQ(0, std::memcmp(published.data(), g_Spectrum, sizeof(double) * SPECTRUM_BINS));
}

TEST_F(Spectrum, Sine440) {
    FillFrame({{440.0, 1000}}, frame);
    const double f = RunAnalysisPass(frame);
    const PitchTrace& t = LastPitchTrace();
    EXPECT_EQ(t.nLo, 81);
    EXPECT_EQ(t.nHi, 3110);
    EXPECT_EQ(t.nP, 327);
    EXPECT_EQ(t.nL, -1);
    EXPECT_EQ(t.nU, -1);
    EXPECT_NEAR(f, 327 * kBinHz, 1e-9);
    EXPECT_NEAR(f, 440.08, 0.005);
    EXPECT_NEAR(t.dRefined, 440.0, 0.1);
    EXPECT_NEAR(theEngine.m_dCents, 0.0, 0.5);
    EXPECT_EQ(theEngine.m_nNoteIndex, 48);
    EXPECT_DOUBLE_EQ(g_PitchHistory[PITCH_HISTORY - 1], f);
}

TEST_F(Spectrum, ThreePartialsFindTheFundamental) {
    FillFrame({{220.0, 600}, {440.0, 1000}, {660.0, 300}}, frame);
    const double f = RunAnalysisPass(frame);
    const PitchTrace& t = LastPitchTrace();
    EXPECT_EQ(t.nP, 327);
    EXPECT_EQ(t.nL, 165);
    EXPECT_EQ(t.nU, 489);
    EXPECT_EQ(t.nU2, -1);
    EXPECT_DOUBLE_EQ(t.dE, 163.0);
    EXPECT_NEAR(f, 219.37, 0.005);
    EXPECT_EQ(theEngine.m_nNoteIndex, 36);
    EXPECT_NEAR(theEngine.m_dCents, 0.0, 0.5);  // still the 440 Hz partial against A4
}

TEST_F(Spectrum, SilenceGivesTheBottomOfTheRange) {
    const double f = RunAnalysisPass(frame);
    for (int k = 0; k < FFT_SIZE; ++k) ASSERT_EQ(g_Spectrum[k], 0.0);
    EXPECT_EQ(LastPitchTrace().nP, 81);
    EXPECT_DOUBLE_EQ(f, 81 * kBinHz);
    EXPECT_EQ(theEngine.m_nNoteIndex, 24);
    EXPECT_DOUBLE_EQ(RefinePeakFrequency(123.4), 123.4);
}

TEST_F(Spectrum, RatioNearSixFifthsPutsTheEstimateBelowTheRange) {
    g_Spectrum[90] = 1000;
    g_Spectrum[105] = 400;
    const double f = EstimatePitch(*theDoreme.Snapshot(), theEngine.m_Pass);
    EXPECT_DOUBLE_EQ(LastPitchTrace().dE, 17.5);
    EXPECT_NEAR(f, 23.55, 0.01);
    RecordPitch(*theDoreme.Snapshot(), f, theEngine.m_Pass);
    PublishReading(theEngine.m_Pass, theEngine);
    EXPECT_EQ(theEngine.m_nNoteIndex, -3);
    EXPECT_DOUBLE_EQ(g_PitchHistory[PITCH_HISTORY - 1], f);
}

TEST_F(Spectrum, StrongestThirdHarmonicWithSecondAndFourth) {
    // Peaks at 2f, 3f (strongest) and 4f with f = 100 bins.
    g_Spectrum[200] = 500;
    g_Spectrum[300] = 1000;
    g_Spectrum[400] = 500;
    const double f = EstimatePitch(*theDoreme.Snapshot(), theEngine.m_Pass);
    const PitchTrace& t = LastPitchTrace();
    EXPECT_EQ(t.nL, 200);
    EXPECT_EQ(t.nU, 400);
    EXPECT_DOUBLE_EQ(t.dE, 100.0);
    EXPECT_DOUBLE_EQ(f, 100 * kBinHz);
}

TEST_F(Spectrum, PeakRules) {
    // A peak of exactly 50 never qualifies; one just above does.
    g_Spectrum[500] = 50;
    EXPECT_EQ(FindPeakUpward(400, 600), -1);
    g_Spectrum[500] = 50.001;
    EXPECT_EQ(FindPeakUpward(400, 600), 500);
    EXPECT_EQ(FindPeakDownward(600, 400), 500);
    // Four times a neighbour five bins away is not enough: the comparison is strict.
    g_Spectrum[505] = 50.001 / 4;
    EXPECT_EQ(FindPeakUpward(400, 600), -1);
    g_Spectrum[505] = 0;
    g_Spectrum[495] = 50.001 / 4;
    EXPECT_EQ(FindPeakDownward(600, 400), -1);
    // Empty ranges.
    EXPECT_EQ(FindPeakUpward(601, 600), -1);
    EXPECT_EQ(FindPeakDownward(400, 401), -1);
    EXPECT_EQ(FindMaxBin(700, 600), 700);
    // Ties keep the lowest bin.
    g_Spectrum[610] = 9;
    g_Spectrum[620] = 9;
    EXPECT_EQ(FindMaxBin(600, 700), 610);
}

TEST_F(Spectrum, HarmonicPairsAreTriedInOrder) {
    const struct {
        double dLower, dUpper, dExpect;
    } cases[] = {
        {100, 200, 100},      // 2/1 before 4/2
        {100, 150, 50},       // 3/2
        {100, 300, 100},      // 3/1
        {100, 116.7, 116.7 / 6},  // 6/5
        {100, 114, 114.0 / 7},    // 7/6, the first within 0.05 of 1.14
        {100, 270, -1},       // 2.7 matches nothing
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(HarmonicFundamental(c.dLower, c.dUpper), c.dExpect) << c.dUpper;
}

TEST_F(Spectrum, RefinementFindsTheTrueFrequency) {
    for (double hz : {196.0, 293.66, 440.0, 441.23, 1000.05}) {
        FillFrame({{hz, 3000}}, frame);
        std::memcpy(g_AnalysisFrame, frame, sizeof g_AnalysisFrame);
        const double start = std::round(hz / kBinHz) * kBinHz;
        EXPECT_NEAR(RefinePeakFrequency(start), hz, 0.051) << hz;
    }
}

TEST_F(Spectrum, HistoryShiftsOldestFirst) {
    for (int i = 0; i < PITCH_HISTORY + 3; ++i) RecordPitch(*theDoreme.Snapshot(), 100.0 + i, theEngine.m_Pass);
    PublishHistory();
    for (int i = 0; i < PITCH_HISTORY; ++i) EXPECT_DOUBLE_EQ(g_PitchHistory[i], 103.0 + i);
    std::array<double, PITCH_HISTORY> published;
    ReadPublishedHistory(published);
    for (int i = 0; i < PITCH_HISTORY; ++i) EXPECT_DOUBLE_EQ(published[i], g_PitchHistory[i]);
}

TEST_F(Spectrum, TuningChangesTheRangeAndTheNote) {
    ScopedA4 tuning(445.0);
    FillFrame({{445.0, 1000}}, frame);
    RunAnalysisPass(frame);
    EXPECT_EQ(theEngine.m_nNoteIndex, 48);
    EXPECT_NEAR(theEngine.m_dCents, 0.0, 0.5);
    EXPECT_EQ(LastPitchTrace().nLo, static_cast<int>(445.0 / 4 * 32768 / 44100));
}

}  // namespace

namespace {

// The refinement picks, on its 0.1 Hz grid, the frequency where the half-sine
// windowed frame's power is greatest: the same pick as the power summed directly
// in long double, whatever the way the sums are formed.
double DirectRefine(const std::vector<double>& x, double dFreq) {
    std::vector<long double> v(BLOCK_SAMPLES);
    for (int n = 0; n < BLOCK_SAMPLES; ++n)
        v[n] = x[n] * std::sin(std::numbers::pi_v<long double> * n / BLOCK_SAMPLES);
    long double best = 0;
    double result = dFreq;
    for (int k = -40; k <= 40; ++k) {
        const double f = dFreq + k * 0.1;
        const long double w = 2 * std::numbers::pi_v<long double> * f / SAMPLE_RATE;
        long double re = 0, im = 0;
        for (int n = 0; n < BLOCK_SAMPLES; ++n) {
            // The angle reduced in long double, so the double cosine and sine are exact to
            // rounding.
            const double a =
                static_cast<double>(std::fmod(w * n, 2 * std::numbers::pi_v<long double>));
            re += v[n] * std::cos(a);
            im += v[n] * std::sin(a);
        }
        if (re * re + im * im > best) {
            best = re * re + im * im;
            result = f;
        }
    }
    return result;
}

TEST(Refinement, PicksWhatTheDirectSumPicks) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 300.0);
    struct Case {
        double dHz;      // the tone
        double dStart;   // where the search is centred
        double dNoise;   // noise level, 0..1
        double dSecond;  // a second tone's amplitude, 2.5 Hz above (beating)
    } cases[] = {
        {110.03, 109.67, 0, 0},   {293.7, 293.39, 0.2, 0}, {441.26, 439.75, 1, 0},
        {1174.6, 1176.3, 0.5, 0}, {3520.4, 3521.0, 1, 0},  {4185.2, 4186.6, 0, 0},
        {587.3, 586.0, 0.3, 0.8}, {196.5, 195.1, 1, 0.5},  {1000.05, 1000.0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> x(BLOCK_SAMPLES);
        for (int n = 0; n < BLOCK_SAMPLES; ++n)
            x[n] = std::trunc(8000 * std::sin(2 * std::numbers::pi * c.dHz * n / SAMPLE_RATE) +
                              8000 * c.dSecond *
                                  std::sin(2 * std::numbers::pi * (c.dHz + 2.5) * n / SAMPLE_RATE) +
                              c.dNoise * noise(rng));
        std::memcpy(g_AnalysisFrame, x.data(), sizeof g_AnalysisFrame);
        EXPECT_EQ(RefinePeakFrequency(c.dStart), DirectRefine(x, c.dStart)) << c.dHz;
    }
}

}  // namespace

namespace {

TEST(QuietGate, LevelsAroundTheGate) {
    struct Case {
        double dAmplitude;  // of a sine, in sample units
        bool bPasses;
    };
    // -50 dBFS RMS is a sine of amplitude 32767 * 10^(-50/20) * sqrt(2) = 146.5
    const Case cases[] = {{0.0, false}, {130.0, false}, {146.0, false}, {147.0, true},
                          {164.4, true} /* -49 */, {463.4, true} /* -40 */, {32767.0, true}};
    std::vector<double> frame(BLOCK_SAMPLES);
    for (const Case& c : cases) {
        for (int i = 0; i < BLOCK_SAMPLES; ++i) frame[i] = c.dAmplitude * std::sin(2 * std::numbers::pi * 440.0 * i / SAMPLE_RATE);
        EXPECT_EQ(PassesQuietGate(frame.data(), BLOCK_SAMPLES), c.bPasses) << c.dAmplitude;
    }
    for (int i = 0; i < BLOCK_SAMPLES; ++i) frame[i] = (i % 2) ? 32767.0 : -32767.0;
    EXPECT_NEAR(FrameRmsDbfs(frame.data(), BLOCK_SAMPLES), 0.0, 1e-9);
}

}  // namespace
