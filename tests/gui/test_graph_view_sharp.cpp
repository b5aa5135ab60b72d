// The spectrum view on a screen of device pixel ratio 2: its layers hold two
// device pixels per canvas pixel each way, lines keep their canvas positions
// and are two device pixels wide with nothing in between, text has detail finer
// than a canvas pixel, and the pane and the full-screen window show the layer
// pixel for pixel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>

#include "sound/note_scale.h"
#include "gui/common/ui_font.h"
#include "gui/display/dlg_full_screen.h"
#include "gui/display/graph_view.h"
#include "gui/gui_test_support.h"
#include "platform/fake_audio.h"

namespace {

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kRed = qRgb(255, 0, 0);

CGraphView& View() {
    static CGraphView* pView = [] {
        setenv("QT_SCALE_FACTOR", "2", 1);
        TestApp();
        ClearTestStore();
        static CFakeAudioBackend backend;
        SetAudioBackend(&backend);
        SetUiLocaleName("en_US");
        auto* p = new CGraphView;
        p->resize(800, 440);
        p->show();
        p->OnInitialUpdate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(p));
        QApplication::processEvents();
        return p;
    }();
    return *pView;
}

TEST(GraphViewSharp, LayersAtTheScreensRatioWithCrispLinesAndFineText) {
    ASSERT_EQ(View().devicePixelRatioF(), 2.0);
    View().m_bFollowNote = false;
    theDoreme.m_bRedrawBackground = true;
    View().ComposeFrame();
    const QImage& frame = View().m_dcFrame;
    EXPECT_EQ(frame.size(), QSize(2 * 1821, 2 * 381));
    EXPECT_EQ(frame.devicePixelRatio(), 2.0);

    // The inner string's red line at canvas x 870, between grid rows: device
    // columns 1740 and 1741, pure red, white either side.
    for (int y : {200, 300}) {
        EXPECT_EQ(frame.pixel(1739, 2 * y), kWhite) << y;
        EXPECT_EQ(frame.pixel(1740, 2 * y), kRed) << y;
        EXPECT_EQ(frame.pixel(1741, 2 * y + 1), kRed) << y;
        EXPECT_EQ(frame.pixel(1742, 2 * y), kWhite) << y;
    }
    // The bottom grid line (canvas y 330) where no curve stands above the
    // baseline: two device rows, nothing between its colour and white.
    const QRgb nBottom = frame.pixel(2 * 1805, 660);
    EXPECT_NE(nBottom, kWhite);
    EXPECT_EQ(frame.pixel(2 * 1805, 661), nBottom);
    EXPECT_EQ(frame.pixel(2 * 1805, 659), kWhite);
    EXPECT_EQ(frame.pixel(2 * 1805, 662), kWhite);

    // The degree row's text is drawn in device pixels, not canvas pixels doubled:
    // some 2 x 2 block of a canvas pixel holds two different colours.
    int nMixed = 0;
    for (int y = 2 * 338; y < 2 * 356; y += 2)
        for (int x = 2 * 1000; x < 2 * 1100; x += 2) {
            const QRgb c = frame.pixel(x, y);
            if (frame.pixel(x + 1, y) != c || frame.pixel(x, y + 1) != c || frame.pixel(x + 1, y + 1) != c) ++nMixed;
        }
    EXPECT_GT(nMixed, 0);
}

TEST(GraphViewSharp, PaneAndFullScreenShowTheLayerPixelForPixel) {
    View().m_bFollowNote = false;
    const int sx = View().horizontalScrollBar()->value();
    ASSERT_LT(870 - sx, View().viewport()->width());
    const QImage pane = View().viewport()->grab().toImage();
    ASSERT_EQ(pane.devicePixelRatio(), 2.0);
    const int x = 2 * (870 - sx);
    EXPECT_EQ(pane.pixel(x - 1, 400), kWhite);
    EXPECT_EQ(pane.pixel(x, 400), kRed);
    EXPECT_EQ(pane.pixel(x + 1, 400), kRed);
    EXPECT_EQ(pane.pixel(x + 2, 400), kWhite);

    // The full-screen window at twice the canvas size in device pixels shows
    // the layer's own pixels unchanged.
    const QRect rcSource(sx, 0, 400, 381);
    CDlgFullScreen dlg(&View().m_dcFrame, rcSource);
    const QImage shown = dlg.RenderForTest(QSize(800, 762));
    EXPECT_EQ(shown, View().m_dcFrame.copy(QRect(2 * sx, 0, 800, 762)).convertToFormat(shown.format()));
}

}  // namespace
