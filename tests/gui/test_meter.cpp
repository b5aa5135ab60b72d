// The pitch meter, read back pixel by pixel from an offscreen paint at the
// panel's size (204 x 61): S runs x 15..189, y 5..56, centre x 102, 17 pixels
// per 10 cents, centre line y 30, needle top row y 35.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <limits>
#include <vector>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "gui/panel/meter.h"
#include "gui/gui_test_support.h"
#include "notation/note_labels.h"

namespace {

constexpr int W = 204;
constexpr int H = 61;
constexpr int CX = 102;
constexpr int ST = 17;
constexpr int MY = 30;
constexpr int NEEDLE_TOP = 35;

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGrey = qRgb(128, 128, 128);
const QRgb kDarkRed = qRgb(128, 0, 0);
const QRgb kSilver = qRgb(192, 192, 192);
const QRgb kDim = qRgb(96, 96, 96);

QRgb Inverted(QRgb c) { return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c)); }

std::string Hex(QRgb c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", qRed(c), qGreen(c), qBlue(c));
    return buf;
}

class MeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        theEngine.m_nNoteIndex = NOTE_A4;
        theEngine.m_dCents = 0.0;
        m_meter.resize(W, H);
    }
    void TearDown() override {
        theEngine.m_bHasReading = true;
        theEngine.m_bInputLost = false;
        theEngine.m_nNoteIndex = NOTE_A4;
        theEngine.m_dCents = 0.0;
    }
    // A paint with the smoothed value held at v (an input equal to it keeps it there).
    QImage PaintAt(int v) {
        m_meter.m_nSmoothedTenths = 10 * v;
        theEngine.m_dCents = v;
        QImage img = m_meter.RenderForTest();
        EXPECT_EQ(m_meter.m_nSmoothedCents, v);
        return img;
    }
    QApplication& m_app = TestApp();  // before any widget
    CMeter m_meter;
};

struct PixelCase {
    int x, y;
    QRgb colour;
    const char* what;
};

TEST_F(MeterTest, DialPixelsAtRest) {
    const QImage img = PaintAt(0);
    ASSERT_EQ(img.size(), QSize(W, H));
    const std::vector<PixelCase> cases = {
        // bevel rings: top-left colour, then bottom-right colour, one ring per pixel
        {0, 20, kSilver, "ring 1 left"},
        {60, 0, kSilver, "ring 1 top"},
        {W - 1, 20, kBlack, "ring 1 right"},
        {60, H - 1, kBlack, "ring 1 bottom"},
        {W - 1, 0, kBlack, "ring 1 top-right corner belongs to the bottom-right edge"},
        {0, H - 1, kSilver, "ring 1 bottom-left corner belongs to the top-left edge"},
        {1, 20, kWhite, "ring 2 left"},
        {W - 2, 20, kDim, "ring 2 right"},
        {60, 2, kSilver, "ring 3 top"},
        {60, H - 3, kSilver, "ring 3 bottom"},
        {3, 20, kDim, "ring 4 left"},
        {W - 4, 20, kWhite, "ring 4 right"},
        {4, 20, kBlack, "ring 5 left"},
        {60, 4, kBlack, "ring 5 top"},
        {W - 5, 20, kSilver, "ring 5 right"},
        {60, H - 5, kSilver, "ring 5 bottom"},
        // eleven vertical lines, 17 pixels apart; centre and +-50 dark red
        {CX - 5 * ST, 25, kDarkRed, "-50 line"},
        {CX - 4 * ST, 25, kGrey, "-40 line"},
        {CX - 1 * ST, 25, kGrey, "-10 line"},
        {CX, 25, kDarkRed, "centre line"},
        {CX + 2 * ST, 25, kGrey, "+20 line"},
        {CX + 4 * ST, 25, kGrey, "+40 line"},
        {CX + 5 * ST, 25, kDarkRed, "+50 line"},
        {CX + 5 * ST + 1, 25, kWhite, "right of the +50 line"},
        {CX - 5 * ST - 1, 25, kWhite, "left of the -50 line"},
        {CX + ST + 8, 25, kWhite, "between two lines"},
        // lines run from S.top to one short of S.bottom
        {CX + 5 * ST, 5, kDarkRed, "+50 line top end"},
        {CX + 5 * ST, 55, kDarkRed, "+50 line bottom end"},
        {CX + 5 * ST, 56, kSilver, "no line on ring 5"},
        // horizontal centre line from R5.left to one short of R5.right, over the verticals
        {5, MY, kGrey, "centre line start"},
        {W - 6, MY, kGrey, "centre line end"},
        {W - 5, MY, kSilver, "ring 5 at the centre line's end"},
        {CX + 5 * ST, MY, kGrey, "crossing drawn grey"},
        {5, MY - 1, kWhite, "above the centre line"},
        // centre circle: 23 pixels across, dark red outline, white inside
        {CX, MY - 11, kDarkRed, "circle top"},
        {CX - 11, MY - 3, kDarkRed, "circle left"},
        {CX + 11, MY - 3, kDarkRed, "circle right"},
        {CX - 12, MY - 3, kWhite, "outside the circle, left"},
        {CX + 12, MY - 3, kWhite, "outside the circle, right"},
        {CX - 5, MY - 5, kWhite, "inside the circle"},
        {CX + 5, MY + 4, kWhite, "inside the circle, lower right"},
    };
    for (const PixelCase& c : cases) {
        EXPECT_EQ(Hex(img.pixel(c.x, c.y)), Hex(c.colour)) << c.what << " at " << c.x << "," << c.y;
    }
}

TEST_F(MeterTest, LabelsSitOnTheirLinesAndTheOuterLinesHaveNone) {
    const QImage img = PaintAt(0);
    auto greenInk = [&](int x0, int x1) {
        int n = 0;
        for (int y = 46; y < 56; ++y)
            for (int x = x0; x < x1; ++x) {
                const QRgb c = img.pixel(x, y);
                if (qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 40) ++n;
            }
        return n;
    };
    for (int i = 1; i <= 4; ++i) {
        EXPECT_GT(greenInk(CX + i * ST - 10, CX + i * ST + 10), 5) << "+" << i * 10;
        EXPECT_GT(greenInk(CX - i * ST - 10, CX - i * ST + 10), 5) << "-" << i * 10;
    }
    // the label's white cell interrupts its own line near the bottom
    EXPECT_EQ(Hex(img.pixel(CX + 2 * ST, 25)), Hex(kGrey));
    EXPECT_NE(Hex(img.pixel(CX + 2 * ST, 52)), Hex(kGrey));
    // no labels at the centre and at +-50: their lines run to the end
    EXPECT_EQ(greenInk(CX + 5 * ST + 1, W - 5), 0);
    EXPECT_EQ(greenInk(5, CX - 5 * ST), 0);
    EXPECT_EQ(Hex(img.pixel(CX + 5 * ST, 52)), Hex(kDarkRed));
}

// The needle's visible pixels (column, row) with its tip in column 3: rows 0-1
// one pixel, 2-3 three, 4-5 five, 6-18 seven, then bars on rows 20, 22, 24, 26.
bool InNeedle(int col, int row) {
    if (row < 0 || col < 0 || col > 6) return false;
    if (row <= 1) return col == 3;
    if (row <= 3) return col >= 2 && col <= 4;
    if (row <= 5) return col >= 1 && col <= 5;
    if (row <= 18) return true;
    return row <= 26 && row % 2 == 0;
}

// Tip column at CX + (174 * v) / 100, top row 35: every needle pixel is the dial
// inverted, every pixel around it the dial unchanged.
TEST_F(MeterTest, NeedlePlacedByTheIntegerFormulaInvertsTheDial) {
    const QImage dial = PaintAt(-70);  // needle wholly left of the control
    struct Case {
        int v, tip;
    };
    const Case cases[] = {{0, 102},  {17, 131}, {-12, 82}, {8, 115},  {-33, 45},
                          {50, 189}, {-50, 15}, {29, 152}, {60, 206}, {1, 103}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        const QImage img = PaintAt(c.v);
        int nInverted = 0;
        for (int y = MY; y < H; ++y)
            for (int x = std::max(0, c.tip - 8); x <= std::min(W - 1, c.tip + 8); ++x) {
                const bool bNeedle = InNeedle(x - (c.tip - 3), y - NEEDLE_TOP);
                const QRgb expected = bNeedle ? Inverted(dial.pixel(x, y)) : dial.pixel(x, y);
                ASSERT_EQ(Hex(img.pixel(x, y)), Hex(expected)) << x << "," << y;
                nInverted += bNeedle;
            }
        if (c.tip + 3 < W) {
            EXPECT_EQ(nInverted, 2 + 2 * 3 + 2 * 5 + 13 * 7 + 3 * 7) << "all but the clipped row";
        }
    }
}

TEST_F(MeterTest, NeedleInvertsTheLinesItCovers) {
    const QImage img = PaintAt(0);  // tip on the dark red centre line
    EXPECT_EQ(Hex(img.pixel(CX, NEEDLE_TOP)), Hex(Inverted(kDarkRed)));
    EXPECT_EQ(Hex(img.pixel(CX - 1, NEEDLE_TOP)), Hex(kWhite));
    EXPECT_EQ(Hex(img.pixel(CX - 3, NEEDLE_TOP + 6)), Hex(Inverted(kDarkRed)))
        << "circle's outline";
    EXPECT_EQ(Hex(img.pixel(CX + 1, NEEDLE_TOP + 12)), Hex(kBlack));
    // a grey line under the needle turns light
    const QImage img2 = PaintAt(10);  // tip at 119 = the +10 line
    EXPECT_EQ(Hex(img2.pixel(CX + ST, NEEDLE_TOP + 8)), Hex(Inverted(kGrey)));
}

TEST_F(MeterTest, NeedleBeyondTheScaleIsClippedByTheEdge) {
    // 60 cents: tip at 206, beyond the control; its left columns still show
    const QImage img = PaintAt(60);
    EXPECT_EQ(Hex(img.pixel(W - 1, NEEDLE_TOP + 8)), Hex(Inverted(kBlack))) << "ring 1 inverted";
    EXPECT_EQ(Hex(img.pixel(W - 2, NEEDLE_TOP + 8)), Hex(kDim))
        << "column 202 is left of the needle";
    const QImage img2 = PaintAt(-70);  // tip at 102 - 121 = -19: wholly outside
    EXPECT_EQ(Hex(img2.pixel(0, NEEDLE_TOP + 8)), Hex(kSilver));
    EXPECT_EQ(Hex(img2.pixel(10, NEEDLE_TOP + 8)), Hex(kWhite));
}

// The needle at the track's rate (a reading every 11.6 ms): a new note is shown
// at once, with no trace of the last one's deviation; within a note it eases
// and settles on the deviation's own rounded value within 0.3 s.
TEST_F(MeterTest, NeedleJumpsToANewNoteAndSettlesWithinANote) {
    struct Case {
        const char* what;
        int nFromNote, nFromCents;  // what the needle showed before
        int nNote;
        double dInput;
        int nFirst;    // the readout at the first paint
        int nSettled;  // after 0.3 s of paints
    };
    const Case cases[] = {
        {"a new note flat", 41, 0, 48, -20.0, -20, -20},
        {"a new note after a sharp one", 48, 25, 52, -22.0, -22, -22},
        {"the same note moving", 48, 0, 48, 20.0, 4, 20},
        {"the same note back", 48, 17, 48, 0.0, 14, 0},
        {"the same note a little flat", 48, 0, 48, -3.9, -1, -4},
        {"a hundred cents within a note", 48, 0, 48, 100.0, 21, 100},
        {"under half a cent", 48, 0, 48, -0.4, 0, 0},
    };
    for (const Case& c : cases) {
        CMeter meter;
        meter.resize(W, H);
        double dNow = 100.0;
        meter.m_fnNowSeconds = [&dNow] { return dNow; };
        theEngine.m_nNoteIndex = c.nFromNote;
        theEngine.m_dCents = c.nFromCents;
        meter.RenderForTest();
        EXPECT_EQ(meter.m_nSmoothedCents, c.nFromCents) << c.what;
        theEngine.m_nNoteIndex = c.nNote;
        theEngine.m_dCents = c.dInput;
        dNow += 0.0116;
        meter.RenderForTest();
        EXPECT_EQ(meter.m_nSmoothedCents, c.nFirst) << c.what;
        while (dNow < 100.0 + NEEDLE_SETTLE_SECONDS) {
            dNow += 0.0116;
            meter.RenderForTest();
        }
        EXPECT_EQ(meter.m_nSmoothedCents, c.nSettled) << c.what;
        EXPECT_LE(std::abs(meter.m_nSmoothedTenths - std::lround(c.dInput * 10)), 2) << c.what;
    }
}

// The panel repaints the meter only when a paint would show something new: a
// held steady tone costs no paints.
TEST_F(MeterTest, RepaintsOnlyForWhatWouldShow) {
    double dNow = 10.0;
    m_meter.m_fnNowSeconds = [&dNow] { return dNow; };
    theEngine.m_nNoteIndex = 48;
    theEngine.m_dCents = 5.0;
    m_meter.RenderForTest();
    struct Case {
        const char* what;
        int nNote;
        double dCents;
        bool bLive;
        bool bRepaint;
    };
    const Case cases[] = {
        {"the same reading", 48, 5.0, true, false},
        {"a tenth of a cent off", 48, 5.1, true, false},
        {"a cent off", 48, 6.0, true, true},
        {"another note", 49, 5.0, true, true},
        {"no reading now", 48, 5.0, false, true},
    };
    for (const Case& c : cases) {
        theEngine.m_nNoteIndex = c.nNote;
        theEngine.m_dCents = c.dCents;
        theEngine.m_bHasReading = c.bLive;
        EXPECT_EQ(m_meter.NeedsRepaint(), c.bRepaint) << c.what;
    }
    // once the greyed meter is painted, silence asks for nothing more
    m_meter.RenderForTest();
    EXPECT_FALSE(m_meter.NeedsRepaint());
    theEngine.m_bHasReading = true;
}

TEST_F(MeterTest, UnusableDeviationLeavesTheNeedleDefined) {
    double dNow = 10.0;
    m_meter.m_fnNowSeconds = [&dNow] { return dNow; };
    theEngine.m_dCents = 8.0;
    m_meter.RenderForTest();
    ASSERT_EQ(m_meter.m_nSmoothedTenths, 80);
    theEngine.m_dCents = std::numeric_limits<double>::quiet_NaN();
    dNow += 5.0;
    m_meter.RenderForTest();
    EXPECT_EQ(m_meter.m_nSmoothedTenths, 0);  // NaN counts as 0 cents
    theEngine.m_dCents = 1e300;
    dNow += 5.0;
    m_meter.RenderForTest();
    EXPECT_EQ(m_meter.m_nSmoothedTenths, 10000000);  // limited, not undefined
    theEngine.m_dCents = -std::numeric_limits<double>::infinity();  // counts as 0
    dNow += 5.0;
    m_meter.RenderForTest();
    EXPECT_EQ(m_meter.m_nSmoothedTenths, 0);
}

// Under the quiet gate and with the input lost alike: the last note stays,
// greyed, the needle rests at the centre, no number is shown, and the next
// reading starts from rest.
TEST_F(MeterTest, NoReadingGreysTheDialAndRestsTheNeedle) {
    theEngine.m_nNoteIndex = 40;
    const QImage live = PaintAt(0);
    const QImage liveAt20 = PaintAt(20);
    for (int nWhy = 0; nWhy < 2; ++nWhy) {
        m_meter.m_nSmoothedTenths = 200;
        theEngine.m_dCents = 20.0;
        if (nWhy == 0)
            theEngine.m_bHasReading = false;
        else
            theEngine.m_bInputLost = true;
        const QImage img = m_meter.RenderForTest();
        theEngine.m_bHasReading = true;
        theEngine.m_bInputLost = false;
        EXPECT_EQ(m_meter.m_nSmoothedTenths, 0) << nWhy;
        EXPECT_NE(img, live) << "greyed";
        EXPECT_NE(img, liveAt20);
        // the outermost line fades toward white
        EXPECT_GT(qRed(img.pixel(CX + 5 * ST, MY - 10)), qRed(live.pixel(CX + 5 * ST, MY - 10))) << nWhy;
        // the needle sits on the centre (inverted white, faded), not at +20
        EXPECT_LT(qRed(img.pixel(CX + 1, NEEDLE_TOP + 8)), 200) << nWhy;
        EXPECT_GT(qRed(img.pixel(CX + 2 * ST + 1, NEEDLE_TOP + 8)), 240) << nWhy;
        // no readout ink in the upper right quarter
        int nInk = 0;
        for (int y = 5; y < 19; ++y)
            for (int x = CX + 12; x < W - 6; ++x)
                if (qBlue(img.pixel(x, y)) > qRed(img.pixel(x, y)) + 30) ++nInk;
        EXPECT_EQ(nInk, 0) << nWhy;
        // the note name is still there
        int nNameInk = 0;
        for (int y = 6; y < 20; ++y)
            for (int x = 6; x < 66; ++x)
                if (qRed(img.pixel(x, y)) < 230) ++nNameInk;
        EXPECT_GT(nNameInk, 5) << nWhy;
    }
    // the next reading is a new note: shown at once, not eased up from rest
    theEngine.m_dCents = 20.0;
    m_meter.RenderForTest();
    EXPECT_EQ(m_meter.m_nSmoothedCents, 20);
}

TEST_F(MeterTest, ReadoutTexts) {
    struct Case {
        int v;
        const char* text;
    };
    const Case cases[] = {{0, "0(cent)"},   {17, "+17(cent)"}, {-12, "-12(cent)"}, {1, "+1(cent)"},
                          {-1, "-1(cent)"}, {50, "+50(cent)"}, {123, "+123(cent)"}};
    for (const Case& c : cases) EXPECT_EQ(ReadoutText(c.v), c.text);
}

// The readout is drawn right-aligned against S.right in the upper right quarter.
TEST_F(MeterTest, ReadoutIsRightAlignedInTheUpperRightQuarter) {
    auto inkColumns = [](const QImage& img, int& nLeft, int& nRight) {
        nLeft = W;
        nRight = -1;
        for (int y = 5; y < 5 + 14; ++y)
            for (int x = CX + 1; x < W - 5; ++x) {
                const QRgb c = img.pixel(x, y);
                if (qBlue(c) > qRed(c) + 30) {  // navy ink, blended or not
                    nLeft = std::min(nLeft, x);
                    nRight = std::max(nRight, x);
                }
            }
    };
    int l0, r0, l17, r17, lm, rm;
    inkColumns(PaintAt(0), l0, r0);
    inkColumns(PaintAt(17), l17, r17);
    inkColumns(PaintAt(-12), lm, rm);
    ASSERT_GE(r0, 0) << "no readout drawn";
    for (int r : {r0, r17, rm}) {
        EXPECT_LE(r, 188);
        EXPECT_GE(r, 184);
    }
    EXPECT_LT(l17, l0 - 5) << "+17(cent) is longer than 0(cent)";
    EXPECT_LT(lm, l0 - 5);
    EXPECT_GT(l0, CX);
}

TEST_F(MeterTest, NoteNames) {
    struct Case {
        int nIndex;
        const char* text;
    };
    const Case cases[] = {{-1, "#G0"}, {-1000, "#G0"}, {88, "#C8"}, {5000, "#C8"},
                          {0, "A0"},   {87, "C8"},     {48, "A4"},  {49, "#A/bB4"},
                          {41, "D4"},  {40, "#C/bD4"}, {39, "C4"}};
    for (const Case& c : cases)
        EXPECT_EQ(NoteNameText(c.nIndex), c.text) << c.nIndex;
}

TEST_F(MeterTest, NameIsDrawnAtTheTopLeftAndFollowsTheNoteIndex) {
    auto nameArea = [&](int nIndex) {
        theEngine.m_nNoteIndex = nIndex;
        return PaintAt(0).copy(6, 6, 60, 14);
    };
    const QImage a4 = nameArea(48);
    const QImage below = nameArea(-1);
    const QImage above = nameArea(88);
    const QImage a0 = nameArea(0);
    EXPECT_NE(a4, below);
    EXPECT_NE(below, above);
    EXPECT_NE(a0, a4);
    // the same index draws the same name
    EXPECT_EQ(nameArea(88), above);
    // dim grey ink in the name's area
    int nInk = 0;
    for (int y = 0; y < a4.height(); ++y)
        for (int x = 0; x < a4.width(); ++x) {
            const QRgb c = a4.pixel(x, y);
            if (qRed(c) < 120 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c))
                ++nInk;  // lines are 128
        }
    EXPECT_GT(nInk, 10);
}

TEST_F(MeterTest, WidgetPaintIsTheReadingLayer) {
    theEngine.m_nNoteIndex = 40;
    const QImage expected = PaintAt(0);
    const QImage shown = m_meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(m_meter.m_nSmoothedCents, 0);
    EXPECT_EQ(shown, expected);
}

}  // namespace
