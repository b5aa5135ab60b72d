// The pitch track in the engine on fake devices: every captured piece reaches the
// track, each frame is published and told to the observer, and frames that hear the
// program's own sound are marked so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/fake_host.h"
#include "core/track_fixture.h"
#include "engine/published_results.h"
#include "engine/sound_engine.h"
#include "platform/fake_audio.h"

namespace {

using namespace std::chrono_literals;

struct CFrameCounter : IReadingObserver {
    void OnTrackFrame(const CTrackFrame& frame, bool bOwnSound) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(frame);
        own.push_back(bOwnSound);
    }
    std::mutex mutex;
    std::vector<CTrackFrame> frames;
    std::vector<bool> own;
};

class EngineTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bFileFeed = 0;
        theEngine.m_pReadingObserver = &m_observer;
        StartEngine(m_host);
        m_nSerial = ReadTrackFrames(~uint64_t{0} - TRACK_HISTORY_FRAMES, m_ignored);
    }
    void TearDown() override {
        StopEngine(m_host);
        theEngine.m_pReadingObserver = nullptr;
        theKeyTone.m_bPlaying = false;
    }
    // Captures the samples piece by piece, a block at a time, and waits until the
    // track has read them (faster than real time the feed would lose the oldest).
    void Capture(const std::vector<int16_t>& samples) {
        const uint64_t nBefore = theEngine.m_nTrackFrameCount.load();
        uint64_t nPieces = 0;
        for (size_t i = 0; i + CAPTURE_PIECE_SAMPLES <= samples.size(); i += CAPTURE_PIECE_SAMPLES) {
            ASSERT_EQ(m_fake->FeedInput(samples.data() + i, CAPTURE_PIECE_SAMPLES), 1);
            m_host.Pump();
            if (++nPieces % CAPTURE_PIECES_PER_BLOCK == 0) WaitForFrames(nBefore + nPieces);
        }
        WaitForFrames(nBefore + nPieces);
    }
    void WaitForFrames(uint64_t nCount) {
        ASSERT_TRUE(m_host.PumpUntil([&] { return theEngine.m_nTrackFrameCount.load() >= nCount; },
                                     5000ms));
    }

    CScopedFakeAudio m_fake;
    CFakeHost m_host;
    CFrameCounter m_observer;
    std::vector<CPublishedFrame> m_ignored;
    uint64_t m_nSerial = 0;
};

TEST_F(EngineTrackTest, EveryPieceGivesAFramePublishedAndToldToTheObserver) {
    const RenderedPhrase phrase = RenderPhrase({{0.5, NoteHz(41)}, {0.5, NoteHz(48)}});
    Capture(phrase.samples);
    const size_t nPieces = phrase.samples.size() / CAPTURE_PIECE_SAMPLES;
    std::vector<CPublishedFrame> published;
    const uint64_t nNewest = ReadTrackFrames(m_nSerial, published);
    ASSERT_EQ(published.size(), nPieces);
    EXPECT_EQ(nNewest, m_nSerial + nPieces);
    {
        std::lock_guard<std::mutex> lock(m_observer.mutex);
        ASSERT_EQ(m_observer.frames.size(), nPieces);
        for (size_t i = 0; i < nPieces; ++i) {
            EXPECT_EQ(published[i].nSerial, m_nSerial + i + 1);
            EXPECT_EQ(published[i].frame.dHz, m_observer.frames[i].dHz);
            EXPECT_FALSE(published[i].bOwnSound);
            EXPECT_FALSE(m_observer.own[i]);
        }
    }
    // The frames follow the notes: D4 at first, A4 from 60 ms after the change on.
    const int64_t nChange = phrase.partStart[1];
    int nD4 = 0, nA4 = 0;
    for (const CPublishedFrame& p : published) {
        const int64_t nEnd = p.frame.nEndSample - published.front().frame.nEndSample +
                             CAPTURE_PIECE_SAMPLES;
        if (nEnd > 4096 && nEnd <= nChange) {
            EXPECT_EQ(p.frame.nNoteIndex, 41) << nEnd;
            ++nD4;
        }
        if (nEnd > nChange + 0.06 * 44100) {
            EXPECT_EQ(p.frame.nNoteIndex, 48) << nEnd;
            ++nA4;
        }
    }
    EXPECT_GT(nD4, 25);
    EXPECT_GT(nA4, 25);
    // The note going on is A4.
    const CCurrentNote current = ReadCurrentNote();
    EXPECT_TRUE(current.bActive);
    EXPECT_EQ(current.nNoteIndex, 48);
    EXPECT_NEAR(current.dCentreCents, 0, 1);
}

// While a key tone sounds, and for the output's latency and the window after, the
// frames are the program's own.
TEST_F(EngineTrackTest, FramesWhileTheProgramSoundsAreMarkedOwn) {
    const std::vector<int16_t> tone = RenderPhrase({{1.5, NoteHz(48)}}).samples;
    const int nPieces = static_cast<int>(tone.size()) / CAPTURE_PIECE_SAMPLES;
    const int nKeyFrom = 40, nKeyTo = 60;  // pieces during which the key tone sounds
    const uint64_t nBefore = theEngine.m_nTrackFrameCount.load();
    for (int k = 0; k < nPieces; ++k) {
        theKeyTone.m_bPlaying = k >= nKeyFrom && k < nKeyTo;
        ASSERT_EQ(m_fake->FeedInput(tone.data() + k * CAPTURE_PIECE_SAMPLES, CAPTURE_PIECE_SAMPLES), 1);
        m_host.Pump();
        if ((k + 1) % CAPTURE_PIECES_PER_BLOCK == 0) WaitForFrames(nBefore + k + 1);
    }
    theKeyTone.m_bPlaying = false;
    WaitForFrames(nBefore + nPieces);
    std::vector<CPublishedFrame> published;
    ReadTrackFrames(m_nSerial, published);
    ASSERT_EQ(published.size(), static_cast<size_t>(nPieces));
    const int nTail = static_cast<int>(std::ceil(OWN_SOUND_TAIL_SECONDS * 44100 / CAPTURE_PIECE_SAMPLES));
    const int nWindow = TRACK_WINDOW_SAMPLES / CAPTURE_PIECE_SAMPLES;
    for (int k = 0; k < nPieces; ++k) {
        const bool bOwn = k >= nKeyFrom && k < nKeyTo + nTail + nWindow - 1;
        EXPECT_EQ(published[k].bOwnSound, bOwn) << "piece " << k;
        std::lock_guard<std::mutex> lock(m_observer.mutex);
        EXPECT_EQ(m_observer.own[k], bOwn) << "piece " << k;
    }
}

TEST(Metronome, TheClicksAreFoundInTheLoop) {
    theEngine.m_pMetronome = std::make_unique<int16_t[]>(METRONOME_CAPACITY);
    theEngine.m_nTempo = 120;
    theEngine.m_nRhythm = 0;
    theEngine.RenderMetronome();
    ASSERT_FALSE(theEngine.m_vecClicks.empty());
    const int nBeat = 44100 / 2;
    const auto [nStart, nEnd] = theEngine.m_vecClicks.front();
    EXPECT_LT(nEnd - nStart, 44100 / 10);  // a click, not a beat
    EXPECT_TRUE(theEngine.MetronomeSoundsWithin(nStart, nStart + 10));
    EXPECT_FALSE(theEngine.MetronomeSoundsWithin(nEnd + 1000, nStart + nBeat - 1000));
    // Every click is found, one a beat, and the range wraps past the loop's end.
    EXPECT_EQ(static_cast<int>(theEngine.m_vecClicks.size()), theEngine.m_nMetronomeLength / nBeat);
    EXPECT_TRUE(theEngine.MetronomeSoundsWithin(theEngine.m_nMetronomeLength - 10,
                                                theEngine.m_nMetronomeLength + nStart + 10));
    for (const auto& [a, b] : theEngine.m_vecClicks)
        for (int i = b; i < std::min(b + 441, theEngine.m_nMetronomeLength); ++i)
            ASSERT_EQ(theEngine.m_pMetronome[i], 0) << "a click goes on after " << b;
}

}  // namespace
