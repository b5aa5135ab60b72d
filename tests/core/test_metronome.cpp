/*
 * Checks the metronome from the single click up to the endless loop. The click's shape and
 * spectrum are measured first, then the engine renders whole bars of it into a loop buffer, and
 * the result is compared sample by sample with click times beat gain. The rendering tests share
 * the global engine: tempo and rhythm are set in its fields, RenderMetronome reads them, and loop
 * length, clamped tempo and play position are read back from it. The last test needs no engine and
 * plays a synthetic loop through FillFromLoop, checking the wrap at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/sound_engine.h"
#include "sound/metronome.h"
#include "test_tone_measure.h"

namespace {

// The two limits are not symmetric, so a check on the absolute value against 32767 alone would
// miss how far the negative side reaches.
bool AtLimit(int16_t s) { return s == 32767 || s == -32768; }

TEST(MetronomeClick, HasTheRecordedClicksCharacter) {
    const int16_t* c = MetronomeClick();
    // Exact values are pinned here; the truncation test further down relies on 17 at index 0 and
    // -16 at index 6.
    const int16_t head[8] = {17, 31, 68, 48, 29, 0, -16, 16};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(c[j], head[j]) << j;
    EXPECT_EQ(c[CLICK_SAMPLES - 1], 868);

    EXPECT_LT(PeakAbs(c, 84), 1100);  // quiet lead-in

    // Loud but never clipped: the peak sits just below full scale, and no
    // sample reaches the limits.
    const int nPeak = PeakAbs(c, CLICK_SAMPLES);
    EXPECT_GE(nPeak, 31000);
    for (int j = 0; j < CLICK_SAMPLES; ++j) EXPECT_FALSE(AtLimit(c[j])) << j;

    // Fast rise: from quiet to near the peak within about 55 samples.
    int nFirstLoud = -1;
    // The search stops at the first sample reaching three quarters of the peak. If none does, the
    // index stays -1 and the lower bound below fails.
    for (int j = 0; j < CLICK_SAMPLES && nFirstLoud < 0; ++j)
        if (std::abs(static_cast<int>(c[j])) >= nPeak * 3 / 4) nFirstLoud = j;
    EXPECT_GE(nFirstLoud, 84 + 40);
    EXPECT_LE(nFirstLoud, 84 + 70);

    // The decay over the last 250 samples: every stretch peaks between 38 %
    // and 61 % of the click's peak, and the peaks fall.
    int nFirstPeak = 0, nLastPeak = 0;
    // Ten windows of 25 samples, the last one ending exactly at the end of the click.
    for (int w = CLICK_SAMPLES - 250; w < CLICK_SAMPLES; w += 25) {
        int m = PeakAbs(c + w, 25);
        EXPECT_GE(m, nPeak * 38 / 100) << w;
        EXPECT_LE(m, nPeak * 61 / 100) << w;
        if (w == CLICK_SAMPLES - 250) nFirstPeak = m;
        nLastPeak = m;
    }
    // Comparing only the first and last window allows small rises in between, but the total fall
    // must exceed a twelfth of the peak, about 2600 for a peak of 31200.
    EXPECT_GT(nFirstPeak, nLastPeak + nPeak / 12);

    // Energy centred near 2 kHz: the strongest partial and the spectral centroid.
    double dBest = 0, dBestHz = 0, dSum = 0, dWeighted = 0;
    for (double f = 100; f <= 10000; f += 50) {
        double m = PartialMagnitude(c, CLICK_SAMPLES, f);
        if (m > dBest) dBest = m, dBestHz = f;
        // Weighting by squared magnitude makes the centroid one of energy, so many weak partials
        // pull it less than one strong partial.
        dSum += m * m;
        dWeighted += f * m * m;
    }
    EXPECT_NEAR(dBestHz, 2000, 200);
    EXPECT_NEAR(dWeighted / dSum, 2000, 600);

    // The same pointer must come back, so callers may compare against it without the click being
    // built again.
    EXPECT_EQ(MetronomeClick(), c);  // built once
}

// The engine is global, so each test gets a fresh buffer and position 0, and the buffer is
// released afterwards. Without it RenderMetronome does nothing.
class Metronome : public ::testing::Test {
protected:
    void SetUp() override {
        theEngine.m_pMetronome = std::make_unique<int16_t[]>(METRONOME_CAPACITY);
        theEngine.m_nMetronomePos = 0;
    }
    void TearDown() override { theEngine.m_pMetronome.reset(); }

    // Tempo and rhythm are not passed as arguments: they must be in the engine before the call,
    // and the tempo may come back changed.
    static void Render(int nTempo, int nRhythm) {
        theEngine.m_nTempo = nTempo;
        theEngine.m_nRhythm = nRhythm;
        theEngine.RenderMetronome();
    }
};

// Every beat of every bar holds the click at the beat's gain, then silence.
void ExpectBars(int nBeat, int nRhythm, int nBars) {
    const MeterInfo& m = g_Meters[nRhythm];
    const int16_t* c = MetronomeClick();
    const int16_t* p = theEngine.m_pMetronome.get();
    int nWrong = 0;
    for (int b = 0; b < nBars; ++b) {
        for (int k = 0; k < m.nBeats; ++k) {
            // Beats are laid end to end without gaps between bars: with 4 beats of 22050 samples,
            // bar 1 beat 2 starts at (4 + 2) x 22050 = 132300.
            const int16_t* q = p + (b * m.nBeats + k) * nBeat;
            for (int j = 0; j < nBeat; ++j) {
                int nWant =
                    j < CLICK_SAMPLES ? static_cast<int>(std::trunc(c[j] * m.dGains[k])) : 0;
                // Only the first four mismatches are printed, while the count goes on, so a
                // shifted loop does not flood the log.
                if (q[j] != nWant && ++nWrong < 5)
                    ADD_FAILURE() << "bar " << b << " beat " << k << " sample " << j;
            }
        }
    }
    EXPECT_EQ(nWrong, 0);
}

// The beat is 2646000 / tempo, cut to whole samples, and as many whole bars as fit into 529200
// samples are rendered. For tempo 77 that is 34363 samples a beat and 137452 a bar; 3.85 bars
// would fit, so 3 are kept: 412356.
TEST_F(Metronome, LoopLengthsAreWholeBars) {
    struct Case {
        int nTempo;
        int nRhythm;
        int nBeat;
        int nBars;
        int nLength;
    } cases[] = {
        {120, 3, 22050, 6, 529200},  // "4"
        {120, 4, 22050, 4, 441000},  // "3+2"
        {77, 3, 34363, 3, 412356},   // beat truncated from 34363.6
        {300, 0, 8820, 60, 529200},  // "1": 60 bars of 8820
        {30, 6, 88200, 1, 529200},   // "6": the slowest bar fills the buffer exactly
        {60, 5, 44100, 2, 441000},   // "2+3"
        {31, 6, 85354, 1, 512124},  {299, 2, 8849, 19, 504393},
    };
    for (const Case& c : cases) {
        Render(c.nTempo, c.nRhythm);
        EXPECT_EQ(theEngine.m_nMetronomeLength, c.nLength) << c.nTempo << " " << c.nRhythm;
        EXPECT_EQ(theEngine.m_nMetronomeLength, c.nBars * c.nBeat * g_Meters[c.nRhythm].nBeats);
        ExpectBars(c.nBeat, c.nRhythm, c.nBars);
    }
}

TEST_F(Metronome, BeatGainsOfTwoPlusThreeAtSixty) {
    Render(60, 5);
    const int16_t* p = theEngine.m_pMetronome.get();
    const int16_t* c = MetronomeClick();
    // Loudest sample of each one-second beat against the click's own.
    const double gains[] = {1.0, 0.1, 0.3, 0.1, 0.1};
    for (int bar = 0; bar < 2; ++bar) {
        for (int k = 0; k < 5; ++k) {
            int nAt = (bar * 5 + k) * 44100;
            // Truncation takes off less than one unit, hence the tolerance of 1.
            EXPECT_NEAR(PeakAbs(p + nAt, CLICK_SAMPLES), PeakAbs(c, CLICK_SAMPLES) * gains[k], 1.0);
            EXPECT_EQ(PeakAbs(p + nAt + CLICK_SAMPLES, 44100 - CLICK_SAMPLES), 0);
        }
    }
}

TEST_F(Metronome, GainsTruncateTowardZero) {
    Render(60, 5);  // gains 1.0, 0.1, 0.3, ...
    const int16_t* c = MetronomeClick();
    const int16_t* pLoud = theEngine.m_pMetronome.get();            // gain 1.0
    const int16_t* pQuiet = theEngine.m_pMetronome.get() + 44100;   // gain 0.1
    const int16_t* pMiddle = theEngine.m_pMetronome.get() + 88200;  // gain 0.3
    int nRoundedAway = 0;  // samples where rounding would give another value
    for (int j = 0; j < CLICK_SAMPLES; ++j) {
        EXPECT_EQ(pLoud[j], c[j]) << j;
        EXPECT_EQ(pQuiet[j], static_cast<int16_t>(std::trunc(c[j] * 0.1))) << j;
        EXPECT_EQ(pMiddle[j], static_cast<int16_t>(std::trunc(c[j] * 0.3))) << j;
        // Counts the samples on which truncation and rounding disagree. If there were none, the
        // comparisons above could not tell the two apart.
        if (std::lround(c[j] * 0.1) != std::trunc(c[j] * 0.1)) ++nRoundedAway;
    }
    EXPECT_GT(nRoundedAway, 0);
    // 1.7 becomes 1, where rounding would give 2.
    EXPECT_EQ(pQuiet[0], 1);   // 17 x 0.1
    // -1.6 becomes -1; both rounding and flooring would give -2.
    EXPECT_EQ(pQuiet[6], -1);  // -16 x 0.1
}

TEST_F(Metronome, NoRenderedSampleClipsInAnyMeter) {
    // The downbeat and every accent stay inside the limits at every tempo's loop.
    for (int nRhythm = 0; nRhythm < METER_COUNT; ++nRhythm) {
        Render(80, nRhythm);
        const int16_t* p = theEngine.m_pMetronome.get();
        int nAtLimit = 0;
        for (int i = 0; i < theEngine.m_nMetronomeLength; ++i)
            if (p[i] == 32767 || p[i] == -32768) ++nAtLimit;
        EXPECT_EQ(nAtLimit, 0) << nRhythm;
    }
}

TEST_F(Metronome, TempoIsClampedAndStoredBack) {
    struct Case {
        int nIn, nStored;
    } cases[] = {{29, 30}, {-5, 30}, {0, 30}, {30, 30}, {300, 300}, {301, 300}, {100000, 300}};
    for (const Case& c : cases) {
        Render(c.nIn, 0);
        EXPECT_EQ(theEngine.m_nTempo, c.nStored) << c.nIn;
        int nBeat = 2646000 / c.nStored;
        // Rhythm 0 has one beat per bar, so the loop is whole beats. The division must come first:
        // it drops the part of a beat that does not fit.
        EXPECT_EQ(theEngine.m_nMetronomeLength, METRONOME_CAPACITY / nBeat * nBeat);
    }
}

// The buffer is checked before anything else is touched: tempo 10 is not even clamped to 30, and
// the old length stays.
TEST_F(Metronome, NothingWithoutTheLoopBuffer) {
    theEngine.m_pMetronome.reset();
    theEngine.m_nMetronomeLength = 8192;
    Render(10, 3);
    EXPECT_EQ(theEngine.m_nTempo, 10);
    EXPECT_EQ(theEngine.m_nMetronomeLength, 8192);
}

// A position is kept only if a full buffer of 8192 samples ends before the new loop does. In a
// loop of 441000, 432807 stays, while 432808 would end exactly on the loop's end and goes back to
// 0.
TEST_F(Metronome, PositionRuleOnReRender) {
    struct Case {
        int nPosBefore;
        int nRhythmAfter;
        int nPosAfter;
    } cases[] = {
        {500000, 4, 0},         // beyond the new 441000 loop
        {441000 - 8192, 4, 0},  // inside its last buffer
        {441000 - 8193, 4, 441000 - 8193},
        {100000, 4, 100000},
        {500000, 3, 500000},  // same loop length: stays
    };
    for (const Case& c : cases) {
        // Renders the 529200 loop again first, so each case starts from the same length whatever
        // the case before it left.
        Render(120, 3);
        theEngine.m_nMetronomePos = c.nPosBefore;
        Render(120, c.nRhythmAfter);
        EXPECT_EQ(theEngine.m_nMetronomePos, c.nPosAfter) << c.nPosBefore;
    }
}

TEST(MetronomeLoop, FillRepeatsTheLoopSeamlessly) {
    for (int nLength : {8192, 8193, 8820, 20000, 441000}) {
        for (int nStart : {0, 1, nLength / 2, nLength - 8193, nLength - 8192, nLength - 1}) {
            // The shortest loop is exactly one buffer long, which makes nLength - 8193 negative.
            if (nStart < 0) continue;
            std::vector<int16_t> loop(nLength);
            // The modulus keeps the ramp within 16 bits and makes neighbouring samples differ, so
            // an offset of one sample at the seam is noticed.
            for (int i = 0; i < nLength; ++i) loop[i] = static_cast<int16_t>(i % 30011);
            int nPos = nStart;
            std::vector<int16_t> out(8192);
            long nAt = nStart;
            // Enough buffers for at least three trips round the loop: 6 for a length of 8193, 10
            // for 20000.
            for (int b = 0; b < 3 * nLength / 8192 + 3; ++b) {
                FillFromLoop(loop.data(), nLength, nPos, out.data(), 8192);
                for (int i = 0; i < 8192; ++i, ++nAt) {
                    ASSERT_EQ(out[i], loop[nAt % nLength])
                        << "length " << nLength << " start " << nStart << " buffer " << b;
                }
                // The position is handed back wrapped: a buffer ending exactly on the loop's end
                // must leave 0, not nLength.
                ASSERT_EQ(nPos, nAt % nLength);
            }
        }
    }
}

}  // namespace
