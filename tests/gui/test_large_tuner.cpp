// The large tuner: its texts and colours for a few readings, its drawing at two
// sizes and at pixel ratio 2 (the needle where the deviation says, the colour of
// the rule, nothing coloured without a reading), and how it follows readings.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <utility>

#include "sound/note_scale.h"
#include "gui/display/large_tuner.h"
#include "engine/sound_engine.h"
#include "gui/common/ui_font.h"
#include "gui/gui_test_support.h"

namespace {

TunerState Live(int nNote, int nTenths, double dHz, int nKey = 0, int nNotation = 0) {
    TunerState s;
    s.bLive = true;
    s.nNoteIndex = nNote;
    s.nTenths = nTenths;
    s.dHz = dHz;
    s.nMusicKey = nKey;
    s.nNotation = nNotation;
    return s;
}

enum class Hue { Green, Yellow, Red, Grey };

Hue HueOf(const QColor& c) {
    if (c.saturation() < 60) return Hue::Grey;
    const int h = c.hue();
    if (h >= 80 && h <= 160) return Hue::Green;
    if (h >= 35 && h < 80) return Hue::Yellow;
    if (h < 20 || h > 340) return Hue::Red;
    return Hue::Grey;
}

TEST(LargeTuner, TextsAndColours) {
    TestApp();
    struct Case {
        TunerState s;
        const char *pszDegree, *pszLetter, *pszCents, *pszHz;
        Hue hue;
    };
    const Case cases[] = {
        {Live(48, 0, 440.0), "6", "A4", "0 cent", "440.0 Hz", Hue::Green},
        {Live(48, 144, 443.68), "6", "A4", "+14 cent", "443.7 Hz", Hue::Green},
        {Live(48, 149, 443.8), "6", "A4", "+15 cent", "443.8 Hz", Hue::Yellow},
        {Live(65, -294, 1167.0), "2", "D6", "-29 cent", "1167.0 Hz", Hue::Yellow},
        {Live(65, -296, 1167.0), "2", "D6", "-30 cent", "1167.0 Hz", Hue::Red},
        {Live(56, 38, 698.6), "4", "F5", "+4 cent", "698.6 Hz", Hue::Green},
        // outside the scale: the degree below, raised; other keys and styles
        {Live(54, 0, 622.3), "#2", "#D/bE5", "0 cent", "622.3 Hz", Hue::Green},
        {Live(54, 0, 622.3, 0, 2), "#d", "#D/bE5", "0 cent", "622.3 Hz", Hue::Green},
        {Live(46, -41, 391.0, 7, 0), "1", "G4", "-4 cent", "391.0 Hz", Hue::Green},
        {Live(46, 0, 392.0, 7, 1), "do", "G4", "0 cent", "392.0 Hz", Hue::Green},
        {TunerState{false, 65, 0, 1175.0, 0, 0}, "2", "D6", "-- cent", "--- Hz", Hue::Grey},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CLargeTuner::DegreeText(c.s.nNoteIndex, c.s.nMusicKey, c.s.nNotation).toStdString(), c.pszDegree);
        EXPECT_EQ(CLargeTuner::LetterText(c.s.nNoteIndex).toStdString(), c.pszLetter);
        EXPECT_EQ(CLargeTuner::CentsText(c.s).toStdString(), c.pszCents);
        EXPECT_EQ(CLargeTuner::HzText(c.s).toStdString(), c.pszHz);
        EXPECT_EQ(HueOf(CLargeTuner::DeviationColour(c.s)), c.hue) << c.pszCents;
    }
    // the unit in the interface language
    const struct {
        const char* locale;
        const char *pszLive, *pszIdle;
    } units[] = {{"zh_CN", "+14 音分", "-- 音分"}, {"ja_JP", "+14 セント", "-- セント"}};
    for (const auto& u : units) {
        SetUiLocaleName(u.locale);
        EXPECT_EQ(CLargeTuner::CentsText(Live(48, 144, 443.68)).toStdString(), u.pszLive) << u.locale;
        EXPECT_EQ(CLargeTuner::CentsText(TunerState{false, 65, 0, 1175.0, 0, 0}).toStdString(), u.pszIdle)
            << u.locale;
    }
    SetUiLocaleName(QString());
}

// Columns of the needle's stem: pixels of the deviation's hue in a row through
// the scale, below the cents text and above the tick labels.
struct Found {
    int nPixels = 0;
    double dMeanX = 0;
};
Found NeedleColumns(const QImage& img, Hue hue) {
    Found f;
    const int y = static_cast<int>(img.height() * 0.80);
    for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.saturation() > 100 && c.value() > 120 && HueOf(c) == hue) {
            ++f.nPixels;
            f.dMeanX += x;
        }
    }
    if (f.nPixels) f.dMeanX /= f.nPixels;
    return f;
}

int ColouredPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2) {
            const QColor c = img.pixelColor(x, y);
            if (c.saturation() > 100 && c.value() > 100) ++n;
        }
    return n;
}

TEST(LargeTuner, DrawsTheNeedleWhereTheDeviationSaysAtAnySizeAndRatio) {
    TestApp();
    struct Case {
        int nTenths;
        Hue hue;
    };
    const Case cases[] = {{0, Hue::Green}, {200, Hue::Yellow}, {-400, Hue::Red}, {-100, Hue::Green}};
    for (const QSize size : {QSize(320, 200), QSize(1280, 800)}) {
        for (const qreal dRatio : {1.0, 2.0}) {
            for (const Case& c : cases) {
                const QImage img = CLargeTuner::RenderImage(size, dRatio, Live(48, c.nTenths, 440.0));
                ASSERT_EQ(img.width(), qRound(size.width() * dRatio));
                // The scale runs from 7 % to 93 % of the width: +-50 cents.
                const double dExpected = img.width() * (0.5 + 0.43 * c.nTenths / 500.0);
                const Found f = NeedleColumns(img, c.hue);
                ASSERT_GT(f.nPixels, 0) << size.width() << " x" << dRatio << " " << c.nTenths;
                EXPECT_NEAR(f.dMeanX, dExpected, img.width() * 0.01 + 1) << size.width() << " x" << dRatio;
                // the stem is narrow: a needle, not a fill
                EXPECT_LT(f.nPixels, img.width() * 0.03 + 3);
            }
            // No reading: nothing coloured; the note is still drawn, greyed.
            TunerState quiet = Live(65, 200, 1175.0);
            quiet.bLive = false;
            const QImage img = CLargeTuner::RenderImage(size, dRatio, quiet);
            EXPECT_EQ(ColouredPixels(img), 0) << size.width() << " x" << dRatio;
            EXPECT_NE(img, CLargeTuner::RenderImage(size, dRatio, Live(65, 200, 1175.0)));
        }
    }
}

// The open strings get a tight zone of +-3 cents over the +-15 band; the
// vibrato's swing shows as a band around the needle.
TEST(LargeTuner, MarksTheOpenStringZoneAndTheVibratoBand) {
    TestApp();
    const QSize size(640, 400);
    const int y = static_cast<int>(size.height() * 0.74);  // above the needle's stem tip
    auto xOf = [&](double dCents) { return static_cast<int>(size.width() * (0.5 + 0.43 * dCents / 50.0)); };
    TunerState plain = Live(48, 300, 441.0);  // the needle off the zone
    TunerState open = plain;
    open.bOpenString = true;
    const QImage a = CLargeTuner::RenderImage(size, 1.0, plain);
    const QImage b = CLargeTuner::RenderImage(size, 1.0, open);
    for (double dCents : {-2.0, 2.0}) {
        EXPECT_NE(b.pixel(xOf(dCents), y), a.pixel(xOf(dCents), y)) << dCents << " cents lies in the tight zone";
    }
    for (double dCents : {-10.0, 10.0})
        EXPECT_EQ(b.pixel(xOf(dCents), y), a.pixel(xOf(dCents), y)) << dCents << " cents lies outside it";

    TunerState swing = Live(48, 0, 440.0);
    swing.nVibratoTenths = 250;
    const QImage c = CLargeTuner::RenderImage(size, 1.0, swing);
    const QImage d = CLargeTuner::RenderImage(size, 1.0, Live(48, 0, 440.0));
    const int yBand = static_cast<int>(size.height() * 0.78);
    EXPECT_NE(c.pixel(xOf(20), yBand), d.pixel(xOf(20), yBand)) << "inside the swing";
    EXPECT_EQ(c.pixel(xOf(35), yBand), d.pixel(xOf(35), yBand)) << "beyond the swing";
}

// Under vibrato the needle stands at the held note's centre, not at the swing's
// moment, and the swing shows as the band.
TEST(LargeTuner, ShowsTheHeldNotesCentreUnderVibrato) {
    TestApp();
    theEngine.m_bPrecisePitch = true;
    theEngine.m_bHasReading = true;
    theEngine.m_bInputLost = false;
    theEngine.m_nNoteIndex = 48;
    theEngine.m_dCents = 13.0;  // the frame's pitch, halfway up the swing
    CCurrentNote current;
    current.bActive = true;
    current.nNoteIndex = 48;
    current.dCentreCents = -12.0;
    current.vibrato.dCents = 25.0;
    current.vibrato.dHz = 5.5;
    CTrackFrame frame;
    frame.bHasReading = frame.bLoudEnough = true;
    PublishTrackFrame(frame, false, current);
    ++theEngine.m_nReadingSerial;
    CLargeTuner tuner;
    EXPECT_TRUE(tuner.FollowReading());
    EXPECT_EQ(tuner.m_state.nTenths, -120);
    EXPECT_EQ(tuner.m_state.nVibratoTenths, 250);
    // Another note than the held one: its own reading, no band.
    theEngine.m_nNoteIndex = 50;
    ++theEngine.m_nReadingSerial;
    tuner.FollowReading();
    EXPECT_EQ(tuner.m_state.nTenths, 130);
    EXPECT_EQ(tuner.m_state.nVibratoTenths, 0);
    theEngine.m_bPrecisePitch = false;
    theEngine.m_nNoteIndex = NOTE_A4;
    theEngine.m_dCents = 0.0;
    PublishTrackFrame(CTrackFrame{}, false, CCurrentNote{});
}

TEST(LargeTuner, FollowsEachReadingOnceAndShowsNoReading) {
    TestApp();
    theEngine.m_bHasReading = true;
    theEngine.m_bInputLost = false;
    theEngine.m_nNoteIndex = 56;
    theEngine.m_dCents = 20.0;
    theEngine.m_dHz = 704.5;
    CLargeTuner tuner;
    double dNow = 50.0;
    tuner.m_fnNowSeconds = [&dNow] { return dNow; };
    // A new note is shown at once.
    ++theEngine.m_nReadingSerial;
    EXPECT_TRUE(tuner.FollowReading());
    EXPECT_EQ(tuner.m_state.nTenths, 200);
    EXPECT_EQ(tuner.m_state.nNoteIndex, 56);
    EXPECT_DOUBLE_EQ(tuner.m_state.dHz, 704.5);
    // No new reading: nothing moves, however much time passes.
    theEngine.m_dCents = 0.0;
    dNow += 1.0;
    EXPECT_FALSE(tuner.FollowReading());
    EXPECT_EQ(tuner.m_state.nTenths, 200);
    // The same note's next reading 11.6 ms later: eased, not jumped.
    dNow = 50.0116;
    ++theEngine.m_nReadingSerial;
    tuner.FollowReading();
    EXPECT_EQ(tuner.m_state.nTenths, std::lround(200 * std::exp(-0.0116 / NEEDLE_EASE_SECONDS)));
    // Under the gate: no reading, the needle at rest, the note kept.
    theEngine.m_bHasReading = false;
    ++theEngine.m_nReadingSerial;
    EXPECT_TRUE(tuner.FollowReading());
    EXPECT_FALSE(tuner.m_state.bLive);
    EXPECT_EQ(tuner.m_state.nTenths, 0);
    EXPECT_EQ(tuner.m_state.nNoteIndex, 56);
    // A lost input looks the same, even without a new pass.
    theEngine.m_bHasReading = true;
    ++theEngine.m_nReadingSerial;
    tuner.FollowReading();
    EXPECT_TRUE(tuner.m_state.bLive);
    theEngine.m_bInputLost = true;
    EXPECT_TRUE(tuner.FollowReading());
    EXPECT_FALSE(tuner.m_state.bLive);
    theEngine.m_bInputLost = false;
    // The open strings of the tuning in force, and only they, get the tight zone.
    theEngine.m_nOpenStringOffset = 2;
    for (const auto& [nNote, bOpen] : {std::pair{41, false}, std::pair{43, true}, std::pair{50, true}}) {
        theEngine.m_nNoteIndex = nNote;
        ++theEngine.m_nReadingSerial;
        tuner.FollowReading();
        EXPECT_EQ(tuner.m_state.bOpenString, bOpen) << nNote;
    }
    theEngine.m_nOpenStringOffset = 0;
    theEngine.m_nNoteIndex = NOTE_A4;
    theEngine.m_dCents = 0.0;
}

}  // namespace
