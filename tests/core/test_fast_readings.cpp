// Fast readings on fake devices: the capture in pieces of a track hop, the window
// sliding over them, a reading per quarter block, the recording still in whole blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/fundamental.h"
#include "sound/note_scale.h"
#include "core/analysis_fixture.h"
#include "core/fake_host.h"
#include "engine/sound_engine.h"
#include "platform/fake_audio.h"
#include "sound/record_store.h"

namespace {

using namespace std::chrono_literals;

constexpr double kD4 = 293.66;
constexpr double kA4 = 440.0;

// A bowed-string-like tone, continuous from sample nStart of the stream on.
std::vector<int16_t> Tone(double dHz, long nStart, int nCount) {
    std::vector<int16_t> v(nCount);
    for (int i = 0; i < nCount; ++i) {
        const double t = static_cast<double>(nStart + i) / SAMPLE_RATE;
        const double s = std::sin(2 * M_PI * dHz * t) + 0.5 * std::sin(4 * M_PI * dHz * t) +
                         0.25 * std::sin(6 * M_PI * dHz * t);
        v[i] = static_cast<int16_t>(8000 * s);
    }
    return v;
}

std::vector<int16_t> Pattern(int nTag, int nCount) {
    std::vector<int16_t> v(nCount);
    for (int i = 0; i < nCount; ++i) v[i] = static_cast<int16_t>(nTag * 50 + i % 29 - 14);
    return v;
}

class FastReadingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bFileFeed = 0;
        // No analysis thread runs yet: the history starts empty.
        std::fill(std::begin(g_PitchHistory), std::end(g_PitchHistory), 0.0);
        theEngine.m_bPrecisePitch = false;
        theEngine.SetFastReadings(true);
        StartEngine(m_host);
    }
    void TearDown() override {
        StopEngine(m_host);
        theEngine.SetFastReadings(false);
        theEngine.m_bPrecisePitch = false;
        g_bFileFeed = 0;
    }

    // Captures samples that complete nQuarters quarter blocks (of capture pieces),
    // lets the interface thread handle them and, when a reading should follow,
    // waits for it.
    void Feed(const std::vector<int16_t>& samples, int nQuarters, bool bReading = true) {
        const uint64_t nBefore = theEngine.m_nReadingCount.load();
        ASSERT_EQ(m_fake->FeedInput(samples.data(), samples.size()),
                  nQuarters * (FAST_HOP_SAMPLES / CAPTURE_PIECE_SAMPLES));
        m_host.Pump();
        if (bReading) {
            ASSERT_TRUE(m_host.PumpUntil([&] { return theEngine.m_nReadingCount.load() > nBefore; },
                                         5000ms));
        }
    }
    // The next piece of a tone, continuing the stream.
    void FeedTone(double dHz) {
        Feed(Tone(dHz, m_nStream, FAST_HOP_SAMPLES), 1);
        m_nStream += FAST_HOP_SAMPLES;
    }

    std::vector<double> Window() {
        std::lock_guard<std::mutex> lock(g_hWindowMutex);
        return std::vector<double>(g_CaptureWindow, g_CaptureWindow + BLOCK_SAMPLES);
    }

    CScopedFakeAudio m_fake;
    CFakeHost m_host;
    long m_nStream = 0;
};

TEST_F(FastReadingsTest, TheWindowSlidesOverThePiecesAndTheRecordingTakesWholeBlocks) {
    CFakeWaveIn* pIn = m_fake->OpenInput();
    ASSERT_NE(pIn, nullptr);
    EXPECT_EQ(pIn->QueuedCount(), static_cast<size_t>(CAPTURE_PIECES));
    std::vector<int16_t> stream;
    for (int k = 0; k < 3 * FAST_PIECES_PER_BLOCK; ++k) {
        const auto piece = Pattern(k + 1, FAST_HOP_SAMPLES);
        stream.insert(stream.end(), piece.begin(), piece.end());
        Feed(piece, 1);
        // The window holds the latest block of the stream, zeros before its start.
        const std::vector<double> window = Window();
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            const long n = static_cast<long>(stream.size()) - BLOCK_SAMPLES + i;
            ASSERT_EQ(window[i], n < 0 ? 0.0 : stream[n]) << "piece " << k << " sample " << i;
        }
        EXPECT_EQ(theRecordStore.m_nCount, (k + 1) / FAST_PIECES_PER_BLOCK) << k;
        EXPECT_EQ(pIn->QueuedCount(), static_cast<size_t>(CAPTURE_PIECES)) << k;
    }
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(RecordedBlock(b), std::vector<int16_t>(stream.begin() + b * BLOCK_SAMPLES,
                                                         stream.begin() + (b + 1) * BLOCK_SAMPLES));
    EXPECT_EQ(pIn->m_nLostSamples, 0u);
}

TEST_F(FastReadingsTest, AStepFromD4ToA4IsNamedWithinAFewReadingsAndEachReadingAdvancesTheHistory) {
    for (bool bPrecise : {false, true}) {
        SCOPED_TRACE(bPrecise ? "precise" : "default");
        theEngine.m_bPrecisePitch = bPrecise;
        std::fill(std::begin(g_PitchHistory), std::end(g_PitchHistory), 0.0);
        ClearPublishedResults();
        // A window full of D4 (the analysis thread waits for a piece: the history is ours).
        for (int k = 0; k < FAST_PIECES_PER_BLOCK; ++k) FeedTone(kD4);
        ASSERT_EQ(theEngine.m_nNoteIndex.load(), 41);
        int nReadings = 0;
        while (theEngine.m_nNoteIndex.load() != 48 && nReadings < FAST_PIECES_PER_BLOCK + 1) {
            FeedTone(kA4);
            ++nReadings;
        }
        EXPECT_EQ(theEngine.m_nNoteIndex.load(), 48);
        // The default estimate names A4 once it outweighs D4 in the window. D4 and A4
        // together repeat at the period of D3, which the precise mode reads as long
        // as any D4 is left: it names A4 when the window holds A4 alone.
        EXPECT_LE(nReadings, bPrecise ? FAST_PIECES_PER_BLOCK : 3);
        // One history entry per reading: the readings filled the end of an empty
        // history (the default estimate is never 0; the precise mode puts 0 for a
        // reading without a clear pitch, so there only the last entry is checked).
        std::array<double, PITCH_HISTORY> history;
        ReadPublishedHistory(history);
        if (!bPrecise) {
            const int nFilled = static_cast<int>(
                std::count_if(history.begin(), history.end(), [](double v) { return v != 0.0; }));
            EXPECT_EQ(nFilled, FAST_PIECES_PER_BLOCK + nReadings);
            for (int i = 0; i < PITCH_HISTORY - nFilled; ++i) EXPECT_EQ(history[i], 0.0) << i;
        }
        EXPECT_NEAR(history.back(), kA4, bPrecise ? 0.5 : 3.0);
    }
}

TEST_F(FastReadingsTest, OffTheSpectrumReadsWholeBlocksAsBefore) {
    theEngine.SetFastReadings(false);
    CFakeWaveIn* pIn = m_fake->OpenInput();
    ASSERT_NE(pIn, nullptr);
    EXPECT_EQ(pIn->QueuedCount(), static_cast<size_t>(CAPTURE_PIECES));
    const auto block = Tone(kD4 * 1.5, 0, BLOCK_SAMPLES);
    const uint64_t nBefore = theEngine.m_nReadingCount.load();
    // A quarter block gives no block reading; the rest gives one of the whole block.
    Feed(std::vector<int16_t>(block.begin(), block.begin() + FAST_HOP_SAMPLES), 1, false);
    Feed(std::vector<int16_t>(block.begin() + FAST_HOP_SAMPLES, block.end()), 3);
    EXPECT_EQ(theEngine.m_nReadingCount.load(), nBefore + 1);
    std::array<double, PITCH_HISTORY> history;
    ReadPublishedHistory(history);
    const std::vector<double> frame(block.begin(), block.end());
    LoadFrameForTransform(frame.data());
    ComputeSpectrum();
    CPitchResult reading;
    EXPECT_EQ(history.back(), EstimatePitch(*theDoreme.Snapshot(), reading));
    EXPECT_EQ(theRecordStore.m_nCount, 1);
}

TEST_F(FastReadingsTest, SwitchingChangesTheSpectrumsRateAndKeepsTheCaptureOpen) {
    for (bool bOn : {false, true, false}) {
        theEngine.SetFastReadings(bOn);
        m_host.Pump();
        EXPECT_TRUE(theEngine.m_bCapturing);
        ASSERT_EQ(m_fake->OpenInputCount(), 1);
        EXPECT_EQ(m_fake->OpenInput()->QueuedCount(), size_t{CAPTURE_PIECES});
        EXPECT_TRUE(m_host.MessageBoxes().empty());
    }
    // Back to whole blocks, a block is one reading again.
    const uint64_t nBefore = theEngine.m_nReadingCount.load();
    Feed(Tone(kA4, 0, BLOCK_SAMPLES), FAST_PIECES_PER_BLOCK);
    EXPECT_EQ(theEngine.m_nNoteIndex.load(), 48);
    EXPECT_EQ(theEngine.m_nReadingCount.load(), nBefore + 1);
}

}  // namespace
