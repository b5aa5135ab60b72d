// The main frame: panes, title and icon, the 440-pixel height lock, the pane keys
// and the keys that lead nowhere, and the audio closing with the window.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTest>

#include "engine/sound_engine.h"
#include "app/main_frame.h"
#include "app/open_url.h"
#include "gui/common/ui_font.h"
#include "gui/display/graph_view.h"
#include "gui/test_frame_support.h"
#include "gui_test_support.h"
#include "gui/panel/btn_image.h"
#include "gui/panel/selvane_dlg.h"
#include "platform/fake_audio.h"
#include "sound/key_tone.h"

namespace {

// Counts the key presses a widget receives, modifier keys on their own aside.
class CKeyCounter : public QObject {
public:
    int m_nPresses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const int nKey = static_cast<QKeyEvent*>(e)->key();
        if (nKey != Qt::Key_Control && nKey != Qt::Key_Shift && nKey != Qt::Key_Alt && nKey != Qt::Key_Meta)
            ++m_nPresses;
        return false;
    }
};

int VisibleWindows() {
    int n = 0;
    for (const QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible();
    return n;
}

// The outer height, frame included (the offscreen platform gives windows a small frame).
int OuterHeight(const QWidget& w) { return w.frameGeometry().height(); }

TEST(MainFrame, HasThePanelLeftAndTheViewRight) {
    CMainFrame& f = Frame();
    // The fixed title, recording or not.
    const QString strTitle = QString::fromUtf8("Erhu Selvane 二胡Selvane");
    EXPECT_TRUE(f.windowTitle() == strTitle)
        << f.windowTitle().toStdString();
    ASSERT_EQ(f.Splitter()->count(), 2);
    EXPECT_EQ(f.Splitter()->widget(0), f.Panel());
    EXPECT_EQ(f.Splitter()->widget(1), f.View());
    EXPECT_EQ(f.Panel()->width(), CMainFrame::PANEL_WIDTH);
    EXPECT_EQ(f.Splitter()->geometry(), f.rect());
    // Both panes made their engine hand-over: the panel receives the device
    // notices, the view the spectra and the key tone's notices.
    EXPECT_EQ(theEngine.m_pNotifyWnd, static_cast<IEngineHost*>(f.Panel()));
    EXPECT_EQ(theEngine.m_pGraphView.load(), static_cast<ISpectrumView*>(f.View()));
    EXPECT_EQ(theKeyTone.m_pView, static_cast<INoticeTarget*>(f.View()));
    EXPECT_EQ(FakeAudio()->OpenInputCount(), 1);
}

TEST(MainFrame, HasNoMaximizeButtonAndBothIconSizes) {
    CMainFrame& f = Frame();
    const Qt::WindowFlags flags = f.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    const QList<QSize> sizes = f.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(64, 64)));
    // The icon is a picture, not an empty square.
    const QImage img = f.windowIcon().pixmap(QSize(64, 64)).toImage();
    EXPECT_NE(img.pixel(32, 32), img.pixel(0, 0));
}

TEST(MainFrame, HeightStaysAt440WhateverTheResize) {
    CMainFrame& f = Frame();
    const struct {
        int w, h;
    } attempts[] = {{900, 540}, {1100, 300}, {700, 440}, {1300, 10}, {1000, 441}};
    for (const auto& a : attempts) {
        f.resize(a.w, a.h);
        QCoreApplication::processEvents();
        EXPECT_EQ(OuterHeight(f), CMainFrame::FRAME_HEIGHT) << a.w << "x" << a.h;
        EXPECT_EQ(f.height(), f.LockedClientHeight()) << a.w << "x" << a.h;
        EXPECT_EQ(f.width(), a.w) << a.w << "x" << a.h;
    }
    // Extra width goes to the view; the panel keeps its width.
    f.resize(1000, 300);
    QCoreApplication::processEvents();
    const int nPanel = f.Panel()->width();
    const int nView = f.View()->width();
    f.resize(1300, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Panel()->width(), nPanel);
    EXPECT_EQ(f.View()->width(), nView + 300);
}

TEST(MainFrame, MinimizeAndRestoreKeepWidthAndHeight) {
    CMainFrame& f = Frame();
    f.resize(1234, 500);
    QCoreApplication::processEvents();
    f.showMinimized();
    QCoreApplication::processEvents();
    f.showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.width(), 1234);
    EXPECT_EQ(OuterHeight(f), CMainFrame::FRAME_HEIGHT);
    // A maximize request (some window managers offer one) is undone.
    f.showMaximized();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.isMaximized());
    EXPECT_EQ(OuterHeight(f), CMainFrame::FRAME_HEIGHT);
}

TEST(MainFrame, NoPaneTakesTheFocusWhenTheWindowIsActivated) {
    CMainFrame& f = Frame();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    EXPECT_EQ(QApplication::focusWidget(), &f);
    // From there F6 goes to the panel's first control, Shift+F6 to the view.
    QTest::keyClick(&f, Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), f.View());
    f.setFocus();
    QTest::keyClick(&f, Qt::Key_F6);
    QWidget* pFocus = QApplication::focusWidget();
    EXPECT_TRUE(pFocus && f.Panel()->isAncestorOf(pFocus));
}

TEST(MainFrame, F6AndShiftF6MoveBetweenThePanes) {
    CMainFrame& f = Frame();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QWidget* pButton = f.Panel()->Button(IDC_A4);
    ASSERT_NE(pButton, nullptr);
    pButton->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), pButton);

    QTest::keyClick(pButton, Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), f.View());
    // Back to the control that had the focus in the panel.
    QTest::keyClick(f.View(), Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), pButton);
    QTest::keyClick(pButton, Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), f.View());
    QTest::keyClick(f.View(), Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), pButton);
}

TEST(MainFrame, EditingKeysDoNothing) {
    CMainFrame& f = Frame();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QWidget* pButton = f.Panel()->Button(IDC_D4);
    ASSERT_NE(pButton, nullptr);
    pButton->setFocus();
    CKeyCounter counter;
    pButton->installEventFilter(&counter);
    const bool bPlaying = theEngine.m_bPlaying;
    const bool bRecording = theEngine.m_bRecording;
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } keys[] = {{Qt::Key_C, Qt::ControlModifier},     {Qt::Key_Insert, Qt::ControlModifier},
                {Qt::Key_V, Qt::ControlModifier},     {Qt::Key_Insert, Qt::ShiftModifier},
                {Qt::Key_X, Qt::ControlModifier},     {Qt::Key_Delete, Qt::ShiftModifier},
                {Qt::Key_Z, Qt::ControlModifier},     {Qt::Key_Backspace, Qt::AltModifier}};
    for (const auto& k : keys) {
        QTest::keyClick(pButton, k.key, k.mods);
        // The frame takes the key: the focused control never sees it.
        EXPECT_EQ(counter.m_nPresses, 0) << QKeySequence(k.key | k.mods).toString().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), pButton);
    }
    // A plain key that is no shortcut does reach the control, so the counter
    // is able to see presses.
    QTest::keyClick(pButton, Qt::Key_B);
    EXPECT_EQ(counter.m_nPresses, 1);
    pButton->removeEventFilter(&counter);
    EXPECT_EQ(theEngine.m_bPlaying, bPlaying);
    EXPECT_EQ(theEngine.m_bRecording, bRecording);
}

TEST(MainFrame, KeysDriveThePanelsButtonsInEveryLanguage) {
    CMainFrame& f = Frame();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QStringList opened;
    SetAddressOpener([&opened](const QString& url) { opened.append(url); });
    for (const char* locale : {"en_US", "zh_CN", "ja_JP", "ko_KR"}) {
        SCOPED_TRACE(locale);
        SetUiLocaleName(locale);
        f.View()->setFocus();
        QTest::keyClick(&f, Qt::Key_D);
        EXPECT_TRUE(theEngine.m_bPlaying && theEngine.m_nOutputMode == MODE_INNER_STRING);
        QTest::keyClick(&f, Qt::Key_A);
        EXPECT_TRUE(theEngine.m_bPlaying && theEngine.m_nOutputMode == MODE_OUTER_STRING);
        QTest::keyClick(&f, Qt::Key_M);
        EXPECT_TRUE(theEngine.m_bPlaying && theEngine.m_nOutputMode == MODE_METRONOME);
        QTest::keyClick(&f, Qt::Key_M);
        EXPECT_FALSE(theEngine.m_bPlaying);
        QTest::keyClick(&f, Qt::Key_Escape);
        EXPECT_FALSE(theEngine.m_bRecording);
        QTest::keyClick(&f, Qt::Key_R);
        EXPECT_TRUE(theEngine.m_bRecording);
        QTest::keyClick(&f, Qt::Key_P);  // PLAY stops the recording and plays it
        EXPECT_FALSE(theEngine.m_bRecording);
        QTest::keyClick(&f, Qt::Key_R);
        EXPECT_TRUE(theEngine.m_bRecording);
        QTest::keyClick(&f, Qt::Key_F1);
        EXPECT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.value(0), HomePageAddress());
        opened.clear();
    }
    SetAddressOpener(nullptr);
    SetUiLocaleName("en_US");
    // Ctrl+Q closes through the same road as the close box: refused here, as
    // REC has made a recording that is not saved.
    const std::vector<int16_t> block(BLOCK_SAMPLES, 0);
    FakeAudio()->FeedInput(block.data(), block.size());
    QApplication::processEvents();
    ASSERT_TRUE(f.Panel()->HasUnsavedRecording());
    int nAsked = 0;
    f.Panel()->SetCloseQuestionRunner([&nAsked] {
        ++nAsked;
        return int(QMessageBox::Cancel);
    });
    QTest::keyClick(&f, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(nAsked, 1);
    EXPECT_TRUE(f.isVisible());
    f.Panel()->SetCloseQuestionRunner(nullptr);
    // An emptied store has nothing left to ask about.
    theEngine.SetRecordTime();
    EXPECT_FALSE(f.Panel()->HasUnsavedRecording());
}

// The title stays still while recording (docks and window lists would flicker);
// the recorded time is in REC's tip.
TEST(MainFrame, TitleStaysStillWhileRecording) {
    CMainFrame& f = Frame();
    QSignalSpy titles(&f, &QWidget::windowTitleChanged);
    theEngine.StartRecording();
    const std::vector<int16_t> block(BLOCK_SAMPLES, 0);
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < 6; ++i) FakeAudio()->FeedInput(block.data(), block.size());
        QApplication::processEvents();
        f.Panel()->OnTimer();
    }
    EXPECT_EQ(f.windowTitle(), QString::fromUtf8("Erhu Selvane 二胡Selvane"));
    EXPECT_EQ(titles.count(), 0);
    EXPECT_TRUE(f.Panel()->ToolTipText(IDC_REC).endsWith(CSelvaneDlg::RecordedTime()))
        << f.Panel()->ToolTipText(IDC_REC).toStdString();
    theEngine.StopRecording();
    f.Panel()->OnTimer();
    EXPECT_EQ(f.windowTitle(), QString::fromUtf8("Erhu Selvane 二胡Selvane"));
    theEngine.SetRecordTime();  // nothing left that closing would ask about
}

TEST(MainFrame, PlaceAndWidthAreRememberedAndKeptOnAScreen) {
    CMainFrame& f = Frame();
    const QRect rcScreen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint ptFirst = f.pos();
    f.move(rcScreen.topLeft() + QPoint(40, 30));
    f.resize(700, f.height());
    QApplication::processEvents();
    f.SavePlacement();
    QSettings store("Velkorin", "Selvane");
    EXPECT_EQ(store.value("Setting/MainWindowWidth").toInt(), 700);

    // The next run: the same place and width, the panel as wide as ever.
    f.move(ptFirst);
    f.resize(750, f.height());
    f.RestorePlacement();
    EXPECT_EQ(f.pos(), rcScreen.topLeft() + QPoint(40, 30));
    EXPECT_EQ(f.width(), 700);
    EXPECT_EQ(f.Splitter()->sizes().value(0), CMainFrame::PANEL_WIDTH);
    EXPECT_EQ(OuterHeight(f), CMainFrame::FRAME_HEIGHT);

    // A place off every screen now is not taken.
    store.setValue("Setting/MainWindowX", rcScreen.right() + 5000);
    store.setValue("Setting/MainWindowY", -4000);
    store.sync();
    f.RestorePlacement();
    EXPECT_EQ(f.pos(), rcScreen.topLeft() + QPoint(40, 30));
    store.remove("Setting/MainWindowX");
    store.remove("Setting/MainWindowY");
    store.remove("Setting/MainWindowWidth");
}

// Last: the frame goes away, and the sound with it.
TEST(MainFrame, ClosingStopsTheSoundAndClosesTheInputBeforeThePanesGo) {
    CMainFrame& f = Frame();
    // The player and the report open: closing the main window closes them too,
    // so no window (and no process) outlives it.
    f.View()->OnCommand(ID_SHOW_PLAYER);
    f.View()->OnCommand(ID_SHOW_REPORT);
    ASSERT_EQ(VisibleWindows(), 3);
    theEngine.ToggleOutput(MODE_METRONOME);
    ASSERT_TRUE(theEngine.m_bPlaying);
    ASSERT_EQ(FakeAudio()->OpenOutputCount(), 1);
    ASSERT_EQ(FakeAudio()->OpenInputCount(), 1);
    f.close();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(VisibleWindows(), 0);
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_EQ(FakeAudio()->OpenOutputCount(), 0);
    EXPECT_EQ(FakeAudio()->OpenInputCount(), 0);
    delete &f;
    // The view is gone: the analysis no longer reaches it.
    EXPECT_EQ(theEngine.m_pGraphView.load(), nullptr);
}

}  // namespace
