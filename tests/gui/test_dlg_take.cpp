// The take window offscreen: a rendered phrase in the recording, its notes in
// the table and on the curve, sorting, listening, the exports, two sizes and
// pixel ratio 2, and closing in the middle of an analysis.
#include <gtest/gtest.h>

#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <set>

#include "core/track_fixture.h"
#include "engine/sound_engine.h"
#include "gui/common/ui_font.h"
#include "gui/gui_test_support.h"
#include "gui/report/dlg_take.h"
#include "platform/fake_audio.h"
#include "sound/record_store.h"

namespace {

const double kCent = std::exp2(1.0 / 1200);

// D4 in tune, E4 25 cents sharp, a rest, A4 40 cents flat with vibrato.
void RecordPhrase(double dRepeat = 1) {
    std::vector<PhrasePart> parts;
    for (int i = 0; i < dRepeat; ++i) {
        parts.push_back({0.2, 0});
        parts.push_back({0.6, NoteHz(41)});
        parts.push_back({0.6, NoteHz(43) * std::pow(kCent, 25)});
        parts.push_back({0.25, 0});
        parts.push_back({0.9, NoteHz(48) * std::pow(kCent, -40), 0, 25, 5.5});
        parts.push_back({0.3, 0});
    }
    std::vector<int16_t> x = RenderPhrase(parts).samples;
    x.resize((x.size() / BLOCK_SAMPLES + 1) * BLOCK_SAMPLES, 0);
    ASSERT_TRUE(theRecordStore.Resize(static_cast<int>(x.size() / BLOCK_SAMPLES) + 1));
    for (size_t i = 0; i < x.size(); i += BLOCK_SAMPLES) theRecordStore.AppendBlock(x.data() + i);
}

// Pixels of a colour family in an image.
int CountWhere(const QImage& img, bool (*pred)(QRgb)) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (pred(img.pixel(x, y))) ++n;
    return n;
}
bool IsGreen(QRgb c) { return qGreen(c) > 140 && qRed(c) < 90 && qBlue(c) < 90; }
bool IsYellow(QRgb c) { return qRed(c) > 180 && qGreen(c) > 130 && qBlue(c) < 60; }
bool IsRed(QRgb c) { return qRed(c) > 190 && qGreen(c) < 80 && qBlue(c) < 80; }
bool IsCurve(QRgb c) { return qBlue(c) > 130 && qRed(c) < 80 && qGreen(c) < 100; }

class DlgTakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ClearTestStore();
        theEngine.m_bRecording = false;
    }
    void TearDown() override { theEngine.StopOutput(); }
    CScopedFakeAudio m_audio;
};

TEST_F(DlgTakeTest, TheRecordingsNotesInTheTableAndOnTheCurve) {
    RecordPhrase();
    CDlgTake dlg;
    dlg.m_fnKeyNotation = [](int& nKey, int& nNotation) {
        nKey = 2;  // 1 = D
        nNotation = 0;
    };
    dlg.resize(900, 560);
    dlg.show();
    dlg.Analyse(false);
    EXPECT_TRUE(dlg.IsAnalysing() || dlg.Data());
    dlg.WaitForAnalysis();
    ASSERT_TRUE(dlg.Data());
    const auto& notes = dlg.Data()->analysis.Notes();
    ASSERT_EQ(notes.size(), 3u) << FormatTakeCsv(notes);
    EXPECT_FALSE(dlg.Progress()->isVisible());
    EXPECT_TRUE(dlg.StatusText().startsWith("3 notes in 0:02")) << dlg.StatusText().toStdString();

    // The table: a row per note, the note named by degree (1 = D) and letter.
    QTableWidget* pTable = dlg.Table();
    ASSERT_EQ(pTable->rowCount(), 3);
    EXPECT_EQ(pTable->item(0, 2)->text(), "1  D4");
    EXPECT_EQ(pTable->item(2, 2)->text(), "5  A4");
    // Sorted by deviation, the worst note (A4, 40 flat) comes last, then first.
    pTable->sortItems(3, Qt::AscendingOrder);
    EXPECT_EQ(pTable->item(2, 2)->text(), "5  A4");
    EXPECT_EQ(pTable->item(0, 2)->text(), "1  D4");
    pTable->sortItems(3, Qt::DescendingOrder);
    EXPECT_EQ(pTable->item(0, 2)->text(), "5  A4");
    EXPECT_LT(pTable->item(0, 3)->text().toDouble(), -30);
    EXPECT_NE(pTable->item(0, 4)->text(), "-");  // its vibrato
    // A double click goes there: the curve's cursor at the note's start, the note in view.
    emit pTable->cellDoubleClicked(0, 0);
    EXPECT_NEAR(dlg.Curve()->Cursor(), notes[2].dStartSeconds, 1e-9);
    EXPECT_EQ(dlg.Curve()->SelectedNote(), 2);

    // A click on a note plays it from the recording.
    const CNote& e4 = notes[1];
    const QPointF ptE4(dlg.Curve()->XOfSeconds((e4.dStartSeconds + e4.dEndSeconds) / 2), 0);
    int nFound = -1;
    for (int y = 0; y < dlg.Curve()->height() && nFound < 0; ++y)
        if (dlg.Curve()->NoteAt(QPointF(ptE4.x(), y)) == 1) nFound = y;
    ASSERT_GE(nFound, 0);
    QTest::mouseClick(dlg.Curve(), Qt::LeftButton, {}, QPoint(static_cast<int>(ptE4.x()), nFound));
    ASSERT_TRUE(theEngine.IsPlayingRecordingRange());
    EXPECT_EQ(theEngine.m_nRangeFrom, std::llround(e4.dStartSeconds * SAMPLE_RATE));
    EXPECT_EQ(theEngine.m_nRangeTo, std::llround(e4.dEndSeconds * SAMPLE_RATE));
    EXPECT_FALSE(theEngine.m_bRangeLoop);
    // Space pauses where it is heard, and goes on from there.
    QTest::keyClick(&dlg, Qt::Key_Space);
    EXPECT_FALSE(theEngine.m_bPlaying);
    QTest::keyClick(&dlg, Qt::Key_Space);
    ASSERT_TRUE(theEngine.IsPlayingRecordingRange());
    EXPECT_EQ(theEngine.m_nRangeFrom, std::llround(dlg.Curve()->Cursor() * SAMPLE_RATE));
    EXPECT_EQ(theEngine.m_nRangeTo, theRecordStore.Samples());
    // A drag selects a stretch, which plays over and over.
    const int y = dlg.Curve()->height() / 2;
    QTest::mousePress(dlg.Curve(), Qt::LeftButton, {}, QPoint(100, y));
    QTest::mouseMove(dlg.Curve(), QPoint(200, y));
    QTest::mouseRelease(dlg.Curve(), Qt::LeftButton, {}, QPoint(300, y));
    ASSERT_TRUE(dlg.Curve()->HasStretch());
    EXPECT_TRUE(theEngine.m_bRangeLoop);
    EXPECT_NEAR(theEngine.m_nRangeFrom, dlg.Curve()->SecondsOfX(100) * SAMPLE_RATE, 1);
    EXPECT_NEAR(theEngine.m_nRangeTo, dlg.Curve()->SecondsOfX(300) * SAMPLE_RATE, 1);

    // A new recording: the take no longer plays it.
    theEngine.StopOutput();
    theEngine.StartRecording();
    theEngine.m_bRecording = false;
    RecordPhrase();
    dlg.PlayNote(0);
    EXPECT_FALSE(theEngine.m_bPlaying);
    EXPECT_TRUE(dlg.StatusText().contains("has changed"));

    // The exports: the notes' CSV and the picture with its title line.
    QTemporaryDir dir;
    ASSERT_TRUE(dlg.ExportCsv(dir.filePath("take.csv")));
    QFile f(dir.filePath("take.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray csv = f.readAll();
    EXPECT_EQ(csv.toStdString(), FormatTakeCsv(notes));
    EXPECT_TRUE(
        csv.startsWith("start_s,end_s,note,note_index,mean_cents,vibrato_cents,vibrato_hz\n"));
    EXPECT_TRUE(dlg.ExportPicture(dir.filePath("take.png")));
    QImage png(dir.filePath("take.png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.width(), dlg.Curve()->width());
    EXPECT_EQ(png.height(), dlg.Curve()->height() + 30);
}

// Two sizes and pixel ratio 2: the whole phrase drawn, its notes in their bands'
// colours, and at ratio 2 detail finer than a logical pixel.
TEST_F(DlgTakeTest, DrawnAtTwoSizesAndRatioTwo) {
    RecordPhrase();
    CDlgTake dlg;
    dlg.show();
    dlg.Analyse(false);
    dlg.WaitForAnalysis();
    ASSERT_TRUE(dlg.Data());
    for (const QSize& size : {QSize(640, 420), QSize(1280, 760)}) {
        dlg.resize(size);
        QCoreApplication::processEvents();
        dlg.Curve()->ShowAll();
        for (qreal dRatio : {1.0, 2.0}) {
            SCOPED_TRACE(std::to_string(size.width()) + " at ratio " + std::to_string(dRatio));
            const QImage img = dlg.Picture(dRatio);
            EXPECT_EQ(img.width(), static_cast<int>(dlg.Curve()->width() * dRatio));
            const double dArea = dRatio * dRatio;
            EXPECT_GT(CountWhere(img, IsGreen), 40 * dArea);   // D4 in tune
            EXPECT_GT(CountWhere(img, IsYellow), 40 * dArea);  // E4 25 sharp
            EXPECT_GT(CountWhere(img, IsRed), 40 * dArea);     // A4 40 flat
            EXPECT_GT(CountWhere(img, IsCurve), 100 * dRatio);
            if (dRatio == 2.0) {
                // 2 x 2 blocks whose pixels differ: lines and text drawn at the
                // device's resolution, which a blown-up ratio-1 picture has none of.
                int nMixed = 0;
                for (int yy = 0; yy + 1 < img.height(); yy += 2)
                    for (int xx = 0; xx + 1 < img.width(); xx += 2) {
                        const QRgb c = img.pixel(xx, yy);
                        if (img.pixel(xx + 1, yy) != c || img.pixel(xx, yy + 1) != c ||
                            img.pixel(xx + 1, yy + 1) != c)
                            ++nMixed;
                    }
                EXPECT_GT(nMixed, 500);
            }
        }
    }
    // The size and place are kept.
    dlg.resize(700, 480);
    dlg.hide();
    CDlgTake again;
    again.show();
    EXPECT_EQ(again.size(), QSize(700, 480));
}

// A file's take asks the player (through the controller's signals) to play a
// note, loop a stretch, and play from the cursor.
TEST_F(DlgTakeTest, AFilesTakeAsksThePlayer) {
    QTemporaryDir dir;
    const QString strPath = dir.filePath("phrase.wav");
    {
        std::vector<int16_t> x = RenderPhrase({{0.2, 0}, {0.8, NoteHz(46)}, {0.3, 0}}).samples;
        QFile f(strPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        auto le = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) f.putChar(static_cast<char>(v >> (8 * i)));
        };
        f.write("RIFF");
        le(36 + static_cast<uint32_t>(x.size()) * 2, 4);
        f.write("WAVEfmt ");
        le(16, 4);
        le(1, 2);
        le(1, 2);
        le(44100, 4);
        le(88200, 4);
        le(2, 2);
        le(16, 2);
        f.write("data");
        le(static_cast<uint32_t>(x.size()) * 2, 4);
        for (int16_t v : x) le(static_cast<uint16_t>(v), 2);
    }
    CDlgTake dlg;
    dlg.m_fnPlayerFile = [&] { return QFile::encodeName(strPath); };
    dlg.show();
    dlg.Analyse(true);
    dlg.WaitForAnalysis();
    ASSERT_TRUE(dlg.Data());
    EXPECT_TRUE(dlg.Data()->bFile);
    EXPECT_EQ(dlg.Data()->strName, "phrase.wav");
    ASSERT_EQ(dlg.Data()->analysis.Notes().size(), 1u);
    QSignalSpy play(&dlg, &CDlgTake::PlayFileStretch), loop(&dlg, &CDlgTake::LoopFileStretch),
        pause(&dlg, &CDlgTake::PlayPauseFile);
    dlg.PlayNote(0);
    ASSERT_EQ(play.count(), 1);
    EXPECT_DOUBLE_EQ(play[0][0].toDouble(), dlg.Data()->analysis.Notes()[0].dStartSeconds);
    EXPECT_DOUBLE_EQ(play[0][1].toDouble(), dlg.Data()->analysis.Notes()[0].dEndSeconds);
    dlg.LoopStretch(0.3, 0.9);
    ASSERT_EQ(loop.count(), 1);
    EXPECT_DOUBLE_EQ(loop[0][1].toDouble(), 0.9);
    dlg.Curve()->SetCursor(0.5);
    QTest::keyClick(&dlg, Qt::Key_Space);
    ASSERT_EQ(pause.count(), 1);
    EXPECT_DOUBLE_EQ(pause[0][0].toDouble(), 0.5);
    EXPECT_FALSE(theEngine.m_bPlaying);  // the recording is not touched
    // The player's position moves the play line.
    dlg.OnPlayerPosition(0.7, true);
    EXPECT_DOUBLE_EQ(dlg.Curve()->PlayPosition(), 0.7);
}

// The window's texts in the program's languages.
TEST_F(DlgTakeTest, TextsInChineseJapaneseAndEnglish) {
    struct Case {
        const char* szLocale;
        const char* szTitle;
        const char* szDeviation;
    };
    const Case cases[] = {{"zh_CN", "演奏分析", "偏差 (音分)"},
                          {"ja_JP", "演奏の分析", "偏差 (セント)"},
                          {"en_US", "Take", "Deviation (cents)"},
                          {"ko_KR", "Take", "Deviation (cents)"}};
    for (const Case& c : cases) {
        SetUiLocaleName(c.szLocale);
        CDlgTake dlg;
        EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.szTitle)) << c.szLocale;
        EXPECT_EQ(dlg.Table()->horizontalHeaderItem(3)->text(), QString::fromUtf8(c.szDeviation));
    }
    SetUiLocaleName("en_US");
}

// Closed at once, in the middle of a long analysis: it ends without waiting for it.
TEST_F(DlgTakeTest, ClosingInTheMiddleGivesTheAnalysisUp) {
    RecordPhrase(40);  // about two minutes
    auto* pDlg = new CDlgTake;
    pDlg->show();
    pDlg->Analyse(false);
    ASSERT_TRUE(pDlg->IsAnalysing());
    pDlg->close();
    EXPECT_FALSE(pDlg->IsAnalysing());
    EXPECT_FALSE(pDlg->Data());
    delete pDlg;
}

}  // namespace
