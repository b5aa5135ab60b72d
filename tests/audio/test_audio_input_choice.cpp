// Choosing the input on the private server: both of its inputs are listed by
// description, and the engine records from the chosen one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/sound_engine.h"
#include "core/fake_host.h"
#include "core/test_tone_measure.h"

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
// winmm knows the server's inputs by their descriptions only
constexpr const char* MAIN_IN = "SelvaneIn";
constexpr const char* AUX_IN = "SelvaneAuxIn";
constexpr const char* OUT_MONITOR = "Monitor of SelvaneOut";
#else
constexpr const char* MAIN_IN = "selvane_in";
constexpr const char* AUX_IN = "selvane_aux_in";
constexpr const char* OUT_MONITOR = "selvane_out.monitor";
#endif

// A shell command of the host's. Under Wine the command interpreter is
// Windows': it starts a host program by its path only (and does not wait for
// it), so the command goes into a file that removes itself.
int HostShell(const std::string& strCommand) {
#ifdef _WIN32
    const std::string strScript = "/tmp/selvane-input-choice-" + std::to_string(std::rand()) + ".sh";
    if (FILE* f = std::fopen(strScript.c_str(), "wb")) {
        std::fputs(("rm -f \"$0\"\n" + strCommand + "\n").c_str(), f);
        std::fclose(f);
    }
    return std::system((SELVANE_SOURCE_DIR "/tests/audio/host-shell.sh " + strScript).c_str());
#else
    return std::system(strCommand.c_str());
#endif
}

TEST(InputChoice, ServerInputsAreListedAndTheChosenOneIsHeard) {
    const std::vector<AudioDeviceInfo> inputs = AudioBackend().ListInputDevices();
    auto find = [&](const char* pszName) {
        return std::find_if(inputs.begin(), inputs.end(), [&](const AudioDeviceInfo& d) { return d.strName == pszName; });
    };
    std::string strListed;
    for (const AudioDeviceInfo& d : inputs) strListed += " [" + d.strName + "]";
    ASSERT_NE(find(MAIN_IN), inputs.end()) << strListed;
    ASSERT_NE(find(AUX_IN), inputs.end()) << strListed;
    EXPECT_EQ(find(AUX_IN)->strDescription, "SelvaneAuxIn");
#ifndef _WIN32
    EXPECT_EQ(find(OUT_MONITOR), inputs.end()) << "monitors are not offered";
#else
    // Windows offers what it counts as capture devices; Wine counts the monitors.
    (void)OUT_MONITOR;
#endif

    // 660 Hz into the second input only; the default input stays silent.
    ASSERT_EQ(HostShell(("(sox -q -n -t raw -r 44100 -e signed -b 16 -c 1 - synth 6 sine 660 | "
                                     "pacat --device=selvane_aux --format=s16le --rate=44100 --channels=1) &")),
              0);
    CFakeHost host;
    theEngine.m_bRecording = false;
    theEngine.Init(&host);
    theEngine.m_strInputDevice = AUX_IN;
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
    HostShell(("pkill -f 'pacat --device=selvane_aux' 2>/dev/null"));
}

}  // namespace
