#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "sound/note_scale.h"
#include "sound/tone.h"
#include "test_tone_measure.h"

namespace {

std::vector<int16_t> Synth(double dFreq, int n) {
    std::vector<int16_t> v(n);
    double dPhase = 0, dLevel = 0;
    SynthesizeTone(v.data(), n, dFreq, dPhase, dLevel);
    return v;
}

TEST(Tone, StartsAtZeroAndStaysBelowFullScale) {
    for (double f : {61.0, 261.6256, 293.6648, 440.0, 880.0, 2093.0, 4186.0}) {
        std::vector<int16_t> v = Synth(f, 8 * 8192);
        EXPECT_EQ(v[0], 0) << f;
        EXPECT_LT(PeakAbs(v.data(), static_cast<int>(v.size())), 28000) << f;
        // Once the attack is over the tone is loud: close to the weights' peak.
        EXPECT_GT(PeakAbs(v.data() + 6 * 8192, 8192), 20000) << f;
    }
}

TEST(Tone, FrequencyAndHarmonicWeights) {
    struct Case {
        double dFreq;
    } cases[] = {{261.6256}, {293.6648}, {440.0}, {880.0}};
    for (const Case& c : cases) {
        std::vector<int16_t> v = Synth(c.dFreq, 8 * 8192);
        const int16_t* pSteady = v.data() + 4 * 8192;  // level above 0.99 by then
        double f = MeasureFrequency(pSteady, 4 * 8192, c.dFreq);
        EXPECT_NEAR(f, c.dFreq, 0.01);
        double m1 = PartialMagnitude(pSteady, 4 * 8192, c.dFreq);
        double m2 = PartialMagnitude(pSteady, 4 * 8192, 2 * c.dFreq);
        double m3 = PartialMagnitude(pSteady, 4 * 8192, 3 * c.dFreq);
        EXPECT_NEAR(m2 / m1, 0.5 / 0.4, 0.01) << c.dFreq;
        EXPECT_NEAR(m3 / m1, 0.1 / 0.4, 0.01) << c.dFreq;
    }
}

// The level follows L = (L*4999 + 1)/5000 from 0, i.e. 1 - (4999/5000)^n after n
// samples; each sample is truncated toward zero.
TEST(Tone, AttackFollowsTheLevelRecurrence) {
    const double f = 440.0;
    std::vector<int16_t> v = Synth(f, 20000);
    const double dDelta = 2 * std::numbers::pi * f / 44100.0;
    for (int n : {0, 1, 2, 3, 10, 57, 100, 1000, 4999, 5000, 12345, 19999}) {
        double dLevel = 1.0 - std::pow(4999.0 / 5000.0, n + 1);
        double phi = std::fmod(n * dDelta, 2 * std::numbers::pi);
        double s = (0.1 * std::sin(3 * phi) + 0.4 * std::sin(phi) + 0.5 * std::sin(2 * phi)) *
                   28000.0 * dLevel;
        EXPECT_NEAR(v[n], std::trunc(s), 1.0) << n;
    }
    // The loudest sample of a stretch sits near its end while the level rises
    // like 1 - e^(-n/5000): about 63% of the held level after 5000 samples.
    double dRatio =
        PeakAbs(v.data() + 4000, 1000) / static_cast<double>(PeakAbs(v.data() + 19000, 1000));
    EXPECT_NEAR(dRatio,
                (1 - std::pow(4999.0 / 5000.0, 5000)) / (1 - std::pow(4999.0 / 5000.0, 20000)),
                0.01);
}

// The synthesis written out once more, straight from its definition: level
// recurrence, three weighted harmonics, truncation toward zero, phase wrap.
TEST(Tone, MatchesTheDefinitionSampleForSample) {
    for (double f : {27.5, 293.6648, 880.0, 4186.009}) {
        const int n = 3 * 8192;
        std::vector<int16_t> v = Synth(f, n);
        const double dTwoPi = 2 * std::numbers::pi;
        const double dDelta = dTwoPi * f / 44100.0;
        double phi = 0, dLevel = 0;
        int nTruncMatters = 0, nMismatch = 0;
        for (int i = 0; i < n; ++i) {
            dLevel = (dLevel * 4999 + 1) / 5000;
            double s = (0.1 * std::sin(3 * phi) + 0.4 * std::sin(phi) + 0.5 * std::sin(2 * phi)) *
                       28000 * dLevel;
            if (std::trunc(s) != std::round(s) && s < 0) ++nTruncMatters;
            if (v[i] != static_cast<int>(std::trunc(s))) ++nMismatch;
            phi += dDelta;
            if (phi > dTwoPi) phi -= dTwoPi;
        }
        EXPECT_EQ(nMismatch, 0) << f;
        EXPECT_GT(nTruncMatters, 1000) << f;  // rounding or flooring would show
    }
}

TEST(Tone, StateCarriesAcrossBuffersAndPhaseWraps) {
    for (double f : {293.6648, 3520.0}) {
        std::vector<int16_t> whole = Synth(f, 3 * 8192);
        std::vector<int16_t> parts(3 * 8192);
        double dPhase = 0, dLevel = 0;
        for (int b = 0; b < 3; ++b) {
            SynthesizeTone(parts.data() + b * 8192, 8192, f, dPhase, dLevel);
            EXPECT_GE(dPhase, 0.0);
            EXPECT_LE(dPhase, 2 * std::numbers::pi);
        }
        EXPECT_EQ(whole, parts) << f;
        EXPECT_GT(dLevel, 0.99);
    }
}

TEST(Tone, NoteFrequencyComesFromTheTableAndStaysInside) {
    EXPECT_NEAR(ToneFrequencyOfNote(48), 440.0, 1e-9);
    EXPECT_NEAR(ToneFrequencyOfNote(41), 293.6648, 1e-4);
    EXPECT_NEAR(ToneFrequencyOfNote(-5), ToneFrequencyOfNote(0), 1e-12);
    EXPECT_NEAR(ToneFrequencyOfNote(200), ToneFrequencyOfNote(87), 1e-12);
}

}  // namespace
