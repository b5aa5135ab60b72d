// Choosing the input on the private server: both of its inputs are listed by
// description, and the engine records from the chosen one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "engine/sound_engine.h"
#include "core/fake_host.h"
#include "core/test_tone_measure.h"

namespace {

using namespace std::chrono_literals;

TEST(InputChoice, ServerInputsAreListedAndTheChosenOneIsHeard) {
    const std::vector<AudioDeviceInfo> inputs = AudioBackend().ListInputDevices();
    auto find = [&](const char* pszName) {
        return std::find_if(inputs.begin(), inputs.end(), [&](const AudioDeviceInfo& d) { return d.strName == pszName; });
    };
    ASSERT_NE(find("selvane_in"), inputs.end());
    ASSERT_NE(find("selvane_aux_in"), inputs.end());
    EXPECT_EQ(find("selvane_aux_in")->strDescription, "SelvaneAuxIn");
    EXPECT_EQ(find("selvane_out.monitor"), inputs.end()) << "monitors are not offered";

    // 660 Hz into the second input only; the default input stays silent.
    ASSERT_EQ(std::system("(sox -q -n -t raw -r 44100 -e signed -b 16 -c 1 - synth 6 sine 660 | "
                          "pacat --device=selvane_aux --format=s16le --rate=44100 --channels=1) &"),
              0);
    CFakeHost host;
    theEngine.m_bRecording = false;
    theEngine.Init(&host);
    theEngine.m_strInputDevice = "selvane_aux_in";
    theEngine.StartCapture();
    ASSERT_TRUE(theEngine.m_bCapturing);
    EXPECT_FALSE(theEngine.m_bInputFallback);
    ASSERT_TRUE(host.PumpUntil([&] { return host.m_nWimNotices >= 8; }, 5000ms));
    double dFreq = 0;
    int nPeak = 0;
    for (int i = 0; i < 2; ++i) {
        nPeak = std::max(nPeak, PeakAbs(g_InBlocks[i], BLOCK_SAMPLES));
        if (PeakAbs(g_InBlocks[i], BLOCK_SAMPLES) > 1000) dFreq = MeasureFrequency(g_InBlocks[i], BLOCK_SAMPLES, 660.0);
    }
    EXPECT_GT(nPeak, 1000) << "the chosen input is silent";
    EXPECT_NEAR(dFreq, 660.0, 1.0);

    // A name the server does not have: the default input, no message.
    theEngine.SetInputDevice("no_such_source");
    EXPECT_TRUE(theEngine.m_bCapturing);
    EXPECT_TRUE(theEngine.m_bInputFallback);
    EXPECT_TRUE(host.MessageBoxes().empty());

    theEngine.StopAnalysis();
    theEngine.CloseAudio();
    host.Pump();
    theEngine.m_pNotifyWnd = nullptr;
    theEngine.m_strInputDevice.clear();
    std::system("pkill -f 'pacat --device=selvane_aux' 2>/dev/null");
}

}  // namespace
