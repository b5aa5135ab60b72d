// The capture pipeline on fake devices: buffer rotation, the analysis source,
// recording of the microphone, the view notice, errors and shutdown.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "core/analysis_fixture.h"
#include "core/fake_host.h"
#include "platform/fake_audio.h"
#include "sound/record_store.h"

namespace {

using namespace std::chrono_literals;

std::vector<int16_t> PatternBlock(int nTag) {
    std::vector<int16_t> v(BLOCK_SAMPLES);
    for (int i = 0; i < BLOCK_SAMPLES; ++i) v[i] = static_cast<int16_t>(nTag * 100 + i % 37 - 18);
    return v;
}

// A bowed-string-like tone: fundamental with two weaker harmonics.
std::vector<int16_t> ToneBlock(double dFreq, int nBlockIndex = 0) {
    std::vector<int16_t> v(BLOCK_SAMPLES);
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        double t = static_cast<double>(nBlockIndex * BLOCK_SAMPLES + i) / SAMPLE_RATE;
        double s = std::sin(2 * M_PI * dFreq * t) + 0.5 * std::sin(4 * M_PI * dFreq * t) +
                   0.25 * std::sin(6 * M_PI * dFreq * t);
        v[i] = static_cast<int16_t>(8000 * s);
    }
    return v;
}

bool WindowEquals(const std::vector<int16_t>& block) {
    std::lock_guard<std::mutex> lock(g_hWindowMutex);
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        if (g_CaptureWindow[i] != block[i]) return false;
    return true;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bFileFeed = 0;
        StartEngine(m_host);
    }
    void TearDown() override {
        // The analysis thread is joined before the host goes away.
        StopEngine(m_host);
        theEngine.m_bPrecisePitch = false;
        g_bFileFeed = 0;
    }

    // Captures one block and lets the interface thread handle its pieces' notices.
    void Capture(const std::vector<int16_t>& block) {
        ASSERT_EQ(m_fake->FeedInput(block.data(), block.size()), CAPTURE_PIECES_PER_BLOCK);
        m_host.Pump();
    }

    CScopedFakeAudio m_fake;
    CFakeHost m_host;
};

TEST_F(CaptureTest, BuffersRotateAndEveryBlockReachesWindowAndRecording) {
    ASSERT_TRUE(theEngine.m_bCapturing);
    CFakeWaveIn* pIn = m_fake->OpenInput();
    ASSERT_NE(pIn, nullptr);
    EXPECT_EQ(pIn->Format().nSamplesPerSec, 44100u);
    EXPECT_EQ(pIn->Format().nChannels, 1);
    EXPECT_EQ(pIn->Format().wBitsPerSample, 16);
    EXPECT_EQ(pIn->QueuedCount(), size_t{CAPTURE_PIECES});

    for (int k = 0; k < 5; ++k) {
        auto block = PatternBlock(k + 1);
        Capture(block);
        // Buffer k % 2 was filled piece by piece, handled and queued again.
        EXPECT_EQ(std::memcmp(g_InBlocks[k % 2], block.data(), BLOCK_BYTES), 0) << k;
        EXPECT_TRUE(WindowEquals(block)) << k;
        EXPECT_EQ(pIn->QueuedCount(), size_t{CAPTURE_PIECES}) << k;
    }
    ASSERT_EQ(theRecordStore.m_nCount, 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(RecordedBlock(k), PatternBlock(k + 1)) << k;
    EXPECT_EQ(m_host.m_nWimNotices, 5 * CAPTURE_PIECES_PER_BLOCK);
    EXPECT_EQ(pIn->m_nLostSamples, 0u);
}

TEST_F(CaptureTest, OneNoticeHandlesAllFinishedPiecesInTheOrderTheyFilled) {
    auto a = PatternBlock(7), b = PatternBlock(8);
    ASSERT_EQ(m_fake->FeedInput(a.data(), a.size()), CAPTURE_PIECES_PER_BLOCK);
    ASSERT_EQ(m_fake->FeedInput(b.data(), b.size()), CAPTURE_PIECES_PER_BLOCK);
    ASSERT_EQ(m_host.Pending(), size_t{CAPTURE_PIECES});
    // The first notice finds every piece done; the others find none.
    m_host.Pump();
    EXPECT_EQ(m_host.m_nWimNotices, CAPTURE_PIECES);
    ASSERT_EQ(theRecordStore.m_nCount, 2);
    EXPECT_EQ(RecordedBlock(0), a);
    EXPECT_EQ(RecordedBlock(1), b);
    EXPECT_TRUE(WindowEquals(b));  // buffer 1 was handed over last
    EXPECT_EQ(m_fake->OpenInput()->QueuedCount(), size_t{CAPTURE_PIECES});
    // Capture goes on in order after that.
    auto c = PatternBlock(9);
    Capture(c);
    EXPECT_EQ(theRecordStore.m_nCount, 3);
    EXPECT_EQ(RecordedBlock(2), c);
    // Buffer 1 is now queued before buffer 0: a burst fills 1, then 0, and the
    // blocks keep that order (a server that hands over sound in bursts does this).
    auto d = PatternBlock(10), e = PatternBlock(11);
    ASSERT_EQ(m_fake->FeedInput(d.data(), d.size()), CAPTURE_PIECES_PER_BLOCK);
    ASSERT_EQ(m_fake->FeedInput(e.data(), e.size()), CAPTURE_PIECES_PER_BLOCK);
    m_host.Pump();
    ASSERT_EQ(theRecordStore.m_nCount, 5);
    EXPECT_EQ(RecordedBlock(3), d);
    EXPECT_EQ(RecordedBlock(4), e);
    EXPECT_TRUE(WindowEquals(e));
}

TEST_F(CaptureTest, AnalysisSourceIsFileFeedElsePlaybackElseMicrophone) {
    const auto mic = PatternBlock(1), file = PatternBlock(2), played0 = PatternBlock(3),
               played1 = PatternBlock(4);
    {
        std::lock_guard<std::mutex> lock(g_hFileFeedMutex);
        std::memcpy(g_FileFeedBlock, file.data(), BLOCK_BYTES);
    }
    struct Case {
        const char* name;
        bool bFileFeed;
        bool bPlaying;
        int nMode;
        const std::vector<int16_t>& expected;
    } cases[] = {
        {"microphone", false, false, MODE_PLAYBACK, mic},
        {"file feed", true, false, MODE_OUTER_STRING, file},
        {"file feed wins over playback", true, true, MODE_PLAYBACK, file},
        {"recording playback", false, true, MODE_PLAYBACK, played1},
        {"a tone playing is not analysed", false, true, MODE_OUTER_STRING, mic},
    };
    int nRecorded = 0;
    for (const Case& c : cases) {
        std::memcpy(g_OutBlocks[0], played0.data(), BLOCK_BYTES);
        std::memcpy(g_OutBlocks[1], played1.data(), BLOCK_BYTES);
        theEngine.m_nPlaybackBuffer = 1;
        g_bFileFeed = c.bFileFeed ? 1 : 0;
        // Only the flags ProcessInputBlock reads; no output device is involved.
        theEngine.m_bPlaying = c.bPlaying;
        theEngine.m_nOutputMode = c.nMode;
        Capture(mic);
        theEngine.m_bPlaying = false;
        EXPECT_TRUE(WindowEquals(c.expected)) << c.name;
        // Whatever is analysed, the recording takes the microphone.
        ++nRecorded;
        ASSERT_EQ(theRecordStore.m_nCount, nRecorded) << c.name;
        EXPECT_EQ(RecordedBlock(nRecorded - 1), mic) << c.name;
    }
    theEngine.m_nOutputMode = MODE_OUTER_STRING;
}

TEST_F(CaptureTest, NothingIsRecordedWhileRecordingIsOff) {
    theEngine.m_bRecording = false;
    auto block = PatternBlock(5);
    Capture(block);
    EXPECT_TRUE(WindowEquals(block));
    EXPECT_EQ(theRecordStore.m_nCount, 0);
}

TEST_F(CaptureTest, StartCaptureWhileCapturingDoesNothing) {
    CFakeWaveIn* pIn = m_fake->OpenInput();
    theEngine.StartCapture();
    EXPECT_EQ(m_fake->Inputs().size(), 1u);
    EXPECT_EQ(m_fake->OpenInputCount(), 1);
    EXPECT_EQ(pIn->m_nOpens, 1);
    EXPECT_EQ(pIn->m_nStarts, 1);
    EXPECT_EQ(pIn->QueuedCount(), size_t{CAPTURE_PIECES});
    EXPECT_TRUE(m_host.MessageBoxes().empty());
}

TEST_F(CaptureTest, ResultsUpdateBeforeTheViewRegistersThenTheViewIsTold) {
    // C5 (note 51): away from the initial note index 48.
    const double dC5 = 440.0 * std::pow(2.0, 3.0 / 12.0);
    Capture(ToneBlock(dC5));
    bool bDone = m_host.PumpUntil([] { return theEngine.m_nNoteIndex.load() == 51; }, 5000ms);
    ASSERT_TRUE(bDone) << "note index " << theEngine.m_nNoteIndex.load();
    std::array<double, PITCH_HISTORY> history;
    ReadPublishedHistory(history);
    EXPECT_NEAR(history.back(), dC5, 1.0);
    // Nothing was posted for a view that is not there.
    EXPECT_EQ(m_host.Pending(), 0u);

    CFakeSpectrumView view;
    theEngine.m_pGraphView = &view;
    Capture(ToneBlock(440.0, 1));
    ASSERT_TRUE(m_host.PumpUntil(
        [&] { return view.m_nSpectrumNotices.load() == 1 && theEngine.m_nNoteIndex == 48; },
        5000ms));
    ReadPublishedHistory(history);
    EXPECT_NEAR(history.back(), 440.0, 1.0);
    EXPECT_NEAR(history[PITCH_HISTORY - 2], dC5, 1.0);
}

TEST_F(CaptureTest, PreciseModeFollowsTheFundamentalAndSkipsSilence) {
    // D4 whose third partial is strongest: the precise mode reads the fundamental;
    // silence then leaves D4 and puts a gap in the history.
    std::vector<int16_t> tone(BLOCK_SAMPLES), silence(BLOCK_SAMPLES, 0);
    const double amps[] = {0.1, 0.35, 1.0, 0.4, 0.25};
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        double v = 0;
        for (int h = 0; h < 5; ++h)
            v += amps[h] * std::sin(2 * M_PI * 293.665 * (h + 1) * i / SAMPLE_RATE + h);
        tone[i] = static_cast<int16_t>(7000 * v);
    }
    theEngine.m_bPrecisePitch = true;
    theEngine.m_nNoteIndex = 48;
    // The meter follows the track within the block; the history takes the block's pass.
    uint64_t nPasses = theEngine.m_nReadingCount.load();
    Capture(tone);
    ASSERT_TRUE(m_host.PumpUntil(
        [&] { return theEngine.m_nNoteIndex.load() == 41 && theEngine.m_nReadingCount.load() > nPasses; },
        5000ms))
        << "note index " << theEngine.m_nNoteIndex.load();
    const double dCents = theEngine.m_dCents;
    EXPECT_NEAR(dCents, 0.0, 0.5);
    std::array<double, PITCH_HISTORY> history;
    ReadPublishedHistory(history);
    EXPECT_NEAR(history.back(), 293.665, 0.1);
    nPasses = theEngine.m_nReadingCount.load();
    Capture(silence);
    ASSERT_TRUE(m_host.PumpUntil(
        [&] {
            ReadPublishedHistory(history);
            return history.back() == 0.0 && theEngine.m_nReadingCount.load() > nPasses;
        },
        5000ms));
    EXPECT_NEAR(history[PITCH_HISTORY - 2], 293.665, 0.1);
    EXPECT_EQ(theEngine.m_nNoteIndex, 41);
    EXPECT_EQ(theEngine.m_dCents, dCents);
    // Off again: the history takes the default estimate once more.
    theEngine.m_bPrecisePitch = false;
    Capture(tone);
    ASSERT_TRUE(m_host.PumpUntil(
        [&] {
            ReadPublishedHistory(history);
            return history.back() != 0.0;
        },
        5000ms));
    std::vector<double> frame(tone.begin(), tone.end());
    LoadFrameForTransform(frame.data());
    ComputeSpectrum();
    EXPECT_EQ(history.back(), EstimatePitch(*theDoreme.Snapshot(), theEngine.m_Pass));
}

// A bowed-like D5 whose RMS lies at the given level (dB of full scale).
std::vector<int16_t> ToneAtDbfs(double dDbfs) {
    const double amps[] = {1.0, 0.6, 0.3};
    std::vector<double> v(BLOCK_SAMPLES);
    double dSum = 0;
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        for (int h = 0; h < 3; ++h) v[i] += amps[h] * std::sin(2 * M_PI * 587.33 * (h + 1) * i / SAMPLE_RATE);
        dSum += v[i] * v[i];
    }
    const double dScale = 32767.0 * std::pow(10.0, dDbfs / 20.0) / std::sqrt(dSum / BLOCK_SAMPLES);
    std::vector<int16_t> out(BLOCK_SAMPLES);
    for (int i = 0; i < BLOCK_SAMPLES; ++i) out[i] = static_cast<int16_t>(std::lround(v[i] * dScale));
    return out;
}

TEST_F(CaptureTest, QuietGateGivesNoReadingInEitherMode) {
    constexpr int D5 = 53;
    for (bool bPrecise : {false, true}) {
        theEngine.m_bPrecisePitch = bPrecise;
        theEngine.m_bHasReading = false;
        theEngine.m_nNoteIndex = 0;
        // Just above the gate: a reading (the block's pass done, for the history).
        uint64_t nPasses = theEngine.m_nReadingCount.load();
        Capture(ToneAtDbfs(-49.0));
        ASSERT_TRUE(m_host.PumpUntil(
            [&] { return theEngine.m_bHasReading.load() && theEngine.m_nReadingCount.load() > nPasses; },
            5000ms))
            << bPrecise;
        EXPECT_EQ(theEngine.m_nNoteIndex, D5) << bPrecise;
        const double dCents = theEngine.m_dCents;
        std::array<double, PITCH_HISTORY> history;
        ReadPublishedHistory(history);
        EXPECT_NEAR(history.back(), 587.33, 6.0) << bPrecise;
        // Just below: no reading, a gap in the trace, the last note kept.
        nPasses = theEngine.m_nReadingCount.load();
        Capture(ToneAtDbfs(-51.0));
        ASSERT_TRUE(m_host.PumpUntil(
            [&] { return !theEngine.m_bHasReading.load() && theEngine.m_nReadingCount.load() > nPasses; },
            5000ms))
            << bPrecise;
        ReadPublishedHistory(history);
        EXPECT_EQ(history.back(), 0.0) << bPrecise;
        EXPECT_NEAR(history[PITCH_HISTORY - 2], 587.33, 6.0) << bPrecise;
        EXPECT_EQ(theEngine.m_nNoteIndex, D5) << bPrecise;
        EXPECT_EQ(theEngine.m_dCents, dCents) << bPrecise;
    }
}

TEST_F(CaptureTest, StopAnalysisIsPromptWhileTheThreadWaitsForABlock) {
    // The idle thread sleeps until a block or the stop wakes it, not on a short poll.
    Capture(ToneBlock(440.0));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::array<double, PITCH_HISTORY> history;
        ReadPublishedHistory(history);
        if (std::fabs(history.back() - 440.0) < 2.0) break;
        std::this_thread::sleep_for(1ms);
    }
    auto start = std::chrono::steady_clock::now();
    theEngine.StopAnalysis();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(g_bAnalysisRunning.load(), 0);
}

TEST_F(CaptureTest, StopAnalysisIsPromptWhileTheThreadWaitsForAViewThatNeverPumps) {
    CFakeSpectrumView view;
    theEngine.m_pGraphView = &view;
    // Only the capture's first notice (it handles every piece): the analysis can
    // post before a full pump ends. The other pieces' notices stay pending.
    const auto tone = ToneBlock(440.0);
    ASSERT_EQ(m_fake->FeedInput(tone.data(), tone.size()), CAPTURE_PIECES_PER_BLOCK);
    ASSERT_EQ(m_host.PumpOne(), 1);
    // The analysis thread posts its notice and then waits for the interface
    // thread, which is this one, busy stopping the engine.
    const size_t nLeft = CAPTURE_PIECES_PER_BLOCK - 1;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (m_host.Pending() == nLeft && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(m_host.Pending(), nLeft + 1);

    auto start = std::chrono::steady_clock::now();
    theEngine.StopAnalysis();
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Far below the 5 s limit after which the thread would be abandoned.
    EXPECT_LT(elapsed, 1s);
    EXPECT_EQ(g_bAnalysisRunning.load(), 0);
    // The late notice still runs harmlessly on the interface thread.
    EXPECT_EQ(m_host.Pump(), static_cast<int>(nLeft + 1));
    EXPECT_EQ(view.m_nSpectrumNotices, 1);
}

TEST_F(CaptureTest, AfterCloseAudioTheAnalysisGoesOnButPostsNothingToThePanel) {
    // Once the audio is closed the panel may be destroyed at any moment, while
    // the view is still registered: a block already handed over is analysed,
    // but nothing may be posted to the panel any more.
    CFakeSpectrumView view;
    theEngine.m_pGraphView = &view;
    theEngine.CloseAudio();
    m_host.Pump();  // the reset's notices
    const double dC5 = 440.0 * std::pow(2.0, 3.0 / 12.0);
    const auto tone = ToneBlock(dC5);
    theEngine.m_nNoteIndex = 48;  // so that the C5 below shows the analysis ran
    std::memcpy(g_InBlocks[0], tone.data(), BLOCK_BYTES);
    for (int nPiece = 0; nPiece < CAPTURE_PIECES_PER_BLOCK; ++nPiece)
        theEngine.ProcessInputPiece(nPiece);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (theEngine.m_nNoteIndex.load() != 51 && m_host.Pending() == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // room for a post that should not come
    EXPECT_EQ(theEngine.m_nNoteIndex.load(), 51);
    EXPECT_EQ(m_host.Pending(), 0u);
    EXPECT_EQ(view.m_nSpectrumNotices, 0);
}

TEST_F(CaptureTest, CloseAudioReturnsTheBuffersAndLateNoticesDoNothing) {
    Capture(PatternBlock(1));
    auto half = PatternBlock(2);
    m_fake->FeedInput(half.data(), BLOCK_SAMPLES / 2);
    theEngine.CloseAudio();
    EXPECT_FALSE(theEngine.m_bCapturing);
    ASSERT_EQ(m_fake->OpenInputCount(), 0);
    EXPECT_EQ(m_fake->Inputs()[0]->m_nResets, 1);
    EXPECT_EQ(m_fake->Inputs()[0]->m_nCloses, 1);
    for (int i = 0; i < theEngine.CaptureHeaderCount(); ++i)
        EXPECT_FALSE(theEngine.CaptureHeaders()[i].dwFlags & WHDR_PREPARED) << i;
    // The half block's notices and the reset's arrive after the close and change nothing.
    EXPECT_EQ(m_host.Pump(), CAPTURE_PIECES);
    EXPECT_EQ(theRecordStore.m_nCount, 1);
}

class CaptureErrorTest : public ::testing::TestWithParam<MMRESULT> {
protected:
    void SetUp() override { g_bFileFeed = 0; }
    void TearDown() override {
        theEngine.StopAnalysis();
        theEngine.CloseAudio();
        m_host.Pump();
        theEngine.m_pNotifyWnd = nullptr;
    }
    CScopedFakeAudio m_fake;
    CFakeHost m_host;
};

TEST_P(CaptureErrorTest, OpenFailureShowsOneBoxAndTheProgramGoesOn) {
    const MMRESULT code = GetParam();
    m_fake->SetInputOpenError(code);
    theEngine.Init(&m_host);
    theEngine.StartCapture();

    char szExpected[300];
    std::snprintf(szExpected, sizeof szExpected, "Error = 0x%08x, : %s", code,
                  m_fake->ErrorText(code).c_str());
    auto boxes = m_host.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, szExpected);
    EXPECT_FALSE(boxes[0].bWarningIcon);
    EXPECT_FALSE(theEngine.m_bCapturing);
    EXPECT_EQ(m_fake->OpenInputCount(), 0);

    // Stray notices are ignored, nothing else is reported, and the rest of the
    // engine still works: an output opens and plays.
    theEngine.OnWimData();
    theEngine.ToggleOutput(MODE_OUTER_STRING);
    EXPECT_TRUE(theEngine.m_bPlaying);
    CFakeWaveOut* pOut = m_fake->OpenOutput();
    ASSERT_NE(pOut, nullptr);
    EXPECT_EQ(m_fake->PlayOutput(pOut, 2), 2);
    m_host.Pump();
    EXPECT_EQ(pOut->QueuedCount(), 2u);
    theEngine.ToggleOutput(MODE_OUTER_STRING);
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_EQ(m_host.MessageBoxes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Codes, CaptureErrorTest,
                         ::testing::Values(MMSYSERR_NODRIVER, MMSYSERR_ALLOCATED,
                                           MMSYSERR_BADDEVICEID, 0xffffd8f0u));

}  // namespace
