// The picture buttons, drawn offscreen at the panel's size (55 x 54) and read
// back: which picture lands where for each state, the REC blink, the captions.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <set>
#include <vector>

#include "engine/sound_engine.h"
#include "gui/gui_test_support.h"
#include "gui/panel/btn_image.h"

namespace {

constexpr int W = 55;
constexpr int H = 54;
const QRgb kGreen = qRgb(0, 160, 0);
const QRgb kWhite = qRgb(255, 255, 255);

struct EngineState {
    bool bPlaying = false;
    int nMode = MODE_OUTER_STRING;
    bool bRecording = false;
    int nOffset = 0;
    void Apply() const {
        theEngine.m_bPlaying = bPlaying;
        theEngine.m_nOutputMode = nMode;
        theEngine.m_bRecording = bRecording;
        theEngine.m_nOpenStringOffset = nOffset;
    }
};

class BtnImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        EngineState().Apply();
    }
    void TearDown() override {
        EngineState().Apply();
        theEngine.m_bRecording = true;  // the engine's own initial state
    }
};

// The picture as the button shows it: over the button face, at its own size.
QImage OnFace(const CBtnImage& btn, int nId) {
    QImage img(51, 51, QImage::Format_RGB32);
    img.fill(btn.palette().color(QPalette::Button));
    QPainter p(&img);
    p.drawImage(0, 0, CBtnImage::Picture(nId));
    return img;
}

// Which of the twelve pictures the surface shows at (x, y); 0 if none.
int ShownPicture(const CBtnImage& btn, const QImage& surface, int x = 2, int y = 1) {
    const QImage area = surface.copy(x, y, 51, 51);
    for (int id = 136; id <= 149; ++id)
        if (area == OnFace(btn, id)) return id;
    return 0;
}

TEST_F(BtnImageTest, FourteenDistinctPictures) {
    std::set<qint64> keys;
    for (int id = 136; id <= 149; ++id) {
        const QImage& img = CBtnImage::Picture(id);
        ASSERT_FALSE(img.isNull()) << "picture " << id << " missing";
        EXPECT_EQ(img.size(), QSize(51, 51)) << id;
        EXPECT_EQ(&img, &CBtnImage::Picture(id)) << "rendered once and kept";
        keys.insert(img.cacheKey());
        for (int other = 136; other < id; ++other)
            EXPECT_NE(img, CBtnImage::Picture(other)) << id << " looks like " << other;
    }
    EXPECT_TRUE(CBtnImage::Picture(135).isNull());
    EXPECT_TRUE(CBtnImage::Picture(150).isNull());
    EXPECT_TRUE(CBtnImage::Picture(0).isNull());
}

TEST_F(BtnImageTest, PictureFollowsTextAndEngineState) {
    struct Case {
        const char* text;
        EngineState state;
        int nPicture;
    };
    const Case cases[] = {
        {"D4", {false, MODE_INNER_STRING, false, 0}, 136},
        {"D4", {true, MODE_INNER_STRING, false, 0}, 137},
        {"D4", {true, MODE_OUTER_STRING, false, 0}, 136},
        {"D4", {true, MODE_METRONOME, true, 0}, 136},
        {"A4", {true, MODE_OUTER_STRING, false, 0}, 137},
        {"A4", {false, MODE_OUTER_STRING, false, 0}, 136},
        {"A4", {true, MODE_INNER_STRING, false, 0}, 136},
        {"M", {true, MODE_METRONOME, false, 0}, 140},
        {"M", {false, MODE_METRONOME, false, 0}, 139},
        {"M", {true, MODE_PLAYBACK, false, 0}, 139},
        {"H", {true, MODE_METRONOME, true, 0}, 138},
        {"S", {}, 141},
        {"STOP", {}, 143},
        {"PLAY", {false, MODE_PLAYBACK, true, 0}, 144},
        {"PLAY", {true, MODE_METRONOME, false, 0}, 144},
        {"SAVE", {}, 145},
        {"REC", {false, MODE_OUTER_STRING, false, 0}, 142},
        {"REC", {true, MODE_METRONOME, false, 0}, 142},
        {"rec", {}, 0},
        {"d4", {}, 0},
        {"", {}, 0},
        {"Play", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.state.Apply();
        CBtnImage btn(QString::fromLatin1(c.text));
        btn.resize(W, H);
        QString strCaption;
        EXPECT_EQ(btn.ChoosePicture(strCaption), c.nPicture);
        const QImage surface = btn.RenderForTest(false, false);
        ASSERT_EQ(surface.size(), QSize(W, H));
        EXPECT_EQ(ShownPicture(btn, surface), c.nPicture);
        if (c.nPicture == 0) {
            // nothing but the face inside the frame
            const QRgb face = btn.palette().color(QPalette::Button).rgb();
            EXPECT_EQ(surface.pixel(27, 27), face);
            EXPECT_EQ(surface.pixel(10, 40), face);
        }
    }
}

TEST_F(BtnImageTest, PressedDrawsThePictureOnePixelLowerAndRighter) {
    EngineState{true, MODE_METRONOME, false, 0}.Apply();
    CBtnImage btn("M");
    btn.resize(W, H);
    const QImage up = btn.RenderForTest(false, false);
    const QImage down = btn.RenderForTest(true, false);
    EXPECT_EQ(ShownPicture(btn, up, 2, 1), 140);
    EXPECT_EQ(ShownPicture(btn, down, 3, 2), 140);
    EXPECT_EQ(ShownPicture(btn, down, 2, 1), 0);
    // the frame changes too: raised versus sunk
    EXPECT_NE(up.pixel(0, 20), down.pixel(0, 20));
}

TEST_F(BtnImageTest, PlayBlinksWhileTheRecordingPlaysBack) {
    CBtnImage play("PLAY");
    play.resize(W, H);
    EngineState{true, MODE_PLAYBACK, false, 0}.Apply();
    std::vector<int> shown;
    for (int i = 0; i < 4; ++i)
        shown.push_back(ShownPicture(play, play.RenderForTest(false, false)));
    const int a = shown[0] == 148 ? 148 : 149;
    const int b = a == 148 ? 149 : 148;
    EXPECT_EQ(shown, (std::vector<int>{a, b, a, b}));
    EngineState{}.Apply();
    EXPECT_EQ(ShownPicture(play, play.RenderForTest(false, false)), 144);
}

TEST_F(BtnImageTest, RecBlinksWhileRecordingAndEveryDrawAdvancesTheCounter) {
    CBtnImage rec("REC");
    rec.resize(W, H);
    CBtnImage stop("STOP");
    stop.resize(W, H);
    theEngine.m_bRecording = true;
    const int nStart = g_nBlinkCounter;
    std::vector<int> shown;
    for (int i = 0; i < 5; ++i) {
        shown.push_back(ShownPicture(rec, rec.RenderForTest(false, false)));
        stop.RenderForTest(false, false);  // other buttons leave the counter alone
    }
    EXPECT_EQ(g_nBlinkCounter, nStart + 5);
    const int a = nStart % 2 == 0 ? 146 : 147;
    const int b = a == 146 ? 147 : 146;
    EXPECT_EQ(shown, (std::vector<int>{a, b, a, b, a}));

    // the counter is shared: a second REC button carries the phase on
    CBtnImage rec2("REC");
    rec2.resize(W, H);
    EXPECT_EQ(ShownPicture(rec2, rec2.RenderForTest(false, false)), b);

    theEngine.m_bRecording = false;
    const int nStopped = g_nBlinkCounter;
    EXPECT_EQ(ShownPicture(rec, rec.RenderForTest(false, false)), 142);
    EXPECT_EQ(ShownPicture(rec, rec.RenderForTest(false, false)), 142);
    EXPECT_EQ(g_nBlinkCounter, nStopped);
}

TEST_F(BtnImageTest, WidgetPaintIsTheSurface) {
    EngineState{true, MODE_INNER_STRING, false, 0}.Apply();
    CBtnImage btn("D4");
    btn.m_bCaption = true;
    btn.resize(W, H);
    const QImage shown = btn.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, btn.RenderForTest(false, false));
    EXPECT_EQ(ShownPicture(btn, shown), 0) << "the caption covers part of the picture";
}

TEST_F(BtnImageTest, CaptionNamesTheOpenStringsNote) {
    struct Case {
        int nOffset;
        const char* inner;
        const char* outer;
    };
    const Case cases[] = {{0, "D4", "A4"},         {2, "E4", "B4"},  {-12, "D3", "A3"},
                          {1, "#D/bE4", "#A/bB4"}, {12, "D5", "A5"}, {-1, "#C/bD4", "#G/bA4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nOffset);
        EngineState{false, MODE_OUTER_STRING, false, c.nOffset}.Apply();
        CBtnImage d4("D4"), a4("A4");
        QString strInner, strOuter;
        d4.ChoosePicture(strInner);
        a4.ChoosePicture(strOuter);
        EXPECT_EQ(strInner.toStdString(), c.inner);
        EXPECT_EQ(strOuter.toStdString(), c.outer);
    }
    // other texts are their own caption (drawn only where the panel asks)
    CBtnImage h("H");
    QString strCaption;
    h.ChoosePicture(strCaption);
    EXPECT_EQ(strCaption.toStdString(), "H");
}

// Pixels where the captioned draw differs from the plain one.
struct CaptionInk {
    int nWhite = 0, nGreen = 0, nOther = 0;
    int left = W, right = -1, top = H, bottom = -1;
    bool bRowsFringed = true;
};

CaptionInk Compare(const QImage& plain, const QImage& captioned) {
    CaptionInk ink;
    for (int y = 0; y < H; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < W; ++x) {
            const QRgb c = captioned.pixel(x, y);
            if (c == plain.pixel(x, y)) continue;
            if (c == kWhite)
                ++ink.nWhite;
            else if (c == kGreen)
                ++ink.nGreen;
            else
                ++ink.nOther;
            if (first < 0) first = x;
            last = x;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
        // each row of the caption starts and ends with the green fringe
        if (first >= 0 &&
            (captioned.pixel(first, y) != kGreen || captioned.pixel(last, y) != kGreen))
            ink.bRowsFringed = false;
    }
    return ink;
}

TEST_F(BtnImageTest, CaptionIsWhiteWithAGreenFringeCentredOnThePicture) {
    for (int nOffset : {0, 2, -12}) {
        for (const char* text : {"D4", "A4"}) {
            SCOPED_TRACE(std::string(text) + " offset " + std::to_string(nOffset));
            EngineState{false, MODE_OUTER_STRING, false, nOffset}.Apply();
            CBtnImage btn(QString::fromLatin1(text));
            btn.resize(W, H);
            const QImage plain = btn.RenderForTest(false, false);
            btn.m_bCaption = true;
            const QImage captioned = btn.RenderForTest(false, false);
            const CaptionInk ink = Compare(plain, captioned);
            EXPECT_GT(ink.nWhite, 10);
            EXPECT_GT(ink.nGreen, 10);
            EXPECT_EQ(ink.nOther, 0);
            EXPECT_TRUE(ink.bRowsFringed);
            // centred: the three strokes span one pixel more on the right
            EXPECT_NEAR((ink.left + ink.right) / 2.0, W / 2.0 + 0.5, 2.0);
            EXPECT_NEAR((ink.top + ink.bottom) / 2.0, H / 2.0, 3.0);
            EXPECT_LT(ink.bottom - ink.top, 12);

            // held down, the caption moves with the picture
            const QImage downPlain = [&] {
                btn.m_bCaption = false;
                QImage img = btn.RenderForTest(true, false);
                btn.m_bCaption = true;
                return img;
            }();
            const CaptionInk down = Compare(downPlain, btn.RenderForTest(true, false));
            EXPECT_EQ(down.left, ink.left + 1);
            EXPECT_EQ(down.top, ink.top + 1);
            EXPECT_EQ(down.nWhite, ink.nWhite);
        }
    }
}

TEST_F(BtnImageTest, CaptionFollowsTheOffsetAndNeedsTheFlag) {
    auto draw = [](int nOffset, bool bCaption) {
        EngineState{false, MODE_OUTER_STRING, false, nOffset}.Apply();
        CBtnImage btn("D4");
        btn.resize(W, H);
        btn.m_bCaption = bCaption;
        return btn.RenderForTest(false, false);
    };
    EXPECT_NE(draw(0, true), draw(2, true));
    EXPECT_NE(draw(2, true), draw(-12, true));
    EXPECT_EQ(draw(0, false), draw(2, false)) << "without the flag the offset changes nothing";
    CBtnImage plain("D4");
    plain.resize(W, H);
    EXPECT_EQ(ShownPicture(plain, draw(5, false)), 136);
}

TEST_F(BtnImageTest, FocusDrawsADottedRectangleThreePixelsIn) {
    CBtnImage btn("SAVE");
    btn.resize(W, H);
    const QImage plain = btn.RenderForTest(false, false);
    const QImage focused = btn.RenderForTest(false, true);
    int nOnRect = 0, nOffRect = 0;
    int nTop = 0, nBottom = 0, nLeft = 0, nRight = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (plain.pixel(x, y) == focused.pixel(x, y)) continue;
            const bool bOnRect = ((x == 3 || x == W - 4) && y >= 3 && y <= H - 4) ||
                                 ((y == 3 || y == H - 4) && x >= 3 && x <= W - 4);
            (bOnRect ? nOnRect : nOffRect)++;
            nTop += y == 3;
            nBottom += y == H - 4;
            nLeft += x == 3;
            nRight += x == W - 4;
        }
    EXPECT_EQ(nOffRect, 0);
    for (int n : {nTop, nBottom, nLeft, nRight}) {
        EXPECT_GT(n, 8);   // present on every side
        EXPECT_LT(n, 40);  // but dotted, not solid
    }
    EXPECT_GT(nOnRect, 40);
}

// The file player's 20 x 20 pictures, straight from the resources: the ground
// reaches the corners, the pressed ones carry a one-pixel teal frame, and each
// symbol has its colour (grey, not green or blue, when disabled).
TEST_F(BtnImageTest, PlayerPicturesGroundFrameAndSymbolColours) {
    enum Look { Ground, Frame, Green, Blue, Yellow, PaleGrey };
    auto matches = [](QRgb c, Look look) {
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        switch (look) {
            case Ground:
                return c == qRgb(247, 245, 241);
            case Frame:
                return c == qRgb(0, 128, 128);
            case Green:
                return g > r + 50 && g > b + 50;
            case Blue:
                return b > r + 60 && b > g + 40;
            case Yellow:
                return r > 180 && g > 130 && b < 100;
            case PaleGrey:
                return qAlpha(c) == 255 && std::max({r, g, b}) - std::min({r, g, b}) < 16 &&
                       std::min({r, g, b}) > 150 && c != qRgb(247, 245, 241);
        }
        return false;
    };
    struct Case {
        int nId;
        int x, y;
        Look look;
    };
    const Case cases[] = {
        {164, 0, 0, Ground},    {164, 19, 19, Ground},   {164, 10, 14, Yellow},
        {164, 10, 5, Blue},     {165, 0, 0, Frame},      {165, 19, 10, Frame},
        {165, 1, 1, Ground},    {165, 10, 14, Yellow},   {166, 19, 0, Ground},
        {166, 9, 10, Green},    {167, 10, 19, Frame},    {167, 9, 10, Green},
        {168, 0, 19, Ground},   {168, 7, 10, Blue},      {168, 10, 10, Ground},
        {169, 0, 10, Frame},    {169, 7, 10, Blue},      {170, 0, 0, Ground},
        {170, 10, 10, Blue},    {171, 19, 0, Frame},     {171, 10, 10, Blue},
        {172, 0, 0, Ground},    {172, 10, 10, PaleGrey}, {173, 19, 19, Ground},
        {173, 7, 10, PaleGrey}, {174, 0, 0, Ground},     {174, 9, 10, PaleGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "picture " << c.nId << " at " << c.x << "," << c.y);
        QSvgRenderer svg(QStringLiteral(":/bmp%1.svg").arg(c.nId));
        ASSERT_TRUE(svg.isValid());
        EXPECT_EQ(svg.defaultSize(), QSize(20, 20));
        QImage img(20, 20, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        svg.render(&p);
        p.end();
        const QRgb px = img.pixel(c.x, c.y);
        EXPECT_TRUE(matches(px, c.look)) << "look " << c.look << ", got " << std::hex << px;
    }
}

}  // namespace
