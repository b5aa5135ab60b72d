// The file player's thread on fake devices: its requests and reports, the
// play position and the feed it offers the analysis, and ending it mid-work.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "core/fake_host.h"
#include "core/file_loader_fixtures.h"
#include "platform/fake_audio.h"
#include "player/file_play_thread.h"
#include "sound/record_store.h"

namespace {

using namespace loader_fixtures;
using namespace std::chrono_literals;

struct Report {
    int nMsg;
    uint32_t wParam;
    uint32_t lParam;
    bool operator==(const Report&) const = default;
};

class COwner : public IFilePlayOwner {
public:
    void PostReport(int nMsg, uint32_t wParam, uint32_t lParam) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // a load's progress is followed on its own
        if (nMsg == WM_PLAYER_LOADING)
            m_Loading.push_back(static_cast<int>(wParam));
        else
            m_Reports.push_back({nMsg, wParam, lParam});
    }
    void PostLoadMessage(const std::string& strMessage) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_Messages.push_back(strMessage);
    }
    std::vector<Report> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_Reports, {});
    }
    std::vector<std::string> m_Messages;
    std::vector<int> m_Loading;  // the percentages reported, in order

    // The fixed first lines of the messages.
    std::vector<std::string> FirstLines() const {
        std::vector<std::string> r;
        for (const std::string& m : m_Messages) r.push_back(m.substr(0, m.find('\n')));
        return r;
    }

private:
    std::mutex m_mutex;
    std::vector<Report> m_Reports;
};

// Two seconds of 16-bit stereo at 44100 Hz: a sine in each channel.
Bytes StereoWav(double dLeft, double dRight, double dSeconds = 2.0) {
    FmtFields f;
    f.nChannels = 2;
    return Wav(f, Samples16(SinePcm({dLeft, dRight}, 44100, dSeconds)));
}

class FilePlayThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bFileFeed = 0;
        WriteFile(m_dir / "tone.wav", StereoWav(440, 440));
    }
    void TearDown() override { g_bFileFeed = 0; }

    // Opens a file and handles everything that follows.
    void Open(const std::string& strName) {
        m_thread.PostOpen((m_dir / strName).string(), &m_owner);
        m_thread.ProcessPending();
    }
    void Request(int nMsg, uint32_t wParam = 0) {
        m_thread.Post(nMsg, wParam);
        m_thread.ProcessPending();
    }
    CFakeWaveOut* Out() { return m_fake->OpenOutput(); }

    CTempDir m_dir;
    CScopedFakeAudio m_fake;
    COwner m_owner;
    CFilePlayThread m_thread;
};

TEST_F(FilePlayThreadTest, OpenReportsLengthThenDoneAndPlayStartsAtTheAlignedOffset) {
    Open("tone.wav");
    const uint32_t nBytes = 2 * 44100 * 4;
    EXPECT_EQ(m_owner.Take(),
              (std::vector<Report>{{WM_PLAYER_LENGTH, 0, nBytes}, {WM_PLAYER_OPEN_DONE, 0, 0}}));
    EXPECT_EQ(m_thread.FileKind(), FILE_WAV);
    EXPECT_EQ(m_thread.BlockAlign(), 4);

    Request(WM_PLAYER_PLAY_FROM, 10);
    ASSERT_NE(Out(), nullptr);
    EXPECT_EQ(m_thread.m_nStartOffset, 8u);
    EXPECT_EQ(Out()->Format().nChannels, 2);
    EXPECT_TRUE(m_thread.IsPlaying());
    EXPECT_EQ(g_bFileFeed.load(), 1);

    // Positions count from the start offset by what the device has played.
    m_fake->PlayOutputBytes(Out(), 4000);
    Request(WM_PLAYER_REPORT);
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 4008, nBytes}}));
    // The device plays the file's bytes from the offset on.
    const auto& played = Out()->PlayedBytes();
    const Bytes file = ReadFile(m_dir / "tone.wav");
    ASSERT_EQ(played.size(), 4000u);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), file.begin() + 44 + 8));

    // A second play while playing is ignored.
    Request(WM_PLAYER_PLAY_FROM, 0);
    EXPECT_EQ(m_fake->OpenOutputCount(), 1);
    EXPECT_EQ(m_thread.m_nStartOffset, 8u);

    // The end of the data: the window hears position 0, the feed is off, the device closed.
    m_fake->PlayOutputBytes(Out(), nBytes);
    m_thread.ProcessPending();
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 0, nBytes}}));
    EXPECT_FALSE(m_thread.IsPlaying());
    EXPECT_EQ(g_bFileFeed.load(), 0);
    EXPECT_EQ(m_fake->OpenOutputCount(), 0);
    EXPECT_EQ(m_thread.m_nStartOffset, 0u);
}

// A file opened from the desktop plays from its start as soon as it is loaded,
// even when the window moved the slider meanwhile; one that fails plays nothing.
TEST_F(FilePlayThreadTest, OpenAndPlayIsOneRequest) {
    m_thread.PostOpen((m_dir / "tone.wav").string(), &m_owner);
    m_thread.PostOpen((m_dir / "tone.wav").string(), &m_owner, true);
    m_thread.ProcessPending();
    ASSERT_TRUE(m_thread.IsPlaying());
    EXPECT_EQ(m_thread.m_nStartOffset, 0u);
    Request(WM_PLAYER_STOP, 1);
    m_thread.PostOpen((m_dir / "missing.wav").string(), &m_owner, true);
    m_thread.ProcessPending();
    EXPECT_FALSE(m_thread.IsPlaying());
    EXPECT_EQ(m_owner.FirstLines(), std::vector<std::string>{MSG_WAV_OPEN});
}

// An output that refuses the file ends in a message and the stopped state
// (the end report brings the window back to the start), never in a silent play.
TEST_F(FilePlayThreadTest, AnOutputThatRefusesTheFileEndsInAMessageAndTheStoppedState) {
    Open("tone.wav");
    m_owner.Take();
    const uint32_t nBytes = m_thread.PcmBytes();
    m_fake->SetOutputOpenError(WAVERR_BADFORMAT);
    Request(WM_PLAYER_PLAY_FROM, 4000);
    EXPECT_FALSE(m_thread.IsPlaying());
    EXPECT_EQ(g_bFileFeed.load(), 0);
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 0, nBytes}}));
    ASSERT_EQ(m_owner.m_Messages.size(), 1u);
    EXPECT_EQ(m_owner.m_Messages[0],
              "Error = 0x00000020, : " + m_fake->ErrorText(WAVERR_BADFORMAT) +
                  "\nThe output could not play 2 channel(s) of 16-bit PCM at 44100 Hz.");

    // Once the output takes the format again, PLAY plays.
    m_fake->SetOutputOpenError(MMSYSERR_NOERROR);
    Request(WM_PLAYER_PLAY_FROM, 0);
    EXPECT_TRUE(m_thread.IsPlaying());
    EXPECT_EQ(m_owner.m_Messages.size(), 1u);
}

// A buffer the output took and never began to play: after the limit (paused
// time not counted) playback ends with a message; an output that has begun
// to play is never taken for a stuck one.
TEST_F(FilePlayThreadTest, AFirstBufferThatNeverPlaysEndsInAMessage) {
    auto tNow = std::chrono::steady_clock::time_point{} + 1h;
    m_thread.m_fnNow = [&tNow] { return tNow; };
    Open("tone.wav");
    m_owner.Take();
    const uint32_t nBytes = m_thread.PcmBytes();
    const auto limit = CFilePlayThread::SILENT_START_LIMIT;

    Request(WM_PLAYER_PLAY_FROM, 0);
    tNow += limit - 1ms;
    Request(WM_PLAYER_REPORT);
    Request(WM_PLAYER_PAUSE);
    tNow += 10 * limit;  // paused: not counted
    Request(WM_PLAYER_REPORT);
    Request(WM_PLAYER_RESUME);
    tNow += limit - 1ms;
    Request(WM_PLAYER_REPORT);
    EXPECT_TRUE(m_thread.IsPlaying());
    EXPECT_TRUE(m_owner.m_Messages.empty());
    m_owner.Take();

    tNow += 1ms;
    Request(WM_PLAYER_REPORT);
    EXPECT_FALSE(m_thread.IsPlaying());
    EXPECT_EQ(m_fake->OpenOutputCount(), 0);
    EXPECT_EQ(g_bFileFeed.load(), 0);
    EXPECT_EQ(m_owner.FirstLines(),
              std::vector<std::string>{"The sound output did not play the file."});
    // one end report; the returned buffer's notice adds none
    m_thread.ProcessPending();
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 0, nBytes}}));

    // Playing from the start: a few bytes heard, then a long stall is not a stuck start.
    m_owner.m_Messages.clear();
    Request(WM_PLAYER_PLAY_FROM, 0);
    m_fake->PlayOutputBytes(Out(), 400);
    tNow += 10 * limit;
    Request(WM_PLAYER_REPORT);
    EXPECT_TRUE(m_thread.IsPlaying());
    EXPECT_TRUE(m_owner.m_Messages.empty());
}

// A load tells how far it has come, from 0 to 100, before the length arrives.
TEST_F(FilePlayThreadTest, ALongLoadReportsItsProgress) {
    // 24-bit stereo is converted a step at a time: 20 s are five megabytes, six steps
    const uint32_t nFrames = 20 * 44100;
    WriteFile(m_dir / "long.wav", Wav(FmtFields{1, 2, 44100, 24}, Bytes(nFrames * 6, 0)));
    Open("long.wav");
    const std::vector<int>& p = m_owner.m_Loading;
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p.front(), 0);
    EXPECT_EQ(p.back(), 100);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_EQ(std::adjacent_find(p.begin(), p.end()), p.end());  // each percentage once
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_LENGTH, 0, nFrames * 4},
                                                   {WM_PLAYER_OPEN_DONE, 0, 0}}));
}

TEST_F(FilePlayThreadTest, PauseStopAndQuietStop) {
    Open("tone.wav");
    m_owner.Take();
    const uint32_t nBytes = m_thread.PcmBytes();

    // Pause twice stays paused; resume plays on from the same point.
    Request(WM_PLAYER_PLAY_FROM, 0);
    m_fake->PlayOutputBytes(Out(), 1000);
    Request(WM_PLAYER_PAUSE);
    Request(WM_PLAYER_PAUSE);
    EXPECT_TRUE(m_thread.IsPaused());
    EXPECT_TRUE(Out()->IsPaused());
    EXPECT_EQ(m_thread.PlayPosition(), 1000u);
    Request(WM_PLAYER_RESUME);
    EXPECT_FALSE(m_thread.IsPaused());
    EXPECT_FALSE(Out()->IsPaused());

    // Stop while paused: device reset and closed, then the end report.
    Request(WM_PLAYER_PAUSE);
    Request(WM_PLAYER_STOP, 0);
    EXPECT_EQ(m_fake->OpenOutputCount(), 0);
    EXPECT_FALSE(m_thread.IsPlaying());
    EXPECT_FALSE(m_thread.IsPaused());
    EXPECT_EQ(g_bFileFeed.load(), 0);
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 0, nBytes}}));

    // A quiet stop while playing reports nothing.
    Request(WM_PLAYER_PLAY_FROM, 400);
    Request(WM_PLAYER_STOP, 1);
    EXPECT_TRUE(m_owner.Take().empty());

    // A quiet stop while idle stays set until the next play clears it, so a
    // later natural end is still reported.
    Request(WM_PLAYER_STOP, 1);
    EXPECT_EQ(m_thread.m_bQuietStop, 1);
    Request(WM_PLAYER_PLAY_FROM, nBytes - 400);
    EXPECT_EQ(m_thread.m_bQuietStop, 0);
    m_fake->PlayOutputBytes(Out(), 400);
    m_thread.ProcessPending();
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 0, nBytes}}));

    // Requests that do not fit the state do nothing.
    Request(WM_PLAYER_PAUSE);
    Request(WM_PLAYER_RESUME);
    EXPECT_FALSE(m_thread.IsPaused());
    EXPECT_EQ(m_fake->OpenOutputCount(), 0);
}

// A note of the take window: a stretch played once, from whatever played
// before; its end leaves the position at the stretch's start.
TEST_F(FilePlayThreadTest, AStretchPlaysOnceAndEndsAtItsStart) {
    Open("tone.wav");
    m_owner.Take();
    const uint32_t nBytes = m_thread.PcmBytes();
    Request(WM_PLAYER_PLAY_FROM, 0);
    m_fake->PlayOutputBytes(Out(), 1000);
    m_thread.Post(WM_PLAYER_PLAY_RANGE, 40002, 80001);  // not on frame boundaries
    m_thread.ProcessPending();
    ASSERT_TRUE(m_thread.IsPlaying());
    EXPECT_EQ(m_fake->OpenOutputCount(), 1);
    EXPECT_EQ(m_thread.m_nStartOffset, 40000u);
    CFakeWaveOut* pOut = Out();
    ASSERT_NE(pOut, nullptr);
    m_fake->PlayOutputBytes(pOut, nBytes);
    const std::vector<uint8_t> played = pOut->PlayedBytes();  // the device goes with the end
    m_thread.ProcessPending();
    EXPECT_EQ(m_fake->OpenOutputCount(), 0);
    const Bytes file = ReadFile(m_dir / "tone.wav");
    ASSERT_EQ(played.size(), 40000u);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), file.begin() + 44 + 40000));
    EXPECT_FALSE(m_thread.IsPlaying());
    // The earlier playback's buffer ends nothing; the stretch's end reports its start.
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 40000, nBytes}}));
    // A later play plays on to the end as before.
    Request(WM_PLAYER_PLAY_FROM, nBytes - 400);
    m_fake->PlayOutputBytes(Out(), 400);
    m_thread.ProcessPending();
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 0, nBytes}}));
    // Nothing to play: nothing happens.
    m_thread.Post(WM_PLAYER_PLAY_RANGE, nBytes, nBytes + 100);
    m_thread.ProcessPending();
    EXPECT_FALSE(m_thread.IsPlaying());
}

// A stop's returned buffer is reported only after the next play has begun (as
// a real device may): it must neither end nor report on the new playback.
TEST_F(FilePlayThreadTest, ALateNoticeOfAStoppedBufferLeavesTheNextPlaybackAlone) {
    Open("tone.wav");
    m_owner.Take();
    m_thread.Post(WM_PLAYER_PLAY_FROM, 0);
    m_thread.ProcessPending();
    // Stop and play queued together; the stop's notice lands behind the play.
    m_thread.Post(WM_PLAYER_STOP, 1);
    m_thread.Post(WM_PLAYER_PLAY_FROM, 800);
    m_thread.ProcessPending();
    EXPECT_EQ(m_fake->OpenOutputCount(), 1);
    EXPECT_TRUE(m_thread.IsPlaying());
    EXPECT_EQ(m_thread.m_nStartOffset, 800u);
    EXPECT_TRUE(m_owner.Take().empty());
}

TEST_F(FilePlayThreadTest, FailuresLeaveNothingLoadedOrPlaying) {
    Open("tone.wav");
    m_owner.Take();

    // A file that fails to load: its message, then done with nothing loaded.
    WriteFile(m_dir / "bad.wav", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
    Open("bad.wav");
    EXPECT_EQ(m_owner.FirstLines(), std::vector<std::string>{MSG_NOT_WAV});
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_OPEN_DONE, 0, 0}}));
    EXPECT_EQ(m_thread.FileKind(), FILE_NONE);
    Request(WM_PLAYER_PLAY_FROM, 0);
    EXPECT_EQ(m_fake->OpenOutputCount(), 0);

    // A device that will not open: nothing plays; the window hears why and ends
    // in the stopped state.
    Open("tone.wav");
    m_owner.Take();
    m_owner.m_Messages.clear();
    m_fake->SetOutputOpenError(WAVERR_BADFORMAT);
    Request(WM_PLAYER_PLAY_FROM, 0);
    EXPECT_FALSE(m_thread.IsPlaying());
    EXPECT_EQ(g_bFileFeed.load(), 0);
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 0, m_thread.PcmBytes()}}));
    EXPECT_EQ(m_owner.m_Messages.size(), 1u);
    m_fake->SetOutputOpenError(MMSYSERR_NOERROR);

    // A play from at or past the end has nothing to play: it ends at once.
    Request(WM_PLAYER_PLAY_FROM, m_thread.PcmBytes() + 100);
    EXPECT_EQ(m_fake->OpenOutputCount(), 0);
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 0, m_thread.PcmBytes()}}));

    // The server goes while playing: playback ends as at the end of the file.
    Request(WM_PLAYER_PLAY_FROM, 0);
    m_fake->LoseServer();
    m_thread.ProcessPending();
    EXPECT_FALSE(m_thread.IsPlaying());
    EXPECT_EQ(g_bFileFeed.load(), 0);
    EXPECT_EQ(m_owner.Take(), (std::vector<Report>{{WM_PLAYER_POSITION, 0, m_thread.PcmBytes()}}));
    m_fake->RestoreServer();
}

// The feed follows what is heard: the block at the play position, mono.
TEST_F(FilePlayThreadTest, FeedBlockComesFromThePlayedPosition) {
    // Left and right differ so that the mean of the two is what must come out.
    FmtFields f;
    f.nChannels = 2;
    std::vector<int16_t> pcm(2 * 20000);
    for (int i = 0; i < 20000; ++i) {
        pcm[2 * i] = static_cast<int16_t>(i);
        pcm[2 * i + 1] = static_cast<int16_t>(-3 * (i % 100));
    }
    WriteFile(m_dir / "ramp.wav", Wav(f, Samples16(pcm)));
    Open("ramp.wav");
    Request(WM_PLAYER_PLAY_FROM, 0);
    m_fake->PlayOutputBytes(Out(), 4000);
    Request(WM_PLAYER_REPORT);
    std::lock_guard<std::mutex> lock(g_hFileFeedMutex);
    for (int i : {0, 1, 99, 8191}) {
        const int nFrame = 1000 + i;
        EXPECT_EQ(g_FileFeedBlock[i], (nFrame + -3 * (nFrame % 100)) / 2) << i;
    }
}

// While a file plays the analysis follows it; the recording keeps the microphone.
TEST_F(FilePlayThreadTest, AnalysisFollowsThePlayingFileAndRecordingKeepsTheMicrophone) {
    CFakeHost host;
    StartEngine(host);
    const int nRecordedBefore = theRecordStore.m_nCount;

    WriteFile(m_dir / "a5.wav", StereoWav(880, 880));
    Open("a5.wav");
    Request(WM_PLAYER_PLAY_FROM, 0);
    std::vector<int16_t> mic(BLOCK_SAMPLES);
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        mic[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 220.0 * i / SAMPLE_RATE));
    for (int nBlock = 0; nBlock < 3; ++nBlock) {
        m_fake->PlayOutputBytes(Out(), BLOCK_SAMPLES * 4);
        Request(WM_PLAYER_REPORT);
        ASSERT_EQ(m_fake->FeedInput(mic.data(), mic.size()), CAPTURE_PIECES_PER_BLOCK);
        host.Pump();
    }
    EXPECT_TRUE(host.PumpUntil([] { return theEngine.m_nNoteIndex.load() == NOTE_A4 + 12; }, 3s))
        << "note " << theEngine.m_nNoteIndex.load();
    ASSERT_EQ(theRecordStore.m_nCount, nRecordedBefore + 3);
    EXPECT_EQ(RecordedBlock(theRecordStore.m_nCount - 1), mic);
    StopEngine(host);
}

// With fast readings the running thread renews the feed from the play position
// by itself, between the window's position requests.
TEST_F(FilePlayThreadTest, WithFastReadingsTheFeedFollowsThePositionUnasked) {
    FmtFields f;
    f.nChannels = 2;
    std::vector<int16_t> pcm(2 * 20000);
    for (int i = 0; i < 20000; ++i) pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(i);
    WriteFile(m_dir / "ramp.wav", Wav(f, Samples16(pcm)));
    Open("ramp.wav");
    Request(WM_PLAYER_PLAY_FROM, 0);
    m_fake->PlayOutputBytes(Out(), 4000);
    auto feedStart = [] {
        std::lock_guard<std::mutex> lock(g_hFileFeedMutex);
        return g_FileFeedBlock[0];
    };
    ASSERT_NE(feedStart(), 1000);

    struct CHop {
        ~CHop() { theEngine.m_nReadingHop = BLOCK_SAMPLES; }
    } restore;
    theEngine.m_nReadingHop = FAST_HOP_SAMPLES;
    m_thread.Start();
    bool bFollowed = false;
    for (int i = 0; i < 300 && !bFollowed; ++i) {
        bFollowed = feedStart() == 1000;
        if (!bFollowed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(bFollowed) << "the feed starts at " << feedStart();
    m_thread.Quit();
    m_thread.Join();
}

// Ending the thread while it plays a long file closes the device, and from the
// quit on the owner hears nothing, whatever was still queued.
TEST(FilePlayThreadLifetime, QuitWhilePlayingClosesTheDeviceAndAddressesTheOwnerNoMore) {
    CTempDir dir;
    WriteFile(dir / "long.wav", StereoWav(440, 440, 30.0));
    CScopedFakeAudio fake;
    COwner owner;
    {
        CFilePlayThread thread;
        thread.Start();
        thread.PostOpen((dir / "long.wav").string(), &owner, true);
        for (int i = 0; i < 500 && !thread.IsPlaying(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(thread.IsPlaying());
        thread.Post(WM_PLAYER_REPORT);
        thread.Post(WM_PLAYER_REPORT);
        thread.Quit();
        owner.Take();
        thread.Post(WM_PLAYER_REPORT);
        thread.Join();
        EXPECT_FALSE(thread.IsPlaying());
        EXPECT_EQ(fake->OpenOutputCount(), 0);
    }
    EXPECT_TRUE(owner.Take().empty());
    EXPECT_EQ(g_bFileFeed.load(), 0);
}

// Quitting in the middle of a load gives it up at its next step: the thread ends
// with nothing loaded, and the owner hears nothing of the open.
TEST(FilePlayThreadLifetime, QuitDuringALoadGivesItUpAtItsNextStep) {
    CTempDir dir;
    WriteFile(dir / "long.wav", StereoWav(440, 440, 30.0));  // over five steps
    CScopedFakeAudio fake;
    COwner owner;
    CFilePlayThread thread;
    // The load's third step waits there until the quit has been asked for.
    std::mutex mutex;
    std::condition_variable cv;
    int nSteps = 0;
    bool bQuitAsked = false;
    thread.m_onLoadStep = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (++nSteps != 3) return;
        cv.notify_all();
        cv.wait(lock, [&] { return bQuitAsked; });
    };
    thread.Start();
    thread.PostOpen((dir / "long.wav").string(), &owner, true);
    bool bHeld = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        bHeld = cv.wait_for(lock, 10s, [&] { return nSteps >= 3; });
    }
    thread.Quit();
    {
        std::lock_guard<std::mutex> lock(mutex);
        bQuitAsked = true;
    }
    cv.notify_all();
    thread.Join();

    ASSERT_TRUE(bHeld);
    EXPECT_EQ(nSteps, 3);
    EXPECT_EQ(thread.FileKind(), FILE_NONE);
    EXPECT_FALSE(thread.IsPlaying());
    EXPECT_TRUE(owner.Take().empty());
    EXPECT_TRUE(owner.m_Messages.empty());
}

}  // namespace
