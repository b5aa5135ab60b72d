// The file player's thread on real sound through the private server: a file in
// its own format comes back on the input at its pitch, positions count what has
// been heard, and a pause holds the position at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/sound_engine.h"
#include "core/fake_host.h"
#include "core/file_loader_fixtures.h"
#include "core/test_tone_measure.h"
#include "player/file_play_thread.h"
#include "sound/record_store.h"

namespace {

using namespace loader_fixtures;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class CTimedOwner : public IFilePlayOwner {
public:
    struct Entry {
        int nMsg;
        uint32_t nPosition;
        Clock::time_point when;
    };
    void PostReport(int nMsg, uint32_t wParam, uint32_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_Reports.push_back({nMsg, wParam, Clock::now()});
    }
    void PostLoadMessage(const std::string& strMessage) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_Messages.push_back(strMessage);
    }
    // The newest position report, waiting for it up to a second.
    uint32_t LastPosition() {
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_Reports.empty() && m_Reports.back().nMsg == WM_PLAYER_POSITION) {
                    const uint32_t n = m_Reports.back().nPosition;
                    m_Reports.clear();
                    return n;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return UINT32_MAX;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_Reports.clear();
    }
    // Waits for the end report while the interface thread's work goes on.
    bool EndedBy(Clock::time_point deadline, Clock::time_point& when, CFakeHost& host) {
        while (Clock::now() < deadline) {
            host.Pump();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const Entry& e : m_Reports)
                    if (e.nMsg == WM_PLAYER_POSITION && e.nPosition == 0) {
                        when = e.when;
                        return true;
                    }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::vector<std::string> m_Messages;

private:
    std::mutex m_mutex;
    std::vector<Entry> m_Reports;
};

TEST(AudioFilePlayer, A48kStereoFileIsHeardAtItsPitchAndPositionsFollowWhatIsHeard) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-audio-server.sh";
    CFakeHost host;
    StartEngine(host);
    ASSERT_TRUE(theEngine.m_bCapturing);

    // D5 at 48000 Hz: played at any other rate it would come back off pitch.
    const double dD5 = 587.3295;
    const double dSeconds = 3.0;
    CTempDir dir;
    FmtFields f;
    f.nChannels = 2;
    f.nRate = 48000;
    WriteFile(dir / "d5.wav", Wav(f, Samples16(SinePcm({dD5, dD5}, 48000, dSeconds, 9000))));
    const double dBytesPerSecond = 48000.0 * 4;

    CTimedOwner owner;
    CFilePlayThread thread;
    thread.Start();
    thread.PostOpen((dir / "d5.wav").string(), &owner);
    thread.Post(WM_PLAYER_PLAY_FROM, 0);
    const auto start = Clock::now();
    host.PumpUntil([] { return false; }, 1000ms);
    ASSERT_TRUE(thread.IsPlaying()) << (owner.m_Messages.empty() ? "" : owner.m_Messages[0]);
    owner.Clear();
    thread.Post(WM_PLAYER_REPORT);
    const double dHeard = owner.LastPosition() / dBytesPerSecond;
    const double dElapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Handed over at once, the whole file would count; heard, about the time elapsed.
    EXPECT_GT(dHeard, dElapsed - 0.5);
    EXPECT_LT(dHeard, dElapsed + 0.05);

    // A pause holds the position at once and for as long as it lasts.
    thread.Post(WM_PLAYER_PAUSE);
    thread.Post(WM_PLAYER_REPORT);
    const uint32_t nAtPause = owner.LastPosition();
    host.PumpUntil([] { return false; }, 500ms);
    thread.Post(WM_PLAYER_REPORT);
    EXPECT_EQ(owner.LastPosition(), nAtPause);
    EXPECT_TRUE(thread.IsPaused());
    thread.Post(WM_PLAYER_RESUME);

    // The end comes when the rest has been heard, not before.
    Clock::time_point ended;
    ASSERT_TRUE(owner.EndedBy(Clock::now() + 5s, ended, host)) << "no end report";
    const double dTotal = std::chrono::duration<double>(ended - start).count();
    EXPECT_GT(dTotal, dSeconds + 0.5 - 0.15);
    EXPECT_LT(dTotal, dSeconds + 0.5 + 1.0);
    EXPECT_EQ(g_bFileFeed.load(), 0);

    // What the input heard while the file played: D5.
    host.Pump();
    std::vector<int16_t> heard;
    const int nCount = theRecordStore.m_nCount;
    for (int b = std::max(0, nCount - 20); b < nCount; ++b) {
        const std::vector<int16_t> block = RecordedBlock(b);
        heard.insert(heard.end(), block.begin(), block.end());
    }
    // The loudest stretch of four blocks is the file.
    size_t nBest = 0;
    int nBestPeak = 0;
    for (size_t i = 0; i + 32768 <= heard.size(); i += BLOCK_SAMPLES) {
        const int nPeak = PeakAbs(heard.data() + i, 32768);
        if (nPeak > nBestPeak) nBestPeak = nPeak, nBest = i;
    }
    ASSERT_GT(nBestPeak, 2000) << "the file was not heard";
    EXPECT_NEAR(MeasureFrequency(heard.data() + nBest, 32768, dD5), dD5, 0.3);

    thread.Quit();
    thread.Join();
    StopEngine(host);
}

}  // namespace
