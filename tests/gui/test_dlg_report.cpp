// The intonation report window: its chart, its export and its history.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "analysis/fundamental.h"
#include "core/report_fixture.h"
#include "gui/report/dlg_report.h"
#include "gui_test_support.h"
#include "platform/ui_language.h"
#include "player/file_feed.h"
#include "player/file_loader.h"

namespace {

CAnalysisReading Reading(int nNote, double dCents) {
    CAnalysisReading r;
    r.nNoteIndex = nNote;
    r.dCents = dCents;
    r.dHz = 440;
    r.bLoudEnough = true;
    r.bPitched = true;
    r.nSamples = 8192;
    return r;
}

void Hold(CIntonationCounter& counter, int nNote, double dCents, int nReadings) {
    counter.Add(Reading(nNote, 0));  // the attack
    for (int i = 0; i < nReadings; ++i) counter.Add(Reading(nNote, dCents));
}

std::string TempPath(const std::string& strName) {
    return (std::filesystem::temp_directory_path() / (strName + std::to_string(::getpid())))
        .string();
}

TEST(DlgReport, MarkersAtTheirMeansInTheTraceColours) {
    TestApp();
    CIntonationCounter counter(0);
    CIntonationLog log(TempPath("report_markers_log"));
    struct Note {
        int nNote;
        double dCents;
        QColor colour;
    };
    const Note notes[] = {
        {41, 10, QColor(8, 240, 8)}, {43, -20, QColor(200, 200, 8)}, {48, 40, QColor(255, 8, 8)}};
    for (const Note& n : notes) {
        Hold(counter, n.nNote, n.dCents, 4);
        counter.Add(CAnalysisReading{});  // a pause between the notes
    }
    CDlgReport dlg(nullptr, &counter, &log);
    dlg.resize(700, 420);
    dlg.show();
    dlg.Refresh();
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg.Shown().notes.size(), 3u);

    QChartView* pView = dlg.SessionChartView();
    const QImage image = pView->grab().toImage();
    const QRectF plot = pView->chart()->plotArea();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(notes[i].nNote);
        // Where the mean must be drawn: categories spread evenly, -50 at the bottom, +50 at the
        // top.
        const QPointF ptChart(plot.left() + plot.width() * (i + 0.5) / 3,
                              plot.top() + plot.height() * (50 - notes[i].dCents) / 100);
        const QPoint pt = pView->mapFromScene(pView->chart()->mapToScene(ptChart));
        EXPECT_EQ(image.pixelColor(pt).name(), notes[i].colour.name());
        // Without a spread there is no bar: ten pixels above the marker is background.
        EXPECT_NE(image.pixelColor(pt - QPoint(0, 10)).name(), notes[i].colour.name());
    }
    EXPECT_NE(dlg.SummaryText().indexOf("3 notes"), -1) << dlg.SummaryText().toStdString();
    // The counted time in the reader's own unit.
    for (const auto& [pszLocale, pszSeconds] :
         {std::pair{"en_US", " s,"}, std::pair{"zh_CN", " 秒，"}, std::pair{"ja_JP", " 秒、"}}) {
        SetSystemLocaleName(pszLocale);
        CDlgReport dlgLang(nullptr, &counter, &log);
        dlgLang.Refresh();
        EXPECT_NE(dlgLang.SummaryText().indexOf(QString::fromUtf8(pszSeconds)), -1)
            << pszLocale << ": " << dlgLang.SummaryText().toStdString();
    }
    SetSystemLocaleName("");

    // "Save Picture..." writes what the chart shows.
    const QString strPicture = QString::fromStdString(TempPath("report_markers") + ".png");
    dlg.m_fnAskSavePath = [&](const QString&, const QString&) { return strPicture; };
    dlg.OnSavePicture();
    const QImage saved(strPicture);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), image.size());
    QFile::remove(strPicture);
}

TEST(DlgReport, ExportedCsvEqualsTheAnalysers) {
    TestApp();
    const std::string strTake = report_fixture::WriteKnownTake("report_export_take.wav");

    // The analyser's table.
    std::string strExpected;
    {
        const std::string cmd =
            std::string(SELVANE_ANALYZE_EXE) + " --report --precise --csv " + strTake;
        FILE* pipe = ::popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::array<char, 4096> buf;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
            strExpected.append(buf.data(), n);
        ASSERT_EQ(::pclose(pipe), 0);
    }

    // The program's passes over the same file, as the analysis thread makes them.
    CLoadedAudio audio;
    ASSERT_TRUE(LoadAudioFile(strTake, audio, [](const std::string&) {}));
    CIntonationCounter counter(0);
    CPitchResult meter;
    int16_t block[BLOCK_SAMPLES];
    for (uint64_t nFrame = 0; nFrame + BLOCK_SAMPLES <= audio.PcmBytes() / 2;
         nFrame += BLOCK_SAMPLES) {
        FillFeedBlock(FeedPositionForFrame(nFrame, audio.format), audio.format, audio.pcm.data(),
                      audio.PcmBytes(), block);
        std::memset(g_FftRe, 0, sizeof g_FftRe);
        std::memset(g_FftIm, 0, sizeof g_FftIm);
        for (int i = 0; i < BLOCK_SAMPLES; ++i) g_FftRe[i] = block[i];
        std::memcpy(g_AnalysisFrame, g_FftRe, sizeof g_AnalysisFrame);
        ComputeSpectrum();
        const auto pTable = theDoreme.Snapshot();
        const FundamentalResult result = EstimateFundamental(*pTable);
        RecordFundamental(*pTable, result, meter);
        counter.OnReading(ReadingOfPass(meter, result.dHz, result.bConfident, BLOCK_SAMPLES));
    }

    CIntonationLog log(TempPath("report_export_log"));
    CDlgReport dlg(nullptr, &counter, &log);
    const std::string strCsv = TempPath("report_export.csv");
    dlg.m_fnAskSavePath = [&](const QString&, const QString&) {
        return QString::fromStdString(strCsv);
    };
    dlg.OnExportCsv();
    std::ifstream in(strCsv);
    const std::string strExported((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(strExported, strExpected);
    EXPECT_NE(strExported.find("\nD4,41,3,"), std::string::npos) << strExported;
    std::filesystem::remove(strCsv);
    std::filesystem::remove(strTake);
}

TEST(DlgReport, NewSessionGoesIntoTheHistory) {
    TestApp();
    const std::string strLog = TempPath("report_history_log");
    std::filesystem::remove(strLog);
    {
        std::ofstream f(strLog);
        f << INTONATION_LOG_HEADER << "\nnot a line of the log\n";
    }
    CIntonationCounter counter(1'700'000'000);
    CIntonationLog log(strLog);
    CDlgReport dlg(nullptr, &counter, &log);
    std::vector<QString> messages;
    dlg.m_fnShowMessage = [&](const QString& s) { messages.push_back(s); };

    Hold(counter, 41, 12, 330);  // a minute on D4
    dlg.OnNewSession();
    EXPECT_TRUE(counter.Summary().notes.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(dlg.DamagedLinesText(), "reading...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.IsReadingHistory(); }, 5000));
    EXPECT_EQ(dlg.DamagedLinesText(), "1 line could not be read");
    QComboBox* pChoice = dlg.HistoryNoteChoice();
    EXPECT_NE(pChoice->findData(41), -1);
    // The session's date over its time, on two lines.
    const auto axes = dlg.HistoryChartView()->chart()->axes(Qt::Horizontal);
    ASSERT_FALSE(axes.isEmpty());
    auto* pDates = qobject_cast<QCategoryAxis*>(axes.first());
    ASSERT_NE(pDates, nullptr);
    ASSERT_EQ(pDates->categoriesLabels().size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d\\d-\\d\\d<br>\\d\\d:\\d\\d$")
                    .match(pDates->categoriesLabels().first())
                    .hasMatch())
        << pDates->categoriesLabels().first().toStdString();
    const CLogContents contents = log.Read();
    ASSERT_EQ(contents.sessions.size(), 1u);
    EXPECT_NEAR(contents.sessions[0].Find(41)->dMeanCents, 12, 1e-9);
    std::filesystem::remove(strLog);
}

// A log the window must not read (a FIFO: reading it would never end) or
// cannot read whole (a huge one): the window says "reading..." meanwhile and
// then what it found, never waiting on the file itself.
TEST(DlgReport, TheHistoryIsReadAsideAndSaysWhatItCouldNotRead) {
    TestApp();
    const std::string strLog = TempPath("report_bad_log");
    std::filesystem::remove(strLog);
    ASSERT_EQ(::mkfifo(strLog.c_str(), 0600), 0);
    CIntonationCounter counter(1'700'000'000);
    CIntonationLog log(strLog);
    {
        CDlgReport dlg(nullptr, &counter, &log);
        EXPECT_EQ(dlg.DamagedLinesText(), "reading...");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.IsReadingHistory(); }, 5000));
        EXPECT_EQ(dlg.DamagedLinesText(),
                  QString::fromStdString("The practice history was not read: " + strLog +
                                         " (it is a FIFO (named pipe))"));
    }
    std::filesystem::remove(strLog);
    {
        // 100 MB of old lines (sparse), then one session
        const int fd = ::open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
        ASSERT_EQ(::write(fd, "\n", 1), 1);
        ::close(fd);
        Hold(counter, 41, 12, 330);
        std::string strError;
        ASSERT_TRUE(AppendSessionToLog(strLog, counter.Summary(), strError)) << strError;
    }
    CDlgReport dlg(nullptr, &counter, &log);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.IsReadingHistory(); }, 5000));
    EXPECT_TRUE(dlg.DamagedLinesText().startsWith(
        "Only the last 2.0 MB of the history were read; 100.0 MB of older sessions skipped"))
        << dlg.DamagedLinesText().toStdString();
    EXPECT_NE(dlg.HistoryNoteChoice()->findData(41), -1);
    std::filesystem::remove(strLog);
}

}  // namespace
