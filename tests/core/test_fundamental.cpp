// The precise mode's estimator on synthetic frames: tones whose strongest partial
// is not the fundamental, vibrato, known mistunings under two tunings of A4, and
// frames without a pitch; then how its results reach the meter and the history.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/fundamental.h"
#include "analysis_fixture.h"

namespace {

double NoteHz(int nNote, double dA4) { return dA4 * std::exp2((nNote - NOTE_A4) / 12.0); }

// A tone of harmonics 1, 2, ... with the given amplitudes (0 leaves one out),
// phases spread so the waveform is not a symmetric pulse, truncated to whole
// sample values as the capture delivers them. With vibrato the pitch swings by
// that many cents at 5.5 Hz, starting dStart seconds into the swing; pMeanCents
// receives the swing's mean over the frame.
std::vector<double> HarmonicTone(double dHz, std::vector<double> amps, double dVibratoCents = 0,
                                 double dStart = 0, double* pMeanCents = nullptr) {
    std::vector<double> frame(BLOCK_SAMPLES);
    double dPhase = 0, dCentsSum = 0;
    for (int n = 0; n < BLOCK_SAMPLES; ++n) {
        const double t = dStart + static_cast<double>(n) / SAMPLE_RATE;
        const double dCents = dVibratoCents * std::sin(2 * std::numbers::pi * 5.5 * t);
        dCentsSum += dCents;
        double v = 0;
        for (size_t h = 0; h < amps.size(); ++h)
            v += amps[h] * std::sin((h + 1) * dPhase + 0.7 * h);
        frame[n] = std::trunc(6000 * v);
        dPhase += 2 * std::numbers::pi * dHz * std::exp2(dCents / 1200) / SAMPLE_RATE;
    }
    if (pMeanCents) *pMeanCents = dCentsSum / BLOCK_SAMPLES;
    return frame;
}

// One pass in the precise mode: frame copy, spectrum, fundamental, meter and history.
FundamentalResult RunPrecisePass(const std::vector<double>& frame) {
    LoadFrameForTransform(frame.data());
    ComputeSpectrum();
    const auto pTable = theDoreme.Snapshot();
    const FundamentalResult r = EstimateFundamental(*pTable);
    RecordFundamental(*pTable, r, theEngine.m_Pass);
    PublishReading(theEngine.m_Pass, theEngine);
    return r;
}

// The default estimate's note for the same frame, to show what the case is about.
int DefaultNote(const std::vector<double>& frame) {
    RunAnalysisPass(frame.data());
    return theEngine.m_nNoteIndex;
}

TEST(Fundamental, StrongUpperPartialsAndAWeakOrMissingFundamental) {
    const struct Case {
        const char* pszName;
        int nNote;
        std::vector<double> amps;
        double dVibratoCents;
        bool bDefaultMisses;  // the strongest-partial estimate names another note
    } cases[] = {
        // third partial strongest, fundamental a tenth of it
        {"D4, third strongest", 41, {0.1, 0.35, 1.0, 0.4, 0.25, 0.15, 0.1}, 0, false},
        {"D4, third strongest, vibrato", 41, {0.1, 0.35, 1.0, 0.4, 0.25, 0.15, 0.1}, 25, false},
        // no fundamental at all
        {"G3, fundamental missing", 34, {0, 0.8, 1.0, 0.6, 0.4, 0.3}, 0, false},
        {"G3, fundamental missing, vibrato", 34, {0, 0.8, 1.0, 0.6, 0.4, 0.3}, 25, true},
        // the octave dominates a faint fundamental
        {"A3, second strongest", 36, {0.1, 1.0, 0.3, 0.5, 0.2, 0.3}, 0, false},
        {"A3, second strongest, vibrato", 36, {0.1, 1.0, 0.3, 0.5, 0.2, 0.3}, 25, true},
        // low string, fundamental weak, long series of partials
        {"D3, rich and weak, vibrato",
         29,
         {0.15, 0.5, 1.0, 0.8, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1},
         25,
         true},
        // fifth partial on top
        {"E4, fifth strongest, vibrato", 43, {0.2, 0.3, 0.4, 0.3, 1.0, 0.2}, 25, true},
        // plain cases at both ends of the range
        {"A2, sine", 24, {1.0}, 0, false},
        {"A6, two partials", 72, {1.0, 0.3}, 0, false},
        {"C8, sine", 87, {1.0}, 0, false},
        // a short period whose top falls between the lags, lower there with partials
        {"C8, three partials", 87, {1.0, 0.5, 0.3}, 0, false},
    };
    for (const Case& c : cases) {
        const double dHz = NoteHz(c.nNote, 440.0);
        double dMeanCents = 0;
        const auto frame = HarmonicTone(dHz, c.amps, c.dVibratoCents, 0.1, &dMeanCents);
        const int nDefault = DefaultNote(frame);
        if (c.bDefaultMisses) {
            EXPECT_NE(nDefault, c.nNote) << c.pszName;
        }
        theEngine.m_nNoteIndex = -100;
        const FundamentalResult r = RunPrecisePass(frame);
        EXPECT_TRUE(r.bConfident) << c.pszName;
        EXPECT_GT(r.dClarity, 0.9) << c.pszName;
        EXPECT_EQ(theEngine.m_nNoteIndex, c.nNote) << c.pszName;
        EXPECT_NEAR(theEngine.m_dCents, dMeanCents, c.dVibratoCents == 0 ? 0.2 : 2.0) << c.pszName;
        EXPECT_DOUBLE_EQ(g_PitchHistory[PITCH_HISTORY - 1], r.dHz) << c.pszName;
        EXPECT_DOUBLE_EQ(1200 * std::log2(r.dHz / NoteHz(theEngine.m_nNoteIndex, 440.0)),
                         theEngine.m_dCents)
            << c.pszName;
    }
}

// A string's odd partials can fall well under the even ones. While they are
// clearly there (16 dB under) the note is the fundamental's, though the tone
// repeats itself every half period nearly as well as every period; 30 dB under,
// it sounds its octave, like a flageolet.
TEST(Fundamental, WeakOddPartialsNameTheFundamentalUntilTheToneIsItsOctave) {
    const struct Case {
        double dOddDb;
        int nExpected;
    } cases[] = {{-16, 41}, {-18, 41}, {-23, 53}, {-30, 53}};
    for (const Case& c : cases) {
        const double g = std::pow(10.0, c.dOddDb / 20);
        const std::vector<double> amps{g, 1.0, 0.6 * g, 0.7, 0.4 * g, 0.5, 0.3 * g, 0.3};
        const FundamentalResult r = RunPrecisePass(HarmonicTone(NoteHz(41, 440.0), amps));
        EXPECT_TRUE(r.bConfident) << c.dOddDb;
        EXPECT_EQ(theEngine.m_nNoteIndex, c.nExpected) << c.dOddDb;
        EXPECT_NEAR(theEngine.m_dCents, 0, 0.2) << c.dOddDb;
    }
}

TEST(Fundamental, KnownMistuningUnderBothTunings) {
    const struct Case {
        double dA4;
        int nNote;
        double dCents;
    } cases[] = {
        {440.0, 48, 7.0},   {440.0, 41, -12.5}, {440.0, 34, 23.0}, {440.0, 60, -3.0},
        {442.0, 48, 7.0},   {442.0, 41, -12.5}, {442.0, 29, 31.0}, {442.0, 67, 4.5},
        {442.0, 36, -45.0}, {440.0, 53, 0.0},
    };
    for (const Case& c : cases) {
        ScopedA4 tuning(c.dA4);
        const double dHz = NoteHz(c.nNote, c.dA4) * std::exp2(c.dCents / 1200);
        const auto frame = HarmonicTone(dHz, {0.3, 0.6, 1.0, 0.5, 0.3});
        const FundamentalResult r = RunPrecisePass(frame);
        ASSERT_TRUE(r.bConfident) << c.dA4 << " " << c.nNote;
        EXPECT_EQ(theEngine.m_nNoteIndex, c.nNote) << c.dA4 << " " << c.nNote;
        EXPECT_NEAR(theEngine.m_dCents, c.dCents, 0.2) << c.dA4 << " " << c.nNote;
    }
}

TEST(Fundamental, VibratoReadsTheBlocksMeanPitch) {
    // +-35 cents at 5.5 Hz around D4, six harmonics and some bow noise; each
    // block starts at another phase of the vibrato.
    const double dCentre = NoteHz(41, 440.0);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 60.0);
    for (int nBlock = 0; nBlock < 6; ++nBlock) {
        std::vector<double> frame(BLOCK_SAMPLES);
        double dPhase = 0, dCentsSum = 0;
        const double dStart = 0.05 * nBlock;  // seconds into the vibrato
        for (int n = 0; n < BLOCK_SAMPLES; ++n) {
            const double t = dStart + static_cast<double>(n) / SAMPLE_RATE;
            const double dCents = 35 * std::sin(2 * std::numbers::pi * 5.5 * t);
            dCentsSum += dCents;
            dPhase += 2 * std::numbers::pi * dCentre * std::exp2(dCents / 1200) / SAMPLE_RATE;
            double v = 0;
            const double amps[] = {0.5, 1.0, 0.7, 0.4, 0.3, 0.2};
            for (int h = 0; h < 6; ++h) v += amps[h] * std::sin((h + 1) * dPhase);
            frame[n] = std::trunc(5000 * v + noise(rng));
        }
        const FundamentalResult r = RunPrecisePass(frame);
        ASSERT_TRUE(r.bConfident) << nBlock;
        EXPECT_EQ(theEngine.m_nNoteIndex, 41) << nBlock;
        EXPECT_NEAR(theEngine.m_dCents, dCentsSum / BLOCK_SAMPLES, 3.0) << nBlock;
    }
}

TEST(Fundamental, SilenceNoiseAndAnOffsetGiveNoPitchAndLeaveTheMeter) {
    std::mt19937 rng(11);
    std::vector<std::pair<const char*, std::vector<double>>> frames;
    frames.emplace_back("silence", std::vector<double>(BLOCK_SAMPLES, 0.0));
    frames.emplace_back("offset only", std::vector<double>(BLOCK_SAMPLES, 900.0));
    for (double dLevel : {1.0, 30.0, 3000.0}) {
        std::normal_distribution<double> noise(0.0, dLevel);
        std::vector<double> frame(BLOCK_SAMPLES);
        for (double& v : frame) v = std::trunc(noise(rng));
        frames.emplace_back("white noise", frame);
        for (double& v : frame) v += 900.0;
        frames.emplace_back("white noise on an offset", frame);
    }
    for (const auto& [pszName, frame] : frames) {
        theEngine.m_Pass.m_nNoteIndex = theEngine.m_nNoteIndex = 41;
        theEngine.m_Pass.m_dCents = theEngine.m_dCents = 12.5;
        g_PitchHistory[PITCH_HISTORY - 1] = 293.0;
        const FundamentalResult r = RunPrecisePass(frame);
        EXPECT_FALSE(r.bConfident) << pszName;
        EXPECT_LT(r.dClarity, 0.3) << pszName;
        EXPECT_EQ(r.dHz, 0.0) << pszName;
        EXPECT_EQ(theEngine.m_nNoteIndex, 41) << pszName;
        EXPECT_EQ(theEngine.m_dCents, 12.5) << pszName;
        EXPECT_EQ(g_PitchHistory[PITCH_HISTORY - 1], 0.0) << pszName;
        EXPECT_EQ(g_PitchHistory[PITCH_HISTORY - 2], 293.0) << pszName;
    }
    // An offset under a real tone changes nothing.
    auto frame = HarmonicTone(NoteHz(48, 440.0), {0.3, 1.0, 0.4});
    for (double& v : frame) v += 2500;
    const FundamentalResult r = RunPrecisePass(frame);
    EXPECT_TRUE(r.bConfident);
    EXPECT_EQ(theEngine.m_nNoteIndex, 48);
    EXPECT_NEAR(theEngine.m_dCents, 0.0, 0.2);
}

TEST(Fundamental, PublishedHistoryCarriesTheFundamentalAndTheGaps) {
    const auto tone = HarmonicTone(NoteHz(36, 440.0), {0.1, 1.0, 0.3});
    const std::vector<double> silence(BLOCK_SAMPLES, 0.0);
    const FundamentalResult r = RunPrecisePass(tone);
    RunPrecisePass(silence);
    std::array<double, PITCH_HISTORY> history;
    ReadPublishedHistory(history);
    EXPECT_EQ(history[PITCH_HISTORY - 1], 0.0);
    EXPECT_EQ(history[PITCH_HISTORY - 2], r.dHz);
    EXPECT_NEAR(r.dHz, 220.0, 0.05);
}

}  // namespace
