// The spectrum view drawn offscreen and read back pixel by pixel at canvas
// coordinates: grid, open strings and tiles, percent labels, the spectrum curve,
// the pitch trace, the degree row, the readout; then its commands, menu, note
// bands, hover and the full-screen window.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <climits>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "sound/note_scale.h"
#include "analysis/pitch_analysis.h"
#include "engine/sound_engine.h"
#include "app/parameter_set.h"
#include "gui/common/view_settings.h"
#include "gui/common/ui_font.h"
#include "core/analysis_fixture.h"
#include "gui/display/dlg_full_screen.h"
#include "app/window_controller.h"
#include "gui/display/graph_view.h"
#include "gui/display/harmonic_tiles.h"
#include "gui/gui_test_support.h"
#include "platform/fake_audio.h"
#include "gui/report/dlg_report.h"
#include "gui/report/dlg_take.h"
#include "sound/record_store.h"
#include "notation/note_labels.h"

namespace {

// Checks the spectrum view by setting its state directly, drawing one of its two layers and
// comparing single pixels with colours worked out from the canvas geometry. The tests share one
// view, one fake sound backend and the global engine and settings store, so the fixture resets the
// common state before a test, and tests that change more put it back themselves. Later tests send
// commands, mouse events and menu choices to the same view and look at its fields, at the engine
// and at the stored settings. The full-screen tests reach their dialog through a hook that runs it
// under test control.
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kGrey = qRgb(128, 128, 128);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kLineGreen = qRgb(0, 223, 0);
const QRgb kTileGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);

// x of a note's line on the canvas: A0 at 50, 20 pixels a semitone.
int X(int n) { return 50 + 20 * n; }

class GraphViewTest : public ::testing::Test {
protected:
    // The first-show step runs once per process: one view serves every test
    // of every suite here, and lives to the end of the program.
    static CFakeAudioBackend& Backend() {
        static CFakeAudioBackend backend;
        return backend;
    }
    static CGraphView& View() {
        static CGraphView* pView = [] {
            TestApp();
            ClearTestStore();
            SetAudioBackend(&Backend());
            SetUiLocaleName("en_US");
            auto* p = new CGraphView;
            p->resize(800, 440);
            p->show();
            p->OnInitialUpdate();
            // The windows the view's menu opens are the controller's.
            new CWindowController(nullptr, p, p);
            // Scroll bars settle (and take their room) once events run.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(p));
            QApplication::processEvents();
            return p;
        }();
        return *pView;
    }
    static CWindowController& Controller() {
        return *View().findChild<CWindowController*>();
    }
    void SetUp() override {
        SetUiLocaleName("en_US");
        theEngine.m_nOpenStringOffset = 0;
        View().m_nMusicKey = 0;
        View().m_nNotation = 0;
        View().m_nVerticalRatio = 3;
        View().m_nHoverNote = -1;
        // Following would scroll the pane under tests that read it at fixed places.
        View().m_bFollowNote = false;
    }
    void TearDown() override { theEngine.m_nOpenStringOffset = 0; }


    // The background layer as drawn now.
    static QImage Background() {
        // The layer is redrawn at once from the current fields, without a paint event. The deep
        // copy lets a test hold pictures taken under several settings and compare them afterwards.
        View().DrawBackground();
        return View().m_dcBackground.copy();
    }
    // The frame layer with only the spectrum and trace drawn on white.
    static QImage SpectrumFrame(const double* pSpectrum, const double* pHistory) {
        // The layer still holds the previous picture, so it is cleared first. On plain white, a
        // coloured pixel can come only from the curve or the trace, not from grid lines or
        // captions.
        View().m_dcFrame.fill(Qt::white);
        View().DrawSpectrum(pSpectrum, pHistory);
        return View().m_dcFrame.copy();
    }
    // The cell is 40 pixels wide while notes stand 20 apart, so it takes in half of the neighbour
    // on either side. Two cells are therefore equal only if the neighbouring labels match as well.
    static QImage DegreeCell(const QImage& bg, int n) { return bg.copy(QRect(X(n) - 20, 338, 40, 18)); }
};

// The last drawn column is 1810, so the 1821 by 381 layers leave a margin of ten columns on the
// right. The view must also have registered itself with the engine as the receiver of spectrum
// results.
TEST_F(GraphViewTest, LayersAndInitialScroll) {
    EXPECT_EQ(View().m_dcBackground.size(), QSize(1821, 381));
    EXPECT_EQ(View().m_dcFrame.size(), QSize(1821, 381));
    EXPECT_EQ(theEngine.m_pGraphView.load(), static_cast<ISpectrumView*>(&View()));
    // A client 800 wide starts at the middle-left of the keyboard; 1757 and
    // wider leave the view at the left edge.
    EXPECT_EQ(View().horizontalScrollBar()->value(), 441);
    EXPECT_EQ(CGraphView::InitialScrollFor(800), 441);
    // The start position jumps at this width: 1757 gives 0, while one pixel less already gives 28.
    // Both sides of the step are checked, so a changed comparison shows up.
    EXPECT_EQ(CGraphView::InitialScrollFor(1757), 0);
    EXPECT_EQ(CGraphView::InitialScrollFor(1756), 28);
    EXPECT_EQ(CGraphView::InitialScrollFor(2400), 0);
}

TEST_F(GraphViewTest, GridLinesAndOpenStrings) {
    const QImage bg = Background();
    struct Case {
        // The dotted lines run three pixels on and three off, counted from the start of the line.
        // A vertical one starting at y 10 has ink at 10 to 12, a gap at 13 to 15 and ink again at
        // 16; a horizontal one starting at x 50 has ink at 52 and its gap at 53.
        int x, y;
        QRgb colour;
        const char* what;
    } cases[] = {
        {X(0), 100, kGrey, "left edge solid"},
        {X(88), 100, kGrey, "closing line at 1810 solid"},
        {X(88), 330, kWhite, "lines stop before the baseline"},
        {870, 100, kRed, "inner string D4"},
        {870, 101, kRed, "inner string is solid"},
        {1010, 100, kLineGreen, "outer string A4"},
        {X(10), 12, kGrey, "dotted: 3 on"},
        {X(10), 13, kWhite, "dotted: 3 off"},
        {X(10), 16, kGrey, "dotted: on again"},
        {300, 10, kGrey, "top line solid"},
        {301, 330, kGrey, "bottom line solid"},
        {1809, 330, kGrey, "bottom line reaches 1809"},
        {1810, 330, kWhite, "and leaves out its end point"},
        {52, 42, kGrey, "inner horizontal dotted"},
        {53, 42, kWhite, "with its gap"},
    };
    for (const Case& c : cases) EXPECT_EQ(bg.pixel(c.x, c.y), c.colour) << c.what;
}

TEST_F(GraphViewTest, HarmonicTilesAlongBothStrings) {
    const QImage bg = Background();
    // Semitones above the string, and whether the outer / inner tile is filled.
    struct Row {
        // Semitones are counted from the open string, so the same row serves both strings. For 12
        // the outer tile is centred on note 60 at x 1250 and the inner one on note 53 at x 1110.
        int nSemi;
        bool bOuterFilled, bInnerFilled;
    } rows[] = {{4, false, false}, {5, false, false}, {7, false, false}, {9, false, false}, {12, true, true},
                {16, false, false}, {19, true, true}, {24, true, true},  {28, true, true}};
    for (const Row& r : rows) {
        // Tiles are 11 pixels square and centred on the note's line, hence the 5 subtracted here.
        // Outer tiles cover y 45 to 55 and inner ones y 61 to 71, so the two rows do not touch
        // even where a column has both.
        const int xo = X(48 + r.nSemi) - 5, xi = X(41 + r.nSemi) - 5;
        // The corner is the tile's colour either way; inside next to it, white
        // for an outlined tile and the colour for a filled one.
        EXPECT_EQ(bg.pixel(xo, 45), kTileGreen) << r.nSemi;
        EXPECT_EQ(bg.pixel(xo + 10, 55), kTileGreen) << r.nSemi;
        EXPECT_EQ(bg.pixel(xo + 1, 46), r.bOuterFilled ? kTileGreen : kWhite) << r.nSemi;
        EXPECT_EQ(bg.pixel(xi, 61), kRed) << r.nSemi;
        EXPECT_EQ(bg.pixel(xi + 1, 62), r.bInnerFilled ? kRed : kWhite) << r.nSemi;
    }
    // No tile at the string itself or between the marks.
    EXPECT_NE(bg.pixel(X(48) - 5, 45), kTileGreen);
    EXPECT_NE(bg.pixel(X(48 + 6) - 5, 45), kTileGreen);

    // An octave up: the outer string is A5 and its last tile sits on the closing line.
    theEngine.m_nOpenStringOffset = 12;
    // With the offset at 12 the outer string is note 48 + 12 = 60, at x 1250. Its mark 28
    // semitones higher is note 88, which lies at x 1810, on the closing line beyond the last key,
    // and must still be drawn.
    const QImage up = Background();
    EXPECT_EQ(up.pixel(1250, 100), kLineGreen);
    EXPECT_EQ(up.pixel(1810 - 5, 45), kTileGreen);
    EXPECT_EQ(up.pixel(1810 - 4, 46), kTileGreen);  // 28 semitones: filled
    EXPECT_EQ(up.pixel(1010, 100), kGrey);          // A4 is an ordinary line again
    // At the lowest tuning every mark still lies on the keyboard.
    theEngine.m_nOpenStringOffset = -12;
    // With the offset at -12 the strings move to notes 29 and 36, at x 630 and 770. The outer
    // string's last mark is then note 64, at x 1330.
    const QImage down = Background();
    EXPECT_EQ(down.pixel(X(29), 100), kRed);
    EXPECT_EQ(down.pixel(X(36), 100), kLineGreen);
    EXPECT_EQ(down.pixel(X(36 + 28) - 5, 45), kTileGreen);
}

TEST_F(GraphViewTest, CaptionsFollowTheInterfaceLanguage) {
    std::vector<QImage> captions;
    for (const char* pszLocale : {"en_US", "zh_CN", "ja_JP", "ko_KR"}) {
        SetUiLocaleName(pszLocale);
        const QImage bg = Background();
        // The box covers the inner string's caption, which is what the comparisons between
        // languages below look at. The outer string's caption is checked by its colour count.
        captions.push_back(bg.copy(QRect(870 - 65, 10, 130, 40)));
        // Both in their string's colour.
        int nRed = 0, nGreen = 0;
        for (int y = 20; y < 40; ++y)
            for (int x = -60; x < 60; ++x) {
                // The string's own line runs through the middle of its caption in the same colour,
                // so column 0 is left out. Otherwise its 20 pixels in these rows would count as
                // text.
                if (x != 0 && bg.pixel(870 + x, y) == kRed) ++nRed;
                if (x != 0 && bg.pixel(1010 + x, y) == kLineGreen) ++nGreen;
            }
        EXPECT_GT(nRed, 20) << pszLocale;
        EXPECT_GT(nGreen, 20) << pszLocale;
    }
    EXPECT_NE(captions[0], captions[1]);
    EXPECT_NE(captions[1], captions[2]);
    EXPECT_NE(captions[0], captions[2]);
    EXPECT_EQ(captions[3], captions[0]) << "Korean systems get the English captions";
}

TEST_F(GraphViewTest, TilesAreCrispAndDistinct) {
    for (int id = TILE_FIRST; id <= TILE_LAST; ++id) {
        const QImage& tile = HarmonicTile(id);
        ASSERT_EQ(tile.size(), QSize(11, 11)) << id;
        // Two colours only: white and the tile's colour.
        const QRgb colour = tile.pixel(0, 0);
        // The corner belongs to the tile's frame, so it gives the tile's colour for filled and
        // outlined tiles alike. The loop below then needs no table to know which two colours are
        // allowed.
        EXPECT_TRUE(colour == kRed || colour == kTileGreen) << id;
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 11; ++x) {
                const QRgb c = tile.pixel(x, y);
                EXPECT_TRUE(c == colour || c == kWhite) << id << " at " << x << "," << y;
            }
        for (int other = id + 1; other <= TILE_LAST; ++other) EXPECT_NE(tile, HarmonicTile(other)) << id << " " << other;
    }
    // The digit of each tile: tiles with the same digit share the shape of
    // their ink whatever their colour and fill; different digits differ.
    const int kDigit[14] = {5, 3, 2, 5, 3, 2, 4, 4, 3, 3, 4, 4, 5, 5};
    // Both tables are indexed by id - TILE_FIRST and need an entry for each tile. A tile added to
    // the range needs a new entry in both, or the lookups below run past their ends.
    const bool kFilled[14] = {false, false, true, false, false, true, false, false, true, true, true, true, true, true};
    // Turns a tile into a mask of its digit. In a filled tile the digit is white on the colour, in
    // an outlined one it is coloured on white, so ink means a pixel that differs from the inside.
    // The one-pixel frame is skipped because it would count as ink in outlined tiles only.
    auto ink = [&](int id) {
        const QImage& tile = HarmonicTile(id);
        const QRgb inside = kFilled[id - TILE_FIRST] ? tile.pixel(0, 0) : kWhite;
        std::vector<bool> mask;
        for (int y = 1; y < 10; ++y)
            for (int x = 1; x < 10; ++x) mask.push_back(tile.pixel(x, y) != inside);
        return mask;
    };
    // Compares the tiles in pairs: an equal digit demands an equal mask, a different digit a
    // different one. That catches both a misdrawn digit and a picture filed under the wrong id.
    for (int a = TILE_FIRST; a <= TILE_LAST; ++a) {
        for (int b = a + 1; b <= TILE_LAST; ++b) {
            if (kDigit[a - TILE_FIRST] == kDigit[b - TILE_FIRST])
                EXPECT_EQ(ink(a), ink(b)) << a << " and " << b << " show the same digit";
            else
                EXPECT_NE(ink(a), ink(b)) << a << " and " << b;
        }
    }
    // Ids just outside the range give a null image, not a neighbouring tile.
    EXPECT_TRUE(HarmonicTile(149).isNull());
    EXPECT_TRUE(HarmonicTile(164).isNull());
}

TEST_F(GraphViewTest, LabelTexts) {
    struct Percent {
        int nStep, j;
        const char* pszText;
    } percents[] = {{0, 0, "100.0%"}, {0, 9, " 10.0%"}, {0, 10, "  0.0%"}, {3, 0, " 10.0%"}, {3, 5, "  5.0%"},
                    {6, 0, "  1.0%"}, {6, 7, "  0.3%"}, {5, 0, "  2.0%"},  {4, 1, "  4.5%"}};
    for (const Percent& c : percents) EXPECT_EQ(PercentLabel(c.nStep, c.j), c.pszText);

    const int C4 = 39, Cs4 = 40, E4 = 43, G4 = 46, A4 = 48, B4 = 50;
    struct Degree {
        int nNote, nKey, nStyle;
        const char* pszText;
    } degrees[] = {
        {C4, 0, 0, "1"},   {A4, 0, 0, "6"},   {Cs4, 0, 0, ":"}, {E4, 0, 0, "3"},  {B4, 0, 0, "7"},
        {A4, 9, 0, "1"},   {C4, 9, 0, ":"},   {E4, 9, 0, "5"},  {G4, 7, 0, "1"},  {C4, 12, 0, "1"},
        {C4, 0, 1, "do"},  {A4, 0, 1, "la"},  {A4, 9, 1, "do"}, {B4, 9, 1, "re"}, {G4, 7, 1, "do"},
        {C4, 0, 2, "c"},   {A4, 9, 2, "c"},   {E4, 0, 2, "e"},  {0, 0, 0, "6"},   {87, 0, 0, "1"},
    };
    for (const Degree& c : degrees)
        EXPECT_EQ(DegreeLabel(c.nNote, c.nKey, c.nStyle), c.pszText) << c.nNote << " " << c.nKey;

    EXPECT_EQ(FrequencyText(g_NoteTable[A4].freq), "440.00 HZ");
    EXPECT_EQ(FrequencyText(g_NoteTable[0].freq), "27.50 HZ");
    EXPECT_EQ(FrequencyText(g_NoteTable[87].freq), "4186.01 HZ");
}

// The labels of one step compared with the same text at another step: the box
// and the alignment must match.
TEST_F(GraphViewTest, PercentLabelsFollowTheZoomStep) {
    // The label's box stands to the left of the grid, which begins at x 50. It therefore holds
    // only the text, and labels from different rows can be compared as whole pictures.
    auto label = [](const QImage& bg, int j) { return bg.copy(QRect(0, 6 + 32 * j, 42, 16)); };
    View().m_nVerticalRatio = 0;
    const QImage z0 = Background();
    View().m_nVerticalRatio = 3;
    const QImage z3 = Background();
    View().m_nVerticalRatio = 6;
    const QImage z6 = Background();

    // Three zoom steps divide the scale by ten. The last-but-one label at step 0 is 100 * 1 / 10 =
    // 10.0 %, the same text as the top label at step 3, and likewise 1.0 % between steps 3 and 6.
    EXPECT_EQ(label(z3, 0), label(z0, 9));   // "10.0%"
    EXPECT_EQ(label(z6, 0), label(z3, 9));   // "1.0%"
    EXPECT_EQ(label(z6, 10), label(z0, 10)); // "0.0%"
    EXPECT_NE(label(z0, 0), label(z3, 0));
    EXPECT_NE(label(z3, 0), label(z6, 0));
    // Right-aligned: "100.0%" reaches further left than "10.0%".
    auto firstInk = [](const QImage& img) {
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y)
                if (img.pixel(x, y) != kWhite) return x;
        // A blank box returns the full width, here 42. The check against 42 below therefore proves
        // that the shorter label was drawn at all; without it a missing label would pass as one
        // that starts further right.
        return img.width();
    };
    EXPECT_LT(firstInk(label(z0, 0)), firstInk(label(z3, 0)));
    EXPECT_LT(firstInk(label(z3, 0)), 42);
    // The text is in its dark blue.
    bool bBlueInk = false;
    const QImage top = label(z0, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 42; ++x)
            if (top.pixel(x, y) == qRgb(16, 16, 128)) bBlueInk = true;
    EXPECT_TRUE(bBlueInk);
}

TEST_F(GraphViewTest, DegreeRowFollowsKeyAndStyle) {
    const int C4 = 39, A4 = 48;
    // Keeps the picture of the tonic in each notation style, so the styles can be compared with
    // one another after the loop.
    std::vector<QImage> ones;
    for (int nStyle = 0; nStyle < 3; ++nStyle) {
        View().m_nNotation = nStyle;
        View().m_nMusicKey = 0;
        const QImage k0 = Background();
        View().m_nMusicKey = 9;
        const QImage k9 = Background();
        View().m_nMusicKey = 12;
        const QImage k12 = Background();
        // Key 0: C is the tonic, A the sixth; key 9: A is the tonic and C is off the scale.
        EXPECT_EQ(DegreeCell(k0, C4), DegreeCell(k9, A4)) << nStyle;
        EXPECT_NE(DegreeCell(k0, C4), DegreeCell(k0, A4)) << nStyle;
        // The whole row moves with the key: key 9 is key 0 shifted by nine notes.
        for (int n = 12; n < 80; ++n) ASSERT_EQ(DegreeCell(k9, n), DegreeCell(k0, n - 9)) << nStyle << " " << n;
        // F#4 is note 45. In key 9 it is (45 + 9 - 9) modulo 12 = 9 steps above the tonic, and A4
        // in key 0 is (48 + 9) modulo 12 = 9 as well, so both cells show the sixth with the same
        // neighbours.
        EXPECT_EQ(DegreeCell(k0, A4), DegreeCell(k9, 45)) << nStyle;  // "6": A in C, F# in A
        // Comparing whole backgrounds includes the lowest notes. For note 0 in key 12 the sum 0 +
        // 9 - 12 is negative, where a plain C++ remainder would be negative too and miss the
        // scale.
        EXPECT_EQ(k12, k0) << "12 labels like 0, style " << nStyle;
        ones.push_back(DegreeCell(k0, C4));
    }
    // "1", "do" and "c" are three different pictures.
    EXPECT_NE(ones[0], ones[1]);
    EXPECT_NE(ones[1], ones[2]);
    EXPECT_NE(ones[0], ones[2]);
}

TEST_F(GraphViewTest, StoredKeyAndZoomAreBroughtIntoRange) {
    struct Case {
        int nStoredKey, nKey, nStoredZoom, nZoom;
    } cases[] = {{-3, 0, -1, 0}, {40, 12, 9, 6}, {7, 7, 2, 2}};
    // Values outside the range go to the nearest limit: a stored key of 40 becomes 12, a zoom of 9
    // becomes 6, and negative values become 0. Values inside, such as 7 and 2, pass unchanged.
    for (const Case& c : cases) {
        WriteViewSetting("MusicKey", c.nStoredKey);
        WriteViewSetting("VerticalRatioKey", c.nStoredZoom);
        EXPECT_EQ(CGraphView::StoredMusicKey(), c.nKey);
        EXPECT_EQ(CGraphView::StoredVerticalRatio(), c.nZoom);
    }
    for (const auto& [nStored, nStyle] : {std::pair{1, 1}, {2, 2}, {-1, 0}, {7, 2}}) {
        WriteViewSetting("NotationStyle", nStored);
        EXPECT_EQ(CGraphView::StoredNotationStyle(), nStyle) << nStored;
    }
    // With nothing stored the defaults apply. The zoom's default is 3, not its lower limit, so a
    // missing value and a stored 0 lead to different results.
    ClearTestStore();
    EXPECT_EQ(CGraphView::StoredMusicKey(), 0);
    EXPECT_EQ(CGraphView::StoredVerticalRatio(), 3);
    EXPECT_EQ(CGraphView::StoredNotationStyle(), 0);
}

TEST_F(GraphViewTest, PureA4PeaksOnItsLine) {
    // The samples take the same way as real input: into the transform's buffer, through
    // ComputeSpectrum and out into g_Spectrum, which is then drawn. LoadFrameForTransform must
    // come before ComputeSpectrum, which works on the loaded block.
    std::vector<double> frame(BLOCK_SAMPLES);
    FillFrame({{440.0, 12000.0}}, frame.data());
    LoadFrameForTransform(frame.data());
    ComputeSpectrum();
    // A history of zeros means no pitch estimate, so no trace blocks are drawn and the blue pixels
    // come from the curve.
    const double history[PITCH_HISTORY] = {};
    View().m_nVerticalRatio = 0;
    const QImage img = SpectrumFrame(g_Spectrum, history);
    // Starts below the picture, so a frame without blue fails the height check further down
    // instead of passing with a plausible row.
    int nTopY = 1000;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixel(x, y) == kBlue) nTopY = std::min(nTopY, y);
    EXPECT_EQ(img.pixel(1010, nTopY), kBlue);
    // Two columns away is 10 cents, as a semitone of 100 cents takes 20 pixels. At the height of
    // the tip the curve must already have fallen off there, so the peak stands on A4's line and
    // has no flat top.
    EXPECT_NE(img.pixel(1008, nTopY), kBlue);
    EXPECT_NE(img.pixel(1012, nTopY), kBlue);
    EXPECT_LT(nTopY, 300);
    // The peak must stay below the top line: a curve cut off at y 10 would no longer show where
    // its real maximum is.
    EXPECT_GT(nTopY, 10);
    // The outline closes along the baseline and nothing is drawn right of 1810.
    EXPECT_EQ(img.pixel(50, 330), kBlue);
    EXPECT_EQ(img.pixel(1500, 330), kBlue);
    for (int x = 1811; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y) ASSERT_EQ(img.pixel(x, y), kWhite) << x << "," << y;
}

TEST_F(GraphViewTest, HeightIsCutAtTheTopAndScalesWithTheZoom) {
    std::vector<double> spectrum(SPECTRUM_BINS, 0.0);
    const int nBin = 327;  // 440.1 Hz, column 1010
    const double history[PITCH_HISTORY] = {};
    // Puts a single magnitude into the one bin under test and returns the first blue row of its
    // column from above, or -1 if there is none. The other bins stay zero, so the height comes
    // from this value alone.
    auto topAt1010 = [&](int nStep, double dMag) {
        spectrum[nBin] = dMag;
        View().m_nVerticalRatio = nStep;
        const QImage img = SpectrumFrame(spectrum.data(), history);
        for (int y = 0; y < 381; ++y)
            if (img.pixel(1010, y) == kBlue) return y;
        return -1;
    };
    // The row is 330 - 320 * magnitude / full scale, and full scale at step 0 is 32768. Half of
    // that, 16384, gives 330 - 160 = 170. At step 6 full scale is one hundredth, 327.68.
    EXPECT_EQ(topAt1010(0, 32768), 10);      // full scale at 100 %
    EXPECT_EQ(topAt1010(0, 16384), 170);     // half way
    EXPECT_EQ(topAt1010(6, 327.68), 10);     // full scale at 1 %
    EXPECT_EQ(topAt1010(6, 1e9), 10);        // cut at the top line
    // A NaN fails every ordered comparison, so limits written as comparisons may let it through,
    // and turning it into an integer pixel row is undefined. It has to end on the baseline.
    EXPECT_EQ(topAt1010(3, NAN), 330);       // a broken value stays on the baseline
}

TEST_F(GraphViewTest, TraceBlocksColouredByIntonation) {
    // The colour tells how far the pitch is from the nearest note: green when it is on the note,
    // yellow at 20 cents, red at 35. At 60 cents it is still red. With age the low channels rise
    // from 8 to 160, so old blocks look paler.
    struct Case {
        double dCents;  // sharp of A4
        QRgb newest, oldest;
    } cases[] = {
        {0, qRgb(8, 240, 8), qRgb(160, 240, 160)},
        {20, qRgb(200, 200, 8), qRgb(200, 200, 160)},
        {35, qRgb(255, 8, 8), qRgb(255, 160, 160)},
        {60, qRgb(255, 8, 8), qRgb(255, 160, 160)},
    };
    const std::vector<double> spectrum(SPECTRUM_BINS, 0.0);
    for (const Case& c : cases) {
        const double f = 440.0 * std::pow(2.0, c.dCents / 1200);
        double history[PITCH_HISTORY];
        // The whole history holds one pitch, so the blocks stand in one column and differ only by
        // age.
        for (double& h : history) h = f;
        const QImage img = SpectrumFrame(spectrum.data(), history);
        // One pixel is 5 cents, and 48 is A0's line at 50 less half a block. For 440 Hz, 440.7 /
        // 27.5 gives about 4802.8 cents, divided by 5 and cut to 960, so x = 1008. The added 0.7
        // Hz keeps an exact A4, at 4800 cents, from falling to 959 through rounding.
        const int x = 48 + int(1200 * std::log2((f + 0.7) / 27.5) / 5);
        EXPECT_EQ(img.pixel(x + 2, 10 + 8 * 19 + 3), c.newest) << c.dCents;
        // The trace has 20 blocks, one every 8 rows, oldest at the top. The oldest starts at y 10
        // and the newest at 10 + 8 * 19 = 162; blocks are 7 rows high, which leaves one white row
        // between them.
        EXPECT_EQ(img.pixel(x + 2, 10 + 3), c.oldest) << c.dCents;
        EXPECT_EQ(img.pixel(x, 10 + 8 * 19), c.newest) << c.dCents;       // 5 x 7 from its corner
        EXPECT_EQ(img.pixel(x + 4, 10 + 8 * 19 + 6), c.newest) << c.dCents;
        EXPECT_NE(img.pixel(x + 5, 10 + 8 * 19 + 3), c.newest) << c.dCents;
        EXPECT_EQ(img.pixel(x + 2, 10 + 8 * 19 + 7), kWhite) << "gap between blocks";
    }
    // Exactly A4 is centred on its line: 1008..1012.
    double history[PITCH_HISTORY];
    for (double& h : history) h = 440.0;
    const QImage img = SpectrumFrame(spectrum.data(), history);
    EXPECT_EQ(img.pixel(1008, 165), qRgb(8, 240, 8));
    EXPECT_EQ(img.pixel(1012, 165), qRgb(8, 240, 8));
    EXPECT_EQ(img.pixel(1007, 165), kWhite);
    EXPECT_EQ(img.pixel(1013, 165), kWhite);
    // No estimate yet (0 Hz) and broken values draw nothing.
    for (double& h : history) h = 0.0;
    // Zero, NaN, infinity and a negative frequency have no place on a logarithmic axis. They are
    // mixed into one history, so a single frame shows that none of them leaves a block.
    history[3] = NAN;
    history[4] = INFINITY;
    history[5] = -5.0;
    const QImage empty = SpectrumFrame(spectrum.data(), history);
    for (int y = 10; y < 170; ++y)
        for (int x = 51; x < 1810; ++x) ASSERT_EQ(empty.pixel(x, y), kWhite) << x << "," << y;
}

// The precise mode's trace follows the pitch track frame by frame: a held A4
// with a +-25 cent vibrato swings, a rest leaves a gap, and the newest frame
// is at the bottom of the column.
TEST_F(GraphViewTest, PreciseTraceShowsTheTracksVibratoAndRests) {
    theEngine.m_bPrecisePitch = true;
    View().m_nVerticalRatio = 3;
    const int nFrames = CGraphView::TRACE_FRAMES;
    const double dHop = 512.0 / 44100.0;
    // 60 % vibrato A4, then 15 % rest, then a steady D5
    const int nRestFrom = nFrames * 6 / 10, nRestTo = nFrames * 75 / 100;
    for (int k = 0; k < nFrames; ++k) {
        CTrackFrame f;
        f.bLoudEnough = k < nRestFrom || k >= nRestTo;
        f.bHasReading = f.bLoudEnough;
        const double dCents = k < nRestFrom ? 25.0 * std::sin(2 * std::numbers::pi * 5.5 * k * dHop) : 0.0;
        f.nNoteIndex = k < nRestFrom ? 48 : 53;
        f.dHz = f.bHasReading ? g_NoteTable[f.nNoteIndex].freq * std::exp2(dCents / 1200) : 0.0;
        f.dCents = dCents;
        PublishTrackFrame(f, false, CCurrentNote{});
    }
    View().ComposeFrame();
    const QImage img = View().m_dcFrame.copy();
    // The same frame without a reading anywhere: what differs is the trace.
    for (int k = 0; k < nFrames; ++k) PublishTrackFrame(CTrackFrame{}, false, CCurrentNote{});
    View().ComposeFrame();
    const QImage bare = View().m_dcFrame.copy();
    auto traceAt = [&](int x, int y) { return img.pixel(x, y) != bare.pixel(x, y); };
    auto leftmost = [&](int y) {
        for (int x = CGraphView::NoteX(40); x < CGraphView::NoteX(60); ++x)
            if (traceAt(x, y)) return x;
        return -1;
    };
    const int nColumn = 8 * PITCH_HISTORY;
    auto rowOf = [&](int k) { return PLOT_TOP + nColumn * k / nFrames; };
    int nMin = INT_MAX, nMax = INT_MIN, nRows = 0, nFound = 0;
    for (int y = rowOf(2); y < rowOf(nRestFrom - 2); ++y, ++nRows) {
        const int x = leftmost(y);
        if (x < 0) continue;
        ++nFound;
        nMin = std::min(nMin, x);
        nMax = std::max(nMax, x);
    }
    EXPECT_GE(nFound, nRows * 9 / 10) << "the vibrato's rows hold its frames";
    // +-25 cents is 10 pixels at 5 cents a pixel: the swing shows whole.
    EXPECT_GE(nMax - nMin, 8);
    EXPECT_LE(nMax - nMin, 12);
    for (int y = rowOf(nRestFrom + 3); y < rowOf(nRestTo - 3); ++y) EXPECT_EQ(leftmost(y), -1) << "rest row " << y;
    // D5 steady at the bottom: one place, right of A4.
    const int xD5 = leftmost(rowOf(nFrames - 2));
    EXPECT_GT(xD5, nMax);
    EXPECT_EQ(leftmost(rowOf(nRestTo + 3)), xD5);
    theEngine.m_bPrecisePitch = false;
    std::vector<CPublishedFrame> drained;
    ReadTrackFrames(0, drained);
}

TEST_F(GraphViewTest, FrameCombinesBackgroundAndReadout) {
    // A loud A4 published by the analysis: its curve crosses the green line.
    std::vector<double> frame(BLOCK_SAMPLES);
    FillFrame({{440.0, 20000.0}}, frame.data());
    LoadFrameForTransform(frame.data());
    ComputeSpectrum();
    PublishSpectrum();
    theDoreme.m_bRedrawBackground = true;
    View().m_nVerticalRatio = 0;
    View().m_nHoverNote = 48;
    View().ComposeFrame();
    EXPECT_FALSE(theDoreme.m_bRedrawBackground);
    const QImage img = View().m_dcFrame;
    EXPECT_EQ(img.pixel(870, 100), kRed);  // the background shows through the white frame
    // Blue over green gives black, blue over grey dark blue: each pixel is the AND of both layers.
    int nBlack = 0;
    for (int y = 11; y < 330; ++y)
        if (img.pixel(1010, y) == qRgb(0, 0, 0)) ++nBlack;
    EXPECT_GT(nBlack, 0);
    EXPECT_EQ(img.pixel(300, 330), qRgb(0, 0, 128));  // the closing edge on the grey bottom line
    int nGrey = 0;
    bool bInk = false;
    for (int y = 314; y < 330; ++y)
        for (int x = 970; x < 1050; ++x) {
            if (img.pixel(x, y) == qRgb(238, 238, 238)) ++nGrey;
            if (img.pixel(x, y) == qRgb(0, 128, 128)) bInk = true;
        }
    EXPECT_GT(nGrey, 50);
    EXPECT_TRUE(bInk);
    View().m_nHoverNote = -1;
    View().ComposeFrame();
    for (int y = 314; y < 330; ++y)
        for (int x = 970; x < 1050; ++x) ASSERT_NE(View().m_dcFrame.pixel(x, y), qRgb(238, 238, 238));
}

// The outline stroked with its flat runs joined draws the same pixels as every
// segment drawn, closed or open, over outlines of the spectrum's kind:
// columns left to right, quiet stretches, jumps, wide and narrow steps.
TEST(GraphViewOutline, JoinedFlatRunsDrawTheSamePixels) {
    TestApp();
    // The fixed seed gives the same outlines on each run with the same library, so a trial number
    // in a failure message can be drawn again.
    std::mt19937 rng(3);
    for (int nTrial = 0; nTrial < 60; ++nTrial) {
        // Every third trial takes steps of up to 30 pixels, the others up to 3. Wide steps leave
        // long sloping lines, narrow ones crowd many points together.
        std::uniform_int_distribution<int> step(1, nTrial % 3 == 0 ? 30 : 3);
        std::uniform_int_distribution<int> pick(0, 99);
        std::vector<QPoint> points{{50, 330}};
        int y = 330;
        for (int x = 50; x < 1809; x += step(rng)) {
            // Half of the points keep the previous height, which makes the flat runs that get
            // joined. One in ten drops to the baseline, and the rest jump to a height between 10
            // and 307.
            const int r = pick(rng);
            if (r >= 60) y = 10 + 3 * pick(rng);
            else if (r >= 50) y = 330;
            points.emplace_back(x, y);
        }
        // Ends the outline on the baseline where it began, so the closing edge of the polygon is a
        // flat line.
        points.back().setY(330);
        for (bool bClosed : {true, false}) {
            QImage joined(1821, 381, QImage::Format_RGB32), each(1821, 381, QImage::Format_RGB32);
            joined.fill(Qt::white);
            each.fill(Qt::white);
            {
                // The inner blocks end the painters before the images are compared; a painter must
                // have finished with an image before its pixels are read.
                QPainter p(&joined);
                CGraphView::StrokeThinOutline(p, points.data(), int(points.size()), bClosed);
            }
            {
                QPainter p(&each);
                p.setPen(QPen(QColor(0, 0, 255), 1));
                if (bClosed)
                    p.drawPolygon(points.data(), int(points.size()));
                else
                    p.drawPolyline(points.data(), int(points.size()));
            }
            ASSERT_EQ(joined, each) << "trial " << nTrial << (bClosed ? " closed" : " open");
        }
    }
}

// A frame composed from what changed since the last one must equal the same
// frame composed whole, over a run of readings: quiet and loud, one tone and
// many, a jump across the keyboard, silence, a repeat, the readout coming,
// moving and going; at ratio 1 and at ratio 2.
TEST_F(GraphViewTest, FramesComposedFromTheirChangesEqualWholeFrames) {
    struct Reading {
        std::vector<Partial> partials;
        int nHover;
    };
    const std::vector<Reading> readings = {
        {{{440.0, 3000.0}}, -1},
        {{{440.0, 3000.0}}, -1},  // the same again
        {{{443.0, 2600.0}}, 48},
        {{{220.0, 9000.0}, {440.0, 6000.0}, {660.0, 4000.0}, {880.0, 2500.0}}, 48},
        {{{110.0, 20000.0}, {1760.0, 9000.0}, {3520.0, 5000.0}}, 47},
        {{{293.7, 400.0}}, 47},
        {{}, -1},  // silence
        {{{3000.0, 8000.0}}, 10},
        {{{27.5, 12000.0}, {4186.0, 12000.0}}, 87},
        {{{440.0, 3000.0}}, -1},
    };
    // Filled anew by each call of publish, which keeps the two passes below independent of what
    // was composed in between.
    std::vector<double> frame(BLOCK_SAMPLES);
    // Reading k: its spectrum, and a trace that has moved on by one from reading k - 1.
    auto publish = [&](size_t k) {
        const Reading& r = readings[k];
        // Builds the block as a sum of sines that start at phase 0. A reading without partials
        // gives plain zeros, the silent case.
        for (int n = 0; n < BLOCK_SAMPLES; ++n) {
            double v = 0;
            for (const Partial& p : r.partials) v += p.dAmplitude * std::sin(2 * std::numbers::pi * p.dHz * n / SAMPLE_RATE);
            frame[n] = v;
        }
        LoadFrameForTransform(frame.data());
        ComputeSpectrum();
        // The value depends on k + j, so entry j of one reading is entry j + 1 of the reading
        // before: the trace moves by one. Entry 0 of reading 1 is 400 * 2^(1/7), about 441.6 Hz.
        // Past 12 the entries are 0, no estimate. As many values are pushed as the history holds,
        // so nothing of an earlier reading remains.
        for (int j = 0; j < PITCH_HISTORY; ++j) PushPitchHistory(k + j > 12 ? 0.0 : 400.0 * std::exp2((k + j) / 7.0));
        View().m_nHoverNote = r.nHover;
    };
    for (qreal dRatio : {1.0, 2.0}) {
        // The layers are made anew for the pixel ratio. At ratio 2 the images have twice as many
        // pixels in both directions, which is why the comparison loops take their limits from the
        // image.
        View().MakeLayers(dRatio);
        View().m_nVerticalRatio = 4;
        // Reading 0 gives the first pass a frame to start from. It is not compared itself;
        // comparisons begin with reading 1.
        publish(0);
        View().ComposeFrame();
        std::vector<QImage> changed;
        for (size_t k = 1; k < readings.size(); ++k) {
            publish(k);
            View().ComposeFrame();
            changed.push_back(View().m_dcFrame.copy());
            // Guards the purpose of the test: if ComposeFrame redrew the whole canvas here, both
            // passes would take the same path and agree without proving anything about partial
            // drawing.
            EXPECT_NE(View().LastFrameChange(), QRegion(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT)) << k << " was composed whole";
        }
        for (size_t k = 1; k < readings.size(); ++k) {
            publish(k);
            // Setting the flag forces a whole frame. The same reading has been published again
            // just before, so the two pictures differ only in how they were composed.
            theDoreme.m_bRedrawBackground = true;
            View().ComposeFrame();
            // The first pass started storing at reading 1, so reading k is found at k - 1.
            const QImage& img = changed[k - 1];
            ASSERT_EQ(img.size(), View().m_dcFrame.size());
            // Counts the differing pixels and keeps the first one. The increment stands after the
            // && and therefore runs only for a pixel that differs, and the position is set while
            // the count is still 0.
            int nDiffer = 0;
            QPoint ptFirst;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixel(x, y) != View().m_dcFrame.pixel(x, y) && nDiffer++ == 0) ptFirst = QPoint(x, y);
            EXPECT_EQ(nDiffer, 0) << "ratio " << dRatio << ", reading " << k << ", first at " << ptFirst.x() << ","
                                  << ptFirst.y();
        }
    }
    // The view is shared, and other tests read it at canvas coordinates, which match image pixels
    // only at ratio 1.
    View().MakeLayers(1.0);
    View().m_nHoverNote = -1;
    ClearPublishedResults();
}

TEST_F(GraphViewTest, NoteBandsOfTheKeyStrip) {
    const int sx = View().horizontalScrollBar()->value();
    struct Case {
        // A band reaches 7 pixels to either side of the note's line, so A4 takes x 1003 to 1017
        // and the next band starts at 1023. Vertically the strip is y 331 to 379. The closing line
        // at 1810 belongs to no note; the last one is 87, at 1790.
        int cx, y, nNote;
    } cases[] = {
        {1010, 340, 48}, {1017, 340, 48}, {1003, 365, 48}, {1018, 340, -1}, {1002, 340, -1},
        {1010, 330, -1}, {1010, 331, 48}, {1010, 379, 48}, {1010, 380, -1}, {50, 360, 0},
        {1810, 360, -1}, {1790, 360, 87},
    };
    // NoteFromPoint takes client coordinates, so the scroll position is subtracted from the canvas
    // x. The y stays as it is.
    for (const Case& c : cases) EXPECT_EQ(View().NoteFromPoint(c.cx - sx, c.y), c.nNote) << c.cx << "," << c.y;
}

TEST_F(GraphViewTest, HoverShowsTheHandAndTheNote) {
    const int sx = View().horizontalScrollBar()->value();
    QWidget* vp = View().viewport();
    // Sends the event straight to the viewport. It is handled before sendEvent returns, so the
    // checks can follow at once, and the real pointer does not have to move.
    auto move = [&](int cx, int y) {
        QMouseEvent e(QEvent::MouseMove, QPointF(cx - sx, y), vp->mapToGlobal(QPointF(cx - sx, y)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    move(1010, 350);
    EXPECT_EQ(View().m_nHoverNote, 48);
    EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
    move(1020, 350);  // in a gap
    EXPECT_EQ(View().m_nHoverNote, -1);
    EXPECT_EQ(vp->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(GraphViewTest, ZoomCommandsStopAtTheirLimitsAndAreStored) {
    ClearTestStore();
    View().m_nVerticalRatio = 0;
    // Six steps lead from 0 to the limit, and the seventh must change nothing. The way back has
    // eight for the same reason.
    for (int i = 0; i < 7; ++i) View().OnCommand(ID_ZOOM_IN);
    EXPECT_EQ(View().m_nVerticalRatio, 6);
    // The default of -1 is not a valid step, so a setting that was not written cannot be taken for
    // a stored one.
    EXPECT_EQ(ReadViewSetting("VerticalRatioKey", -1), 6);
    EXPECT_EQ(CGraphView::StoredVerticalRatio(), 6);
    for (int i = 0; i < 8; ++i) View().OnCommand(ID_ZOOM_OUT);
    EXPECT_EQ(View().m_nVerticalRatio, 0);
    EXPECT_EQ(ReadViewSetting("VerticalRatioKey", -1), 0);
    ClearTestStore();
}

TEST_F(GraphViewTest, KeyAndNotationCommands) {
    ClearTestStore();
    theDoreme.m_bRedrawBackground = false;
    View().OnCommand(ID_KEY_C + 7);  // "1 = G"
    EXPECT_EQ(View().m_nMusicKey, 7);
    EXPECT_TRUE(theDoreme.m_bRedrawBackground);
    EXPECT_EQ(ReadViewSetting("MusicKey", -1), 7);
    // The notation cycles and is kept for the next run.
    View().OnCommand(ID_NOTATION);
    View().OnCommand(ID_NOTATION);
    EXPECT_EQ(View().m_nNotation, 2);
    EXPECT_EQ(CGraphView::StoredNotationStyle(), 2);
    View().OnCommand(ID_NOTATION);
    EXPECT_EQ(View().m_nNotation, 0);
    EXPECT_EQ(CGraphView::StoredNotationStyle(), 0);
    EXPECT_EQ(ReadViewSetting("MusicKey", -1), 7);
    ClearTestStore();
}

TEST_F(GraphViewTest, FollowsTheNoteOffViewForASecondAndPausesAfterAScrollByHand) {
    ClearTestStore();
    qint64 nNow = 100000;
    // Replaces the view's clock with a local variable, so seconds pass by assignment and the
    // limits can be tested to the millisecond.
    View().m_fnNowMs = [&nNow] { return nNow; };
    View().m_bFollowNote = true;
    // A reading and a working input are set up here, so that the later parts can take away one
    // condition at a time.
    theEngine.m_bHasReading = true;
    theEngine.m_bInputLost = false;
    QScrollBar* pBar = View().horizontalScrollBar();
    const int nKeep = pBar->value();
    const int nWidth = View().viewport()->width();
    // D6 is at X(65) = 1350. A pane narrower than 1000 that is scrolled to 0 cannot show it, and
    // the test depends on that.
    ASSERT_LT(nWidth, 1000);
    // Following has to bring the note near the middle, not to an exact pixel, so the middle third
    // of the pane counts as reached.
    auto inMiddleThird = [&](int n) {
        const int x = X(n) - pBar->value();
        return x >= nWidth / 3 && x < 2 * nWidth / 3;
    };
    // Sets the clock first and then lets the view look at the note once, as one pass would.
    auto stepTo = [&](qint64 t) {
        nNow = t;
        View().FollowTheNote();
    };
    constexpr int D6 = 65;
    pBar->setValue(0);
    theEngine.m_nNoteIndex = D6;
    // Off view for less than a second: nothing moves.
    stepTo(100000);
    // 999 ms after the note was first seen off view; one more millisecond completes the second.
    stepTo(100999);
    EXPECT_EQ(pBar->value(), 0);
    // A second off view: the pane scrolls until the note stands in the middle.
    stepTo(101000);
    QTRY_VERIFY_WITH_TIMEOUT(!View().IsFollowScrolling(), 5000);
    EXPECT_TRUE(inMiddleThird(D6)) << pBar->value();

    // A scroll by hand: following pauses for ten seconds.
    nNow = 110000;
    // triggerAction acts like a user's scroll and makes Qt emit actionTriggered. The setValue
    // calls in this test move the bar without starting the pause, as the scroll after the first of
    // them shows.
    pBar->triggerAction(QAbstractSlider::SliderToMinimum);
    ASSERT_EQ(pBar->value(), 0);
    // The steps cover the pause up to 119500, far longer than the second that is otherwise enough
    // to start a scroll. Events are then processed, so a scroll that had started would get its
    // chance to move the bar.
    for (qint64 t = 110000; t < 120000; t += 500) stepTo(t);
    QApplication::processEvents();
    EXPECT_EQ(pBar->value(), 0);
    // The pause ends at 120000, and one second more is given. By 121000 the scroll has to be
    // running, whether or not the time off view during the pause counts.
    stepTo(120000);
    stepTo(121000);
    EXPECT_TRUE(View().IsFollowScrolling());
    QTRY_VERIFY_WITH_TIMEOUT(!View().IsFollowScrolling(), 5000);
    EXPECT_TRUE(inMiddleThird(D6)) << pBar->value();

    // No reading: the last note is not chased.
    pBar->setValue(0);
    // The note index stays at D6, so only the missing reading can hold the view back; two seconds
    // are more than it would otherwise need.
    theEngine.m_bHasReading = false;
    stepTo(130000);
    stepTo(132000);
    QApplication::processEvents();
    EXPECT_EQ(pBar->value(), 0);
    // The reading is back before following is switched off, so in the next part the setting alone
    // keeps the pane still.
    theEngine.m_bHasReading = true;

    // Turned off from the menu: stored, and the pane stays where it is.
    View().OnCommand(ID_FOLLOW_NOTE);
    EXPECT_FALSE(View().m_bFollowNote);
    EXPECT_EQ(ReadViewSetting("FollowNote", -1), 0);
    stepTo(140000);
    stepTo(142000);
    QApplication::processEvents();
    EXPECT_EQ(pBar->value(), 0);
    View().OnCommand(ID_FOLLOW_NOTE);
    EXPECT_EQ(ReadViewSetting("FollowNote", -1), 1);

    // The clock function refers to a local variable of this test and must be removed before that
    // goes out of scope. The scroll position and the note go back for the tests that share the
    // view.
    View().m_fnNowMs = nullptr;
    View().m_bFollowNote = false;
    theEngine.m_nNoteIndex = NOTE_A4;
    pBar->setValue(nKeep);
    ClearTestStore();
}

TEST_F(GraphViewTest, PrecisePitchCommandSwitchesTheEngineAndIsStoredAtOnce) {
    ClearTestStore();
    theEngine.m_bPrecisePitch = false;
    // Starting from off, three commands give on, off, on. The engine, the store and the check mark
    // are compared after each, so none of them can lag behind the others.
    for (bool bExpected : {true, false, true}) {
        View().OnCommand(ID_PRECISE_PITCH);
        EXPECT_EQ(theEngine.m_bPrecisePitch.load(), bExpected);
        EXPECT_EQ(ReadViewSetting("PrecisePitch", -1), bExpected ? 1 : 0);
        // BuildContextMenu hands a new menu to the caller, who deletes it. It takes its check
        // marks from the state at that moment, so it is built again after the command.
        std::unique_ptr<QMenu> pMenu(View().BuildContextMenu());
        EXPECT_EQ(pMenu->actions().value(13)->isChecked(), bExpected);
    }
    // Chosen from the menu itself, as the user does.
    std::unique_ptr<QMenu> pMenu(View().BuildContextMenu());
    // The item carries its command number as data, and sending that to OnCommand is the path of a
    // real choice. The loop left the setting on, so this choice must turn it off.
    QAction* pItem = pMenu->actions().value(13);
    ASSERT_NE(pItem, nullptr);
    View().OnCommand(pItem->data().toInt());
    EXPECT_FALSE(theEngine.m_bPrecisePitch.load());
    EXPECT_EQ(ReadViewSetting("PrecisePitch", -1), 0);
    ClearTestStore();
}

TEST_F(GraphViewTest, FastReadingsCommandSwitchesTheEngineAndIsStoredAtOnce) {
    ClearTestStore();
    theEngine.m_bFastReadings = false;
    // Runs the same course as the precise-pitch test, but for item 14, with the engine's state
    // read through IsFastReadings.
    for (bool bExpected : {true, false, true}) {
        View().OnCommand(ID_FAST_READINGS);
        EXPECT_EQ(theEngine.IsFastReadings(), bExpected);
        EXPECT_EQ(ReadViewSetting("FastReadings", -1), bExpected ? 1 : 0);
        std::unique_ptr<QMenu> pMenu(View().BuildContextMenu());
        EXPECT_EQ(pMenu->actions().value(14)->isChecked(), bExpected);
    }
    std::unique_ptr<QMenu> pMenu(View().BuildContextMenu());
    QAction* pItem = pMenu->actions().value(14);
    ASSERT_NE(pItem, nullptr);
    View().OnCommand(pItem->data().toInt());
    EXPECT_FALSE(theEngine.IsFastReadings());
    EXPECT_EQ(ReadViewSetting("FastReadings", -1), 0);
    ClearTestStore();
}

TEST_F(GraphViewTest, ContextMenuChecksGreysAndTranslates) {
    struct Case {
        const char* pszLocale;
        int nKey, nZoom;
        bool bPlayer;
        const char* pszNotation;
        bool bPrecise;
        const char* pszPrecise;
        bool bFast;
        const char* pszFast;
        const char* pszFull;
        const char* pszInputs;
        const char* pszDefault;
        bool bReport;
        const char* pszReport;
        const char* pszTuner;
        bool bFollow;
        const char* pszTake;
    } cases[] = {
        {"en_US", 7, 6, true, "Movable Do Notation", true, "Precise Pitch", false, "Fast Readings",
         "Full Screen Display", "Input Device", "System Default", false, "Intonation Report",
         "Large Tuner", true, "Take"},
        {"zh_CN", 0, 0, false, "唱名表示变更", false, "精确音高", true, "快速读数", "全屏幕显示",
         "输入设备", "系统默认", true, "音准报告", "大字调音表", false, "演奏分析"},
        {"ja_JP", 12, 3, false, "移動ド表示変更", true, "精密ピッチ", true, "高速読み取り",
         "フルスクリーン表示", "入力デバイス", "システム既定", false, "音程レポート",
         "大きなチューナー", true, "演奏の分析"},
        {"ko_KR", 3, 3, false, "Movable Do Notation", false, "Precise Pitch", false,
         "Fast Readings", "Full Screen Display", "Input Device", "System Default", true,
         "Intonation Report", "Large Tuner", false, "Take"},
    };
    for (const Case& c : cases) {
        SetUiLocaleName(c.pszLocale);
        View().m_nMusicKey = c.nKey;
        View().m_nVerticalRatio = c.nZoom;
        View().m_bPlayerShown = c.bPlayer;
        View().m_bReportShown = c.bReport;
        theEngine.m_bPrecisePitch = c.bPrecise;
        theEngine.m_bFastReadings = c.bFast;  // no capture runs here
        View().m_bFollowNote = c.bFollow;
        std::unique_ptr<QMenu> pMenu(View().BuildContextMenu());
        const QList<QAction*> actions = pMenu->actions();
        ASSERT_EQ(actions.size(), 27) << c.pszLocale;
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(actions[i]->data().toInt(), ID_KEY_C + i);
            EXPECT_EQ(actions[i]->isChecked(), i == c.nKey) << c.pszLocale << " " << i;
            EXPECT_TRUE(actions[i]->text().startsWith("1 = "));
        }
        EXPECT_EQ(actions[6]->text(), "1 = #F/bG");
        EXPECT_EQ(actions[12]->text(), QString::fromUtf8(c.pszNotation));
        EXPECT_EQ(actions[13]->data().toInt(), ID_PRECISE_PITCH);
        EXPECT_EQ(actions[13]->text(), QString::fromUtf8(c.pszPrecise));
        EXPECT_TRUE(actions[13]->isCheckable());
        EXPECT_EQ(actions[13]->isChecked(), c.bPrecise) << c.pszLocale;
        EXPECT_EQ(actions[14]->data().toInt(), ID_FAST_READINGS);
        EXPECT_EQ(actions[14]->text(), QString::fromUtf8(c.pszFast));
        EXPECT_TRUE(actions[14]->isCheckable());
        EXPECT_EQ(actions[14]->isChecked(), c.bFast) << c.pszLocale;
        EXPECT_TRUE(actions[15]->isSeparator());
        EXPECT_EQ(actions[16]->isEnabled(), c.nZoom < 6);
        EXPECT_EQ(actions[17]->isEnabled(), c.nZoom > 0);
        EXPECT_EQ(actions[18]->data().toInt(), ID_FOLLOW_NOTE);
        EXPECT_TRUE(actions[18]->isCheckable());
        EXPECT_EQ(actions[18]->isChecked(), c.bFollow);
        EXPECT_TRUE(actions[19]->isSeparator());
        EXPECT_EQ(actions[20]->data().toInt(), ID_SHOW_PLAYER);
        EXPECT_EQ(actions[20]->isChecked(), c.bPlayer);
        EXPECT_EQ(actions[21]->data().toInt(), ID_SHOW_REPORT);
        EXPECT_EQ(actions[21]->text(), QString::fromUtf8(c.pszReport));
        EXPECT_TRUE(actions[21]->isCheckable());
        EXPECT_EQ(actions[21]->isChecked(), c.bReport) << c.pszLocale;
        // the take window after the report
        EXPECT_EQ(actions[22]->data().toInt(), ID_TAKE);
        EXPECT_EQ(actions[22]->text(), QString::fromUtf8(c.pszTake));
        EXPECT_FALSE(actions[22]->isCheckable());
        EXPECT_EQ(actions[23]->text(), QString::fromUtf8(c.pszFull));
        EXPECT_EQ(actions[24]->data().toInt(), ID_LARGE_TUNER);
        EXPECT_EQ(actions[24]->text(), QString::fromUtf8(c.pszTuner));
        EXPECT_FALSE(actions[24]->isCheckable());
        EXPECT_FALSE(actions[12]->isChecked());
        EXPECT_TRUE(actions[25]->isSeparator());
        ASSERT_NE(actions[26]->menu(), nullptr);
        EXPECT_EQ(actions[26]->text(), QString::fromUtf8(c.pszInputs));
        EXPECT_EQ(actions[26]->menu()->actions().value(0)->text(), QString::fromUtf8(c.pszDefault));
    }
    SetUiLocaleName("en_US");
    theEngine.m_bPrecisePitch = false;
    theEngine.m_bFastReadings = false;
    View().m_bFollowNote = true;
    View().m_bPlayerShown = false;
    View().OnCommand(ID_SHOW_PLAYER);
    EXPECT_TRUE(View().m_bPlayerShown);
    View().OnCommand(ID_SHOW_PLAYER);
    EXPECT_FALSE(View().m_bPlayerShown);
    // The report the same way: shown, hidden by its close box, shown again as it was.
    View().m_bReportShown = false;
    View().OnCommand(ID_SHOW_REPORT);
    ASSERT_NE(Controller().m_pDlgReport.data(), nullptr);
    EXPECT_TRUE(Controller().m_pDlgReport.data()->isVisible());
    CDlgReport* pReport = Controller().m_pDlgReport.data();
    pReport->close();
    EXPECT_FALSE(View().m_bReportShown);
    EXPECT_FALSE(pReport->isVisible());
    View().OnCommand(ID_SHOW_REPORT);
    EXPECT_EQ(Controller().m_pDlgReport.data(), pReport);
    EXPECT_TRUE(pReport->isVisible());

    // "Take" in the menu and "Take..." in the report open the one take window,
    // on the recording while the player shows no file, in the view's key.
    theRecordStore.Resize(4);
    std::vector<int16_t> block(BLOCK_SAMPLES, 0);
    theRecordStore.AppendBlock(block.data());
    View().OnCommand(ID_TAKE);
    CDlgTake* pTake = Controller().m_pDlgTake.data();
    ASSERT_NE(pTake, nullptr);
    EXPECT_TRUE(pTake->isVisible());
    pTake->WaitForAnalysis();
    ASSERT_TRUE(pTake->Data());
    EXPECT_FALSE(pTake->Data()->bFile);
    EXPECT_TRUE(pTake->Data()->analysis.Notes().empty());  // silence
    pTake->close();
    EXPECT_FALSE(pTake->isVisible());
    emit pReport->TakeRequested();
    EXPECT_EQ(Controller().m_pDlgTake.data(), pTake);
    EXPECT_TRUE(pTake->isVisible());
    pTake->WaitForAnalysis();
    pTake->close();
    theRecordStore.Reset();
    View().OnCommand(ID_SHOW_REPORT);
}

TEST_F(GraphViewTest, InputDeviceMenuListsChecksStoresAndApplies) {
    ClearTestStore();
    theEngine.Init(nullptr);  // the capture buffers
    theEngine.m_bInputLost = false;
    Backend().SetInputDevices({{"alsa_input.usb-mic", "USB Microphone"}, {"alsa_input.line", "Line In"}});
    theEngine.m_strInputDevice = "alsa_input.line";
    std::unique_ptr<QMenu> pMenu(View().BuildContextMenu());
    QMenu* pInputs = pMenu->actions().value(26)->menu();
    ASSERT_NE(pInputs, nullptr);
    const QList<QAction*> items = pInputs->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1]->text(), "USB Microphone");
    EXPECT_EQ(items[2]->text(), "Line In");
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_FALSE(items[1]->isChecked());
    EXPECT_TRUE(items[2]->isChecked());

    items[1]->trigger();  // chosen: stored at once and listened to
    EXPECT_EQ(theEngine.m_strInputDevice, "alsa_input.usb-mic");
    ASSERT_NE(Backend().OpenInput(), nullptr);
    EXPECT_EQ(Backend().OpenInput()->DeviceName(), "alsa_input.usb-mic");
    QSettings store("Velkorin", "Selvane");
    EXPECT_EQ(store.value("Setting/InputDevice").toString(), "alsa_input.usb-mic");

    items[0]->trigger();
    EXPECT_EQ(theEngine.m_strInputDevice, "");
    EXPECT_EQ(Backend().OpenInput()->DeviceName(), "");
    store.sync();
    EXPECT_EQ(store.value("Setting/InputDevice").toString(), "");
    theEngine.CloseCapture();
    ClearTestStore();
}

TEST_F(GraphViewTest, KeyboardMenuOpensAtTheViewsCornerWhenThePointerIsAway) {
    const QPoint ptAway = View().mapToGlobal(QPoint(-300, -300));
    QCursor::setPos(ptAway);
    // Some platform plugins ignore setPos. The position is read back, and the test is skipped
    // there, since its cases depend on where the pointer stands.
    if (QCursor::pos() != ptAway) GTEST_SKIP() << "this platform does not move the pointer";
    EXPECT_EQ(View().ContextMenuPosition(QPoint(5, 5), true), View().mapToGlobal(QPoint(0, 0)));
    const QPoint ptOver = View().mapToGlobal(QPoint(100, 200));
    QCursor::setPos(ptOver);
    // A request from the keyboard ignores the point passed in: the menu opens at the pointer if
    // that is over the view, and otherwise at the view's corner. A request from the mouse opens at
    // the given point, unchanged.
    EXPECT_EQ(View().ContextMenuPosition(QPoint(5, 5), true), ptOver);
    EXPECT_EQ(View().ContextMenuPosition(QPoint(5, 5), false), QPoint(5, 5));
}

TEST_F(GraphViewTest, MenuKeyAndShiftF10OpenTheMenuOnce) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
    for (const Case& c : cases) {
        int nOpened = 0;
        QTimer closer;
        // Looks for an open popup every 20 ms, counts it and closes it. The timer also fires
        // inside a menu's own event loop, so a menu that blocks until closed does not hang the
        // test. A closed menu is no longer the active popup, so it is counted once.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                ++nOpened;
                pMenu->close();
            }
        });
        closer.start(20);
        QTest::keyClick(&View(), c.key, c.modifiers);
        // Leaves time for several more looks, so a second menu opened by the same key press would
        // be counted too.
        QTest::qWait(100);
        closer.stop();
        EXPECT_EQ(nOpened, 1) << c.key;
    }
    // Without Shift, F10 is not a menu request.
    int nOpened = 0;
    // The wait below is longer than these 50 ms, so the callback runs while nOpened still exists.
    // A menu opened by mistake is closed as well and does not stay up over the next test.
    QTimer::singleShot(50, [&] {
        if (auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) ++nOpened, pMenu->close();
    });
    QTest::keyClick(&View(), Qt::Key_F10);
    QTest::qWait(100);
    EXPECT_EQ(nOpened, 0);
}

// Adds a way to run the modal full-screen window from a test. The hook in the view receives the
// dialog that the command has made, so the command's own path is tested up to the point where the
// dialog would run.
class FullScreenTest : public GraphViewTest {
protected:
    // Opens the window through its command, runs fnWhileOpen once it is up,
    // and returns the dialog's result (-1 if it had to be forced shut).
    int RunFullScreen(std::function<void(CDlgFullScreen&)> fnWhileOpen) {
        // Stays at -2 if the hook is not called, which tells a command that opened nothing from a
        // dialog that was forced shut with -1.
        int nResult = -2;
        View().m_fnRunFullScreen = [&](CDlgFullScreen& dlg) {
            EXPECT_EQ(g_pDlgFullScreen, &dlg);
            // exec() blocks until the dialog closes, so the work is queued before it. The timer
            // fires once the dialog's event loop is running, when the window is up and can take
            // input.
            QTimer::singleShot(0, &dlg, [&] { fnWhileOpen(dlg); });
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, &dlg, [&] { dlg.done(-1); });
            // The guard ends a dialog that ignores the key or click after five seconds, so the
            // test fails with a result of -1 and does not hang.
            guard.start(5000);
            nResult = dlg.exec();
        };
        View().OnCommand(ID_FULL_SCREEN);
        // The hook refers to variables of this call and must not outlive it.
        View().m_fnRunFullScreen = nullptr;
        return nResult;
    }
};

TEST_F(FullScreenTest, ClosesOnAKeyOrEitherButton) {
    EXPECT_EQ(RunFullScreen([](CDlgFullScreen& d) { QTest::keyClick(&d, Qt::Key_Space); }), 0);
    // The global pointer is set while the window is open and must be null after it closes, so that
    // code looking for an open full-screen window does not find one that is gone.
    EXPECT_EQ(g_pDlgFullScreen, nullptr);
    EXPECT_EQ(RunFullScreen([](CDlgFullScreen& d) { QTest::keyClick(&d, Qt::Key_Escape); }), 0);
    EXPECT_EQ(RunFullScreen([](CDlgFullScreen& d) { QTest::mouseClick(&d, Qt::LeftButton); }), 0);
    EXPECT_EQ(RunFullScreen([](CDlgFullScreen& d) { QTest::mouseClick(&d, Qt::RightButton); }), 0);
    EXPECT_EQ(g_pDlgFullScreen, nullptr);
}

TEST_F(FullScreenTest, ShowsTheVisiblePartLiveAndStretched) {
    const int sx = View().horizontalScrollBar()->value();
    // Shows that the checks inside the callback were reached. If the window did not open, none of
    // them would run and the test would otherwise pass without checking anything.
    bool bChecked = false;
    RunFullScreen([&](CDlgFullScreen& d) {
        EXPECT_EQ(d.m_rcSource, QRect(sx, 0, View().viewport()->width(), View().viewport()->height()));
        // A new analysis pass redraws the frame the window shows.
        View().m_nHoverNote = 48;
        // Called as the analysis would call it after a pass. The new frame must carry the readout
        // of the note set just before, here on row 322 in the middle of its box.
        View().OnSpectrumReady();
        bool bReadout = false;
        for (int x = 970; x < 1050; ++x)
            if (View().m_dcFrame.pixel(x, 322) == qRgb(238, 238, 238)) bReadout = true;
        EXPECT_TRUE(bReadout);
        // Only what shows the changed part of the canvas is repainted: the
        // readout's box, stretched, lies inside the repainted part.
        const QSize sizeNow = d.size();
        const QRegion rgnShown = d.WindowRegion(View().LastFrameChange(), sizeNow);
        // The box is known in canvas coordinates, while the window shows the source rectangle
        // stretched. It is first moved by the source's corner, so x 970 becomes 970 - sx, and then
        // multiplied by the window's size over the source's size.
        const QRect rcReadout = QRect(X(48) - 40, 314, 80, 16).translated(-d.m_rcSource.topLeft());
        const double dScaleX = double(sizeNow.width()) / d.m_rcSource.width();
        const double dScaleY = double(sizeNow.height()) / d.m_rcSource.height();
        const QRect rcReadoutShown(int(rcReadout.x() * dScaleX), int(rcReadout.y() * dScaleY),
                                   int(rcReadout.width() * dScaleX), int(rcReadout.height() * dScaleY));
        // Taking the repainted region away from the box must leave nothing, which means the box
        // lies wholly inside it. The box is first cut to the window, as parts outside cannot be
        // painted.
        EXPECT_TRUE((QRegion(rcReadoutShown & QRect(QPoint(0, 0), sizeNow)) - rgnShown).isEmpty());
        // The region must also be smaller than the window, or repainting everything would satisfy
        // the check above.
        EXPECT_NE(rgnShown, QRegion(QRect(QPoint(0, 0), sizeNow)));
        // Stretched: twice the source in both directions.
        const QSize size(d.m_rcSource.width() * 2, d.m_rcSource.height() * 2);
        const QImage img = d.RenderForTest(size);
        // At twice the size, canvas column 870 covers two columns starting at (870 - sx) * 2, and
        // row 200 shows canvas row 100. Checking the pixel diagonally next to it as well shows
        // that the line has become two pixels wide.
        EXPECT_EQ(img.pixel((870 - sx) * 2, 200), kRed);
        EXPECT_EQ(img.pixel((870 - sx) * 2 + 1, 201), kRed);
        // Beyond the canvas (the pane is taller) it is white.
        EXPECT_EQ(img.pixel(10, size.height() - 1), kWhite);
        bChecked = true;
        // Ends exec() with the normal result; otherwise the window would stay until the guard
        // closes it.
        d.done(0);
    });
    EXPECT_TRUE(bChecked);
    View().m_nHoverNote = -1;
}

}  // namespace
