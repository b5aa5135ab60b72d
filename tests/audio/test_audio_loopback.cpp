// Real sound through the private sound server: what the engine plays comes back
// on its input (scripts/with-audio-server.sh). These fail without the server.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "core/fake_host.h"
#include "sound/record_store.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-audio-server.sh";
        theEngine.m_bRecording = true;
        theEngine.m_bRecRepeating = true;
        theEngine.m_nRecTimeIndex = 1;
        theEngine.m_nOpenStringOffset = 0;
        theEngine.m_pGraphView = nullptr;
        theEngine.Init(&m_host);
        theEngine.StartCapture();
        ASSERT_TRUE(theEngine.m_bCapturing);
        ASSERT_TRUE(m_host.MessageBoxes().empty()) << m_host.MessageBoxes()[0].strText;
    }
    void TearDown() override {
        theEngine.StopAnalysis();
        theEngine.CloseAudio();
        m_host.Pump();
        theEngine.m_pNotifyWnd = nullptr;
    }
    CFakeHost m_host;
};

double NewestPitch() {
    std::array<double, PITCH_HISTORY> history;
    ReadPublishedHistory(history);
    return history.back();
}

TEST_F(LoopbackTest, OuterStringToneComesBackAsA4WithinTwoCents) {
    // Let capture settle on silence first, so that an A4 found later was heard.
    m_host.PumpUntil([] { return false; }, 400ms);
    ASSERT_GT(std::abs(1200 * std::log2(std::max(NewestPitch(), 1.0) / 440.0)), 2.0)
        << "the input hears an A4 before anything plays";

    theEngine.ToggleOutput(MODE_OUTER_STRING);
    ASSERT_TRUE(theEngine.m_bPlaying);
    auto start = Clock::now();
    auto inTune = [] {
        double f = NewestPitch();
        return f > 0 && theEngine.m_nNoteIndex.load() == NOTE_A4 &&
               std::abs(1200 * std::log2(f / 440.0)) <= 2.0 && std::abs(theEngine.m_dCents) <= 2.0;
    };
    bool bFound = m_host.PumpUntil(inTune, 2000ms);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_TRUE(bFound) << "newest pitch " << NewestPitch() << " Hz, note "
                        << theEngine.m_nNoteIndex.load() << ", cents " << theEngine.m_dCents;
    std::printf("A4 recognised %lld ms after the output started\n",
                static_cast<long long>(elapsed.count()));
    // It stays in tune while the tone goes on.
    m_host.PumpUntil([] { return false; }, 600ms);
    EXPECT_TRUE(inTune()) << NewestPitch();
    theEngine.ToggleOutput(MODE_OUTER_STRING);
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_TRUE(m_host.MessageBoxes().empty());
}

// Click onsets: the first sample above the threshold after a quiet stretch.
std::vector<long> Onsets(const std::vector<int16_t>& s, int nThreshold, long nMinGap) {
    std::vector<long> v;
    long nLast = -nMinGap;
    for (long i = 0; i < static_cast<long>(s.size()); ++i) {
        if (std::abs(static_cast<int>(s[i])) >= nThreshold) {
            if (i - nLast >= nMinGap) v.push_back(i);
            nLast = i;
        }
    }
    return v;
}

TEST_F(LoopbackTest, MetronomeAt120PutsClicks500msApart) {
    theEngine.m_nTempo = 120;
    theEngine.m_nRhythm = 0;  // every beat a full click
    theEngine.RenderMetronome();
    theRecordStore.Reset();
    theEngine.ToggleOutput(MODE_METRONOME);
    ASSERT_TRUE(theEngine.m_bPlaying);
    m_host.PumpUntil([] { return false; }, 3500ms);
    theEngine.ToggleOutput(MODE_METRONOME);

    std::vector<int16_t> captured;
    {
        std::lock_guard<std::mutex> lock(theRecordStore.m_hMutex);
        ASSERT_TRUE(theRecordStore.m_pBlocks);
        for (int n = 0; n < theRecordStore.m_nCount; ++n) {
            int nSlot = (theRecordStore.m_nStart + n) % theRecordStore.m_nCapacity;
            const int16_t* p =
                &theRecordStore.m_pBlocks[static_cast<size_t>(nSlot) * BLOCK_SAMPLES];
            captured.insert(captured.end(), p, p + BLOCK_SAMPLES);
        }
    }
    ASSERT_GE(captured.size(), 3u * SAMPLE_RATE);
    auto onsets = Onsets(captured, 8000, SAMPLE_RATE / 10);
    ASSERT_GE(onsets.size(), 5u) << "clicks heard: " << onsets.size();
    const double dTolerance = 0.005 * SAMPLE_RATE;
    for (size_t k = 1; k < onsets.size(); ++k) {
        long nGap = onsets[k] - onsets[k - 1];
        EXPECT_NEAR(nGap, 22050, dTolerance) << "between clicks " << k - 1 << " and " << k;
        std::printf("%ld ", nGap);
    }
    std::printf("samples between clicks\n");
    EXPECT_TRUE(m_host.MessageBoxes().empty());
}

}  // namespace
