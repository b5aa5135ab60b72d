// exit() while the analysis thread is in the middle of a pass: the engine's exit
// hook lets that pass finish, and the tables the pass builds on first use must
// still be there for it. Under AddressSanitizer a pass on freed tables is a
// report and a failed exit status; in any build the pass must finish with the
// right pitch.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "engine/sound_engine.h"
#include "fake_host.h"
#include "platform/fake_audio.h"

namespace {

constexpr double FIRST_TONE_HZ = 440.0;
constexpr double EXIT_TONE_HZ = 330.0;
// Two bins of the analysis (1.35 Hz each) either side.
constexpr double PITCH_TOLERANCE_HZ = 2.7;

// Exit codes the child uses to say what went wrong, apart from a sanitizer's.
constexpr int FIRST_PASS_NEVER_CAME = 2;
constexpr int EXIT_PASS_WRONG = 3;

double NewestPitch() {
    std::array<double, PITCH_HISTORY> history;
    ReadPublishedHistory(history);
    return history.back();
}

void CaptureTone(double dHz) {
    for (int n = 0; n < BLOCK_SAMPLES; ++n)
        g_InBlocks[0][n] =
            static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * dHz * n / SAMPLE_RATE));
    // The block's pieces, as the capture hands them over. The track takes all but
    // the last first; the last completes the spectrum's window and wakes its pass.
    const uint64_t nFrames = theEngine.m_nTrackFrameCount.load();
    for (int nPiece = 0; nPiece + 1 < CAPTURE_PIECES_PER_BLOCK; ++nPiece)
        theEngine.ProcessInputPiece(nPiece);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (theEngine.m_nTrackFrameCount.load() < nFrames + CAPTURE_PIECES_PER_BLOCK - 1) {
        if (std::chrono::steady_clock::now() > deadline) std::_Exit(FIRST_PASS_NEVER_CAME);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    theEngine.ProcessInputPiece(CAPTURE_PIECES_PER_BLOCK - 1);
}

// Registered before the engine's own exit hook, so it runs after that hook has
// waited for the thread: the pass that was under way at exit is complete by now.
void CheckThePassThatRanAtExit() {
    if (std::fabs(NewestPitch() - EXIT_TONE_HZ) > PITCH_TOLERANCE_HZ) std::_Exit(EXIT_PASS_WRONG);
}

[[noreturn]] void ExitWhileTheAnalysisRuns() {
    static CFakeAudioBackend fake;
    SetAudioBackend(&fake);
    static CFakeHost host;
    std::atexit(CheckThePassThatRanAtExit);
    theEngine.Init(&host);

    // One whole pass first, so the lazily built tables exist before exit.
    CaptureTone(FIRST_TONE_HZ);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::fabs(NewestPitch() - FIRST_TONE_HZ) > PITCH_TOLERANCE_HZ) {
        if (std::chrono::steady_clock::now() > deadline) std::_Exit(FIRST_PASS_NEVER_CAME);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // A new block wakes the thread for a pass of a few milliseconds; exit at once,
    // so the static destructors run while that pass is still on its way.
    CaptureTone(EXIT_TONE_HZ);
    std::exit(0);
}

TEST(AnalysisExitDeathTest, ExitDuringAPassEndsCleanlyWithThePassComplete) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each round is a fresh process; several make a lucky schedule unlikely to hide a fault.
    for (int nRound = 0; nRound < 5; ++nRound)
        EXPECT_EXIT(ExitWhileTheAnalysisRuns(), ::testing::ExitedWithCode(0), "")
            << "round " << nRound;
}

}  // namespace
