// With no sound server at all the engine says so once and keeps running.
// Its own process: the sound library reads the server address when it starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/sound_engine.h"
#include "core/fake_host.h"

namespace {

using namespace std::chrono_literals;

TEST(NoServer, CaptureErrorIsReportedOnceAndTheEngineRuns) {
    // Nothing answers here, and PulseAudio must not start one on our behalf.
    setenv("PULSE_SERVER", "unix:/nonexistent/selvane-no-server", 1);
    setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);

    CFakeHost host;
    theEngine.Init(&host);
    theEngine.StartCapture();
    EXPECT_FALSE(theEngine.m_bCapturing);
    auto boxes = host.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText.rfind("Error = 0x", 0), 0u) << boxes[0].strText;
    EXPECT_NE(boxes[0].strText.find(", : "), std::string::npos) << boxes[0].strText;
    EXPECT_GT(boxes[0].strText.size(), std::string("Error = 0x00000000, : ").size());
    EXPECT_FALSE(boxes[0].bWarningIcon);
    std::printf("shown: %s\n", boxes[0].strText.c_str());

    // Time passes: no retry, no further box, nothing blocks.
    host.PumpUntil([] { return false; }, 300ms);
    theEngine.OnWimData();
    EXPECT_EQ(host.MessageBoxes().size(), 1u);
    EXPECT_EQ(g_bAnalysisRunning.load(), 1);

    // Closing down works as usual.
    theEngine.CloseAudio();
    auto start = std::chrono::steady_clock::now();
    theEngine.StopAnalysis();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    theEngine.m_pNotifyWnd = nullptr;
}

}  // namespace
