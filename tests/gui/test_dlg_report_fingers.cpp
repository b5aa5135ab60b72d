// The report's "Fingers" tab offscreen: marks at their places in the
// deviation's colours, the history's row, the hover, the remembered position,
// the CSV and the drawing at other sizes and pixel ratios.
#include <gtest/gtest.h>

#include <QTest>

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTabWidget>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "gui/common/ui_font.h"
#include "gui/display/graph_view.h"
#include "gui/report/dlg_report.h"
#include "gui/report/dlg_report_fingers.h"
#include "gui_test_support.h"

namespace {

// A held note of nBlocks blocks' time (16 track frames each) at a steady deviation.
void Hold(CIntonationCounter& counter, int nNote, double dCents, int nBlocks) {
    CNote note;
    note.nNoteIndex = nNote;
    note.dMeanCents = dCents;
    note.frameCents.assign(static_cast<size_t>(nBlocks) * 16, dCents);
    note.dEndSeconds = nBlocks * 8192.0 / 44100;
    counter.AddNote(note);
}

std::string TempPath(const std::string& strName) {
    return (std::filesystem::temp_directory_path() / (strName + std::to_string(::getpid())))
        .string();
}

constexpr int D4 = 41, E4 = 43, G4 = 46, Gs4 = 47, A4 = 48, B4 = 50, C5 = 51, Cs5 = 52;

QColor Centre(const QImage& image, const QRectF& rect, double dRatio = 1.0) {
    // A little off the middle, clear of the degree's digit.
    const QPointF pt(rect.center().x(), rect.center().y() + rect.height() * 0.36);
    return image.pixelColor(
        QPoint(static_cast<int>(pt.x() * dRatio), static_cast<int>(pt.y() * dRatio)));
}

bool Near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

struct Fixture {
    CIntonationCounter counter{0};
    CIntonationLog log{TempPath("fingers_log")};
    CDlgReport dlg{nullptr, &counter, &log};
    int nKey = 2;  // 1 = D

    Fixture() {
        dlg.m_fnKeyNotation = [this](int& k, int& n) {
            k = nKey;
            n = 0;
        };
        dlg.m_fnOpenStringOffset = [] { return 0; };
        dlg.resize(820, 480);
        dlg.show();
        dlg.Tabs()->setCurrentWidget(dlg.Fingers());
    }
    ~Fixture() { std::filesystem::remove(log.Path()); }
};

TEST(DlgReportFingers, EachNoteOnItsFingerInItsDeviationsColour) {
    ClearTestStore();
    Fixture fx;
    Hold(fx.counter, D4, 5, 4);    // green, inner open
    Hold(fx.counter, B4, -20, 4);  // yellow, outer 1st finger
    Hold(fx.counter, Gs4, 40, 4);  // red, #4 beside the inner 3rd finger
    Hold(fx.counter, Cs5, -3, 4);  // green, outer 2nd finger
    fx.dlg.Refresh();
    QCoreApplication::processEvents();
    CReportFingers* pTab = fx.dlg.Fingers();
    ASSERT_EQ(pTab->Position(), 1);
    EXPECT_EQ(fx.dlg.Tabs()->tabText(fx.dlg.Tabs()->indexOf(pTab)), QStringLiteral("Fingers"));
    CFingerBoard* pBoard = pTab->Board();
    const QImage image = pBoard->grab().toImage();

    struct Case {
        int nString, nFinger, nNote;
        QColor colour;
    };
    const Case cases[] = {
        {STRING_INNER, 0, -1, QColor(8, 240, 8)},     {STRING_OUTER, 1, -1, QColor(200, 200, 8)},
        {STRING_INNER, 3, Gs4, QColor(255, 8, 8)},    {STRING_OUTER, 2, -1, QColor(8, 240, 8)},
        {STRING_INNER, 3, -1, QColor(236, 236, 236)},  // G4 itself not played
        {STRING_INNER, 1, -1, QColor(236, 236, 236)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nString) + "/" + std::to_string(c.nFinger) + "/" +
                     std::to_string(c.nNote));
        const QRectF rect = pBoard->MarkRect(c.nString, c.nFinger, c.nNote, false);
        ASSERT_FALSE(rect.isEmpty());
        EXPECT_TRUE(Near(Centre(image, rect), c.colour))
            << Centre(image, rect).name().toStdString();
    }
    // #4 sounds between the 3rd and 4th fingers, right of G4.
    EXPECT_GT(pBoard->MarkRect(STRING_INNER, 3, Gs4, false).center().x(),
              pBoard->MarkRect(STRING_INNER, 3, -1, false).right());
    // The outer string lies below the inner, the history row below each string.
    EXPECT_GT(pBoard->MarkRect(STRING_OUTER, 1, -1, false).top(),
              pBoard->MarkRect(STRING_INNER, 1, -1, true).bottom());

    // The hover: place, degree and letter, held notes and seconds.
    const QString strTip = pBoard->TipAt(pBoard->MarkRect(STRING_OUTER, 1, -1, false).center());
    EXPECT_TRUE(strTip.contains(QStringLiteral("Outer string finger 1"))) << strTip.toStdString();
    EXPECT_TRUE(strTip.contains(QStringLiteral("6 B4"))) << strTip.toStdString();
    EXPECT_TRUE(
        strTip.contains(QStringLiteral("This session: 1 held note, 0.7 s, mean -20.0 cents")))
        << strTip.toStdString();
    const QString strLean = pBoard->TipAt(pBoard->MarkRect(STRING_INNER, 3, Gs4, false).center());
    EXPECT_TRUE(strLean.contains(QStringLiteral("finger 3 (finger raised a half step): #4 G#4")))
        << strLean.toStdString();
    // The fifth both strings reach: counted on the open outer string, the inner 4th finger says so.
    const QString strShared = pBoard->TipAt(pBoard->MarkRect(STRING_INNER, 4, -1, false).center());
    EXPECT_TRUE(strShared.contains(QStringLiteral("Counted at: Outer string open")))
        << strShared.toStdString();
    const QString strOpen = pBoard->TipAt(pBoard->MarkRect(STRING_OUTER, 0, -1, false).center());
    EXPECT_TRUE(strOpen.contains(QStringLiteral("Also played at: Inner string finger 4")))
        << strOpen.toStdString();
    EXPECT_TRUE(pBoard->TipAt(QPointF(2, 2)).isEmpty());
}

TEST(DlgReportFingers, TheHistoryRowShowsTheLoggedSessionsMean) {
    ClearTestStore();
    Fixture fx;
    // Two logged sessions of a minute on C#5: -40 and -10 cents, weighted alike: -25.
    std::time_t tStart = 1700000000;
    for (double dCents : {-40.0, -10.0}) {
        CIntonationCounter past(tStart += 86400);
        Hold(past, Cs5, dCents, 339);
        ASSERT_EQ(fx.log.EndSession(past.Summary()), "");
    }
    fx.dlg.RefreshHistory();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fx.dlg.IsReadingHistory(); }, 5000));
    fx.dlg.Refresh();
    QCoreApplication::processEvents();
    CFingerBoard* pBoard = fx.dlg.Fingers()->Board();
    const QImage image = pBoard->grab().toImage();
    const QRectF rect = pBoard->MarkRect(STRING_OUTER, 2, -1, true);
    ASSERT_FALSE(rect.isEmpty());
    EXPECT_TRUE(Near(Centre(image, rect), QColor(200, 200, 8)))
        << Centre(image, rect).name().toStdString();
    ASSERT_EQ(fx.dlg.Fingers()->HistoryRows().size(), 1u);
    EXPECT_NEAR(fx.dlg.Fingers()->HistoryRows()[0].dMeanCents, -25.0, 0.01);
    EXPECT_TRUE(
        pBoard->TipAt(rect.center()).contains(QStringLiteral("Last 2 sessions: 2 held notes")))
        << pBoard->TipAt(rect.center()).toStdString();
    // Not played in this session: the session's mark stays grey.
    EXPECT_TRUE(
        Near(Centre(image, pBoard->MarkRect(STRING_OUTER, 2, -1, false)), QColor(236, 236, 236)));
}

TEST(DlgReportFingers, ThePositionIsRememberedAndMovesTheNotes) {
    ClearTestStore();
    {
        Fixture fx;
        fx.nKey = 7;  // 1 = G
        Hold(fx.counter, A4, 2, 4);
        Hold(fx.counter, C5, -8, 4);
        Hold(fx.counter, E4, 1, 4);
        fx.dlg.Refresh();
        CReportFingers* pTab = fx.dlg.Fingers();
        ASSERT_EQ(pTab->SessionRows().size(), 3u);
        EXPECT_EQ(pTab->SessionRows()[2].place.nFinger, 2);  // C5: the outer 2nd finger in 1=G
        pTab->PositionChoice()->setCurrentIndex(1);          // 二把 as the user picks it
        EXPECT_EQ(pTab->Position(), 2);
        // A4 moves to the inner 2nd finger, C5 to the inner 4th; E4 is outside.
        ASSERT_EQ(pTab->SessionRows().size(), 2u);
        EXPECT_EQ(pTab->SessionRows()[0].place.nFinger, 2);
        EXPECT_EQ(pTab->SessionRows()[1].place.nFinger, 4);
        EXPECT_TRUE(pTab->OutsideText().contains(QStringLiteral("E4")))
            << pTab->OutsideText().toStdString();
    }
    EXPECT_EQ(QSettings("Velkorin", "Selvane").value("Setting/FingerPosition").toInt(), 2);
    Fixture again;
    EXPECT_EQ(again.dlg.Fingers()->Position(), 2);
    EXPECT_EQ(again.dlg.Fingers()->PositionChoice()->currentIndex(), 1);
    // A stored value out of range falls back inside it.
    QSettings("Velkorin", "Selvane").setValue("Setting/FingerPosition", 9);
    Fixture clamped;
    EXPECT_EQ(clamped.dlg.Fingers()->Position(), 3);
}

TEST(DlgReportFingers, TheCsvIsTheCommandLinesCsv) {
    ClearTestStore();
    Fixture fx;
    Hold(fx.counter, D4, 5, 4);
    Hold(fx.counter, Gs4, 40, 4);
    Hold(fx.counter, B4, -20, 4);
    fx.dlg.Refresh();
    const std::string strPath = TempPath("fingers_export.csv");
    fx.dlg.m_fnAskSavePath = [&](const QString&, const QString&) {
        return QString::fromStdString(strPath);
    };
    fx.dlg.Fingers()->OnExportCsv();
    std::ifstream in(strPath);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const double dHeld = 4 * 8192.0 / 44100;
    char szExpected[512];
    std::snprintf(szExpected, sizeof szExpected,
                  "string,finger,note,note_index,held_notes,seconds,mean_cents\n"
                  "inner,0,D4,41,1,%.2f,5.00\n"
                  "inner,3,#G/bA4,47,1,%.2f,40.00\n"
                  "outer,1,B4,50,1,%.2f,-20.00\n",
                  dHeld, dHeld, dHeld);
    EXPECT_EQ(text, szExpected);
    std::filesystem::remove(strPath);
    // A path that cannot be written is reported.
    QString strMessage;
    fx.dlg.m_fnShowMessage = [&](const QString& s) { strMessage = s; };
    EXPECT_FALSE(fx.dlg.Fingers()->ExportCsv(QStringLiteral("/nonexistent-dir/x.csv")));
    EXPECT_TRUE(strMessage.contains(QStringLiteral("/nonexistent-dir/x.csv")));
}

TEST(DlgReportFingers, TheDrawingFollowsAnySizeAndPixelRatio) {
    ClearTestStore();
    Fixture fx;
    Hold(fx.counter, B4, -20, 4);
    fx.dlg.Refresh();
    CFingerBoard* pBoard = fx.dlg.Fingers()->Board();
    for (const QSize size : {QSize(420, 200), QSize(1400, 420), QSize(500, 700)}) {
        for (const double dRatio : {1.0, 2.0}) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                         " at " + std::to_string(dRatio));
            pBoard->resize(size);
            QImage image(size * dRatio, QImage::Format_RGB32);
            image.setDevicePixelRatio(dRatio);
            pBoard->render(&image);
            const QRectF rect = pBoard->MarkRect(STRING_OUTER, 1, -1, false);
            ASSERT_FALSE(rect.isEmpty());
            ASSERT_TRUE(QRectF(QPointF(0, 0), QSizeF(size)).contains(rect));
            EXPECT_TRUE(Near(Centre(image, rect, dRatio), QColor(200, 200, 8)));
            // The marks grow with the board and keep to their fingers' order.
            EXPECT_GE(rect.width(), 8.0);
            EXPECT_LT(pBoard->MarkRect(STRING_OUTER, 0, -1, false).right(), rect.left());
            EXPECT_LT(rect.right(), pBoard->MarkRect(STRING_OUTER, 2, -1, false).left());
        }
    }
}

TEST(DlgReportFingers, TheTabSpeaksTheReportsLanguages) {
    ClearTestStore();
    struct Case {
        const char* pszLocale;
        const char* pszTab;
        const char* pszPosition;
        const char* pszInner;
    };
    const Case cases[] = {{"zh_CN", "指位", "二把", "内弦"},
                          {"ja_JP", "指の位置", "第2ポジション", "内弦"},
                          {"en_US", "Fingers", "2nd position", "Inner string"}};
    for (const Case& c : cases) {
        SetUiLocaleName(QString::fromLatin1(c.pszLocale));
        Fixture fx;
        Hold(fx.counter, E4, 3, 4);
        fx.dlg.Refresh();
        QTabWidget* pTabs = fx.dlg.Tabs();
        EXPECT_EQ(pTabs->tabText(pTabs->indexOf(fx.dlg.Fingers())).toStdString(), c.pszTab);
        EXPECT_EQ(fx.dlg.Fingers()->PositionChoice()->itemText(1).toStdString(), c.pszPosition);
        CFingerBoard* pBoard = fx.dlg.Fingers()->Board();
        EXPECT_TRUE(pBoard->TipAt(pBoard->MarkRect(STRING_INNER, 1, -1, false).center())
                        .startsWith(QString::fromUtf8(c.pszInner)));
    }
    SetUiLocaleName(QString());
}

TEST(DlgReportFingers, TheKeysNamesAreTheViewMenus) {
    // selvane-analyze --key takes the names the menu shows.
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(CGraphView::MenuText(ID_KEY_C + k).toStdString(), KeyMenuName(k));
        int nKey = -1;
        EXPECT_TRUE(ParseKeyName(CGraphView::MenuText(ID_KEY_C + k).toStdString(), nKey));
        EXPECT_EQ(nKey, k);
    }
}

}  // namespace
