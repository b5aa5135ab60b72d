#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "engine/sound_engine.h"
#include "fake_host.h"
#include "platform/fake_audio.h"
#include "sound/key_tone.h"
#include "sound/tone.h"
#include "test_tone_measure.h"

namespace {

// The spectrum view as the key tone sees it: output notices wait for the pump,
// which hands them to the player as the view's handler does.
class CFakeView : public INoticeTarget {
public:
    void PostInputData(WaveIn*, WAVEHDR*) override {}
    void PostOutputDone(WaveOut*, WAVEHDR*) override { ++m_nPending; }
    void Pump() {
        while (m_nPending > 0) {
            --m_nPending;
            if (theKeyTone.m_bPlaying) theKeyTone.OnWomDone();
        }
    }
    int m_nPending = 0;
};

class KeyTone : public ::testing::Test {
protected:
    void SetUp() override {
        theEngine.m_pNotifyWnd = &m_host;  // device errors are shown through the engine
        theKeyTone.Init(&m_view);
    }
    void TearDown() override {
        theKeyTone.Stop();
        theEngine.StopOutput();
        theEngine.m_pNotifyWnd = nullptr;
    }
    CFakeWaveOut* Device() { return m_audio->Outputs().back(); }
    void Play(int n) {
        for (int i = 0; i < n; ++i) {
            Device()->Play(1);
            m_view.Pump();
        }
    }

    CScopedFakeAudio m_audio;
    CFakeHost m_host;
    CFakeView m_view;
};

// What the player should sound: one frequency per buffer, state carried over.
std::vector<int16_t> Expected(std::initializer_list<int> notes) {
    std::vector<int16_t> v;
    double dPhase = 0, dLevel = 0;
    for (int nNote : notes) {
        std::vector<int16_t> b(BLOCK_SAMPLES);
        SynthesizeTone(b.data(), BLOCK_SAMPLES, ToneFrequencyOfNote(nNote), dPhase, dLevel);
        v.insert(v.end(), b.begin(), b.end());
    }
    return v;
}

TEST_F(KeyTone, SoundsTheNoteOfTheKey) {
    struct Case {
        int nNote;
        double dFreq;
    } cases[] = {{48, 440.0}, {41, 293.6648}, {60, 880.0}, {0, 27.5}, {87, 4186.009}};
    for (const Case& c : cases) {
        theKeyTone.m_nNote = c.nNote;
        theKeyTone.Start();
        ASSERT_TRUE(theKeyTone.m_bPlaying);
        EXPECT_EQ(Device()->Target(), &m_view);
        Play(4);
        std::vector<int16_t> played = Device()->PlayedSamples();
        ASSERT_EQ(played.size(), 4u * BLOCK_SAMPLES);
        EXPECT_EQ(played[0], 0);
        EXPECT_LT(PeakAbs(played.data(), static_cast<int>(played.size())), 28000);
        EXPECT_NEAR(MeasureFrequency(played.data() + 2 * BLOCK_SAMPLES, 2 * BLOCK_SAMPLES, c.dFreq),
                    c.dFreq, 0.02);
        EXPECT_EQ(played, Expected({c.nNote, c.nNote, c.nNote, c.nNote}));
        theKeyTone.Stop();
        EXPECT_FALSE(theKeyTone.m_bPlaying);
        EXPECT_FALSE(Device()->IsOpen());
        EXPECT_EQ(theKeyTone.m_dPhase, 0.0);
    }
}

TEST_F(KeyTone, MovingToAnotherKeyIsHeardFromTheNextBuffer) {
    theKeyTone.m_nNote = 48;
    theKeyTone.Start();  // two buffers of A4 are queued
    Device()->Play(1);
    theKeyTone.m_nNote = 60;  // the pointer moves while the first buffer plays
    m_view.Pump();            // the refill takes the new key
    // Dragging over several keys between two refills: only the last one counts.
    theKeyTone.m_nNote = 55;
    theKeyTone.m_nNote = 52;
    Play(1);
    Play(2);
    // No new attack, no phase jump: the tone simply continues at the new pitch.
    EXPECT_EQ(Device()->PlayedSamples(), Expected({48, 48, 60, 52}));
}

TEST_F(KeyTone, StartWhilePlayingAndStopWhenSilentDoNothing) {
    theKeyTone.m_nNote = 48;
    theKeyTone.Start();
    CFakeWaveOut* p = Device();
    Play(1);
    theKeyTone.Start();
    EXPECT_EQ(m_audio->Outputs().size(), 1u);
    EXPECT_EQ(p->m_nOpens, 1);
    theKeyTone.Stop();
    theKeyTone.Stop();
    EXPECT_EQ(p->m_nCloses, 1);
    m_view.Pump();  // notices left over from the reset: the view drops them
    EXPECT_EQ(p->m_nWrites, 3);
    theKeyTone.OnWomDone();
    EXPECT_EQ(p->m_nWrites, 3);
}

TEST_F(KeyTone, OpenFailureIsReportedThroughTheEngine) {
    m_audio->SetOutputOpenError(MMSYSERR_NODRIVER);
    theKeyTone.Start();
    EXPECT_FALSE(theKeyTone.m_bPlaying);
    EXPECT_EQ(m_audio->OpenOutputCount(), 0);
    std::vector<CFakeHost::MessageBoxCall> boxes = m_host.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, "Error = 0x00000006, : " + m_audio->ErrorText(MMSYSERR_NODRIVER));
    EXPECT_FALSE(boxes[0].bWarningIcon);
    theKeyTone.Stop();
    EXPECT_EQ(m_host.MessageBoxes().size(), 1u);
}

TEST_F(KeyTone, TheEngineOutputStopsBeforeAKeyToneStarts) {
    theEngine.m_pMetronome = std::make_unique<int16_t[]>(METRONOME_CAPACITY);
    theEngine.RenderMetronome();
    theEngine.ToggleOutput(MODE_METRONOME);
    ASSERT_TRUE(theEngine.m_bPlaying);
    CFakeWaveOut* pMetronome = Device();
    // What the view does on a click on the key strip.
    theEngine.OnKeyToneStarting();
    theKeyTone.m_nNote = 40;
    theKeyTone.Start();
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_FALSE(pMetronome->IsOpen());
    EXPECT_EQ(m_audio->OpenOutputCount(), 1);
    EXPECT_TRUE(theKeyTone.m_bPlaying);
}

}  // namespace
