// The player window in the main window over fake sound devices: shown and
// hidden by the view's command, its buttons, slider, time text, drops and
// close box, and files opened from the desktop.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include "gui/common/ui_font.h"
#include "app/window_controller.h"
#include "engine/sound_engine.h"
#include "core/file_loader_fixtures.h"
#include "gui/display/graph_view.h"
#include "gui/test_frame_support.h"
#include "gui/panel/selvane_dlg.h"
#include "app/parameter_set.h"
#include "gui/common/view_settings.h"
#include "gui/player/dlg_player.h"

namespace {

using namespace loader_fixtures;

bool WaitUntil(const std::function<bool()>& pred, int nMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > nMs) return false;
        QApplication::processEvents();
        QThread::msleep(2);
    }
    QApplication::processEvents();
    return true;
}

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pDir = new CTempDir;
        FmtFields stereo;
        stereo.nChannels = 2;
        WriteFile(*s_pDir / "ten.wav", Wav(stereo, Samples16(SinePcm({440, 440}, 44100, 10.0))));
        FmtFields mono8;
        mono8.wBits = 8;
        mono8.nRate = 22050;
        WriteFile(*s_pDir / "short.wav", Wav(mono8, Bytes(22050, 0x80)));
        WriteFile(*s_pDir / "bad.wav", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
    }
    static void TearDownTestSuite() {
        delete s_pDir;
        s_pDir = nullptr;
    }
    void SetUp() override {
        Frame();
        if (!View().m_bPlayerShown) View().OnCommand(ID_SHOW_PLAYER);
        ASSERT_NE(Player(), nullptr);
        Player()->m_fnMessageBox = [this](const QString& text) { m_Messages.append(text); };
    }
    void TearDown() override {
        Player()->OnStop();
        WaitUntil([] { return !g_pFilePlayThread || !g_pFilePlayThread->IsPlaying(); });
    }

    static CGraphView& View() { return *Frame().View(); }
    static CDlgPlayer* Player() { return Frame().Controller()->m_pDlgPlayer.data(); }
    static QString Path(const char* name) {
        return QString::fromStdString((*s_pDir / name).string());
    }
    static QByteArray NativePath(const QString& strPath) { return QFile::encodeName(strPath); }
    static CFakeWaveOut* Out() { return FakeAudio()->OpenOutput(); }

    // Opens a file through the window and waits until the thread has answered.
    void Open(const char* name) {
        QSignalSpy done(Player(), &CDlgPlayer::OpenDone);
        Player()->SendFileToThread(Path(name));
        ASSERT_TRUE(done.wait(5000)) << name;
    }
    static uint32_t LoadedBytes() { return g_pFilePlayThread ? g_pFilePlayThread->PcmBytes() : 0; }
    static bool Playing() { return g_pFilePlayThread && g_pFilePlayThread->IsPlaying(); }
    static bool ButtonsEnabled() {
        return Player()->m_btnPlay->isEnabled() && Player()->m_btnPause->isEnabled() &&
               Player()->m_btnStop->isEnabled();
    }

    static inline CTempDir* s_pDir = nullptr;
    QStringList m_Messages;
};

TEST_F(PlayerTest, WindowLooksAsLaidOut) {
    const CDlgPlayer& dlg = *Player();
    // Grown by the practice row; the first row is where it always was. The
    // window is wider only where the practice texts need it.
    EXPECT_EQ(dlg.height(), 60);
    EXPECT_GE(dlg.width(), 374);
    EXPECT_EQ(dlg.m_btnPlay->geometry(), QRect(27, 5, 21, 21));
    EXPECT_EQ(dlg.m_sliderPos->geometry(), QRect(161, 5, 207, 19));
    EXPECT_TRUE(dlg.windowFlags() & Qt::Tool);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Player"));
    // The pictures: normal, pressed and disabled, as the state asks.
    EXPECT_EQ(dlg.m_btnOpen->CurrentPicture(), 164);
    Player()->m_btnStop->setEnabled(false);
    EXPECT_EQ(dlg.m_btnStop->CurrentPicture(), 172);
    Player()->m_btnStop->setEnabled(true);
    Player()->m_btnStop->setDown(true);
    EXPECT_EQ(dlg.m_btnStop->CurrentPicture(), 171);
    Player()->m_btnStop->setDown(false);
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             dlg.m_btnLoopA, dlg.m_btnLoopB, dlg.m_btnLoopClear, dlg.m_sliderSpeed, dlg.m_sliderSemitones,
             dlg.m_sliderFine, dlg.m_pSpeedText, dlg.m_pTransposeText}) {
        EXPECT_GE(w->geometry().top(), dlg.m_sliderPos->geometry().bottom());
        EXPECT_LE(w->geometry().bottom(), dlg.height());
        EXPECT_LE(w->geometry().right(), dlg.width());
    }
    EXPECT_FALSE(dlg.m_btnLoopA->toolTip().isEmpty());
}

// The practice row from the keyboard: speed and transposition shown and stored,
// the loop set with its limits, shown on the slider, kept by STOP and cleared
// by a seek outside it; stored values out of range come back within limits.
TEST_F(PlayerTest, PracticeKeysSetSpeedTranspositionAndTheLoop) {
    CDlgPlayer& dlg = *Player();
    Open("ten.wav");
    auto Key = [&](int nKey, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(&dlg, static_cast<Qt::Key>(nKey), mods);
    };
    Key(Qt::Key_Equal);
    Key(Qt::Key_Minus);
    Key(Qt::Key_Minus);
    Key(Qt::Key_Equal, Qt::ShiftModifier);
    Key(Qt::Key_Plus, Qt::ShiftModifier);
    Key(Qt::Key_Underscore, Qt::ShiftModifier);
    Key(Qt::Key_Minus, Qt::ShiftModifier);
    Key(Qt::Key_Minus, Qt::ShiftModifier);
    EXPECT_EQ(dlg.PracticeSpeed(), 95);
    EXPECT_EQ(dlg.PracticeCents(), -100);
    EXPECT_EQ(dlg.m_pSpeedText->text(), QStringLiteral("95 %"));
    EXPECT_EQ(dlg.m_pTransposeText->text(), QStringLiteral("-1 st 0 c"));
    dlg.m_sliderFine->setValue(-14);
    EXPECT_EQ(dlg.m_pTransposeText->text(), QStringLiteral("-1 st -14 c"));
    EXPECT_EQ(ReadViewSetting("PlayerSpeed", 0), 95);
    EXPECT_EQ(ReadViewSetting("PlayerTranspose", 0), -114);
    ASSERT_TRUE(WaitUntil([] { return g_pFilePlayThread->Speed() == 95 && g_pFilePlayThread->Transpose() == -114; }));

    // Stored out of range: read back within limits (and shown so).
    WriteViewSetting("PlayerSpeed", 400);
    WriteViewSetting("PlayerTranspose", -3000);
    dlg.LoadPracticeSettings();
    EXPECT_EQ(dlg.PracticeSpeed(), 150);
    EXPECT_EQ(dlg.PracticeCents(), -1250);
    EXPECT_EQ(dlg.m_pTransposeText->text(), QStringLiteral("-12 st -50 c"));
    dlg.SetPractice(100, 0, 0);

    // A at 1 s; B 0.4 s later is refused, 2 s later is taken.
    const int64_t nSecond = 44100 * 4;
    dlg.SetSliderPosition(nSecond);
    Key(Qt::Key_BracketLeft);
    dlg.SetSliderPosition(nSecond * 14 / 10);
    Key(Qt::Key_BracketRight);
    EXPECT_EQ(dlg.LoopB(), -1);
    dlg.SetSliderPosition(3 * nSecond);
    Key(Qt::Key_BracketRight);
    EXPECT_EQ(dlg.LoopA(), nSecond);
    EXPECT_EQ(dlg.LoopB(), 3 * nSecond);
    EXPECT_EQ(dlg.m_pLoopBar->A(), nSecond);
    EXPECT_EQ(dlg.m_pLoopBar->B(), 3 * nSecond);
    // Played from inside the loop: it is the thread's loop too.
    dlg.SetSliderPosition(2 * nSecond);
    dlg.OnPlay();
    ASSERT_TRUE(WaitUntil([] { return Playing() && g_pFilePlayThread->IsStreaming(); }));
    dlg.OnStop();
    ASSERT_TRUE(WaitUntil([] { return !Playing(); }));
    EXPECT_EQ(dlg.LoopB(), 3 * nSecond) << "STOP keeps the loop";
    Key(Qt::Key_Backslash);
    EXPECT_EQ(dlg.LoopA(), -1);
    EXPECT_EQ(dlg.m_pLoopBar->A(), -1);

    // A seek outside the loop clears it; one inside keeps it.
    dlg.SetSliderPosition(nSecond);
    Key(Qt::Key_BracketLeft);
    dlg.SetSliderPosition(3 * nSecond);
    Key(Qt::Key_BracketRight);
    ASSERT_EQ(dlg.LoopB(), 3 * nSecond);
    const QRect rc = dlg.m_sliderPos->rect();
    QTest::mousePress(dlg.m_sliderPos, Qt::LeftButton, Qt::NoModifier, QPoint(rc.width() - 3, rc.height() / 2));
    QTest::mouseRelease(dlg.m_sliderPos, Qt::LeftButton, Qt::NoModifier, QPoint(rc.width() - 3, rc.height() / 2));
    ASSERT_TRUE(WaitUntil([&] { return dlg.LoopB() == -1; }));
    // A new file clears the loop too.
    dlg.SetSliderPosition(nSecond);
    Key(Qt::Key_BracketLeft);
    Open("ten.wav");
    EXPECT_EQ(dlg.LoopA(), -1);
}

TEST_F(PlayerTest, PlayTimeFormats) {
    Open("ten.wav");
    struct Case {
        uint64_t nPosition;
        const char* text;
    } cases[] = {
        {0, "00:00.00"},
        {10ull * 44100 * 4, "00:10.00"},         // ten seconds of 16-bit stereo
        {100ull * 60 * 44100 * 4, "100:00.00"},  // the minutes field widens
        {44100 * 4 + 44100 * 2, "00:01.50"},
        {61ull * 44100 * 4 + 4 * 441 * 7, "01:01.07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDlgPlayer::FormatPlayTime(c.nPosition), QString(c.text)) << c.text;
    Open("bad.wav");
    EXPECT_EQ(CDlgPlayer::FormatPlayTime(1000), QStringLiteral("--:--.--"));
}

// While a file loads the time text tells how far it has come and PLAY waits;
// at the end the time returns and the buttons follow the load.
TEST_F(PlayerTest, ALoadShowsItsProgressAndKeepsPlayGreyed) {
    Open("ten.wav");
    ASSERT_TRUE(ButtonsEnabled());
    const QRect rcTime = Player()->m_pTimeText->geometry();
    Player()->OnReport(WM_PLAYER_LOADING, 45, 0);
    Player()->OnReport(WM_PLAYER_LOADING, 100, 0);
    EXPECT_EQ(Player()->m_pTimeText->text(), QStringLiteral("Loading 100 %"));
    // the whole text fits: it takes the slider's room while there is nothing to seek
    EXPECT_GE(Player()->m_pTimeText->width(),
              Player()->m_pTimeText->fontMetrics().horizontalAdvance("Loading 100 %"));
    EXPECT_FALSE(Player()->m_sliderPos->isVisible());
    EXPECT_FALSE(Player()->m_btnPlay->isEnabled());
    EXPECT_FALSE(Player()->m_btnPause->isEnabled());
    EXPECT_FALSE(Player()->m_btnStop->isEnabled());
    Player()->OnReport(WM_PLAYER_OPEN_DONE, 0, 0);
    EXPECT_EQ(Player()->m_pTimeText->text(), QStringLiteral("00:00.00"));
    EXPECT_EQ(Player()->m_pTimeText->geometry(), rcTime);
    EXPECT_TRUE(Player()->m_sliderPos->isVisible());
    EXPECT_TRUE(ButtonsEnabled());
}

// An output that refuses the file: the message, and the window back at the
// start, not a silent "playing" at 00:00.00.
TEST_F(PlayerTest, AnOutputThatRefusesTheFileEndsInAMessageAndTheStoppedState) {
    Open("ten.wav");
    Player()->SetSliderPosition(4 * 44100 * 3);
    FakeAudio()->SetOutputOpenError(WAVERR_BADFORMAT);
    Player()->OnPlay();
    ASSERT_TRUE(WaitUntil([this] { return !m_Messages.isEmpty(); }));
    FakeAudio()->SetOutputOpenError(MMSYSERR_NOERROR);
    ASSERT_EQ(m_Messages.size(), 1);
    EXPECT_TRUE(m_Messages[0].startsWith(QStringLiteral("Error = 0x00000020, : "))) << m_Messages[0].toStdString();
    EXPECT_FALSE(Playing());
    ASSERT_TRUE(WaitUntil([] { return Player()->SliderPosition() == 0; }));
    EXPECT_EQ(Player()->m_pTimeText->text(), QStringLiteral("00:00.00"));
}

TEST_F(PlayerTest, ButtonsFollowTheLoadAndAFailedLoadIsReportedAndDisablesThem) {
    Open("ten.wav");
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_EQ(Player()->m_sliderPos->maximum(), 10 * 44100 * 4);
    Open("bad.wav");
    EXPECT_EQ(m_Messages, QStringList{QStringLiteral("Is not wav file.\n") + Path("bad.wav")});
    EXPECT_FALSE(ButtonsEnabled());
    EXPECT_TRUE(Player()->m_btnOpen->isEnabled());
    // PLAY with nothing loaded does nothing.
    Player()->OnPlay();
    QTest::qWait(50);
    EXPECT_FALSE(Playing());
}

TEST_F(PlayerTest, DroppingThreeFilesOpensTheFirst) {
    // The first is named in Latin-1 (not valid UTF-8), as older disks may hold.
    const std::string strLatin1 = (s_pDir->Path() / "\xe9t\xe9.wav").string();
    std::filesystem::copy_file((*s_pDir / "short.wav"), strLatin1,
                               std::filesystem::copy_options::overwrite_existing);
    QMimeData mime;
    mime.setUrls({QUrl::fromEncoded(
                      ("file://" + QByteArray::fromStdString(strLatin1).toPercentEncoding("/")),
                      QUrl::StrictMode),
                  QUrl::fromLocalFile(Path("ten.wav")), QUrl::fromLocalFile(Path("bad.wav"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Player(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QSignalSpy done(Player(), &CDlgPlayer::OpenDone);
    QApplication::sendEvent(Player(), &drop);
    ASSERT_TRUE(done.wait(5000));
    QTest::qWait(50);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(LoadedBytes(), 22050u);
    EXPECT_TRUE(m_Messages.isEmpty());
}

TEST_F(PlayerTest, PlayPauseStopAndSeekWithTheSlider) {
    Open("ten.wav");
    Player()->OnPlay();
    ASSERT_TRUE(WaitUntil([] { return Playing() && Out(); }));
    // The timer's reports move the thumb and the time as the device plays.
    FakeAudio()->PlayOutputBytes(Out(), 2 * 44100 * 4);
    ASSERT_TRUE(WaitUntil([] { return Player()->m_sliderPos->value() == 2 * 44100 * 4; }));
    EXPECT_EQ(Player()->m_pTimeText->text(), QStringLiteral("00:02.00"));
    EXPECT_EQ(g_bFileFeed.load(), 1);

    // PAUSE twice, then PLAY resumes from the paused point.
    Player()->OnPause();
    Player()->OnPause();
    ASSERT_TRUE(WaitUntil([] { return g_pFilePlayThread->IsPaused(); }));
    EXPECT_TRUE(Out()->IsPaused());
    Player()->OnPlay();
    ASSERT_TRUE(WaitUntil([] { return !g_pFilePlayThread->IsPaused(); }));
    EXPECT_EQ(FakeAudio()->OpenOutputCount(), 1);

    // Grabbing the slider stops quietly: no end report brings the thumb back to 0.
    const int nBefore = Player()->m_sliderPos->value();
    ASSERT_GT(nBefore, 0);
    QTest::mousePress(Player()->m_sliderPos, Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    ASSERT_TRUE(WaitUntil([] { return !Playing(); }));
    QTest::qWait(150);
    EXPECT_GE(Player()->m_sliderPos->value(), nBefore);
    // The press put the thumb at the clicked point; letting go shows its time.
    QTest::mouseRelease(Player()->m_sliderPos, Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    QTest::qWait(50);
    EXPECT_NEAR(double(Player()->m_sliderPos->value()) / Player()->m_sliderPos->maximum(),
                200.0 / Player()->m_sliderPos->width(), 0.05);
    EXPECT_EQ(Player()->m_pTimeText->text(),
              CDlgPlayer::FormatPlayTime(Player()->SliderPosition()));
    EXPECT_NE(Player()->m_pTimeText->text(), QStringLiteral("00:02.00"));
    Player()->SetSliderPosition(5 * 44100 * 4 + 2);
    EXPECT_EQ(Player()->SliderPosition(), 5u * 44100 * 4 + 2);

    // PLAY plays from the thumb, aligned down to four bytes.
    Player()->OnPlay();
    ASSERT_TRUE(WaitUntil([] { return Playing(); }));
    EXPECT_EQ(g_pFilePlayThread->m_nStartOffset, 5u * 44100 * 4);

    // PAUSE, then STOP: playback ends, the thumb returns to 0, the time reads 00:00.00.
    Player()->OnPause();
    ASSERT_TRUE(WaitUntil([] { return g_pFilePlayThread->IsPaused(); }));
    Player()->OnStop();
    ASSERT_TRUE(WaitUntil([] { return !Playing() && Player()->m_sliderPos->value() == 0; }));
    EXPECT_EQ(Player()->m_pTimeText->text(), QStringLiteral("00:00.00"));
    EXPECT_EQ(g_bFileFeed.load(), 0);
    EXPECT_EQ(FakeAudio()->OpenOutputCount(), 0);
}

TEST_F(PlayerTest, EnterAndEscDoNotCloseAndTheCloseBoxHidesThroughTheView) {
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(Player(), &e);
        EXPECT_TRUE(Player()->isVisible()) << key;
    }
    Open("ten.wav");
    CDlgPlayer* pBefore = Player();
    Player()->OnPlay();
    ASSERT_TRUE(WaitUntil([] { return Playing(); }));
    // The close box, with the control panel holding the focus.
    Frame().Panel()->setFocus();
    Player()->close();
    EXPECT_FALSE(Player()->isVisible());
    EXPECT_FALSE(View().m_bPlayerShown);
    ASSERT_TRUE(WaitUntil([] { return !Playing(); }));
    std::unique_ptr<QMenu> pMenu(View().BuildContextMenu());
    for (QAction* pAction : pMenu->actions())
        if (pAction->data().toInt() == ID_SHOW_PLAYER) {
            EXPECT_FALSE(pAction->isChecked());
        }

    // Shown again: the same window, the same file.
    View().OnCommand(ID_SHOW_PLAYER);
    EXPECT_EQ(Player(), pBefore);
    EXPECT_TRUE(Player()->isVisible());
    EXPECT_EQ(LoadedBytes(), 10u * 44100 * 4);

    // "Show Player" while playing stops the sound and hides the window.
    Player()->OnPlay();
    ASSERT_TRUE(WaitUntil([] { return Playing(); }));
    View().OnCommand(ID_SHOW_PLAYER);
    EXPECT_FALSE(Player()->isVisible());
    ASSERT_TRUE(WaitUntil([] { return !Playing(); }));
    View().OnCommand(ID_SHOW_PLAYER);
}

TEST_F(PlayerTest, AFileFromTheDesktopShowsThePlayerAndPlaysFromTheStart) {
    View().OnCommand(ID_SHOW_PLAYER);  // hidden to begin with
    ASSERT_FALSE(View().m_bPlayerShown);
    Player()->SetSliderPosition(1000);
    // An open still being answered must not take the play away from the desktop's file.
    Player()->SendFileToThread(Path("short.wav"));
    Frame().Controller()->PlayFileFromDesktop(NativePath(Path("ten.wav")));
    EXPECT_TRUE(View().m_bPlayerShown);
    EXPECT_TRUE(Player()->isVisible());
    ASSERT_TRUE(WaitUntil([] { return Playing(); }));
    EXPECT_EQ(g_pFilePlayThread->m_nStartOffset, 0u);
    EXPECT_EQ(LoadedBytes(), 10u * 44100 * 4);

    // A file that fails: the loader's message, nothing plays.
    Frame().Controller()->PlayFileFromDesktop(NativePath(Path("bad.wav")));
    ASSERT_TRUE(WaitUntil([this] { return !m_Messages.isEmpty(); }));
    EXPECT_EQ(m_Messages, QStringList{QStringLiteral("Is not wav file.\n") + Path("bad.wav")});
    QTest::qWait(50);
    EXPECT_FALSE(Playing());
}

}  // namespace

TEST_F(PlayerTest, AClickOnTheTrackPutsTheThumbThereAndShowsItsTime) {
    Open("ten.wav");
    QSlider* pSlider = Player()->m_sliderPos;
    for (double dAt : {0.8, 0.3, 0.55}) {
        const int x = static_cast<int>(pSlider->width() * dAt);
        QTest::mouseClick(pSlider, Qt::LeftButton, Qt::NoModifier,
                          QPoint(x, pSlider->height() / 2));
        QTest::qWait(20);
        EXPECT_NEAR(double(pSlider->value()) / pSlider->maximum(), dAt, 0.06) << dAt;
        EXPECT_EQ(Player()->m_pTimeText->text(),
                  CDlgPlayer::FormatPlayTime(Player()->SliderPosition()))
            << dAt;
    }
    // PLAY then plays from there.
    const uint64_t nAt = Player()->SliderPosition() & ~uint64_t(3);
    Player()->OnPlay();
    ASSERT_TRUE(WaitUntil([] { return Playing(); }));
    EXPECT_EQ(g_pFilePlayThread->m_nStartOffset, nAt);
}

TEST_F(PlayerTest, SpaceTogglesPlayAndPauseWhateverHasTheFocus) {
    Open("ten.wav");
    auto space = [](QWidget* pTarget) {
        QTest::keyClick(pTarget, Qt::Key_Space);
        QTest::qWait(20);
    };
    // OPEN, where the focus lands, neither stops the music nor opens the dialog.
    int nAsked = 0;
    Player()->m_fnAskOpenPath = [&nAsked] {
        ++nAsked;
        return QString();
    };
    space(Player()->m_btnOpen);
    ASSERT_TRUE(WaitUntil([] { return Playing() && !g_pFilePlayThread->IsPaused(); }));
    space(Player()->m_sliderPos);
    ASSERT_TRUE(WaitUntil([] { return g_pFilePlayThread->IsPaused(); }));
    space(Player()->m_btnStop);
    ASSERT_TRUE(WaitUntil([] { return Playing() && !g_pFilePlayThread->IsPaused(); }));
    space(Player());
    ASSERT_TRUE(WaitUntil([] { return g_pFilePlayThread->IsPaused(); }));
    EXPECT_EQ(nAsked, 0);
    EXPECT_EQ(FakeAudio()->OpenOutputCount(), 1);
    // The buttons keep their clicks.
    QTest::mouseClick(Player()->m_btnOpen, Qt::LeftButton);
    EXPECT_EQ(nAsked, 1);
    Player()->m_fnAskOpenPath = nullptr;
}

TEST_F(PlayerTest, TheOpenDialogShowsBothKindsFirst) {
    EXPECT_EQ(CDlgPlayer::OpenFileFilters(), (QStringList{"Audio files (*.mp3 *.wav)", "MP3(*.mp3)",
                                                          "WAV(*.wav)", "All Files (*.*)"}));
}

// The practice texts are boxed by the font's measurements: whole lines (no
// clipped "%"), as wide as the widest value in each language, clear of the
// next control and inside the window.
TEST_F(PlayerTest, PracticeTextsHoldTheirWidestValuesInEveryLanguage) {
    CDlgPlayer& dlg = *Player();
    for (const char* locale : {"en_US", "zh_CN", "ja_JP", "ko_KR"}) {
        SCOPED_TRACE(locale);
        SetUiLocaleName(locale);
        dlg.LayOutPracticeTexts();
        const QFontMetrics fm(dlg.m_pSpeedText->font());
        const QRect rcSpeed = dlg.m_pSpeedText->geometry(), rcTranspose = dlg.m_pTransposeText->geometry();
        EXPECT_GE(rcSpeed.height(), fm.height());
        EXPECT_GE(rcTranspose.height(), fm.height());
        for (const char* text : {"150 %", "100 %", "50 %"})
            EXPECT_GE(rcSpeed.width(), fm.horizontalAdvance(text)) << text;
        for (const QString& text : {CDlgPlayer::TransposeText(-12, -50), CDlgPlayer::TransposeText(12, 50)})
            EXPECT_GE(rcTranspose.width(), fm.horizontalAdvance(text)) << text.toStdString();
        EXPECT_LT(rcSpeed.right(), dlg.m_sliderSemitones->geometry().left());
        EXPECT_LT(dlg.m_sliderFine->geometry().right(), rcTranspose.left());
        EXPECT_LE(rcTranspose.right(), dlg.width() - 1);
        // on the row's line: the texts centred on the sliders
        EXPECT_LE(std::abs(rcSpeed.center().y() - dlg.m_sliderSpeed->geometry().center().y()), 1);
    }
    SetUiLocaleName(QString());
    dlg.LayOutPracticeTexts();
}

// Our own words in the interface language (the player has Korean texts too).
TEST_F(PlayerTest, OwnWordsSpeakTheInterfaceLanguage) {
    const struct {
        const char* locale;
        const char* both;
        const char* transpose;
        const char* loading;
    } cases[] = {
        {"zh_CN", "音频文件 (*.mp3 *.wav)", "+2 半音 -14 音分", "载入 45 %"},
        {"ja_JP", "オーディオファイル (*.mp3 *.wav)", "+2 半音 -14 セント", "読み込み 45 %"},
        {"ko_KR", "오디오 파일 (*.mp3 *.wav)", "+2 반음 -14 센트", "불러오는 중 45 %"},
        {"en_US", "Audio files (*.mp3 *.wav)", "+2 st -14 c", "Loading 45 %"},
    };
    Open("ten.wav");
    for (const auto& c : cases) {
        SetUiLocaleName(c.locale);
        EXPECT_EQ(CDlgPlayer::OpenFileFilters().value(0).toStdString(), c.both) << c.locale;
        EXPECT_EQ(CDlgPlayer::TransposeText(2, -14).toStdString(), c.transpose) << c.locale;
        Player()->OnReport(WM_PLAYER_LOADING, 45, 0);
        EXPECT_EQ(Player()->m_pTimeText->text().toStdString(), c.loading) << c.locale;
    }
    Player()->OnReport(WM_PLAYER_OPEN_DONE, 0, 0);
    SetUiLocaleName(QString());
}

// OPEN remembers the folder the last file was opened from and starts there, also
// in the next run (the dialog's own memory lasts only as long as the process).
TEST_F(PlayerTest, OpenStartsWhereTheLastFileCameFrom) {
    const QString strFile = Path("ten.wav");
    QTemporaryDir other;
    auto open = [&](QString& strStartDir) {
        QTimer::singleShot(0, [&] {
            auto* pDlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(pDlg, nullptr);
            strStartDir = pDlg->directory().absolutePath();
            pDlg->selectFile(strFile);
            static_cast<QDialog*>(pDlg)->accept();
        });
        QSignalSpy done(Player(), &CDlgPlayer::OpenDone);
        Player()->OnOpen();
        return done.wait(5000);
    };
    QString strStartDir;
    ASSERT_TRUE(open(strStartDir));
    QSettings settings(QStringLiteral("Velkorin"), QStringLiteral("Selvane"));
    EXPECT_EQ(settings.value("Setting/OpenFolder").toString(), QFileInfo(strFile).absolutePath());
    // as a later run finds it
    settings.setValue("Setting/OpenFolder", QDir(other.path()).absolutePath());
    settings.sync();
    ASSERT_TRUE(open(strStartDir));
    EXPECT_EQ(strStartDir, QDir(other.path()).absolutePath());
}

TEST_F(PlayerTest, TheTitleNamesTheFileItsLengthAndState) {
    Open("ten.wav");
    EXPECT_EQ(Player()->windowTitle(), QStringLiteral("ten.wav (00:10.00) - Stopped"));
    Player()->OnPlay();
    ASSERT_TRUE(
        WaitUntil([] { return Player()->windowTitle().endsWith(QStringLiteral("Playing")); }));
    Player()->OnPause();
    ASSERT_TRUE(
        WaitUntil([] { return Player()->windowTitle().endsWith(QStringLiteral("Paused")); }));
    EXPECT_TRUE(Player()->m_pTimeText->toolTip().endsWith(QStringLiteral(" / 00:10.00")));
    // A long name is cut in its middle, keeping both ends.
    const std::string strLong = (s_pDir->Path() / (std::string(120, 'x') + "-end.wav")).string();
    std::filesystem::copy_file((*s_pDir / "short.wav"), strLong,
                               std::filesystem::copy_options::overwrite_existing);
    QSignalSpy done(Player(), &CDlgPlayer::OpenDone);
    Player()->SendFileToThread(QString::fromStdString(strLong));
    ASSERT_TRUE(done.wait(5000));
    const QString strTitle = Player()->windowTitle();
    const int nCut = strTitle.indexOf(QChar(0x2026));
    ASSERT_GT(nCut, 0) << strTitle.toStdString();
    EXPECT_TRUE(strTitle.startsWith("xxx")) << strTitle.toStdString();
    EXPECT_TRUE(strTitle.endsWith(" (00:01.00) - Stopped")) << strTitle.toStdString();
    const QString strEnd = strTitle.mid(nCut + 1).section(" (", 0, 0);
    EXPECT_GE(strEnd.size(), 4);
    EXPECT_TRUE(QString("-end.wav").endsWith(strEnd) || strEnd.endsWith("-end.wav"))
        << strTitle.toStdString();
    EXPECT_LT(strTitle.size(), 60);
    // Nothing loaded: the caption alone.
    Open("bad.wav");
    EXPECT_EQ(Player()->windowTitle(), QStringLiteral("Player"));
}

TEST_F(PlayerTest, ItOpensBesideTheMainWindowAndWhereItWasLastClosed) {
    View().OnCommand(ID_SHOW_PLAYER);  // hide
    {
        QSettings store("Velkorin", "Selvane");
        store.remove("Setting/PlayerX");
        store.remove("Setting/PlayerY");
    }
    QWidget* pMain = Frame().window();
    const QRect rcScreen = pMain->screen()->availableGeometry();
    pMain->move(rcScreen.topLeft() + QPoint(10, 10));
    View().OnCommand(ID_SHOW_PLAYER);
    const QRect rcPlayer = Player()->frameGeometry();
    EXPECT_FALSE(rcPlayer.intersects(pMain->frameGeometry()));
    EXPECT_TRUE(rcScreen.contains(rcPlayer));

    // Moved, closed, shown again: where it was, also for the next run.
    const QPoint ptMoved = rcScreen.topLeft() + QPoint(300, 500);
    Player()->move(ptMoved);
    Player()->close();
    EXPECT_EQ(QSettings("Velkorin", "Selvane").value("Setting/PlayerX").toInt(), ptMoved.x());
    View().OnCommand(ID_SHOW_PLAYER);
    EXPECT_EQ(Player()->pos(), ptMoved);
    View().OnCommand(ID_SHOW_PLAYER);
    View().OnCommand(ID_SHOW_PLAYER);
    EXPECT_EQ(Player()->pos(), ptMoved);

    // A place off every screen now counts as none.
    {
        QSettings store("Velkorin", "Selvane");
        store.setValue("Setting/PlayerX", -20000);
        store.setValue("Setting/PlayerY", 30000);
    }
    View().OnCommand(ID_SHOW_PLAYER);
    View().OnCommand(ID_SHOW_PLAYER);
    EXPECT_TRUE(rcScreen.contains(Player()->frameGeometry()));
}
