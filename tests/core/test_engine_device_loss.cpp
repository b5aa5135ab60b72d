// The sound server going away and coming back, on fake devices: one message,
// all sound off, no input shown, capture back by itself with the recording
// going on; a device refusing a buffer counts as lost; the chosen input.
#include <gtest/gtest.h>

#include <vector>

#include "engine/sound_engine.h"
#include "core/fake_host.h"
#include "platform/fake_audio.h"
#include "platform/ui_language.h"
#include "sound/key_tone.h"
#include "sound/record_store.h"

namespace {

// The panel's part: loss notices and state changes go through its queue.
class CLossHost : public CFakeHost {
public:
    void PostDeviceLost() override {
        PostToUiThread([] { theEngine.OnDeviceLost(); });
    }
    void OnAudioStateChanged() override { ++m_nStateChanges; }
    int m_nStateChanges = 0;
};

class DeviceLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetAudioBackend(&m_audio);
        theEngine.m_bRecording = true;
        theEngine.m_bRecRepeating = true;
        theEngine.m_nRecTimeIndex = 1;
        theEngine.m_pGraphView = nullptr;
        theEngine.m_strInputDevice.clear();
        theEngine.m_bInputLost = false;
        theEngine.m_bLossReported = false;
        theEngine.Init(&m_host);
        theEngine.StartCapture();
        ASSERT_TRUE(theEngine.m_bCapturing);
        theKeyTone.Init(&m_host);
    }
    void TearDown() override {
        theKeyTone.Stop();
        theEngine.StopAnalysis();
        theEngine.CloseAudio();
        m_host.Pump();
        theEngine.m_pNotifyWnd = nullptr;
        theEngine.m_strInputDevice.clear();
        theEngine.m_bInputLost = false;
        theEngine.m_bLossReported = false;
        SetAudioBackend(nullptr);
    }
    // Feeds n captured blocks and handles their notices.
    void Capture(int n) {
        std::vector<int16_t> block(BLOCK_SAMPLES, 1000);
        for (int i = 0; i < n; ++i) {
            m_audio.FeedInput(block.data(), block.size());
            m_host.Pump();
        }
    }
    // The panel's 500 ms timer, n times.
    void Tick(int n) {
        for (int i = 0; i < n; ++i) {
            theEngine.RetryLostDevices();
            m_host.Pump();
        }
    }
    int RecordedBlocks() {
        std::lock_guard<std::mutex> lock(theRecordStore.m_hMutex);
        return theRecordStore.m_nCount;
    }

    CFakeAudioBackend m_audio;
    CLossHost m_host;
};

TEST_F(DeviceLossTest, ServerLossStopsEverythingAndSaysSoOnce) {
    theEngine.ToggleOutput(MODE_METRONOME);
    theKeyTone.m_nNote = 51;
    theKeyTone.Start();
    ASSERT_TRUE(theEngine.m_bPlaying);
    ASSERT_TRUE(theKeyTone.m_bPlaying);
    ASSERT_EQ(m_audio.OpenOutputCount(), 2);

    m_audio.LoseServer();  // three devices, three notices
    m_host.Pump();
    EXPECT_FALSE(theEngine.m_bPlaying) << "the M button goes off";
    EXPECT_FALSE(theKeyTone.m_bPlaying);
    EXPECT_FALSE(theEngine.m_bCapturing);
    EXPECT_TRUE(theEngine.m_bInputLost.load()) << "the meter shows there is no input";
    EXPECT_EQ(m_audio.OpenInputCount(), 0);
    EXPECT_EQ(m_audio.OpenOutputCount(), 0);
    ASSERT_EQ(m_host.MessageBoxes().size(), 1u);
    EXPECT_EQ(m_host.MessageBoxes()[0].strText,
              "The sound device was lost. Listening resumes by itself when it returns.");
    EXPECT_GE(m_host.m_nStateChanges, 1);

    // While the server is away the retries fail quietly.
    Tick(6);
    EXPECT_TRUE(theEngine.m_bInputLost.load());
    EXPECT_EQ(m_host.MessageBoxes().size(), 1u);
}

// The loss is told in the interface language.
TEST_F(DeviceLossTest, LossIsToldInTheInterfaceLanguage) {
    const struct {
        const char* locale;
        const char* text;
    } cases[] = {
        {"zh_CN", "声音设备已断开。设备恢复后会自动继续监听。"},
        {"ja_JP", "サウンドデバイスが失われました。デバイスが戻ると自動的に入力を再開します。"},
        {"de_DE", "The sound device was lost. Listening resumes by itself when it returns."},
    };
    size_t nShown = 0;
    for (const auto& c : cases) {
        SetSystemLocaleName(c.locale);
        m_audio.LoseServer();
        m_host.Pump();
        ASSERT_EQ(m_host.MessageBoxes().size(), ++nShown) << c.locale;
        EXPECT_EQ(m_host.MessageBoxes().back().strText, c.text) << c.locale;
        m_audio.RestoreServer();
        Tick(6);
        ASSERT_FALSE(theEngine.m_bInputLost.load()) << c.locale << ": the input did not come back";
    }
    SetSystemLocaleName(std::string());
}

TEST_F(DeviceLossTest, CaptureComesBackByItselfAndTheRecordingGoesOn) {
    Capture(3);
    const int nBefore = RecordedBlocks();
    m_audio.LoseServer();
    m_host.Pump();
    ASSERT_TRUE(theEngine.m_bInputLost.load());
    const int nChanges = m_host.m_nStateChanges;

    m_audio.RestoreServer();
    Tick(2);  // within a second
    EXPECT_TRUE(theEngine.m_bCapturing);
    EXPECT_FALSE(theEngine.m_bInputLost.load());
    EXPECT_GT(m_host.m_nStateChanges, nChanges);
    Capture(2);
    EXPECT_EQ(RecordedBlocks(), nBefore + 2);
    EXPECT_EQ(m_host.MessageBoxes().size(), 1u) << "no message on return";

    // A second loss is reported again.
    m_audio.LoseServer();
    m_host.Pump();
    EXPECT_EQ(m_host.MessageBoxes().size(), 2u);
}

TEST_F(DeviceLossTest, DeviceRefusingABufferCountsAsLost) {
    // The device goes but its notice never comes: the refused re-queue tells.
    CFakeWaveIn* pIn = m_audio.OpenInput();
    m_audio.LoseServer();
    m_host.DropPending();
    pIn->Reset();  // both buffers come back done
    m_host.DropPending();
    theEngine.OnWimData();
    m_host.Pump();
    EXPECT_FALSE(theEngine.m_bCapturing);
    EXPECT_TRUE(theEngine.m_bInputLost.load());
    EXPECT_EQ(m_host.MessageBoxes().size(), 1u);
}

TEST_F(DeviceLossTest, ChosenInputIsUsedMissingOnesFallBackUntilTheyAppear) {
    m_audio.SetInputDevices({{"mic-usb", "USB Microphone"}, {"line-in", "Line In"}});
    theEngine.SetInputDevice("line-in");
    ASSERT_TRUE(theEngine.m_bCapturing);
    EXPECT_EQ(m_audio.OpenInput()->DeviceName(), "line-in");
    EXPECT_FALSE(theEngine.m_bInputFallback);

    // A choice that is not there: the default, without a message.
    theEngine.SetInputDevice("usb-pulled");
    ASSERT_TRUE(theEngine.m_bCapturing);
    EXPECT_EQ(m_audio.OpenInput()->DeviceName(), "");
    EXPECT_TRUE(theEngine.m_bInputFallback);
    EXPECT_TRUE(m_host.MessageBoxes().empty());

    // It is plugged in: taken within the next few ticks.
    m_audio.SetInputDevices({{"mic-usb", "USB Microphone"}, {"usb-pulled", "USB Audio"}});
    Tick(4);
    EXPECT_EQ(m_audio.OpenInput()->DeviceName(), "usb-pulled");
    EXPECT_FALSE(theEngine.m_bInputFallback);

    // Back to the system's default.
    theEngine.SetInputDevice("");
    EXPECT_EQ(m_audio.OpenInput()->DeviceName(), "");
    EXPECT_FALSE(theEngine.m_bInputFallback);
    EXPECT_EQ(m_audio.OpenInputCount(), 1);
}

}  // namespace
