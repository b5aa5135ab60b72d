// The intonation report window: its chart, its export and its history.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QPalette>
#include <QSettings>
#include <QTemporaryDir>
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
#include "analysis/pitch_track.h"
#include "core/report_fixture.h"
#include "gui/report/dlg_report.h"
#include "gui/common/ui_font.h"
#include "gui_test_support.h"
#include "platform/ui_language.h"
#include "player/file_feed.h"
#include "player/file_loader.h"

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

// The process id keeps test programs running at the same time off each other's files. It comes
// last, so a caller who needs a real extension adds it to the result.
std::string TempPath(const std::string& strName) {
    return (std::filesystem::temp_directory_path() / (strName + std::to_string(::getpid())))
        .string();
}

TEST(DlgReport, TheHoverGivesTheVibratoWidthAndRate) {
    TestApp();
    SetUiLocaleName("en_US");
    CNoteStats s;
    s.nNoteIndex = 48;
    s.nHeldNotes = 3;
    s.dSeconds = 2.5;
    s.dMeanCents = -4.25;
    s.dSpreadCents = 11.0;
    s.dInTuneShare = 0.8;
    s.dVibratoCents = 24.6;
    s.dVibratoHz = 5.5;
    EXPECT_EQ(CDlgReport::FiguresText(s).section('\n', -1), "vibrato +-24.6 cents at 5.5 Hz");
    s.dVibratoCents = s.dVibratoHz = 0;
    EXPECT_EQ(CDlgReport::FiguresText(s).section('\n', -1), "no vibrato");
    SetUiLocaleName("zh_CN");
    s.dVibratoCents = 24.6;
    s.dVibratoHz = 5.5;
    EXPECT_EQ(CDlgReport::FiguresText(s).section('\n', -1), QString::fromUtf8("揉弦 ±24.6 音分，5.5 Hz"));
    SetUiLocaleName("en_US");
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

    // "Save Picture..." writes what the chart shows, under a heading that says
    // what it is: title, the session's date and key, the summary.
    const QString strPicture = QString::fromStdString(TempPath("report_markers") + ".png");
    dlg.m_fnAskSavePath = [&](const QString&, const QString&) { return strPicture; };
    dlg.OnSavePicture();
    const QImage saved = QImage(strPicture).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.width(), image.width());
    const int nHeader = saved.height() - image.height();
    ASSERT_GT(nHeader, 40);
    EXPECT_EQ(saved.copy(0, nHeader, image.width(), image.height()), image.convertToFormat(QImage::Format_RGB32));
    // three lines of text in the heading: rows with ink, separated by blank rows
    const QRgb ground = saved.pixel(0, 0);
    int nLines = 0;
    bool bInk = false;
    for (int y = 0; y < nHeader; ++y) {
        bool bRowInk = false;
        for (int x = 0; x < saved.width() && !bRowInk; ++x) bRowInk = saved.pixel(x, y) != ground;
        if (bRowInk && !bInk) ++nLines;
        bInk = bRowInk;
    }
    EXPECT_EQ(nLines, 3);
    // (this counter has no start: the heading gives the time of saving)
    EXPECT_TRUE(dlg.SessionHeading().startsWith("Session of 20")) << dlg.SessionHeading().toStdString();
    EXPECT_TRUE(dlg.SessionHeading().endsWith(", key 1 = C")) << dlg.SessionHeading().toStdString();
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

    // The program's track over the same file, as the analysis thread makes it.
    CLoadedAudio audio;
    ASSERT_TRUE(LoadAudioFile(strTake, audio, [](const std::string&) {}));
    CIntonationCounter counter(0);
    CPitchTrack track;
    int16_t block[BLOCK_SAMPLES];
    double samples[BLOCK_SAMPLES];
    for (uint64_t nFrame = 0; nFrame + BLOCK_SAMPLES <= audio.PcmBytes() / 2;
         nFrame += BLOCK_SAMPLES) {
        FillFeedBlock(FeedPositionForFrame(nFrame, audio.format), audio.format, audio.pcm.data(),
                      audio.PcmBytes(), block);
        for (int i = 0; i < BLOCK_SAMPLES; ++i) samples[i] = block[i];
        track.Feed(samples, BLOCK_SAMPLES,
                   [&](const CTrackFrame& f) { counter.OnTrackFrame(f, false); });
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
    // the same counts; the window adds the key the degrees were read in (the
    // counter here has no start, so no date)
    std::string strExpectedWithKey;
    for (size_t nPos = 0; nPos < strExpected.size();) {
        const size_t nEnd = strExpected.find('\n', nPos);
        std::string strLine = strExpected.substr(nPos, nEnd - nPos);
        if (nPos > 0) {
            ASSERT_EQ(strLine.substr(strLine.size() - 2), ",,") << strLine;
            strLine.insert(strLine.size() - 1, "1 = C");
        }
        strExpectedWithKey += strLine + '\n';
        nPos = nEnd + 1;
    }
    EXPECT_EQ(strExported, strExpectedWithKey);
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

// A note outside the key written as the large tuner writes it, in the chart and
// in the history's choice, which follows the notation.
TEST(DlgReport, NotesOutsideTheKeyAreRaisedDegreesAndTheChoiceFollowsTheNotation) {
    TestApp();
    EXPECT_EQ(CDlgReport::NoteLabel(45, 0, 0), QStringLiteral("#4\n#F/bG4"));
    EXPECT_EQ(CDlgReport::NoteLabel(46, 0, 0), QStringLiteral("5\nG4"));
    EXPECT_EQ(CDlgReport::NoteLabel(45, 2, 1), QStringLiteral("mi\n#F/bG4"));  // 1 = D
    EXPECT_EQ(CDlgReport::NoteChoiceText(45, 0, 2), QStringLiteral("#f  #F/bG4"));

    const std::string strLog = TempPath("report_choice_log");
    std::filesystem::remove(strLog);
    CIntonationCounter counter(1'700'000'000);
    CIntonationLog log(strLog);
    // one minute of F#4 and G4 goes into the log
    Hold(counter, 45, 3, 170);
    Hold(counter, 46, -3, 170);
    CDlgReport dlg(nullptr, &counter, &log);
    int nKey = 0, nNotation = 0;
    dlg.m_fnKeyNotation = [&](int& k, int& n) { k = nKey, n = nNotation; };
    dlg.m_fnShowMessage = [](const QString&) {};
    dlg.OnNewSession();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.IsReadingHistory(); }, 5000));
    QStringList items;
    for (int i = 0; i < dlg.HistoryNoteChoice()->count(); ++i) items << dlg.HistoryNoteChoice()->itemText(i);
    EXPECT_EQ(items.mid(1), (QStringList{"#4  #F/bG4", "5  G4"}));
    nKey = 7, nNotation = 1;  // 1 = G, syllables
    dlg.HistoryNoteChoice()->setCurrentIndex(2);
    dlg.Refresh();
    items.clear();
    for (int i = 0; i < dlg.HistoryNoteChoice()->count(); ++i) items << dlg.HistoryNoteChoice()->itemText(i);
    EXPECT_EQ(items.mid(1), (QStringList{"si  #F/bG4", "do  G4"}));
    EXPECT_EQ(dlg.HistoryNoteChoice()->currentIndex(), 2) << "the choice stays on its note";
    std::filesystem::remove(strLog);
}

// The exports start in the folder of the last one (else the documents folder)
// with a name that carries the session's date; the CSV names key and date.
TEST(DlgReport, ExportsStartInTheLastFolderWithADatedNameAndCarryKeyAndDate) {
    TestApp();
    ClearTestStore();
    const std::time_t tStart = 1'700'000'000;
    CIntonationCounter counter(tStart);
    Hold(counter, 41, 4, 4);
    CIntonationLog log(TempPath("report_export_folder_log"));
    CDlgReport dlg(nullptr, &counter, &log);
    dlg.m_fnKeyNotation = [](int& k, int& n) { k = 2, n = 0; };
    dlg.Refresh();
    const QString strDated = QDateTime::fromSecsSinceEpoch(tStart).toString("yyyy-MM-dd HH-mm");
    const QString strDocuments = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString strFirst = QFileInfo(strDocuments).isDir() ? strDocuments : QDir::homePath();
    EXPECT_EQ(dlg.SuggestedExportPath("csv"), QDir(strFirst).filePath("Selvane intonation " + strDated + ".csv"));

    QTemporaryDir dir;
    const QString strCsv = dir.filePath("mine.csv");
    ASSERT_TRUE(dlg.ExportCsv(strCsv));
    EXPECT_EQ(dlg.SuggestedExportPath("png"), dir.filePath("Selvane intonation " + strDated + ".png"));
    EXPECT_EQ(dlg.SessionHeading(), "Session of " + QDateTime::fromSecsSinceEpoch(tStart).toString("yyyy-MM-dd HH:mm") +
                                        ", key 1 = D");
    QFile f(strCsv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(",key,date"));
    EXPECT_TRUE(lines[1].startsWith("D4,41,1,"));
    EXPECT_TRUE(lines[1].endsWith(",1 = D," + QByteArray::fromStdString(IsoLocalTime(tStart)))) << lines[1].constData();
    // a folder gone since is not offered
    const QString strGone = dir.path();
    dir.remove();
    EXPECT_FALSE(dlg.SuggestedExportPath("csv").startsWith(strGone));
}

// In a dark theme the charts are dark: their ground is the window's base colour
// and their labels its text colour.
TEST(DlgReport, ChartsAreDrawnFromThePalette) {
    TestApp();
    CIntonationCounter counter(0);
    Hold(counter, 41, 5, 4);
    CIntonationLog log(TempPath("report_palette_log"));
    CDlgReport dlg(nullptr, &counter, &log);
    QPalette dark = dlg.palette();
    dark.setColor(QPalette::Base, QColor(30, 30, 34));
    dark.setColor(QPalette::Window, QColor(40, 40, 44));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dlg.setPalette(dark);
    dlg.resize(700, 420);
    dlg.show();
    dlg.Refresh();
    QCoreApplication::processEvents();
    for (QChartView* pView : {dlg.SessionChartView(), dlg.HistoryChartView()}) {
        EXPECT_EQ(pView->chart()->backgroundBrush().color(), QColor(30, 30, 34));
        for (QAbstractAxis* pAxis : pView->chart()->axes())
            EXPECT_EQ(pAxis->labelsColor(), QColor(230, 230, 230));
    }
    // what is drawn: the plot's ground above the in-tune band is dark, not white
    QChartView* pView = dlg.SessionChartView();
    const QImage image = pView->grab().toImage();
    const QRectF plot = pView->chart()->plotArea();
    const QPoint pt = pView->mapFromScene(pView->chart()->mapToScene(plot.topLeft() + QPointF(6, 6)));
    EXPECT_EQ(image.pixelColor(pt), QColor(30, 30, 34));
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
