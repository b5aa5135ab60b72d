// Practice playback heard through the private server: slower at the same
// pitch, a semitone up at the same tempo, untouched sample for sample, and
// the loop turning from B to A without a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "core/fake_host.h"
#include "core/file_loader_fixtures.h"
#include "core/test_tone_measure.h"
#include "engine/sound_engine.h"
#include "player/file_play_thread.h"
#include "sound/record_store.h"

namespace {

using namespace loader_fixtures;
using namespace std::chrono_literals;

class COwner : public IFilePlayOwner {
public:
    void PostReport(int nMsg, uint32_t wParam, uint32_t) override {
        if (nMsg == WM_PLAYER_POSITION && wParam == 0) m_bEnded = true;
    }
    void PostLoadMessage(const std::string&) override {}
    std::atomic<bool> m_bEnded{false};
};

class AudioPractice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-audio-server.sh";
        StartEngine(m_host);
        ASSERT_TRUE(theEngine.m_bCapturing);
        m_thread.Start();
    }
    void TearDown() override {
        m_thread.Quit();
        m_thread.Join();
        StopEngine(m_host);
    }

    // Plays a mono 44.1 kHz file from nFrom (bytes) with the practice values
    // for dSeconds (to its end when it ends sooner), and returns what the
    // input heard meanwhile.
    std::vector<int16_t> PlayAndHear(const std::vector<int16_t>& pcm, int nSpeed, int nCents,
                                     double dSeconds, uint32_t nFrom = 0, uint32_t nLoopA = 0,
                                     uint32_t nLoopB = 0) {
        WriteFile(m_dir / "f.wav", Wav(FmtFields{}, Samples16(pcm)));
        m_owner.m_bEnded = false;
        m_thread.PostOpen((m_dir / "f.wav").string(), &m_owner);
        m_thread.Post(WM_PLAYER_PRACTICE, static_cast<uint32_t>(nSpeed), static_cast<uint32_t>(nCents));
        m_thread.Post(WM_PLAYER_LOOP, nLoopA, nLoopB);
        // Some silence first, so the sound's start is found.
        m_host.PumpUntil([] { return false; }, 300ms);
        const int nFirst = theRecordStore.m_nCount;
        m_thread.Post(WM_PLAYER_PLAY_FROM, nFrom);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int>(dSeconds * 1000));
        m_host.PumpUntil([&] { return m_owner.m_bEnded.load() || std::chrono::steady_clock::now() > deadline; },
                         std::chrono::milliseconds(static_cast<int>(dSeconds * 1000) + 2000));
        m_thread.Post(WM_PLAYER_STOP, 1);
        // What is still on its way to the input.
        m_host.PumpUntil([] { return false; }, 500ms);
        std::vector<int16_t> heard;
        for (int b = nFirst; b < theRecordStore.m_nCount; ++b) {
            const auto block = RecordedBlock(b);
            heard.insert(heard.end(), block.begin(), block.end());
        }
        return heard;
    }

    CFakeHost m_host;
    CTempDir m_dir;
    COwner m_owner;
    CFilePlayThread m_thread;
};

// 0.2 s bursts of dHz, one a second.
std::vector<int16_t> Bursts(double dHz, int nCount) {
    std::vector<int16_t> s(static_cast<size_t>(nCount) * 44100, 0);
    for (size_t i = 0; i < s.size(); ++i)
        if (i % 44100 < 8820)
            s[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * dHz * static_cast<double>(i) / 44100));
    return s;
}

// The onsets of the bursts heard: where 5 ms of sound first rise above a
// threshold after at least 0.3 s of quiet.
std::vector<size_t> Onsets(const std::vector<int16_t>& s) {
    std::vector<size_t> onsets;
    size_t nQuiet = 44100;
    for (size_t i = 0; i + 220 <= s.size(); i += 44) {
        if (PeakAbs(s.data() + i, 220) > 2000) {
            if (nQuiet >= static_cast<size_t>(0.3 * 44100)) {
                size_t j = i;
                while (j < i + 220 && std::abs(static_cast<int>(s[j])) <= 2000) ++j;
                onsets.push_back(j);
            }
            nQuiet = 0;
        } else {
            nQuiet += 44;
        }
    }
    return onsets;
}

double Cents(double dHz, double dRef) { return 1200 * std::log2(dHz / dRef); }

// Where a snippet of the file best matches what was heard, searching from..to.
size_t BestMatch(const std::vector<int16_t>& heard, const int16_t* pSnippet, size_t n, size_t nFrom,
                 size_t nTo) {
    double dBest = -1e300;
    size_t nBest = nFrom;
    for (size_t t = nFrom; t + n <= heard.size() && t <= nTo; ++t) {
        double d = 0;
        for (size_t i = 0; i < n; ++i) d += static_cast<double>(heard[t + i]) * pSnippet[i];
        if (d > dBest) dBest = d, nBest = t;
    }
    return nBest;
}

TEST_F(AudioPractice, SlowerAndTransposedAreHeardAtTheirTimesAndPitches) {
    struct {
        int nSpeed, nCents;
        double dHz, dSpacing, dSpacingTolerance, dCentsTolerance;
    } cases[] = {{50, 0, 440.0, 2.0, 0.06, 1200 * std::log2(441.0 / 440.0)},
                 {100, 100, 466.1638, 1.0, 0.03, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nSpeed << " % " << c.nCents << " c");
        const auto heard = PlayAndHear(Bursts(440, 4), c.nSpeed, c.nCents, 4.0 * c.dSpacing + 0.5);
        const auto onsets = Onsets(heard);
        std::string strEnvelope;
        for (size_t i = 0; i + 2205 <= heard.size(); i += 2205)
            strEnvelope += std::to_string(PeakAbs(heard.data() + i, 2205) / 1000) + " ";
        SCOPED_TRACE(strEnvelope);
        ASSERT_GE(onsets.size(), 4u) << "the bursts were not heard";
        // The middle of three: a sample lost by the capture or a late buffer on a
        // loaded machine moves one spacing, never the sound itself.
        std::vector<double> spacings, cents;
        for (size_t k = 1; k < 4; ++k) {
            spacings.push_back((onsets[k] - onsets[k - 1]) / 44100.0);
            // The steady middle of the burst.
            const size_t nMid = onsets[k] + static_cast<size_t>(0.05 * 44100 * 100 / c.nSpeed);
            const int nLen = static_cast<int>(0.1 * 44100 * 100 / c.nSpeed);
            ASSERT_LE(nMid + nLen, heard.size());
            cents.push_back(Cents(MeasureFrequency(heard.data() + nMid, nLen, c.dHz, 8), c.dHz));
        }
        std::sort(spacings.begin(), spacings.end());
        std::sort(cents.begin(), cents.end());
        EXPECT_NEAR(spacings[1], c.dSpacing, c.dSpacingTolerance);
        EXPECT_NEAR(cents[1], 0, c.dCentsTolerance);
    }
}

// Untouched: the input hears the file itself, sample for sample; looped: from
// B straight back to A.
TEST_F(AudioPractice, UntouchedIsSampleExactAndTheLoopTurnsToAWithoutAGap) {
    std::mt19937 rng(19);
    std::uniform_int_distribution<int> noise(-8000, 8000);
    std::vector<int16_t> pcm(3 * 44100);
    for (auto& v : pcm) v = static_cast<int16_t>(noise(rng));

    const auto heard = PlayAndHear(pcm, 100, 0, 4.0);
    ASSERT_GT(heard.size(), pcm.size());
    // Every 10 ms of the file is heard exactly, one after the other. A capture
    // that drops samples on a loaded machine moves the rest: each piece is
    // looked for from where the one before ended, a little either side, and
    // only the piece a drop cuts through may be missing.
    size_t nAt = BestMatch(heard, pcm.data(), 441, 0, heard.size() - pcm.size());
    int nMissing = 0;
    for (size_t k = 0; k + 441 <= pcm.size(); k += 441) {
        const size_t nFrom = nAt > 2205 ? nAt - 2205 : 0;
        bool bFound = false;
        for (size_t t = nFrom; t <= nAt + 2205 && t + 441 <= heard.size() && !bFound; ++t)
            if (std::equal(pcm.begin() + k, pcm.begin() + k + 441, heard.begin() + t)) nAt = t, bFound = true;
        nMissing += !bFound;
        nAt += 441;
    }
    EXPECT_LE(nMissing, 2) << "pieces of 10 ms not heard exactly";

    // Loop 0.5 s .. 1.5 s, played from 1.0 s: the turn comes after 0.5 s heard.
    const uint32_t nA = 22050 * 2, nB = 66150 * 2;
    const auto looped = PlayAndHear(pcm, 100, 0, 2.2, 44100 * 2, nA, nB);
    const size_t nPlayStart = BestMatch(looped, pcm.data() + 44100, 441, 0, 2 * 44100);
    // The last 10 ms before B, and where the sound goes on after them.
    const size_t nBeforeB = BestMatch(looped, pcm.data() + 66150 - 441, 441, nPlayStart, nPlayStart + 44100);
    const size_t nTurn = nBeforeB + 441;
    const size_t nAHeard = BestMatch(looped, pcm.data() + 22050, 441, nTurn - 441, nTurn + 441);
    EXPECT_LE(std::abs(static_cast<long>(nAHeard) - static_cast<long>(nTurn)), 441L);
    // No 5 ms of silence around the turn.
    for (size_t i = nTurn - 2205; i + 220 <= nTurn + 2205; i += 20)
        ASSERT_GT(PeakAbs(looped.data() + i, 220), 1000) << "silence at " << static_cast<long>(i - nTurn);
}

}  // namespace
