// The panel's drawing at device pixel ratio 2, as QT_SCALE_FACTOR=2 gives on a
// high-density screen: lines land on whole device pixels without blur, text and
// pictures carry detail finer than a logical pixel (which a ratio-1 drawing
// blown up cannot have), and everything sits where it sits at ratio 1.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "sound/note_scale.h"
#include "app/about_dlg.h"
#include "engine/sound_engine.h"
#include "gui/panel/meter.h"
#include "gui/common/ratio_picture.h"
#include "gui/gui_test_support.h"
#include "gui/panel/btn_image.h"
#include "gui/panel/selvane_dlg.h"
#include "platform/fake_audio.h"
#include "gui/player/dlg_player.h"

namespace {

// Before the application exists: every window of this program is at ratio 2.
const bool kRatioTwo = [] {
    setenv("QT_SCALE_FACTOR", "2", 1);
    return true;
}();

constexpr int MW = 204, MH = 61;  // the meter at the panel's size
constexpr int BW = 55, BH = 54;   // a picture button

std::string Hex(QRgb c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", qRed(c), qGreen(c), qBlue(c));
    return buf;
}

// 2 x 2 device-pixel blocks of a ratio-2 image, within a logical rectangle,
// whose four pixels are not all alike. A ratio-1 drawing scaled up has none.
int MixedBlocks(const QImage& img, const QRect& logical) {
    int n = 0;
    for (int y = logical.top(); y <= logical.bottom(); ++y) {
        for (int x = logical.left(); x <= logical.right(); ++x) {
            const QRgb c = img.pixel(2 * x, 2 * y);
            if (img.pixel(2 * x + 1, 2 * y) != c || img.pixel(2 * x, 2 * y + 1) != c ||
                img.pixel(2 * x + 1, 2 * y + 1) != c)
                ++n;
        }
    }
    return n;
}

// Every logical pixel of the listed rows and columns: at ratio 2 its four
// device pixels all have the colour the ratio-1 drawing has there. An edge
// blurred over a neighbour, or anything shifted by a pixel, breaks it.
void ExpectBlocksMatch(const QImage& r1, const QImage& r2, const std::vector<int>& rows,
                       const std::vector<int>& columns, const char* what) {
    ASSERT_EQ(r2.size(), r1.size() * 2) << what;
    auto check = [&](int x, int y) {
        const QRgb c = r1.pixel(x, y);
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                if (r2.pixel(2 * x + dx, 2 * y + dy) != c) {
                    ADD_FAILURE() << what << ": logical (" << x << ", " << y << ") is " << Hex(c)
                                  << " at ratio 1 but device (" << 2 * x + dx << ", " << 2 * y + dy
                                  << ") is " << Hex(r2.pixel(2 * x + dx, 2 * y + dy));
                    return;
                }
    };
    for (int y : rows)
        for (int x = 0; x < r1.width(); ++x) check(x, y);
    for (int x : columns)
        for (int y = 0; y < r1.height(); ++y) check(x, y);
}

class DeviceRatioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kRatioTwo);
        TestApp();
        theEngine.m_bPlaying = false;
        theEngine.m_bRecording = false;
        theEngine.m_nOpenStringOffset = 0;
        theEngine.m_nNoteIndex = NOTE_A4;
    }
    void TearDown() override {
        theEngine.m_bHasReading = true;
        theEngine.m_bInputLost = false;
        theEngine.m_dCents = 0.0;
        theEngine.m_bRecording = true;  // the engine's own initial state
    }
};

TEST_F(DeviceRatioTest, TheApplicationRunsAtRatioTwo) {
    CMeter meter;
    meter.resize(MW, MH);
    EXPECT_EQ(meter.devicePixelRatio(), 2.0);
    EXPECT_EQ(meter.grab().size(), QSize(2 * MW, 2 * MH));
}

// Rows 2 and 58 are frame rings; row 45 crosses every scale line and the
// needle below the circle;
// column 3 is a frame ring from top to bottom; column 196 crosses the rings and
// the centre line beside the scale.
TEST_F(DeviceRatioTest, MeterLinesAndNeedleAreWholeDevicePixelsWhereRatioOnePutsThem) {
    const struct {
        bool bLive;
        double dCents;
        const char* what;
    } cases[] = {
        {true, 0.0, "needle at the centre"},
        {true, 23.0, "needle at +23"},
        {true, -41.0, "needle at -41"},
        {false, 0.0, "no reading: the dial faded"},
    };
    for (const auto& c : cases) {
        theEngine.m_bHasReading = c.bLive;
        theEngine.m_bInputLost = false;
        theEngine.m_dCents = c.dCents;
        CMeter meter;
        meter.resize(MW, MH);
        // Smoothing held at the deviation, so both paints show the same reading.
        meter.m_nSmoothedTenths = static_cast<int>(c.dCents * 10);
        const QImage r1 = meter.RenderForTest(1.0);
        const QImage r2 = meter.RenderForTest(2.0);
        ASSERT_EQ(r2.devicePixelRatio(), 2.0);
        ExpectBlocksMatch(r1, r2, {2, 45, 58}, {3, 196}, c.what);
        // The note's name and the numbers are drawn at the device's resolution.
        EXPECT_GT(MixedBlocks(r2, QRect(6, 6, 24, 14)), 10) << c.what << ": the name looks blown up";
        EXPECT_GT(MixedBlocks(r2, QRect(15, 46, 175, 10)), 50) << c.what << ": the labels look blown up";
    }
}

TEST_F(DeviceRatioTest, MeterOnScreenIsItsRatioTwoDrawing) {
    theEngine.m_bHasReading = true;
    theEngine.m_bInputLost = false;
    theEngine.m_dCents = 12.0;
    CMeter meter;
    meter.resize(MW, MH);
    meter.m_nSmoothedTenths = 120;
    const QImage shown = meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, meter.RenderForTest(2.0));
}

TEST_F(DeviceRatioTest, PicturesAreRenderedAtTheDeviceResolution) {
    // The player's pictures are drawn on a 20 x 20 grid: at ratio 2 each of
    // their squares is exactly 2 x 2 device pixels, nothing smoothed between.
    struct Set {
        int nFirst, nLast;
        const QImage& (*pick)(int, qreal);
        bool bPixelGrid;
        const char* what;
    };
    const Set sets[] = {
        {136, 149, &CBtnImage::Picture, false, "panel button"},
        {164, 174, &CPictureButton::Picture, true, "player button"},
    };
    for (const Set& s : sets) {
        for (int id = s.nFirst; id <= s.nLast; ++id) {
            const QImage& r1 = s.pick(id, 1.0);
            const QImage& r2 = s.pick(id, 2.0);
            ASSERT_FALSE(r1.isNull()) << s.what << " " << id;
            EXPECT_EQ(&r2, &s.pick(id, 2.0)) << s.what << " " << id << ": rendered once per ratio";
            EXPECT_EQ(r2.devicePixelRatio(), 2.0);
            EXPECT_EQ(r2.size(), r1.size() * 2) << s.what << " " << id;
            if (s.bPixelGrid) {
                std::vector<int> rows(r1.height());
                std::iota(rows.begin(), rows.end(), 0);
                ExpectBlocksMatch(r1, r2, rows, {}, s.what);
                continue;
            }
            EXPECT_GT(MixedBlocks(r2, QRect(QPoint(0, 0), r1.size())), 0)
                << s.what << " " << id << ": no detail finer than a logical pixel";
            // The same picture: each 2 x 2 block averages to about the ratio-1 pixel.
            const QImage flat1 = r1.convertToFormat(QImage::Format_RGB32);
            QImage flat2 = r2.convertToFormat(QImage::Format_RGB32);
            flat2.setDevicePixelRatio(1.0);
            const QImage half = flat2.scaled(r1.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            long nDiff = 0;
            for (int y = 0; y < r1.height(); ++y)
                for (int x = 0; x < r1.width(); ++x) {
                    const QRgb a = flat1.pixel(x, y), b = half.pixel(x, y);
                    nDiff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                             std::abs(qBlue(a) - qBlue(b));
                }
            EXPECT_LT(nDiff / (3.0 * r1.width() * r1.height()), 12.0) << s.what << " " << id;
        }
    }
}

TEST_F(DeviceRatioTest, ButtonFrameIsCrispAndItsPictureIsTheRatioTwoRendering) {
    const struct {
        const char* text;
        int nPicture;
    } cases[] = {{"STOP", 143}, {"S", 141}, {"SAVE", 145}};
    for (const auto& c : cases) {
        CBtnImage btn(QString::fromLatin1(c.text));
        btn.resize(BW, BH);
        const QImage r1 = btn.RenderForTest(false, false, 1.0);
        const QImage r2 = btn.RenderForTest(false, false, 2.0);
        // Rows 0 and 1 and columns 0, 1, 53, 54 are the two frame rings; row 53
        // the bottom ring under the picture.
        ExpectBlocksMatch(r1, r2, {0, 1, 52, 53}, {0, 1, 53, 54}, c.text);
        // The picture at (2, 1), as the device-resolution rendering over the face.
        QImage expected = RatioImage(QSize(51, 51), 2.0, QImage::Format_RGB32);
        expected.fill(btn.palette().color(QPalette::Button));
        {
            QPainter p(&expected);
            p.drawImage(0, 0, CBtnImage::Picture(c.nPicture, 2.0));
        }
        QImage area = r2.copy(4, 2, 102, 102);
        area.setDevicePixelRatio(2.0);
        EXPECT_EQ(area, expected) << c.text;
        // The focus frame's dots, one logical pixel square at ratio 1, are 2 x 2
        // device pixels at ratio 2.
        const QImage f1 = btn.RenderForTest(false, true, 1.0);
        const QImage f2 = btn.RenderForTest(false, true, 2.0);
        const QRgb ink = btn.palette().color(QPalette::WindowText).rgb();
        int nDots = 0;
        for (int x = 3; x <= 51; ++x) {
            if (f1.pixel(x, 3) != ink) continue;
            ++nDots;
            for (int d = 0; d < 4; ++d)
                EXPECT_EQ(f2.pixel(2 * x + d % 2, 6 + d / 2), ink) << c.text << " focus dot at " << x;
        }
        EXPECT_GT(nDots, 10) << c.text;
        // What the screen receives is that drawing.
        const QImage shown = btn.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, btn.RenderForTest(false, false, 2.0)) << c.text;
    }
}

TEST_F(DeviceRatioTest, AboutBoxLogoIsRenderedForTheRatio) {
    CAboutDlg dlg;
    const QPixmap logo = dlg.Logo()->pixmap();
    EXPECT_EQ(logo.devicePixelRatio(), 2.0);
    EXPECT_EQ(logo.size(), QSize(396, 220));
    EXPECT_EQ(dlg.Logo()->geometry(), QRect(12, 11, 203, 114));
    EXPECT_GT(MixedBlocks(logo.toImage(), QRect(80, 20, 100, 40)), 100) << "the logo looks blown up";
}

// The whole panel as the screen gets it: the background picture and the logo
// rendered for the ratio, the buttons and the meter in their places. (The
// panel's first-show step runs once per process, so this runs once per process.)
TEST_F(DeviceRatioTest, PanelOnScreenIsDrawnAtTheDeviceResolution) {
    CFakeAudioBackend backend;
    SetAudioBackend(&backend);
    auto* pPanel = new CSelvaneDlg;
    pPanel->resize(226, 400);
    pPanel->show();
    pPanel->OnInitialUpdate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pPanel));
    theEngine.m_bHasReading = false;  // no reading arrives: nothing moves between paints

    const QImage shown = pPanel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(452, 800));
    // Between the button columns (x 66..85) only the background shows.
    EXPECT_GT(MixedBlocks(shown, QRect(67, 90, 17, 170)), 300) << "the background looks blown up";
    // The logo's lettering.
    EXPECT_GT(MixedBlocks(shown, QRect(100, 300, 100, 40)), 100) << "the logo looks blown up";
    const struct {
        int nId;
        QRect rc;
    } controls[] = {{IDC_STOP, QRect(86, 143, 55, 54)}, {IDC_METER, QRect(11, 11, 204, 61)}};
    for (const auto& c : controls) {
        QWidget* pControl = pPanel->Control(c.nId);
        ASSERT_NE(pControl, nullptr);
        EXPECT_EQ(pControl->geometry(), c.rc);
        QImage area = shown.copy(2 * c.rc.x(), 2 * c.rc.y(), 2 * c.rc.width(), 2 * c.rc.height());
        area.setDevicePixelRatio(2.0);
        const QImage own = c.nId == IDC_METER
                               ? pPanel->Meter()->RenderForTest(2.0)
                               : pPanel->Button(c.nId)->RenderForTest(false, pControl->hasFocus(), 2.0);
        EXPECT_EQ(area, own) << c.nId;
    }

    theEngine.CloseAudio();
    theEngine.StopAnalysis();
    delete pPanel;
    QApplication::processEvents();
    SetAudioBackend(nullptr);
}

}  // namespace
