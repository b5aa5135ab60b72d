// The key strip in the main window over fake sound devices: a press sounds the
// note after the engine output has stopped, a drag moves the tone from note to
// note, the release and the view's end stop it.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "app/main_frame.h"
#include "core/test_tone_measure.h"
#include "gui/display/graph_view.h"
#include "gui/gui_test_support.h"
#include "gui/panel/selvane_dlg.h"
#include "gui/test_frame_support.h"
#include "platform/fake_audio.h"
#include "sound/key_tone.h"

namespace {

class KeyStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        Frame();
        m_pView = Frame().View();
        m_pViewport = m_pView->viewport();
    }
    void TearDown() override {
        if (s_bFrameGone) return;
        Mouse(QEvent::MouseButtonRelease, 1010, 365, Qt::LeftButton, Qt::NoButton);
        if (theEngine.m_bPlaying) theEngine.StopOutput();
        FakeAudio()->SetMaxOpenOutputs(1000);
    }
    // A mouse event at canvas coordinates, straight to the view's client area.
    void Mouse(QEvent::Type type, int cx, int cy, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF pt(cx - m_pView->horizontalScrollBar()->value(), cy - m_pView->verticalScrollBar()->value());
        QMouseEvent e(type, pt, m_pViewport->mapToGlobal(pt), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(m_pViewport, &e);
    }
    void Press(int cx, int cy) { Mouse(QEvent::MouseButtonPress, cx, cy, Qt::LeftButton, Qt::LeftButton); }
    void Drag(int cx, int cy) { Mouse(QEvent::MouseMove, cx, cy, Qt::NoButton, Qt::LeftButton); }
    void Release(int cx, int cy) { Mouse(QEvent::MouseButtonRelease, cx, cy, Qt::LeftButton, Qt::NoButton); }

    // Plays one buffer of the key tone's device and lets the view refill it;
    // returns the samples played.
    std::vector<int16_t> PlayKeyToneBuffer() {
        auto* pDevice = static_cast<CFakeWaveOut*>(theKeyTone.m_hWaveOut.get());
        const size_t nBefore = pDevice->PlayedSamples().size();
        EXPECT_EQ(pDevice->Play(1), 1);
        QApplication::processEvents();  // the device's notice reaches the view queued
        const std::vector<int16_t> all = pDevice->PlayedSamples();
        return std::vector<int16_t>(all.begin() + nBefore, all.end());
    }

    CGraphView* m_pView = nullptr;
    QWidget* m_pViewport = nullptr;
    static inline bool s_bFrameGone = false;
};

TEST_F(KeyStripTest, PressSoundsTheNoteAfterTheEngineOutputStops) {
    theEngine.ToggleOutput(MODE_OUTER_STRING);
    ASSERT_TRUE(theEngine.m_bPlaying);
    // With room for one output only, the key tone opens only if the engine's has closed first.
    FakeAudio()->SetMaxOpenOutputs(1);
    Press(1010, 365);  // A4 in the name row
    EXPECT_FALSE(theEngine.m_bPlaying);
    ASSERT_TRUE(theKeyTone.m_bPlaying);
    EXPECT_EQ(theKeyTone.m_nNote, NOTE_A4);
    EXPECT_EQ(m_pView->m_nPressedNote, NOTE_A4);
    EXPECT_EQ(FakeAudio()->OpenOutputCount(), 1);

    const std::vector<int16_t> first = PlayKeyToneBuffer();
    ASSERT_EQ(first.size(), size_t(BLOCK_SAMPLES));
    EXPECT_NEAR(MeasureFrequency(first.data(), BLOCK_SAMPLES, 440.0), 440.0, 0.5);

    Release(1010, 365);
    EXPECT_FALSE(theKeyTone.m_bPlaying);
    EXPECT_EQ(m_pView->m_nPressedNote, -1);
    EXPECT_EQ(FakeAudio()->OpenOutputCount(), 0);
}

TEST_F(KeyStripTest, DragMovesTheToneFromNoteToNote) {
    Press(1010, 345);  // A4 in the degree row
    ASSERT_TRUE(theKeyTone.m_bPlaying);
    struct Step {
        int cx, cy, nNote;
        const char* what;
    } steps[] = {
        {1030, 350, 49, "#A/bB4"},
        {1040, 350, 49, "between two bands: no change"},
        {1050, 370, 50, "B4"},
        {1070, 340, 51, "C5"},
        {1070, 200, 51, "off the rows: the last note keeps sounding"},
    };
    for (const Step& s : steps) {
        Drag(s.cx, s.cy);
        EXPECT_EQ(theKeyTone.m_nNote, s.nNote) << s.what;
        EXPECT_EQ(m_pView->m_nPressedNote, s.nNote) << s.what;
    }
    EXPECT_TRUE(theKeyTone.m_bPlaying);
    // The move is heard from the next buffer filled: both queued at the start
    // still hold A4.
    const std::vector<int16_t> queued = PlayKeyToneBuffer();
    PlayKeyToneBuffer();
    const std::vector<int16_t> moved = PlayKeyToneBuffer();
    EXPECT_NEAR(MeasureFrequency(queued.data(), BLOCK_SAMPLES, 440.0), 440.0, 0.5);
    EXPECT_NEAR(MeasureFrequency(moved.data(), BLOCK_SAMPLES, 523.25), 523.25, 0.5);
    Release(1070, 200);
    EXPECT_FALSE(theKeyTone.m_bPlaying);
}

TEST_F(KeyStripTest, NothingStartsOutsideTheBands) {
    struct Case {
        int cx, cy;
    } cases[] = {{1018, 350}, {1002, 350}, {1010, 330}, {1010, 100}};
    for (const Case& c : cases) {
        Press(c.cx, c.cy);
        EXPECT_FALSE(theKeyTone.m_bPlaying) << c.cx << "," << c.cy;
        EXPECT_EQ(m_pView->m_nPressedNote, -1);
        // A drag that began outside never starts the tone.
        Drag(1010, 350);
        EXPECT_FALSE(theKeyTone.m_bPlaying);
        Release(1010, 350);
    }
    Press(1017, 350);  // 7 pixels beside A4 still counts
    EXPECT_TRUE(theKeyTone.m_bPlaying);
    EXPECT_EQ(theKeyTone.m_nNote, NOTE_A4);
    Release(1017, 350);
}

TEST_F(KeyStripTest, ReadoutStaysOnTheNoteWhileTheButtonIsHeld) {
    Mouse(QEvent::MouseMove, 1010, 350, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(m_pView->m_nHoverNote, NOTE_A4);
    Press(1010, 350);
    Drag(1070, 350);
    EXPECT_EQ(m_pView->m_nHoverNote, NOTE_A4);
    Release(1070, 350);
}

TEST_F(KeyStripTest, DeviceThatFailsIsReportedAndNothingIsHeld) {
    std::vector<QString> messages;
    Frame().Panel()->SetMessageBoxRunner([&](const QString& strText, bool) { messages.push_back(strText); });
    FakeAudio()->SetOutputOpenError(MMSYSERR_ALLOCATED);
    Press(1010, 365);
    FakeAudio()->SetOutputOpenError(MMSYSERR_NOERROR);
    EXPECT_FALSE(theKeyTone.m_bPlaying);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith("Error = 0x00000004")) << messages[0].toStdString();
    EXPECT_EQ(m_pView->m_nPressedNote, -1);
    // The pointer goes on showing the note under it.
    Mouse(QEvent::MouseMove, 1070, 350, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(m_pView->m_nHoverNote, 51);
    Release(1070, 350);
    Press(1070, 350);
    EXPECT_TRUE(theKeyTone.m_bPlaying);
    Release(1070, 350);
    Frame().Panel()->SetMessageBoxRunner(nullptr);
}

// Last: the view goes with the window, and its tone with it.
TEST_F(KeyStripTest, ZClosingTheWindowStopsTheKeyTone) {
    Press(1010, 365);
    ASSERT_TRUE(theKeyTone.m_bPlaying);
    delete &Frame();
    s_bFrameGone = true;
    EXPECT_FALSE(theKeyTone.m_bPlaying);
    EXPECT_EQ(FakeAudio()->OpenOutputCount(), 0);
    EXPECT_EQ(theEngine.m_pGraphView.load(), nullptr);
}

}  // namespace
