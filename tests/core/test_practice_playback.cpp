// Practice playback without a device: the rendered sound at other speeds and
// pitches, the loop, the position heard, and the playback thread's switch to
// short buffers on fake devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/fake_host.h"
#include "core/file_loader_fixtures.h"
#include "core/test_tone_measure.h"
#include "engine/sound_engine.h"
#include "platform/fake_audio.h"
#include "player/file_play_thread.h"
#include "player/practice_stretch.h"

namespace {

using namespace loader_fixtures;

WAVEFORMATEX Mono16(uint32_t nRate = 44100) {
    WAVEFORMATEX f;
    f.nChannels = 1;
    f.nSamplesPerSec = nRate;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = nRate * 2;
    f.wBitsPerSample = 16;
    return f;
}

std::vector<uint8_t> Bytes16(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// Renders everything that comes from frame nStart on (at most nMax frames).
std::vector<int16_t> RenderAll(CPracticeRender& r, size_t nMax = 10 * 44100) {
    std::vector<int16_t> out;
    std::vector<uint8_t> buf(1024 * 2);
    while (out.size() < nMax) {
        const size_t n = r.Render(buf.data(), 1024);
        if (n == 0) break;
        const auto* p = reinterpret_cast<const int16_t*>(buf.data());
        out.insert(out.end(), p, p + n);
    }
    return out;
}

// Where the sound first rises above a threshold after frame nFrom.
size_t Onset(const std::vector<int16_t>& s, size_t nFrom = 0, int nThreshold = 3000) {
    for (size_t i = nFrom; i < s.size(); ++i)
        if (std::abs(static_cast<int>(s[i])) > nThreshold) return i;
    return s.size();
}

// 440 Hz bursts of 0.2 s, one a second, for dSeconds.
std::vector<int16_t> Bursts(double dHz, double dSeconds) {
    std::vector<int16_t> s(static_cast<size_t>(dSeconds * 44100), 0);
    for (size_t i = 0; i < s.size(); ++i)
        if (i % 44100 < 8820)
            s[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * dHz * static_cast<double>(i) / 44100));
    return s;
}

double Cents(double dHz, double dRef) { return 1200 * std::log2(dHz / dRef); }

TEST(PracticeValues, KeptWithinLimitsAndShownAsTheControlsShowThem) {
    struct {
        int nIn, nSpeed;
    } speeds[] = {{100, 100}, {49, 50}, {-3, 50}, {151, 150}, {1000, 150}, {77, 75}, {78, 80}};
    for (const auto& c : speeds) EXPECT_EQ(ClampPlayerSpeed(c.nIn), c.nSpeed) << c.nIn;
    EXPECT_EQ(ClampPlayerTranspose(1251), 1250);
    EXPECT_EQ(ClampPlayerTranspose(-99999), -1250);
    EXPECT_EQ(ClampPlayerTranspose(-186), -186);

    struct {
        int nCents;
        const char* text;
    } shown[] = {{0, "0 st 0 c"},       {186, "+2 st -14 c"}, {-14, "0 st -14 c"},
                 {150, "+1 st +50 c"},  {-151, "-2 st +49 c"}, {1250, "+12 st +50 c"},
                 {-1250, "-12 st -50 c"}, {300, "+3 st 0 c"}};
    for (const auto& c : shown) EXPECT_EQ(FormatPlayerTranspose(c.nCents), c.text) << c.nCents;
    EXPECT_EQ(FormatPlayerSpeed(75), "75 %");
}

// Untouched, the render is the file itself; the loop turns from B to A with
// nothing between, and positions name the source frame heard.
TEST(PracticeRender, UntouchedIsTheFileSampleForSampleAndTheLoopTurnsWithoutAGap) {
    std::vector<int16_t> pcm(20000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i);
    const auto bytes = Bytes16(pcm);
    CPracticeRender r(bytes.data(), static_cast<uint32_t>(bytes.size()), Mono16());

    r.Start(1000, 100, 0);
    EXPECT_FALSE(r.Stretching());
    const auto all = RenderAll(r);
    ASSERT_EQ(all.size(), 19000u);
    EXPECT_TRUE(std::equal(all.begin(), all.end(), pcm.begin() + 1000));

    r.SetLoop(2000, 3000);
    r.Start(2500, 100, 0);
    const auto looped = RenderAll(r, 2000);
    std::vector<int16_t> expected;
    for (int i = 2500; i < 3000; ++i) expected.push_back(static_cast<int16_t>(i));
    for (int i = 2000; i < 3000; ++i) expected.push_back(static_cast<int16_t>(i));
    for (int i = 2000; i < 2500; ++i) expected.push_back(static_cast<int16_t>(i));
    ASSERT_GE(looped.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), looped.begin()));
    EXPECT_EQ(r.SourceFrameAt(100), 2600u);
    EXPECT_EQ(r.SourceFrameAt(600), 2100u);

    // A loop set behind the read turns back at once.
    r.SetLoop(0, 0);
    r.Start(5000, 100, 0);
    RenderAll(r, 1024);
    r.SetLoop(1000, 4000);
    std::vector<uint8_t> buf(2);
    ASSERT_EQ(r.Render(buf.data(), 1), 1u);
    EXPECT_EQ(reinterpret_cast<int16_t*>(buf.data())[0], 1000);
}

// Half speed: bursts a second apart come two seconds apart at their pitch; a
// semitone up: 440 Hz becomes 466.16 Hz with the spacing kept. Positions
// follow the source, and a start mid-file hears no pre-roll from elsewhere.
TEST(PracticeRender, SpeedAndTranspositionChangeWhatTheyShouldAndNothingElse) {
    const auto pcm = Bursts(440, 4.0);
    const auto bytes = Bytes16(pcm);
    struct {
        int nSpeed, nCents;
        double dHz, dSpacing;
    } cases[] = {{50, 0, 440.0, 2.0}, {100, 100, 466.1638, 1.0}, {75, 300, 523.2511, 1.0 / 0.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nSpeed << " % " << c.nCents << " c");
        CPracticeRender r(bytes.data(), static_cast<uint32_t>(bytes.size()), Mono16());
        r.Start(0, c.nSpeed, c.nCents);
        EXPECT_TRUE(r.Stretching());
        const auto out = RenderAll(r);
        const size_t nFirst = Onset(out);
        const size_t nSecond = Onset(out, nFirst + static_cast<size_t>(0.6 * 44100 * c.dSpacing));
        ASSERT_LT(nSecond, out.size());
        EXPECT_NEAR(nFirst / 44100.0, 0.0, 0.02);
        EXPECT_NEAR((nSecond - nFirst) / 44100.0, c.dSpacing, 0.03);
        // The steady middle of the second burst.
        const size_t nMid = nSecond + static_cast<size_t>(0.04 * 44100 / (c.nSpeed / 100.0));
        const int nLen = static_cast<int>(0.1 * 44100 / (c.nSpeed / 100.0));
        EXPECT_NEAR(Cents(MeasureFrequency(out.data() + nMid, nLen, c.dHz, 8), c.dHz), 0, 2);
        // The position heard at the second burst's onset is the source's second second.
        EXPECT_NEAR(r.SourceFrameAt(nSecond) / 44100.0, 1.0, 0.05);
    }

    // From just before the third burst at half speed: it starts 0.2 s x 2 in.
    CPracticeRender r(bytes.data(), static_cast<uint32_t>(bytes.size()), Mono16());
    r.Start(static_cast<uint64_t>(1.8 * 44100), 50, 0);
    const auto out = RenderAll(r, 44100);
    EXPECT_NEAR(Onset(out) / 44100.0, 0.4, 0.03);
}

// A change on the running render is heard within a few hundredths of a second,
// and the stretcher coming in mid-play leaves no gap.
TEST(PracticeRender, RatiosChangeOnTheRunningRenderWithoutAGap) {
    const auto pcm = SinePcm({440}, 44100, 4.0, 10000);
    const auto bytes = Bytes16(pcm);
    CPracticeRender r(bytes.data(), static_cast<uint32_t>(bytes.size()), Mono16());
    r.Start(0, 100, 0);
    auto before = RenderAll(r, 22050);
    r.SetRatios(80, 200);
    EXPECT_TRUE(r.Stretching());
    const auto after = RenderAll(r, 44100);
    // No silence where the stretcher came in.
    for (size_t i = 0; i + 441 <= 4410; i += 441) EXPECT_GT(PeakAbs(after.data() + i, 441), 5000) << i;
    // The new pitch by 60 ms after the change.
    const size_t n60 = static_cast<size_t>(0.06 * 44100);
    EXPECT_NEAR(Cents(MeasureFrequency(after.data() + n60, 4096, 493.88, 10), 493.8833), 0, 5);
}

class PracticeThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bFileFeed = 0;
        WriteFile(m_dir / "tone.wav", Wav(FmtFields{}, Samples16(SinePcm({440}, 44100, 2.0))));
        m_thread.PostOpen((m_dir / "tone.wav").string(), &m_owner);
        m_thread.ProcessPending();
    }
    void TearDown() override { g_bFileFeed = 0; }
    void Request(int nMsg, uint32_t wParam = 0, uint32_t lParam = 0) {
        m_thread.Post(nMsg, wParam, lParam);
        m_thread.ProcessPending();
    }
    // Plays nBytes from the device, refilling as the thread would.
    void Play(uint64_t nBytes) {
        while (nBytes > 0) {
            const uint64_t n = std::min<uint64_t>(nBytes, 2048);
            m_fake->PlayOutputBytes(m_fake->OpenOutput(), n);
            m_thread.ProcessPending();
            nBytes -= n;
            if (!m_fake->OpenOutput()) break;
        }
    }
    uint32_t Position() {
        return m_thread.PlayPosition();
    }

    struct COwner : IFilePlayOwner {
        void PostReport(int nMsg, uint32_t wParam, uint32_t) override {
            if (nMsg == WM_PLAYER_POSITION) m_Positions.push_back(wParam);
        }
        void PostLoadMessage(const std::string&) override {}
        std::vector<uint32_t> m_Positions;
    };

    CTempDir m_dir;
    CScopedFakeAudio m_fake;
    COwner m_owner;
    CFilePlayThread m_thread;
};

TEST_F(PracticeThreadTest, SlowerPlaysInShortBuffersAndPositionsCountTheSource) {
    Request(WM_PLAYER_PRACTICE, 50, 0);
    Request(WM_PLAYER_PLAY_FROM, 88200);  // from 1 s
    ASSERT_TRUE(m_thread.IsPlaying());
    EXPECT_TRUE(m_thread.IsStreaming());
    Play(88200);  // one second heard: half a second of the file
    EXPECT_NEAR(Position() / 88200.0, 1.5, 0.05);
    // What the analysis gets is what is played: transposed a semitone while
    // playing, A4 reads as A#4.
    Request(WM_PLAYER_PRACTICE, 50, 100);
    Play(88200 / 4);
    EXPECT_NEAR(Position() / 88200.0, 1.625, 0.05);
    {
        std::lock_guard<std::mutex> lock(g_hFileFeedMutex);
        m_thread.FillFileFeedBlock();
        EXPECT_NEAR(Cents(MeasureFrequency(g_FileFeedBlock, BLOCK_SAMPLES, 466.1638, 10), 466.1638), 0, 3);
    }
    // The end comes after the rest, twice as long, has been heard.
    m_owner.m_Positions.clear();
    Play(88200);
    EXPECT_FALSE(m_thread.IsPlaying());
    EXPECT_EQ(m_owner.m_Positions, std::vector<uint32_t>{0});
    EXPECT_EQ(m_fake->OpenOutputCount(), 0);
}

TEST_F(PracticeThreadTest, ALoopOutlivesStopButNotANewFileAndAChangeMidPlayGoesOnFromTheHeardPosition) {
    // Untouched, the whole file goes to the device in one buffer, as always.
    Request(WM_PLAYER_PLAY_FROM, 0);
    EXPECT_FALSE(m_thread.IsStreaming());
    m_fake->PlayOutputBytes(m_fake->OpenOutput(), 44100 * 2 / 2);  // 0.5 s
    // A loop set while playing: it goes on from there in short buffers.
    Request(WM_PLAYER_LOOP, 44100 * 2 / 4, 44100 * 2);
    ASSERT_TRUE(m_thread.IsStreaming());
    EXPECT_NEAR(Position() / 88200.0, 0.5, 0.01);
    Play(44100 * 2 * 2);  // two seconds later it is still inside the loop
    EXPECT_TRUE(m_thread.IsPlaying());
    EXPECT_GE(Position(), 44100u * 2 / 4);
    EXPECT_LE(Position(), 44100u * 2);

    Request(WM_PLAYER_STOP, 1);
    Request(WM_PLAYER_PLAY_FROM, 44100);
    EXPECT_TRUE(m_thread.IsStreaming()) << "STOP keeps the loop";
    Request(WM_PLAYER_STOP, 1);

    m_thread.PostOpen((m_dir / "tone.wav").string(), &m_owner);
    m_thread.ProcessPending();
    Request(WM_PLAYER_PLAY_FROM, 0);
    EXPECT_FALSE(m_thread.IsStreaming()) << "a new file clears the loop";
    // Out-of-range values sent to the thread are kept within limits.
    Request(WM_PLAYER_PRACTICE, 20, static_cast<uint32_t>(-5000));
    EXPECT_EQ(m_thread.Speed(), 50);
    EXPECT_EQ(m_thread.Transpose(), -1250);
    EXPECT_TRUE(m_thread.IsStreaming());
}

}  // namespace
