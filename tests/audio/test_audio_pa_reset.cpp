// The PortAudio output after a reset, against the private sound server: the
// stream stays stopped (so a reset followed by a close never starts it again)
// until a write or a restart, and a buffer written after the reset plays.
// Whether our stream runs is read from the server: a stopped stream is corked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_io.h"

// Defined by the PortAudio backend: tested by itself, whatever the default backend is.
IAudioBackend& PortAudioBackend();

namespace {

using namespace std::chrono_literals;

class CCountingTarget : public INoticeTarget {
public:
    void PostInputData(WaveIn*, WAVEHDR*) override {}
    void PostOutputDone(WaveOut*, WAVEHDR*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nDone;
    }
    int Done() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nDone;
    }

private:
    std::mutex m_mutex;
    int m_nDone = 0;
};

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string RunPactl(const std::string& strArgs) {
    std::string out;
    if (FILE* p = popen(("pactl " + strArgs + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Whether this process's playback stream on the server is corked (stopped);
// nothing when the process has no playback stream there.
std::optional<bool> OurStreamCorked() {
    const std::string strList = RunPactl("list sink-inputs");
    const std::string strPid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    size_t at = 0;
    while ((at = strList.find("Sink Input #", at)) != std::string::npos) {
        const size_t end = strList.find("Sink Input #", at + 1);
        const std::string strBlock = strList.substr(at, end - at);
        at = end;
        if (strBlock.find(strPid) == std::string::npos) continue;
        const size_t corked = strBlock.find("Corked: ");
        if (corked == std::string::npos) continue;
        return strBlock.compare(corked + 8, 3, "yes") == 0;
    }
    return std::nullopt;
}

bool IsCorked() { return OurStreamCorked() == std::optional<bool>(true); }
bool IsRunning() { return OurStreamCorked() == std::optional<bool>(false); }

std::vector<int16_t> Tone(double dSeconds) {
    std::vector<int16_t> v(static_cast<size_t>(dSeconds * 44100));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 330.0 * i / 44100));
    return v;
}

class PortAudioResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-audio-server.sh";
        m_pOut = PortAudioBackend().CreateWaveOut();
        const MMRESULT code = m_pOut->Open(WAVEFORMATEX{}, &m_target);
        ASSERT_EQ(code, MMSYSERR_NOERROR) << PortAudioBackend().ErrorText(code);
        m_hdr.lpData = m_data.data();
        m_hdr.dwBufferLength = static_cast<uint32_t>(m_data.size() * 2);
        ASSERT_EQ(m_pOut->PrepareHeader(&m_hdr), MMSYSERR_NOERROR);
        // An open output runs, playing silence, before anything is written.
        ASSERT_TRUE(WaitFor(IsRunning, 3000ms)) << RunPactl("list sink-inputs");
    }
    void TearDown() override {
        if (m_pOut) {
            m_pOut->Reset();
            m_pOut->UnprepareHeader(&m_hdr);
            m_pOut->Close();
        }
    }
    // The buffer plays to its end: its notice comes and the position counts it all.
    void ExpectPlayedTo(int nNotices) {
        ASSERT_TRUE(WaitFor([&] { return m_target.Done() == nNotices; }, 3000ms))
            << "notices " << m_target.Done() << ", position " << m_pOut->GetPositionBytes();
        EXPECT_TRUE(m_hdr.dwFlags & WHDR_DONE);
        EXPECT_EQ(m_pOut->GetPositionBytes(), m_hdr.dwBufferLength);
    }

    CCountingTarget m_target;
    std::unique_ptr<WaveOut> m_pOut;
    std::vector<int16_t> m_data = Tone(0.25);
    WAVEHDR m_hdr;
};

TEST_F(PortAudioResetTest, ResetLeavesTheStreamStoppedAndCloseNeverStartsIt) {
    ASSERT_EQ(m_pOut->Write(&m_hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(m_pOut->Reset(), MMSYSERR_NOERROR);
    EXPECT_TRUE(m_hdr.dwFlags & WHDR_DONE);
    EXPECT_EQ(m_pOut->GetPositionBytes(), 0u);
    ASSERT_TRUE(WaitFor(IsCorked, 3000ms)) << RunPactl("list sink-inputs");
    // Nothing starts it again by itself.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(IsCorked()) << RunPactl("list sink-inputs");

    ASSERT_EQ(m_pOut->UnprepareHeader(&m_hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(m_pOut->Close(), MMSYSERR_NOERROR);
    m_pOut.reset();
    EXPECT_TRUE(WaitFor([] { return !OurStreamCorked().has_value(); }, 3000ms));
}

// After a reset, each way back to playing: the buffer written then plays in full.
TEST_F(PortAudioResetTest, ABufferWrittenAfterAResetPlays) {
    struct Case {
        const char* name;
        bool bRestartFirst;  // restart before the write
        bool bPauseFirst;    // pause before the write: it waits for a restart
    } cases[] = {
        {"write", false, false},
        {"restart, write", true, false},
        {"pause, write, restart", false, true},
    };
    int nNotices = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Something played, then reset.
        ASSERT_EQ(m_pOut->Write(&m_hdr), MMSYSERR_NOERROR);
        ASSERT_NO_FATAL_FAILURE(ExpectPlayedTo(++nNotices));
        ASSERT_EQ(m_pOut->Reset(), MMSYSERR_NOERROR);
        EXPECT_EQ(m_pOut->GetPositionBytes(), 0u);
        ASSERT_TRUE(WaitFor(IsCorked, 3000ms));

        if (c.bRestartFirst) {
            ASSERT_EQ(m_pOut->Restart(), MMSYSERR_NOERROR);
            EXPECT_TRUE(WaitFor(IsRunning, 3000ms));
        }
        if (c.bPauseFirst) {
            ASSERT_EQ(m_pOut->Pause(), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(m_pOut->Write(&m_hdr), MMSYSERR_NOERROR);
        if (c.bPauseFirst) {
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(m_pOut->GetPositionBytes(), 0u);
            EXPECT_TRUE(IsCorked());
            ASSERT_EQ(m_pOut->Restart(), MMSYSERR_NOERROR);
        }
        EXPECT_TRUE(WaitFor(IsRunning, 3000ms));
        ASSERT_NO_FATAL_FAILURE(ExpectPlayedTo(++nNotices));
        ASSERT_EQ(m_pOut->Reset(), MMSYSERR_NOERROR);
    }
}

}  // namespace
