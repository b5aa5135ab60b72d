// The control panel driving the real engine over fake sound devices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QDialog>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <thread>

#include "app/window_controller.h"
#include "sound/note_scale.h"
#include "app/parameter_set.h"
#include "gui/common/view_settings.h"
#include "gui/common/ui_font.h"
#include "engine/sound_engine.h"
#include "core/save_gate.h"
#include "gui/dialogs/dlg_set.h"
#include "gui/panel/meter.h"
#include "gui/gui_test_support.h"
#include "gui/panel/balloon_tip.h"
#include "gui/panel/btn_image.h"
#include "gui/panel/save_progress.h"
#include "gui/panel/selvane_dlg.h"
#include "platform/fake_audio.h"
#include "sound/record_store.h"
#include "sound/wav_writer.h"

namespace {

class PanelTest : public ::testing::Test {
protected:
    // The first-show step runs once per process, so one panel serves every test.
    static void SetUpTestSuite() {
        TestApp();
        SetAudioBackend(&s_backend);
        SetUiLocaleName("en_US");
        s_pPanel = new CSelvaneDlg;
        s_pPanel->resize(226, 400);
        s_pPanel->show();
        s_pPanel->OnInitialUpdate();
        s_pPanel->SetMessageBoxRunner([](const QString& strText, bool bWarning) {
            s_Messages.push_back(strText);
            s_bLastWarning = bWarning;
        });
        s_pPanel->SetAboutRunner([](QWidget*) { ++s_nAbouts; });
        // S runs its dialog through the controller, as in the program.
        s_pController = new CWindowController(s_pPanel, nullptr, s_pPanel);
        (void)QTest::qWaitForWindowExposed(s_pPanel);
    }
    static void TearDownTestSuite() {
        theEngine.CloseAudio();
        theEngine.StopAnalysis();  // before the thread object goes with the statics
        delete s_pPanel;
        s_pPanel = nullptr;
        QApplication::processEvents();
        SetAudioBackend(nullptr);
    }
    void SetUp() override {
        SetUiLocaleName("en_US");
        if (theEngine.m_bPlaying) theEngine.StopOutput();
        theEngine.m_nOpenStringOffset = 0;
        s_Messages.clear();
        s_pController->SetDlgSetRunner(nullptr);
        QApplication::processEvents();
    }

    static CBtnImage* Btn(int nId) { return s_pPanel->Button(nId); }
    static int Picture(int nId) {
        QString strCaption;
        return Btn(nId)->ChoosePicture(strCaption);
    }
    static QString Caption(int nId) {
        QString strCaption;
        Btn(nId)->ChoosePicture(strCaption);
        return strCaption;
    }
    static bool Sounding(int nMode) {
        return theEngine.m_bPlaying && theEngine.m_nOutputMode == nMode;
    }
    // One capture block of a steady tone into the fake input: the number of whole
    // blocks the capture's pieces took (1 when all sixteen pieces were filled).
    static int FeedBlock(double dFreq) {
        std::vector<int16_t> samples(BLOCK_SAMPLES);
        for (int i = 0; i < BLOCK_SAMPLES; ++i)
            samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * dFreq * i / 44100.0));
        const int nPieces = s_backend.FeedInput(samples.data(), samples.size());
        return nPieces % CAPTURE_PIECES_PER_BLOCK == 0 ? nPieces / CAPTURE_PIECES_PER_BLOCK : -1;
    }

    static CFakeAudioBackend s_backend;
    static CSelvaneDlg* s_pPanel;
    static CWindowController* s_pController;
    static std::vector<QString> s_Messages;
    static int s_nAbouts;
    static bool s_bLastWarning;
};
CFakeAudioBackend PanelTest::s_backend;
CSelvaneDlg* PanelTest::s_pPanel = nullptr;
CWindowController* PanelTest::s_pController = nullptr;
std::vector<QString> PanelTest::s_Messages;
int PanelTest::s_nAbouts = 0;
bool PanelTest::s_bLastWarning = false;

TEST_F(PanelTest, FirstShowStartsTheEngineAndTheBlink) {
    EXPECT_EQ(theEngine.m_pNotifyWnd, s_pPanel);
    ASSERT_NE(s_backend.OpenInput(), nullptr);
    EXPECT_TRUE(s_backend.OpenInput()->IsStarted());
    EXPECT_EQ(s_backend.OpenInput()->Target(), s_pPanel);
    EXPECT_TRUE(theEngine.m_bRecording);  // recording runs from the start
    EXPECT_NE(theEngine.m_pMetronome, nullptr);
    EXPECT_EQ(s_pPanel->windowTitle(), QString::fromUtf8("二胡Selvane"));

    // the blink timer
    bool bBlinkTimer = false;
    for (QTimer* pTimer : s_pPanel->findChildren<QTimer*>())
        bBlinkTimer |= pTimer->isActive() && pTimer->interval() == 500 && !pTimer->isSingleShot();
    EXPECT_TRUE(bBlinkTimer);

    // a second call changes nothing
    const int nOpens = s_backend.m_nOpenAttempts;
    s_pPanel->OnInitialUpdate();
    EXPECT_EQ(s_backend.m_nOpenAttempts, nOpens);

    // captions only on the open-string buttons
    EXPECT_TRUE(Btn(IDC_D4)->m_bCaption);
    EXPECT_TRUE(Btn(IDC_A4)->m_bCaption);
    for (int nId : {IDC_H, IDC_S, IDC_M, IDC_REC, IDC_PLAY, IDC_STOP, IDC_SAVE})
        EXPECT_FALSE(Btn(nId)->m_bCaption) << nId;
}

TEST_F(PanelTest, TimerBlinksRecOnlyWhileRecording) {
    if (!theEngine.m_bRecording) s_pPanel->OnBnClickedRec();
    QApplication::processEvents();
    int nBefore = g_nBlinkCounter;
    s_pPanel->OnTimer();
    QApplication::processEvents();
    EXPECT_EQ(g_nBlinkCounter, nBefore + 1);  // REC drawn again, the next picture of the pair
    s_pPanel->OnTimer();
    QApplication::processEvents();
    EXPECT_EQ(g_nBlinkCounter, nBefore + 2);

    s_pPanel->OnBnClickedStop();
    QApplication::processEvents();
    EXPECT_EQ(Picture(IDC_REC), 142);
    nBefore = g_nBlinkCounter;
    s_pPanel->OnTimer();
    QApplication::processEvents();
    EXPECT_EQ(g_nBlinkCounter, nBefore);
    s_pPanel->OnBnClickedRec();
    EXPECT_TRUE(theEngine.m_bRecording);
}

TEST_F(PanelTest, CapturedBlockIsRecordedThroughThePanel) {
    if (!theEngine.m_bRecording) s_pPanel->OnBnClickedRec();
    const int nBefore = theRecordStore.m_nCount;
    ASSERT_EQ(FeedBlock(440.0), 1);
    EXPECT_EQ(theRecordStore.m_nCount, nBefore);  // the notice waits for the interface thread
    QApplication::processEvents();
    EXPECT_EQ(theRecordStore.m_nCount, nBefore + 1);
    // the pieces went back to the device
    EXPECT_EQ(s_backend.OpenInput()->QueuedCount(), size_t{CAPTURE_PIECES});
}

TEST_F(PanelTest, OpenStringsAndMetronomeTakeTurns) {
    s_pPanel->OnBnClickedD4();
    EXPECT_TRUE(Sounding(MODE_INNER_STRING));
    EXPECT_EQ(Picture(IDC_D4), 137);

    s_pPanel->OnBnClickedA4();  // D4 then A4
    EXPECT_TRUE(Sounding(MODE_OUTER_STRING));
    EXPECT_EQ(Picture(IDC_D4), 136);
    EXPECT_EQ(Picture(IDC_A4), 137);

    s_pPanel->OnBnClickedM();  // M while A4
    EXPECT_TRUE(Sounding(MODE_METRONOME));
    EXPECT_EQ(Picture(IDC_A4), 136);
    EXPECT_EQ(Picture(IDC_M), 140);

    s_pPanel->OnKeyToneStarting();  // a key of the view while the metronome sounds
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_EQ(Picture(IDC_M), 139);
    EXPECT_EQ(s_backend.OpenOutputCount(), 0);

    s_pPanel->OnBnClickedD4();  // D4 twice: on, then off
    s_pPanel->OnBnClickedD4();
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_EQ(Picture(IDC_D4), 136);
}

TEST_F(PanelTest, PlayedOutputBuffersAreRefilledThroughThePanel) {
    s_pPanel->OnBnClickedA4();
    CFakeWaveOut* pOut = s_backend.OpenOutput();
    ASSERT_NE(pOut, nullptr);
    const int nWrites = pOut->m_nWrites;
    ASSERT_EQ(s_backend.PlayOutput(pOut, 1), 1);
    EXPECT_EQ(pOut->m_nWrites, nWrites);  // refilled on the interface thread only
    QApplication::processEvents();
    EXPECT_EQ(pOut->m_nWrites, nWrites + 1);
    s_pPanel->OnBnClickedA4();
    EXPECT_FALSE(theEngine.m_bPlaying);
}

TEST_F(PanelTest, StopWhileIdleChangesNothing) {
    s_pPanel->OnBnClickedStop();  // nothing records now
    ASSERT_FALSE(theEngine.m_bRecording);
    ASSERT_FALSE(theEngine.m_bPlaying);
    const int nOutputs = s_backend.OpenOutputCount();
    const int nCount = theRecordStore.m_nCount;
    s_pPanel->OnBnClickedStop();
    QApplication::processEvents();
    EXPECT_FALSE(theEngine.m_bRecording);
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_EQ(s_backend.OpenOutputCount(), nOutputs);
    EXPECT_EQ(theRecordStore.m_nCount, nCount);
    EXPECT_TRUE(s_Messages.empty());
    s_pPanel->OnBnClickedRec();
}

TEST_F(PanelTest, RecWhileSoundingStopsTheSoundAndRecordsAfresh) {
    s_pPanel->OnBnClickedM();
    ASSERT_TRUE(Sounding(MODE_METRONOME));
    s_pPanel->OnBnClickedRec();
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_TRUE(theEngine.m_bRecording);
    EXPECT_EQ(theRecordStore.m_nCount, 0);
}

TEST_F(PanelTest, PlayStopsRecordingAndSoundThenPlaysTheRecording) {
    s_pPanel->OnBnClickedRec();
    for (int i = 0; i < 3; ++i) {  // more than the two output buffers hold
        ASSERT_EQ(FeedBlock(440.0), 1);
        QApplication::processEvents();
    }
    s_pPanel->OnBnClickedD4();
    ASSERT_TRUE(Sounding(MODE_INNER_STRING));

    s_pPanel->OnBnClickedPlay();
    EXPECT_FALSE(theEngine.m_bRecording);
    EXPECT_TRUE(Sounding(MODE_PLAYBACK));
    EXPECT_EQ(Picture(IDC_REC), 142);
    EXPECT_EQ(Picture(IDC_D4), 136);
    EXPECT_EQ(Picture(IDC_M), 139);

    s_pPanel->OnBnClickedStop();  // STOP ends the playback as well
    EXPECT_FALSE(theEngine.m_bPlaying);
    s_pPanel->OnBnClickedRec();
}

TEST_F(PanelTest, EnterAndSpacePressAFocusedButton) {
    CBtnImage* pD4 = Btn(IDC_D4);
    pD4->setFocus();
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(pD4, key);
        QApplication::processEvents();
        EXPECT_TRUE(Sounding(MODE_INNER_STRING)) << key;
        QTest::keyClick(pD4, key);
        QApplication::processEvents();
        EXPECT_FALSE(theEngine.m_bPlaying) << key;
    }
    // and the mouse still works
    QTest::mouseClick(pD4, Qt::LeftButton);
    EXPECT_TRUE(Sounding(MODE_INNER_STRING));
    QTest::mouseClick(pD4, Qt::LeftButton);
    EXPECT_FALSE(theEngine.m_bPlaying);
}

TEST_F(PanelTest, ClicksReachTheirHandlers) {
    const int nAbouts = s_nAbouts;
    QTest::mouseClick(Btn(IDC_H), Qt::LeftButton);
    QTest::mouseClick(s_pPanel->Control(IDC_LOGO), Qt::LeftButton, {}, QPoint(100, 50));
    EXPECT_EQ(s_nAbouts, nAbouts + 2);

    QTest::mouseClick(Btn(IDC_M), Qt::LeftButton);
    EXPECT_TRUE(Sounding(MODE_METRONOME));
    QTest::mouseClick(Btn(IDC_M), Qt::LeftButton);
    EXPECT_FALSE(theEngine.m_bPlaying);
}

TEST_F(PanelTest, LayoutOfTheForm) {
    struct Case {
        int nId;
        QRect rc;
    };
    const Case cases[] = {
        {IDC_METER, {11, 11, 204, 61}},  {IDC_D4, {11, 83, 55, 54}},
        {IDC_A4, {86, 83, 55, 54}},      {IDC_M, {159, 81, 56, 54}},
        {IDC_REC, {11, 143, 55, 54}},    {IDC_STOP, {86, 143, 55, 54}},
        {IDC_S, {159, 145, 56, 53}},     {IDC_PLAY, {11, 208, 55, 54}},
        {IDC_SAVE, {86, 208, 55, 54}},   {IDC_H, {159, 208, 56, 54}},
        {IDC_LOGO, {11, 271, 204, 116}},
    };
    for (const Case& c : cases) EXPECT_EQ(s_pPanel->Control(c.nId)->geometry(), c.rc) << c.nId;
    EXPECT_EQ(s_pPanel->Meter(), s_pPanel->Control(IDC_METER));
    EXPECT_EQ(Btn(IDC_REC)->text(), "REC");
    EXPECT_EQ(s_pPanel->Meter()->focusPolicy(), Qt::NoFocus);
}

TEST_F(PanelTest, BackgroundIsPaintedUnscaledFromTheTopLeft) {
    const QImage shot = s_pPanel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage bg(363, 678, QImage::Format_RGB32);
    bg.fill(Qt::white);
    {
        QPainter p(&bg);
        QSvgRenderer svg(QStringLiteral(":/bmp133.svg"));
        ASSERT_TRUE(svg.isValid());
        svg.render(&p, QRectF(0, 0, 363, 678));
    }
    // points of the background that no control covers
    for (QPoint pt :
         {QPoint(2, 2), QPoint(5, 100), QPoint(220, 5), QPoint(75, 140), QPoint(150, 390)})
        EXPECT_EQ(shot.pixel(pt), bg.pixel(pt)) << pt.x() << "," << pt.y();
}

TEST_F(PanelTest, CursorShapes) {
    struct Case {
        int nId;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {IDC_LOGO, Qt::PointingHandCursor}, {IDC_D4, Qt::PointingHandCursor},
        {IDC_A4, Qt::PointingHandCursor},   {IDC_M, Qt::PointingHandCursor},
        {IDC_S, Qt::PointingHandCursor},    {IDC_H, Qt::PointingHandCursor},
        {IDC_METER, Qt::CrossCursor},       {IDC_REC, Qt::ArrowCursor},
        {IDC_STOP, Qt::ArrowCursor},        {IDC_PLAY, Qt::ArrowCursor},
        {IDC_SAVE, Qt::ArrowCursor},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s_pPanel->Control(c.nId)->cursor().shape(), c.shape) << c.nId;
    EXPECT_EQ(s_pPanel->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PanelTest, TooltipsInTheInterfaceLanguage) {
    struct Case {
        const char* locale;
        int nId;
        const char* expected;
    };
    const Case cases[] = {
        {"en_US", IDC_REC, "Start Repeatable Recording (R)"},
        {"en_US", IDC_METER, "Meter of the inner open string"},
        {"ko_KR", IDC_A4,
         "Play the sound of the outer string (A)"},  // Korean has no tooltips of its own
        {"zh_TW", IDC_STOP, "停止录音 (Esc)"},
        {"zh_CN", IDC_H, "关于二胡Selvane"},  // H opens the about box
        {"en_US", IDC_H, "About Erhu Selvane"},
        {"ja_JP", IDC_S, "パラメータ設定 (Ctrl+,)"},
        {"ja_JP", IDC_PLAY, "録音データ再生 (P)"},
        {"en_US", IDC_SAVE, "Save Recorded data (Ctrl+S)"},
        {"zh_CN", IDC_D4, "播放内弦空弦音 (D)"},
        {"en_US", IDC_M, "Start the metronome (M)"},
        {"en_US", IDC_LOGO, ""},
    };
    for (const Case& c : cases) {
        SetUiLocaleName(c.locale);
        EXPECT_EQ(CSelvaneDlg::ToolTextFor(c.nId), QString::fromUtf8(c.expected))
            << c.locale << " " << c.nId;
    }
    // the panel took its texts at first show, in English here
    for (int nId :
         {IDC_REC, IDC_STOP, IDC_PLAY, IDC_SAVE, IDC_D4, IDC_A4, IDC_M, IDC_S, IDC_H, IDC_METER}) {
        SetUiLocaleName("en_US");
        EXPECT_EQ(s_pPanel->ToolTipText(nId), CSelvaneDlg::ToolTextFor(nId)) << nId;
        EXPECT_FALSE(s_pPanel->ToolTipText(nId).isEmpty()) << nId;
    }
}

TEST_F(PanelTest, MouseMovesOnlyDriveTheTooltipsEvenWhenInactive) {
    // another window has the focus: the panel's window is inactive
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    ASSERT_FALSE(s_pPanel->isActiveWindow());

    auto move = [](QWidget* pTarget, QPoint pt) {
        QMouseEvent ev(QEvent::MouseMove, QPointF(pt), QPointF(pTarget->mapToGlobal(pt)),
                       Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        return QApplication::sendEvent(pTarget, &ev);
    };
    const CBalloonTip* pTip = s_pPanel->Balloon();
    ASSERT_NE(pTip, nullptr);
    EXPECT_TRUE(move(s_pPanel->Meter(), QPoint(20, 20)));  // consumed
    // the desktop's hover delay first
    EXPECT_FALSE(pTip->IsShown());
    EXPECT_TRUE(pTip->IsPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pTip->IsShown(); }, 5000));
    EXPECT_EQ(pTip->Text(), "Meter of the inner open string");
    // A balloon: its stem points just below the mouse, its box is masked to its outline.
    const QPoint ptMouse = s_pPanel->Meter()->mapToGlobal(QPoint(20, 20));
    EXPECT_EQ(pTip->StemTip().x(), ptMouse.x());
    EXPECT_GT(pTip->StemTip().y(), ptMouse.y());
    EXPECT_FALSE(pTip->mask().isEmpty());
    EXPECT_FALSE(pTip->mask().contains(QPoint(0, pTip->height() - 1)));  // a rounded corner

    EXPECT_TRUE(move(Btn(IDC_REC), QPoint(10, 10)));
    EXPECT_TRUE(pTip->IsShown());  // from one control to the next without a wait
    // (with the recorded time once the blink timer has run)
    EXPECT_TRUE(pTip->Text().startsWith("Start Repeatable Recording (R)"))
        << pTip->Text().toStdString();

    // the background hides it
    EXPECT_TRUE(move(s_pPanel, QPoint(5, 400 - 5)));
    EXPECT_FALSE(pTip->IsShown());

    EXPECT_TRUE(move(Btn(IDC_H), QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pTip->IsShown(); }, 5000));
    EXPECT_EQ(pTip->Text(), "About Erhu Selvane");
    EXPECT_TRUE(move(s_pPanel->Control(IDC_LOGO), QPoint(50, 50)));  // the logo has no tip
    EXPECT_FALSE(pTip->IsShown());
}

// A tip never stays over what the user does next: a click, a key, or a dialog
// that opens (the save dialog opened under the SAVE tip once).
TEST_F(PanelTest, TooltipGoesAtAClickAKeyOrADialog) {
    const CBalloonTip* pTip = s_pPanel->Balloon();
    auto showTip = [&] {
        QMouseEvent ev(QEvent::MouseMove, QPointF(10, 10),
                       QPointF(Btn(IDC_SAVE)->mapToGlobal(QPoint(10, 10))), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Btn(IDC_SAVE), &ev);
        return QTest::qWaitFor([&] { return pTip->IsShown(); }, 5000);
    };
    ASSERT_TRUE(showTip());
    QTest::mousePress(s_pPanel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 395));
    QTest::mouseRelease(s_pPanel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 395));
    EXPECT_FALSE(pTip->IsShown());

    ASSERT_TRUE(showTip());
    QTest::keyClick(s_pPanel, Qt::Key_Shift);
    EXPECT_FALSE(pTip->IsShown());

    ASSERT_TRUE(showTip());
    QDialog dlg(s_pPanel);
    dlg.setModal(true);
    dlg.show();
    EXPECT_FALSE(pTip->IsShown());
    EXPECT_FALSE(pTip->IsPending());
    dlg.close();
}

TEST_F(PanelTest, DefaultReopensTheDialogWithTheDefaults) {
    theDoreme.m_dFreqOfA4 = 442.0;
    theDoreme.BuildNoteTable();
    theEngine.m_nTempo = 90;
    theEngine.m_nRecTimeIndex = 0;  // 30 seconds
    theEngine.SetRecordTime();
    theEngine.m_nOpenStringOffset = -7;  // the zhonghu's G3 - D4

    // The dialog ends with OK after "Default", or with Cancel.
    for (const int nLast : {CDlgSet::RESULT_OK, CDlgSet::RESULT_CANCEL}) {
        SCOPED_TRACE(nLast);
        std::vector<QString> shownRows;
        int nRuns = 0;
        s_pController->SetDlgSetRunner([&](CDlgSet& dlg) {
            dlg.OnInitDialog();
            shownRows.push_back(
                qobject_cast<QComboBox*>(dlg.Control(CDlgSet::IDC_RECTIME))->currentText());
            if (++nRuns == 1) {
                dlg.OnDefault();
            } else {
                EXPECT_EQ(theEngine.m_nRecTimeIndex, 1);
                EXPECT_EQ(theRecordStore.m_nCapacity, RecCapacityBlocks(1));  // one minute
                EXPECT_EQ(qobject_cast<QLineEdit*>(dlg.Control(CDlgSet::IDC_FREQ))->text(),
                          "440.00");
                EXPECT_EQ(qobject_cast<QLineEdit*>(dlg.Control(CDlgSet::IDC_TEMPO))->text(), "120");
                // While it shows the defaults, the captions say what sounds.
                EXPECT_EQ(Caption(IDC_D4), "D4");
                if (nLast == CDlgSet::RESULT_OK)
                    dlg.OnOK();
                else
                    dlg.OnCancel();
            }
            return dlg.result();
        });
        theDoreme.m_bRedrawBackground = false;
        s_pPanel->OnBnClickedS();
        EXPECT_EQ(nRuns, 2);
        ASSERT_EQ(shownRows.size(), 2u);
        EXPECT_EQ(shownRows[0], "30 Seconds");
        EXPECT_EQ(shownRows[1], "1 Minute");
        EXPECT_TRUE(theDoreme.m_bRedrawBackground);  // the view draws what is in force
        if (nLast == CDlgSet::RESULT_OK) {
            EXPECT_DOUBLE_EQ(theDoreme.m_dFreqOfA4, 440.0);
            EXPECT_EQ(theEngine.m_nTempo, 120);
            EXPECT_EQ(theEngine.m_nOpenStringOffset, 0);
            EXPECT_EQ(Caption(IDC_D4), "D4");
            EXPECT_EQ(ReadViewSetting("Tempo", 0), 120);  // stored at once
            // back to the start for the Cancel round
            theDoreme.m_dFreqOfA4 = 442.0;
            theDoreme.BuildNoteTable();
            theEngine.m_nTempo = 90;
            theEngine.m_nRecTimeIndex = 0;
            theEngine.SetRecordTime();
            theEngine.m_nOpenStringOffset = -7;
        } else {
            // Cancel undoes all of it: what the buttons say is what sounds.
            EXPECT_DOUBLE_EQ(theDoreme.m_dFreqOfA4, 442.0);
            EXPECT_DOUBLE_EQ(g_NoteTable[NOTE_A4].freq, 442.0);
            EXPECT_EQ(theEngine.m_nTempo, 90);
            EXPECT_EQ(theEngine.m_nOpenStringOffset, -7);
            EXPECT_EQ(Caption(IDC_D4), "G3");
            EXPECT_EQ(theEngine.m_nRecTimeIndex, 0);
            EXPECT_EQ(theRecordStore.m_nCapacity, RecCapacityBlocks(0));
            EXPECT_EQ(ReadViewSetting("Tempo", 0), 90);
            EXPECT_EQ(ReadViewSetting("OpenStringOffset", 0), -7);
        }
    }
    theEngine.m_nOpenStringOffset = 0;
    theEngine.m_nRecTimeIndex = 1;
    theEngine.SetRecordTime();
}

TEST_F(PanelTest, OkRefreshesTheCaptionsAndTheNotation) {
    theDoreme.m_bRedrawBackground = false;
    s_pController->SetDlgSetRunner([](CDlgSet& dlg) {
        dlg.OnInitDialog();
        qobject_cast<QComboBox*>(dlg.Control(CDlgSet::IDC_TUNING))->setCurrentIndex(14);  // E4 - B4
        dlg.OnOK();
        return dlg.result();
    });
    s_pPanel->OnBnClickedS();
    EXPECT_EQ(theEngine.m_nOpenStringOffset, 2);
    EXPECT_TRUE(theDoreme.m_bRedrawBackground);
    EXPECT_EQ(Caption(IDC_D4), "E4");
    EXPECT_EQ(Caption(IDC_A4), "B4");
}

TEST_F(PanelTest, SaveAsksForAWavFileAndWritesTheRecording) {
    s_pPanel->OnBnClickedRec();
    ASSERT_EQ(FeedBlock(440.0), 1);
    ASSERT_EQ(FeedBlock(440.0), 1);
    QApplication::processEvents();
    ASSERT_EQ(theRecordStore.m_nCount, 2);

    QTemporaryDir dir;
    QString strFilters, strSuffix;
    bool bConfirmsOverwrite = false;
    QTimer::singleShot(0, [&] {
        auto* pDlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(pDlg, nullptr);
        strFilters = pDlg->nameFilters().join("|");
        strSuffix = pDlg->defaultSuffix();
        bConfirmsOverwrite = !pDlg->testOption(QFileDialog::DontConfirmOverwrite);
        pDlg->selectFile(dir.filePath("take"));
        static_cast<QDialog*>(pDlg)->accept();  // as the Save button does
    });
    s_pPanel->OnBnClickedSave();
    ASSERT_TRUE(QTest::qWaitFor([] { return !theEngine.IsSaving(); }, 30000));
    EXPECT_TRUE(s_Messages.empty()) << s_Messages.front().toStdString();
    EXPECT_EQ(strFilters, "WAV(*.wav) File (*.wav)");
    EXPECT_EQ(strSuffix, "wav");
    EXPECT_TRUE(bConfirmsOverwrite);
    const QFileInfo saved(dir.filePath("take.wav"));  // the suffix was added
    ASSERT_TRUE(saved.exists());
    EXPECT_GE(saved.size(), 2 * BLOCK_BYTES + 44);
    EXPECT_FALSE(theEngine.m_bRecording);  // SAVE stops the recording first
    s_pPanel->OnBnClickedRec();
}

// SAVE proposes a dated name and starts in the folder last saved to, also in the
// next run (the dialog's own memory lasts only as long as the process).
TEST_F(PanelTest, SaveStartsWhereTheLastRecordingWentWithADatedName) {
    QTemporaryDir dir, later;
    QSettings settings(QStringLiteral("Velkorin"), QStringLiteral("Selvane"));
    for (int nRound = 0; nRound < 2; ++nRound) {
        SCOPED_TRACE(nRound);
        s_pPanel->OnBnClickedRec();
        ASSERT_EQ(FeedBlock(440.0), 1);
        QApplication::processEvents();
        QString strStartDir, strProposed;
        QTimer::singleShot(0, [&] {
            auto* pDlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(pDlg, nullptr);
            strStartDir = pDlg->directory().absolutePath();
            const QStringList sel = pDlg->selectedFiles();
            strProposed = sel.isEmpty() ? QString() : QFileInfo(sel.front()).fileName();
            pDlg->selectFile(dir.filePath(QStringLiteral("take%1.wav").arg(nRound)));
            static_cast<QDialog*>(pDlg)->accept();
        });
        s_pPanel->OnBnClickedSave();
        ASSERT_TRUE(QTest::qWaitFor([] { return !theEngine.IsSaving(); }, 30000));
        EXPECT_TRUE(QRegularExpression(QStringLiteral(
                        "^Selvane \\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}\\.wav$"))
                        .match(strProposed)
                        .hasMatch())
            << strProposed.toStdString();
        if (nRound == 0) {
            EXPECT_NE(strStartDir, QDir(dir.path()).absolutePath());
            settings.sync();  // the store's file is replaced whole: read it again
            EXPECT_EQ(settings.value("Setting/SaveFolder").toString(), QDir(dir.path()).absolutePath());
            // as a later run finds it
            settings.setValue("Setting/SaveFolder", QDir(later.path()).absolutePath());
            settings.sync();
        } else {
            EXPECT_EQ(strStartDir, QDir(later.path()).absolutePath());
        }
        s_pPanel->OnBnClickedRec();
    }
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("take1.wav")));
}

// Counts the progress dialogs that appear, and the meter's paints, while it lives.
class CShowCounter : public QObject {
public:
    CShowCounter() { qApp->installEventFilter(this); }
    ~CShowCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* pObj, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Show && qobject_cast<QProgressDialog*>(pObj)) ++m_nDialogs;
        if (pEvent->type() == QEvent::Paint && qobject_cast<CMeter*>(pObj)) ++m_nMeterPaints;
        return false;
    }
    int m_nDialogs = 0;
    int m_nMeterPaints = 0;
};

QProgressDialog* VisibleProgress() {
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pDlg = qobject_cast<QProgressDialog*>(pWidget); pDlg && pDlg->isVisible())
            return pDlg;
    return nullptr;
}

// A save that ends within half a second shows no progress at all.
TEST_F(PanelTest, QuickSaveShowsNoProgress) {
    s_pPanel->OnBnClickedRec();
    theRecordStore.AppendBlock(std::vector<int16_t>(BLOCK_SAMPLES, 7).data());
    QTemporaryDir dir;
    QTimer::singleShot(0, [&] {
        auto* pDlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(pDlg, nullptr);
        pDlg->selectFile(dir.filePath("quick.wav"));
        static_cast<QDialog*>(pDlg)->accept();
    });
    CShowCounter counter;
    s_pPanel->OnBnClickedSave();
    ASSERT_TRUE(QTest::qWaitFor([] { return !theEngine.IsSaving(); }, 30000));
    QTest::qWait(CSaveProgress::SHOW_AFTER_MS + 200);  // past the moment it would show
    EXPECT_EQ(counter.m_nDialogs, 0);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("quick.wav")));
    EXPECT_TRUE(s_Messages.empty());
    s_pPanel->OnBnClickedRec();
}

// A long save: after half a second a progress dialog, modal to the window,
// shows how far it is, while captured blocks still move the meter. It ends by
// itself, by its Cancel button or by Escape; stopped, it leaves no file.
TEST_F(PanelTest, LongSaveShowsProgressWhileTheMeterMoves) {
    const int nPiece = static_cast<int>(WAVE_CHUNK_BYTES / BLOCK_BYTES);
    enum End { FINISHED, CANCEL_BUTTON, ESCAPE };
    for (End end : {FINISHED, CANCEL_BUTTON, ESCAPE}) {
        SCOPED_TRACE(end);
        s_pPanel->OnBnClickedRec();
        for (int k = 0; k < 2 * nPiece; ++k)
            theRecordStore.AppendBlock(std::vector<int16_t>(BLOCK_SAMPLES, k).data());
        QTemporaryDir dir;
        QTimer::singleShot(0, [&] {
            auto* pDlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(pDlg, nullptr);
            pDlg->selectFile(dir.filePath("long.wav"));
            static_cast<QDialog*>(pDlg)->accept();
        });
        CShowCounter counter;
        CSaveGate gate(nPiece);
        QElapsedTimer clock;
        clock.start();
        s_pPanel->OnBnClickedSave();
        ASSERT_TRUE(gate.WaitReached());
        EXPECT_EQ(VisibleProgress(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([] { return VisibleProgress() != nullptr; }, 10000));
        EXPECT_GE(clock.elapsed(), CSaveProgress::SHOW_AFTER_MS);
        QProgressDialog* pDlg = VisibleProgress();
        EXPECT_EQ(pDlg->windowModality(), Qt::WindowModal);
        EXPECT_EQ(QApplication::activeModalWidget(), pDlg);
        EXPECT_EQ(pDlg->labelText(), CSaveProgress::LabelText());
        EXPECT_EQ(pDlg->maximum(), 2 * nPiece);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pDlg->value() == nPiece; }, 5000));

        // The interface thread goes on: captured blocks arrive, the meter repaints
        // (for notes that change: a steady one is not painted again).
        const int nPaints = counter.m_nMeterPaints;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(FeedBlock(i % 2 ? 440.0 : 493.88), 1);
            QTest::qWait(20);
        }
        EXPECT_EQ(s_backend.OpenInput()->QueuedCount(), size_t{CAPTURE_PIECES});
        EXPECT_GT(counter.m_nMeterPaints, nPaints);

        if (end == FINISHED) {
            gate.Open();
        } else if (end == CANCEL_BUTTON) {
            QPushButton* pCancel = pDlg->findChild<QPushButton*>();
            ASSERT_NE(pCancel, nullptr);
            EXPECT_EQ(pCancel->text(), CSaveProgress::CancelText());
            pCancel->click();
        } else {
            QTest::keyClick(pDlg, Qt::Key_Escape);
        }
        ASSERT_TRUE(QTest::qWaitFor([] { return !theEngine.IsSaving(); }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([] { return VisibleProgress() == nullptr; }, 5000));
            EXPECT_EQ(counter.m_nDialogs, 1);
        EXPECT_TRUE(s_Messages.empty());
        const QFileInfo saved(dir.filePath("long.wav"));
        if (end == FINISHED) {
            EXPECT_EQ(saved.size(), 46 + 2 * nPiece * BLOCK_BYTES);
        } else {
            EXPECT_FALSE(saved.exists());
            EXPECT_TRUE(QDir(dir.path()).isEmpty());
        }
    }
    s_pPanel->OnBnClickedRec();
}

TEST_F(PanelTest, SaveWithNothingRecordedWarns) {
    s_pPanel->OnBnClickedRec();  // a fresh, empty recording
    s_pPanel->OnBnClickedSave();
    ASSERT_EQ(s_Messages.size(), 1u);
    EXPECT_TRUE(s_bLastWarning);
    EXPECT_FALSE(s_Messages[0].isEmpty());
    s_pPanel->OnBnClickedRec();
}

TEST_F(PanelTest, MessageBoxesShowTheTextWithOrWithoutTheWarningIcon) {
    s_pPanel->SetMessageBoxRunner(nullptr);
    for (bool bWarning : {true, false}) {
        QString strText;
        QMessageBox::Icon icon = QMessageBox::Question;
        QTimer::singleShot(0, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(pBox, nullptr);
            strText = pBox->text();
            icon = pBox->icon();
            pBox->accept();
        });
        s_pPanel->ShowMessageBox("Error = 0x00000002, : no device", bWarning);
        EXPECT_EQ(strText, "Error = 0x00000002, : no device");
        EXPECT_EQ(icon, bWarning ? QMessageBox::Warning : QMessageBox::NoIcon);
    }
    s_pPanel->SetMessageBoxRunner([](const QString& strText, bool bWarning) {
        s_Messages.push_back(strText);
        s_bLastWarning = bWarning;
    });
}

TEST_F(PanelTest, WorkPostedFromAnotherThreadRunsOnTheInterfaceThread) {
    std::atomic<bool> bRan{false};
    Qt::HANDLE ranOn = nullptr;
    std::thread t([&] {
        s_pPanel->PostToUiThread([&] {
            ranOn = QThread::currentThreadId();
            bRan = true;
        });
    });
    t.join();
    EXPECT_FALSE(bRan);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bRan.load(); }, 5000));
    EXPECT_EQ(ranOn, QThread::currentThreadId());
}

}  // namespace

namespace {

TEST_F(PanelTest, ClosingAsksAboutARecordingMadeWithRecOnly) {
    int nAsked = 0;
    int nAnswer = QMessageBox::Cancel;
    s_pPanel->SetCloseQuestionRunner([&] {
        ++nAsked;
        return nAnswer;
    });
    // The background recording alone never asks: save what REC made first.
    s_pPanel->OnBnClickedRec();
    ASSERT_EQ(FeedBlock(440.0), 1);
    QApplication::processEvents();
    ASSERT_TRUE(s_pPanel->HasUnsavedRecording());

    // Cancel and the close box's own "no": the window stays, nothing is lost.
    EXPECT_FALSE(s_pPanel->CanClose());
    EXPECT_EQ(nAsked, 1);
    EXPECT_TRUE(s_pPanel->HasUnsavedRecording());
    // Discard: it closes.
    nAnswer = QMessageBox::Discard;
    EXPECT_TRUE(s_pPanel->CanClose());
    EXPECT_EQ(nAsked, 2);

    // Save: the file dialog, then the window waits for the file to be whole.
    nAnswer = QMessageBox::Save;
    QTemporaryDir dir;
    QTimer::singleShot(0, [&] {
        auto* pDlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(pDlg, nullptr);
        pDlg->selectFile(dir.filePath("kept"));
        static_cast<QDialog*>(pDlg)->accept();
    });
    EXPECT_FALSE(s_pPanel->CanClose());
    EXPECT_EQ(nAsked, 3);
    ASSERT_TRUE(QTest::qWaitFor([] { return !theEngine.IsSaving(); }, 30000));
    QApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("kept.wav")));
    EXPECT_FALSE(s_pPanel->HasUnsavedRecording());
    // Saved: no more question, also while the background recording goes on.
    s_pPanel->OnBnClickedStop();
    theEngine.StartRecording();  // as at start-up, not through REC
    ASSERT_EQ(FeedBlock(440.0), 1);
    QApplication::processEvents();
    EXPECT_TRUE(s_pPanel->CanClose());
    EXPECT_EQ(nAsked, 3);
    s_pPanel->SetCloseQuestionRunner(nullptr);
}

TEST_F(PanelTest, RecShowsTheRecordedTimeAndPlayBlinksWhileThePlaybackRuns) {
    s_pPanel->OnBnClickedRec();
    for (int i = 0; i < 11; ++i) {  // 2.04 s
        ASSERT_EQ(FeedBlock(440.0), 1);
        QApplication::processEvents();
    }
    ASSERT_EQ(theRecordStore.m_nCount, 11);
    s_pPanel->OnTimer();
    EXPECT_EQ(CSelvaneDlg::RecordedTime(), "0:02");
    EXPECT_EQ(s_pPanel->ToolTipText(IDC_REC), "Start Repeatable Recording (R) - Recorded 0:02");

    s_pPanel->OnBnClickedPlay();
    ASSERT_TRUE(Sounding(MODE_PLAYBACK));
    const int nFirst = Picture(IDC_PLAY);
    const int nSecond = Picture(IDC_PLAY);
    EXPECT_EQ(std::min(nFirst, nSecond), 148);
    EXPECT_EQ(std::max(nFirst, nSecond), 149);
    s_pPanel->OnTimer();
    EXPECT_EQ(s_pPanel->ToolTipText(IDC_REC), "Start Repeatable Recording (R)");
    s_pPanel->OnBnClickedStop();
    EXPECT_EQ(Picture(IDC_PLAY), 144);
    s_pPanel->OnBnClickedRec();
}

}  // namespace
