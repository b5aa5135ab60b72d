#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/sound_engine.h"
#include "fake_host.h"
#include "platform/fake_audio.h"
#include "sound/record_store.h"
#include "sound/tone.h"
#include "test_tone_measure.h"

namespace {

class EngineOutput : public ::testing::Test {
protected:
    void SetUp() override {
        theEngine.m_nOpenStringOffset = 0;
        theEngine.m_nTempo = 120;
        theEngine.m_nRhythm = 3;
        theEngine.m_nRecTimeIndex = 1;
        theEngine.m_bRecRepeating = true;
        theEngine.m_nOutputMode = MODE_OUTER_STRING;
        // What Init prepares for the output, without the capture side's thread.
        theEngine.m_pNotifyWnd = &m_host;
        if (!theEngine.m_pMetronome)
            theEngine.m_pMetronome = std::make_unique<int16_t[]>(METRONOME_CAPACITY);
        theEngine.RenderMetronome();
        theEngine.SetRecordTime();
        theEngine.m_bRecording = true;
    }
    void TearDown() override {
        theEngine.StopOutput();
        m_host.DropPending();
        theEngine.m_pNotifyWnd = nullptr;
    }

    CFakeWaveOut* Device() {
        return m_audio->Outputs().empty() ? nullptr : m_audio->Outputs().back();
    }

    // The device plays n buffers; after each the panel handles the notice.
    void Play(int n) {
        for (int i = 0; i < n; ++i) {
            CFakeWaveOut* p = m_audio->OpenOutput();
            if (p == nullptr) return;
            p->Play(1);
            m_host.Pump();
        }
    }

    static std::vector<int16_t> FreshTone(double dFreq, int nBuffers) {
        std::vector<int16_t> v(nBuffers * BLOCK_SAMPLES);
        double dPhase = 0, dLevel = 0;
        SynthesizeTone(v.data(), static_cast<int>(v.size()), dFreq, dPhase, dLevel);
        return v;
    }

    CScopedFakeAudio m_audio;
    CFakeHost m_host;
};

TEST_F(EngineOutput, OpenStringTones) {
    struct Case {
        int nMode, nOffset;
        double dFreq;
    } cases[] = {
        {MODE_INNER_STRING, 0, 293.6648},   {MODE_INNER_STRING, -2, 261.6256},
        {MODE_OUTER_STRING, 12, 880.0},     {MODE_OUTER_STRING, 0, 440.0},
        {MODE_INNER_STRING, -12, 146.8324}, {MODE_INNER_STRING, 12, 587.3295},
    };
    for (const Case& c : cases) {
        theEngine.m_nOpenStringOffset = c.nOffset;
        theEngine.ToggleOutput(c.nMode);
        ASSERT_TRUE(theEngine.m_bPlaying);
        Play(8);
        std::vector<int16_t> played = Device()->PlayedSamples();
        ASSERT_EQ(played.size(), 8u * BLOCK_SAMPLES);
        EXPECT_EQ(played[0], 0);
        EXPECT_LT(PeakAbs(played.data(), static_cast<int>(played.size())), 28000);
        EXPECT_NEAR(MeasureFrequency(played.data() + 4 * BLOCK_SAMPLES, 4 * BLOCK_SAMPLES, c.dFreq),
                    c.dFreq, 0.01);
        // Buffers play back to back with the tone's state carried over.
        EXPECT_EQ(played, FreshTone(ToneFrequencyOfNote(c.nMode + c.nOffset), 8));
        theEngine.ToggleOutput(c.nMode);
        EXPECT_FALSE(theEngine.m_bPlaying);
    }
}

TEST_F(EngineOutput, OffsetChangeIsHeardFromTheNextFill) {
    theEngine.ToggleOutput(MODE_INNER_STRING);  // both buffers filled at 293.66 Hz
    theEngine.m_nOpenStringOffset = 12;
    Play(4);
    std::vector<int16_t> played = Device()->PlayedSamples();
    const double want[] = {293.6648, 293.6648, 587.3295, 587.3295};
    for (int b = 1; b < 4; ++b) {
        EXPECT_NEAR(MeasureFrequency(played.data() + b * BLOCK_SAMPLES, BLOCK_SAMPLES, want[b], 8),
                    want[b], 0.2)
            << b;
    }
}

TEST_F(EngineOutput, SwitchingBetweenSoundsRestartsFromTheBeginning) {
    theEngine.ToggleOutput(MODE_INNER_STRING);
    Play(3);
    ASSERT_EQ(m_host.Pending(), 0u);
    theEngine.ToggleOutput(MODE_OUTER_STRING);  // D4 then A4
    // The inner output was reset (its two queued buffers come back with their
    // notices) and closed; only the new one is open.
    EXPECT_EQ(m_host.Pending(), 2u);
    EXPECT_EQ(m_audio->OpenOutputCount(), 1);
    EXPECT_EQ(m_audio->Outputs().size(), 1u);
    ASSERT_TRUE(theEngine.m_bPlaying);
    EXPECT_EQ(theEngine.m_nOutputMode, MODE_OUTER_STRING);
    CFakeWaveOut* pOuter = Device();
    EXPECT_TRUE(pOuter->PlayedSamples().empty());
    Play(3);
    // The outer tone starts at level 0 and phase 0: exactly a fresh A4.
    EXPECT_EQ(pOuter->PlayedSamples(), FreshTone(440.0, 3));

    theEngine.ToggleOutput(MODE_OUTER_STRING);  // A4 again: silence
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_EQ(m_audio->OpenOutputCount(), 0);
    EXPECT_EQ(theEngine.m_dTonePhase, 0.0);

    // M while A4 sounds: the metronome from the start of its loop.
    theEngine.ToggleOutput(MODE_OUTER_STRING);
    Play(2);
    theEngine.m_nMetronomePos = 123456;
    theEngine.ToggleOutput(MODE_METRONOME);
    ASSERT_TRUE(theEngine.m_bPlaying);
    Play(3);
    std::vector<int16_t> played = Device()->PlayedSamples();
    ASSERT_EQ(played.size(), 3u * BLOCK_SAMPLES);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), theEngine.m_pMetronome.get()));

    // A key tone is about to start: the metronome stops first.
    theEngine.OnKeyToneStarting();
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_EQ(m_audio->OpenOutputCount(), 0);
    theEngine.OnKeyToneStarting();  // nothing playing: nothing happens
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_TRUE(m_host.MessageBoxes().empty());
}

TEST_F(EngineOutput, OneRefillPerNoticeAndLateNoticesDoNothing) {
    theEngine.ToggleOutput(MODE_OUTER_STRING);
    theEngine.ToggleOutput(MODE_INNER_STRING);  // the reset posts two notices
    EXPECT_EQ(m_host.Pending(), 2u);
    CFakeWaveOut* p = Device();
    EXPECT_EQ(p->m_nWrites, 2);
    m_host.Pump();  // they find no finished buffer of the new output
    EXPECT_EQ(p->m_nWrites, 2);
    EXPECT_EQ(p->QueuedCount(), 2u);

    // Both buffers finish before the panel gets to the notices: each notice
    // refills one, in order, and the tone goes on seamlessly.
    p->Play(2);
    EXPECT_EQ(m_host.Pending(), 2u);
    m_host.DropPending();
    theEngine.OnWomDone();
    EXPECT_EQ(p->m_nWrites, 3);
    theEngine.OnWomDone();
    EXPECT_EQ(p->m_nWrites, 4);
    theEngine.OnWomDone();  // nothing left finished
    EXPECT_EQ(p->m_nWrites, 4);
    Play(2);
    EXPECT_EQ(p->PlayedSamples(), FreshTone(ToneFrequencyOfNote(41), 4));
}

TEST_F(EngineOutput, StartAndStopAreIdempotent) {
    theEngine.ToggleOutput(MODE_OUTER_STRING);
    CFakeWaveOut* p = Device();
    theEngine.StartOutput();
    EXPECT_EQ(m_audio->Outputs().back(), p);
    EXPECT_EQ(p->m_nOpens, 1);
    theEngine.StopOutput();
    theEngine.m_dTonePhase = 1.5;
    theEngine.StopOutput();  // not playing: only the phase goes back
    EXPECT_EQ(p->m_nCloses, 1);
    EXPECT_EQ(theEngine.m_dTonePhase, 0.0);
    theEngine.OnWomDone();  // not playing: nothing
    EXPECT_EQ(p->m_nWrites, 2);
}

TEST_F(EngineOutput, ReRenderingWhilePlaying) {
    struct Case {
        int nPos;          // where the loop is when the meter changes from "4" to "3+2"
        int nNextFillPos;  // where the next fill reads the new loop
    } cases[] = {{500000, 0}, {100000, 100000}, {441000 - 8192, 0}};
    for (const Case& c : cases) {
        theEngine.m_nRhythm = 3;
        theEngine.RenderMetronome();
        theEngine.ToggleOutput(MODE_METRONOME);
        std::vector<int16_t> oldLoop(theEngine.m_pMetronome.get(),
                                     theEngine.m_pMetronome.get() + 2 * BLOCK_SAMPLES);
        theEngine.m_nMetronomePos = c.nPos;
        theEngine.m_nRhythm = 4;
        theEngine.RenderMetronome();
        EXPECT_EQ(theEngine.m_nMetronomeLength, 441000);
        EXPECT_EQ(theEngine.m_nMetronomePos, c.nNextFillPos);
        Play(3);
        std::vector<int16_t> played = Device()->PlayedSamples();
        ASSERT_EQ(played.size(), 3u * BLOCK_SAMPLES);
        // What was queued plays out unchanged; the next buffer comes from the new loop.
        EXPECT_TRUE(std::equal(oldLoop.begin(), oldLoop.end(), played.begin()));
        const int16_t* pNew = theEngine.m_pMetronome.get() + c.nNextFillPos;
        EXPECT_TRUE(std::equal(played.begin() + 2 * BLOCK_SAMPLES, played.end(), pNew)) << c.nPos;
        theEngine.ToggleOutput(MODE_METRONOME);
    }
}

TEST_F(EngineOutput, OpenFailureShowsTheErrorOnce) {
    m_audio->SetOutputOpenError(MMSYSERR_ALLOCATED);
    theEngine.ToggleOutput(MODE_OUTER_STRING);
    EXPECT_FALSE(theEngine.m_bPlaying);
    std::vector<CFakeHost::MessageBoxCall> boxes = m_host.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, "Error = 0x00000004, : " + m_audio->ErrorText(MMSYSERR_ALLOCATED));
    EXPECT_FALSE(boxes[0].bWarningIcon);
    theEngine.OnWomDone();
    m_audio->SetOutputOpenError(MMSYSERR_NOERROR);
    theEngine.ToggleOutput(MODE_OUTER_STRING);  // the next press tries again
    EXPECT_TRUE(theEngine.m_bPlaying);
    EXPECT_EQ(m_host.MessageBoxes().size(), 1u);
}

// Block k of a test recording.
std::vector<int16_t> Block(int k) {
    std::vector<int16_t> v(BLOCK_SAMPLES);
    for (int i = 0; i < BLOCK_SAMPLES; ++i) v[i] = static_cast<int16_t>(k * 1000 + (i % 997));
    return v;
}

TEST_F(EngineOutput, PlaybackOfTheRingOldestFirst) {
    const int C = 6;
    ASSERT_TRUE(theRecordStore.Resize(C));
    for (int k = 1; k <= C + 5; ++k) theRecordStore.AppendBlock(Block(k).data());
    theEngine.PlayRecording();
    EXPECT_FALSE(theEngine.m_bRecording);
    EXPECT_EQ(theEngine.m_nOutputMode, MODE_PLAYBACK);
    ASSERT_TRUE(theEngine.m_bPlaying);
    EXPECT_EQ(theEngine.m_nPlaybackBuffer, 1);
    Play(1);
    EXPECT_EQ(theEngine.m_nPlaybackBuffer, 0);  // the block just queued, for the analysis
    Play(20);
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_EQ(m_audio->OpenOutputCount(), 0);
    // The refill that finds no block stops the output at once, cutting off the
    // last block while it is still queued.
    std::vector<int16_t> played = Device()->PlayedSamples();
    std::vector<int16_t> want;
    for (int k = 6; k <= C + 4; ++k) {
        std::vector<int16_t> b = Block(k);
        want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(played, want);

    // PLAY again starts from the oldest block.
    theEngine.PlayRecording();
    Play(1);
    std::vector<int16_t> again = Device()->PlayedSamples();
    EXPECT_EQ(again, Block(6));
}

// The take window's notes and stretches: samples of the recording counted from
// its oldest (a wrapped ring included), once or round and round.
TEST_F(EngineOutput, PlaybackOfARangeOnceAndOverAndOver) {
    const int C = 6;
    ASSERT_TRUE(theRecordStore.Resize(C));
    for (int k = 1; k <= C + 2; ++k) theRecordStore.AppendBlock(Block(k).data());
    std::vector<int16_t> all;  // the recording, oldest first: blocks 3..8
    for (int k = 3; k <= C + 2; ++k) {
        const std::vector<int16_t> b = Block(k);
        all.insert(all.end(), b.begin(), b.end());
    }
    const uint64_t nGeneration = theRecordStore.Generation();
    const int64_t nFrom = BLOCK_SAMPLES + 1000, nTo = 3 * BLOCK_SAMPLES + 500;

    ASSERT_TRUE(theEngine.PlayRecordingRange(nFrom, nTo, false));
    EXPECT_FALSE(theEngine.m_bRecording);
    EXPECT_TRUE(theEngine.IsPlayingRecordingRange());
    EXPECT_EQ(theEngine.RecordingRangePosition(), nFrom);
    Play(1);
    EXPECT_EQ(theEngine.RecordingRangePosition(), nFrom + BLOCK_SAMPLES);
    Play(4);
    EXPECT_FALSE(theEngine.m_bPlaying);
    std::vector<int16_t> played = Device()->PlayedSamples();
    std::vector<int16_t> want(all.begin() + nFrom, all.begin() + nTo);
    ASSERT_GE(played.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), played.begin()));
    // and silence after the stretch's end
    EXPECT_TRUE(std::all_of(played.begin() + want.size(), played.end(), [](int16_t v) { return v == 0; }));

    ASSERT_TRUE(theEngine.PlayRecordingRange(nFrom, nFrom + 5000, true));
    Play(3);
    ASSERT_TRUE(theEngine.m_bPlaying);
    played = Device()->PlayedSamples();
    ASSERT_EQ(played.size(), 3u * BLOCK_SAMPLES);
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], all[nFrom + i % 5000]) << i;
    EXPECT_EQ(theEngine.RecordingRangePosition(), nFrom + (3 * BLOCK_SAMPLES) % 5000);
    theEngine.StopOutput();
    EXPECT_EQ(theEngine.RecordingRangePosition(), -1);

    // Nothing recorded there: nothing plays. The whole PLAY is the whole again.
    EXPECT_FALSE(theEngine.PlayRecordingRange(10 * BLOCK_SAMPLES, 11 * BLOCK_SAMPLES, false));
    theEngine.PlayRecording();
    EXPECT_FALSE(theEngine.IsPlayingRecordingRange());
    Play(1);
    EXPECT_EQ(Device()->PlayedSamples(), Block(3));
    theEngine.StopOutput();

    // Playing changes nothing of the recording; REC does.
    EXPECT_EQ(theRecordStore.Generation(), nGeneration);
    theEngine.StartRecording();
    EXPECT_NE(theRecordStore.Generation(), nGeneration);
}

TEST_F(EngineOutput, PlayingAnEmptyRecordingIsSilentAndClosed) {
    for (bool bWithMemory : {true, false}) {
        if (bWithMemory) {
            theRecordStore.Reset();
        } else {
            theRecordStore.Resize(0);
        }
        theEngine.PlayRecording();
        EXPECT_FALSE(theEngine.m_bPlaying);
        CFakeWaveOut* p = Device();
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->IsOpen());
        EXPECT_EQ(p->m_nWrites, 0);
        EXPECT_TRUE(p->PlayedSamples().empty());
        EXPECT_TRUE(m_host.MessageBoxes().empty());
    }
}

TEST_F(EngineOutput, RecordingCommandsStopTheOutput) {
    theRecordStore.AppendBlock(Block(1).data());
    theRecordStore.AppendBlock(Block(2).data());
    for (int nMode : {MODE_INNER_STRING, MODE_METRONOME}) {
        // REC: stops any sound, clears the store, records again.
        theEngine.ToggleOutput(nMode);
        int nRepaints = m_host.m_nRecRepaints;
        theEngine.m_bRecording = false;
        theEngine.StartRecording();
        EXPECT_FALSE(theEngine.m_bPlaying);
        EXPECT_TRUE(theEngine.m_bRecording);
        EXPECT_EQ(m_host.m_nRecRepaints, nRepaints + 1);
        EXPECT_EQ(theRecordStore.m_nCount, 0);
        theRecordStore.AppendBlock(Block(3).data());

        // STOP: stops any sound and the recording, keeps what was recorded.
        theEngine.ToggleOutput(nMode);
        theEngine.StopRecording();
        EXPECT_FALSE(theEngine.m_bPlaying);
        EXPECT_FALSE(theEngine.m_bRecording);
        EXPECT_EQ(m_host.m_nRecRepaints, nRepaints + 2);
        EXPECT_EQ(theRecordStore.m_nCount, 1);
        EXPECT_EQ(theEngine.m_dTonePhase, 0.0);
    }
}

}  // namespace
