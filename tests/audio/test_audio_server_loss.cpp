// The private sound server taken away mid-capture with the metronome sounding,
// then started again on the same socket: the engine says so once, turns its
// output off, and captures again by itself. Runs under with-audio-server.sh,
// whose control script stops and starts the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "engine/sound_engine.h"
#include "core/fake_host.h"

namespace {

using namespace std::chrono_literals;

class CLossHost : public CFakeHost {
public:
    void PostDeviceLost() override {
        PostToUiThread([] { theEngine.OnDeviceLost(); });
    }
};

bool Control(const char* pszVerb) {
    const char* pszControl = std::getenv("SELVANE_AUDIO_CONTROL");
    if (!pszControl) return false;
    return std::system((std::string(pszControl) + " " + pszVerb).c_str()) == 0;
}

TEST(ServerLoss, CaptureAndOutputSurviveTheServerGoingAndComingBack) {
    ASSERT_NE(std::getenv("SELVANE_AUDIO_CONTROL"), nullptr) << "run under scripts/with-audio-server.sh";
    CLossHost host;
    theEngine.m_bRecording = true;
    theEngine.m_nRecTimeIndex = 1;
    theEngine.Init(&host);
    theEngine.StartCapture();
    ASSERT_TRUE(theEngine.m_bCapturing);
    ASSERT_TRUE(host.PumpUntil([&] { return host.m_nWimNotices >= 2; }, 3000ms)) << "no capture";
    theEngine.ToggleOutput(MODE_METRONOME);
    ASSERT_TRUE(theEngine.m_bPlaying);

    ASSERT_TRUE(Control("stop"));
    EXPECT_TRUE(host.PumpUntil([] { return theEngine.m_bInputLost.load(); }, 3000ms)) << "loss not noticed";
    host.Pump();
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_FALSE(theEngine.m_bCapturing);
    ASSERT_EQ(host.MessageBoxes().size(), 1u);
    EXPECT_NE(host.MessageBoxes()[0].strText.find("lost"), std::string::npos);

    // The panel's timer keeps trying; nothing more is said while the server is away.
    for (int i = 0; i < 4; ++i) {
        theEngine.RetryLostDevices();
        host.PumpUntil([] { return false; }, 100ms);
    }
    EXPECT_TRUE(theEngine.m_bInputLost.load());

    ASSERT_TRUE(Control("start"));
    const int nBefore = host.m_nWimNotices;
    const bool bBack = host.PumpUntil(
        [&] {
            theEngine.RetryLostDevices();
            return theEngine.m_bCapturing && host.m_nWimNotices >= nBefore + 2;
        },
        6000ms);
    EXPECT_TRUE(bBack) << "capture did not resume";
    EXPECT_FALSE(theEngine.m_bInputLost.load());
    EXPECT_EQ(host.MessageBoxes().size(), 1u);

    theEngine.StopAnalysis();
    theEngine.CloseAudio();
    host.Pump();
    theEngine.m_pNotifyWnd = nullptr;
}

}  // namespace
