#include "gui/report/dlg_report.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "gui/common/window_texts.h"
#include "gui/common/ui_font.h"
#include "gui/common/view_settings.h"
#include "notation/note_labels.h"
#include "notation/tuning_bands.h"
#include "engine/sound_engine.h"
#include "gui/report/dlg_report_fingers.h"

namespace {

constexpr int REFRESH_MS = 1000;
constexpr double AXIS_CENTS = 50.0;

using Texts = CWindowText;

// English is the key itself.
const Texts kTexts[] = {
    {"Intonation Report", "音准报告", "音程レポート"},
    {"Session", "本次练习", "セッション"},
    {"History", "历史", "履歴"},
    {"New Session", "新练习", "新しいセッション"},
    {"Export CSV...", "导出 CSV...", "CSV 書き出し..."},
    {"Save Picture...", "保存图片...", "画像を保存..."},
    {"Take...", "演奏分析...", "演奏の分析..."},
    {"Counted %1, %2 notes, in tune %3%, mean absolute deviation %4 cents",
     "计入 %1，%2 个音，音准 %3%，平均绝对偏差 %4 音分",
     "計測 %1、%2 音、音程が合った割合 %3%、平均絶対偏差 %4 セント"},
    {"Nothing counted yet: hold a note for a moment.", "尚未计入：请持续拉一个音。",
     "まだ計測されていません：音をしばらく伸ばしてください。"},
    {"%1 lines could not be read", "%1 行无法读取", "%1 行を読み取れませんでした"},
    {"1 line could not be read", "1 行无法读取", "1 行を読み取れませんでした"},
    {"No sessions yet: a session of at least one minute is kept when it ends.",
     "尚无记录：至少一分钟的练习在结束时保存。",
     "まだ記録がありません：1 分以上のセッションは終了時に保存されます。"},
    {"All notes", "全部音", "すべての音"},
    {"%1 s", "%1 秒", "%1 秒"},
    {"In tune (%)", "音准 (%)", "音程が合った割合 (%)"},
    {"Deviation (cents)", "偏差 (音分)", "偏差 (セント)"},
    {"Mean absolute deviation", "平均绝对偏差", "平均絶対偏差"},
    {"Mean of %1", "%1 的平均偏差", "%1 の平均偏差"},
    {"%1: %2 held notes, %3 s\nmean %4 cents, spread %5 cents\nin tune %6%",
     "%1：%2 个长音，%3 秒\n平均 %4 音分，离散 %5 音分\n音准 %6%",
     "%1：ロングトーン %2 回、%3 秒\n平均 %4 セント、ばらつき %5 セント\n音程が合った割合 %6%"},
    {"vibrato +-%1 cents at %2 Hz", "揉弦 ±%1 音分，%2 Hz", "ビブラート ±%1 セント、%2 Hz"},
    {"no vibrato", "无揉弦", "ビブラートなし"},
    {"The file could not be written: %1", "无法写入文件：%1", "ファイルを書き込めませんでした：%1"},
    {"CSV files (*.csv)", "CSV 文件 (*.csv)", "CSV ファイル (*.csv)"},
    {"PNG pictures (*.png)", "PNG 图片 (*.png)", "PNG 画像 (*.png)"},
    {"Session of %1, key %2", "%1 的练习，调 %2", "%1 のセッション、調 %2"},
    {"intonation", "音准", "音程"},
    {"reading...", "正在读取...", "読み込み中..."},
    {"The practice history was not read: %1 (%2)", "未读取练习记录：%1（%2）",
     "練習記録を読み込みませんでした：%1（%2）"},
    {"Only the last %1 of the history were read; %2 of older sessions skipped",
     "只读取了记录的最后 %1；跳过较早的 %2",
     "記録の最後の %1 だけを読み込みました。古い %2 は省略しました"},
};

QString BytesText(unsigned long long n) {
    if (n >= (1ull << 20))
        return QStringLiteral("%1 MB").arg(static_cast<double>(n) / (1 << 20), 0, 'f', 1);
    return QStringLiteral("%1 KB").arg((n + 1023) / 1024);
}

QString CountedTime(double dSeconds) {
    const int n = static_cast<int>(dSeconds);
    if (n < 60) return CDlgReport::Text("%1 s").arg(dSeconds, 0, 'f', 1);
    return QStringLiteral("%1:%2").arg(n / 60).arg(n % 60, 2, 10, QLatin1Char('0'));
}

QString Signed(double d, int nDecimals) {
    const QString s = QString::number(d, 'f', nDecimals);
    return d > 0 && s.toDouble() != 0 ? QStringLiteral("+") + s : s;
}

void ClearChart(QChart* pChart) {
    pChart->removeAllSeries();
    for (QAbstractAxis* pAxis : pChart->axes()) {
        pChart->removeAxis(pAxis);
        delete pAxis;
    }
}

QLineSeries* Line(std::initializer_list<QPointF> points, const QPen& pen) {
    auto* pSeries = new QLineSeries;
    for (const QPointF& p : points) pSeries->append(p);
    pSeries->setPen(pen);
    return pSeries;
}

void Attach(QChart* pChart, QAbstractSeries* pSeries, QAbstractAxis* pX, QAbstractAxis* pY) {
    pChart->addSeries(pSeries);
    pSeries->attachAxis(pX);
    pSeries->attachAxis(pY);
}

// Between two colours: 0 is a, 1 is b.
QColor Mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// A chart in the window's colours (a dark theme gets a dark chart): the ground
// from the base colour, text from the text colour, grid lines between them.
void PaintChartWithPalette(QChart* pChart, const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    pChart->setBackgroundBrush(base);
    pChart->setBackgroundPen(QPen(Qt::NoPen));
    pChart->setPlotAreaBackgroundVisible(false);
    pChart->legend()->setLabelColor(text);
    for (QAbstractAxis* pAxis : pChart->axes()) {
        pAxis->setLabelsColor(text);
        pAxis->setTitleBrush(text);
        pAxis->setLinePenColor(Mix(base, text, 0.5));
        pAxis->setGridLineColor(Mix(base, text, 0.18));
    }
}

}  // namespace

QString CDlgReport::Text(const char* pszKey) { return WindowText(kTexts, pszKey); }

QString CDlgReport::NoteLabel(int nNote, int nKey, int nNotation) {
    // A black key's name row shows only "#": the label names it fully.
    return QString::fromStdString(RaisedDegreeLabel(nNote, nKey, nNotation)) + QStringLiteral("\n") +
           QString::fromLatin1(g_NoteTable[nNote].longName);
}

QString CDlgReport::NoteChoiceText(int nNote, int nKey, int nNotation) {
    return QString::fromStdString(RaisedDegreeLabel(nNote, nKey, nNotation)) + QStringLiteral("  ") +
           QString::fromLatin1(g_NoteTable[nNote].longName);
}

QColor CDlgReport::DeviationColour(double dCents) {
    // The newest block's colours of the pitch trace.
    const double d = std::fabs(dCents);
    if (d < IN_TUNE_CENTS) return QColor(8, 240, 8);
    if (d < NEAR_TUNE_CENTS) return QColor(200, 200, 8);
    return QColor(255, 8, 8);
}

CDlgReport::CDlgReport(QWidget* parent, CIntonationCounter* pCounter, CIntonationLog* pLog)
    : QDialog(parent),
      m_pCounter(pCounter ? pCounter : &theIntonation),
      m_pLog(pLog ? pLog : &IntonationLog()) {
    setWindowTitle(Text("Intonation Report"));
    setFont(UiFont(12));
    setModal(false);
    resize(760, 460);

    m_pTabs = new QTabWidget(this);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pTabs);

    // The session.
    auto* pSession = new QWidget;
    auto* pSessionLayout = new QVBoxLayout(pSession);
    m_pChart = new QChart;
    m_pChart->legend()->hide();
    m_pChart->setMargins(QMargins(4, 4, 4, 4));
    m_pChartView = new QChartView(m_pChart);
    m_pChartView->setRenderHint(QPainter::Antialiasing, true);
    pSessionLayout->addWidget(m_pChartView, 1);
    m_pSummary = new QLabel;
    pSessionLayout->addWidget(m_pSummary);
    auto* pButtons = new QHBoxLayout;
    m_btnNewSession = new QPushButton(Text("New Session"));
    m_btnExportCsv = new QPushButton(Text("Export CSV..."));
    m_btnSavePicture = new QPushButton(Text("Save Picture..."));
    m_btnTake = new QPushButton(Text("Take..."));
    pButtons->addWidget(m_btnNewSession);
    pButtons->addWidget(m_btnTake);
    pButtons->addStretch(1);
    pButtons->addWidget(m_btnExportCsv);
    pButtons->addWidget(m_btnSavePicture);
    pSessionLayout->addLayout(pButtons);
    m_pTabs->addTab(pSession, Text("Session"));
    connect(m_btnNewSession, &QPushButton::clicked, this, &CDlgReport::OnNewSession);
    connect(m_btnExportCsv, &QPushButton::clicked, this, &CDlgReport::OnExportCsv);
    connect(m_btnSavePicture, &QPushButton::clicked, this, &CDlgReport::OnSavePicture);
    connect(m_btnTake, &QPushButton::clicked, this, &CDlgReport::TakeRequested);

    // The history.
    auto* pHistory = new QWidget;
    auto* pHistoryLayout = new QVBoxLayout(pHistory);
    auto* pChoice = new QHBoxLayout;
    m_cbNote = new QComboBox;
    pChoice->addWidget(m_cbNote);
    m_pDamaged = new QLabel;
    pChoice->addWidget(m_pDamaged, 1);
    pHistoryLayout->addLayout(pChoice);
    m_pHistoryChart = new QChart;
    m_pHistoryChart->setMargins(QMargins(4, 4, 4, 4));
    m_pHistoryView = new QChartView(m_pHistoryChart);
    m_pHistoryView->setRenderHint(QPainter::Antialiasing, true);
    pHistoryLayout->addWidget(m_pHistoryView, 1);
    m_pTabs->addTab(pHistory, Text("History"));
    connect(m_cbNote, &QComboBox::currentIndexChanged, this, [this] { BuildHistoryChart(); });

    // Where the hand goes.
    m_pFingers = new CReportFingers;
    m_pFingers->m_fnShowMessage = [this](const QString& strText) { ShowMessage(strText); };
    m_pFingers->m_fnAskSavePath = [this](const QString& strFilter, const QString& strSuffix) {
        Refresh();
        return AskSavePath(strFilter, strSuffix);
    };
    m_pTabs->addTab(m_pFingers, CReportFingers::Text("Fingers"));

    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(REFRESH_MS);
    connect(m_pTimer, &QTimer::timeout, this, &CDlgReport::Refresh);

    Refresh();
    RefreshHistory();
}

CDlgReport::~CDlgReport() {
    // the reader posts to this window: it ends before the window goes
    if (m_reader.joinable()) m_reader.join();
}

void CDlgReport::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    Refresh();
    // the read the window was made with is still fresh
    if (!m_bReading) RefreshHistory();
    m_pTimer->start();
}

void CDlgReport::hideEvent(QHideEvent* e) {
    m_pTimer->stop();
    QDialog::hideEvent(e);
}

void CDlgReport::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (m_fnCloseBox)
        m_fnCloseBox();
    else
        hide();
}

QString CDlgReport::SummaryText() const { return m_pSummary->text(); }
QString CDlgReport::DamagedLinesText() const { return m_pDamaged->text(); }

void CDlgReport::Refresh() {
    int nKey = 0, nNotation = 0;
    if (m_fnKeyNotation) m_fnKeyNotation(nKey, nNotation);
    CSessionSummary summary = m_pCounter->Summary();
    const bool bSame = nKey == m_nShownKey && nNotation == m_nShownNotation &&
                       summary.nReadings == m_shown.nReadings && summary.tStart == m_shown.tStart &&
                       FormatReportCsv(summary, std::string()) == FormatReportCsv(m_shown, std::string());
    const bool bNotationChanged = nKey != m_nShownKey || nNotation != m_nShownNotation;
    m_shown = std::move(summary);
    m_nShownKey = nKey;
    m_nShownNotation = nNotation;
    m_pFingers->ShowSession(m_shown, nKey,
                            m_fnOpenStringOffset ? m_fnOpenStringOffset()
                                                 : theEngine.m_nOpenStringOffset);
    if (bNotationChanged) FillNoteChoice();
    if (m_shown.notes.empty()) {
        m_pSummary->setText(Text("Nothing counted yet: hold a note for a moment."));
    } else {
        m_pSummary->setText(
            Text("Counted %1, %2 notes, in tune %3%, mean absolute deviation %4 cents")
                .arg(CountedTime(m_shown.dCountedSeconds))
                .arg(m_shown.notes.size())
                .arg(100.0 * m_shown.dInTuneShare, 0, 'f', 1)
                .arg(m_shown.dMeanAbsCents, 0, 'f', 1));
    }
    // Rebuilt only when something changed, so a tooltip stays while the player rests.
    if (!bSame || m_pChart->series().isEmpty()) {
        BuildSessionChart();
        // The figures being read follow the live counts.
        if (m_nTipNote >= 0 && QToolTip::isVisible()) ShowFigures();
    }
}

void CDlgReport::BuildSessionChart() {
    ClearChart(m_pChart);
    const int n = static_cast<int>(m_shown.notes.size());
    const double xMax = std::max(n, 1) - 0.5;

    auto* pX = new QCategoryAxis;
    pX->setRange(-0.5, xMax);
    pX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    pX->setGridLineVisible(false);
    pX->setLabelsFont(UiFont(12, 700));
    for (int i = 0; i < n; ++i) {
        const CNoteStats& s = m_shown.notes[static_cast<size_t>(i)];
        // Axis labels take rich text: the held notes in small type under the name.
        QString strLabel = NoteLabel(s.nNoteIndex, m_nShownKey, m_nShownNotation).toHtmlEscaped();
        strLabel.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        pX->append(
            QStringLiteral(
                "<center>%1<br><span style=\"font-size:9px; font-weight:400\">%2</span></center>")
                .arg(strLabel)
                .arg(s.nHeldNotes),
            i);
    }
    auto* pY = new QValueAxis;
    pY->setRange(-AXIS_CENTS, AXIS_CENTS);
    pY->setTickCount(11);
    pY->setLabelFormat(QStringLiteral("%+d"));
    pY->setTitleText(Text("Deviation (cents)"));
    pY->setTitleFont(UiFont(11));
    pY->setLabelsFont(UiFont(11));
    m_pChart->addAxis(pX, Qt::AlignBottom);
    m_pChart->addAxis(pY, Qt::AlignLeft);

    // The in-tune band and the 0 line.
    auto* pUpper = Line({{-0.5, IN_TUNE_CENTS}, {xMax, IN_TUNE_CENTS}}, QPen(Qt::NoPen));
    auto* pLower = Line({{-0.5, -IN_TUNE_CENTS}, {xMax, -IN_TUNE_CENTS}}, QPen(Qt::NoPen));
    auto* pBand = new QAreaSeries(pUpper, pLower);
    pBand->setBrush(Mix(palette().color(QPalette::Base), DeviationColour(0), 0.15));
    pBand->setPen(QPen(Qt::NoPen));
    Attach(m_pChart, pBand, pX, pY);
    Attach(m_pChart,
           Line({{-0.5, 0}, {xMax, 0}},
                QPen(Mix(palette().color(QPalette::Base), palette().color(QPalette::Text), 0.5), 1)),
           pX, pY);

    // Per note: a bar of one spread either side of the mean, and the mean's marker.
    QScatterSeries* pMarkers[3] = {};
    const QColor colours[3] = {DeviationColour(0), DeviationColour(IN_TUNE_CENTS),
                               DeviationColour(NEAR_TUNE_CENTS)};
    for (int c = 0; c < 3; ++c) {
        pMarkers[c] = new QScatterSeries;
        pMarkers[c]->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        pMarkers[c]->setMarkerSize(13);
        pMarkers[c]->setColor(colours[c]);
        pMarkers[c]->setBorderColor(colours[c].darker(150));
    }
    auto showFigures = [this](const QPointF& pt, bool bState) {
        const int i = static_cast<int>(std::lround(pt.x()));
        m_nTipNote = bState && i >= 0 && i < static_cast<int>(m_shown.notes.size())
                         ? m_shown.notes[i].nNoteIndex
                         : -1;
        ShowFigures();
    };
    for (int i = 0; i < n; ++i) {
        const CNoteStats& s = m_shown.notes[static_cast<size_t>(i)];
        const double dMean = std::clamp(s.dMeanCents, -AXIS_CENTS, AXIS_CENTS);
        const int c = std::fabs(s.dMeanCents) < IN_TUNE_CENTS     ? 0
                      : std::fabs(s.dMeanCents) < NEAR_TUNE_CENTS ? 1
                                                                  : 2;
        auto* pBar =
            Line({{static_cast<double>(i), std::max(s.dMeanCents - s.dSpreadCents, -AXIS_CENTS)},
                  {static_cast<double>(i), std::min(s.dMeanCents + s.dSpreadCents, AXIS_CENTS)}},
                 QPen(colours[c].darker(120), 3));
        Attach(m_pChart, pBar, pX, pY);
        connect(pBar, &QLineSeries::hovered, this, showFigures);
        pMarkers[c]->append(i, dMean);
    }
    for (QScatterSeries* pSeries : pMarkers) {
        Attach(m_pChart, pSeries, pX, pY);
        connect(pSeries, &QScatterSeries::hovered, this, showFigures);
    }
    PaintChartWithPalette(m_pChart, palette());
}

QString CDlgReport::FiguresText(const CNoteStats& s) {
    const QString strVibrato = s.dVibratoHz > 0
                                   ? Text("vibrato +-%1 cents at %2 Hz")
                                         .arg(s.dVibratoCents, 0, 'f', 1)
                                         .arg(s.dVibratoHz, 0, 'f', 1)
                                   : Text("no vibrato");
    return Text("%1: %2 held notes, %3 s\nmean %4 cents, spread %5 cents\nin tune %6%")
               .arg(QString::fromLatin1(g_NoteTable[s.nNoteIndex].longName))
               .arg(s.nHeldNotes)
               .arg(s.dSeconds, 0, 'f', 1)
               .arg(Signed(s.dMeanCents, 1))
               .arg(s.dSpreadCents, 0, 'f', 1)
               .arg(100.0 * s.dInTuneShare, 0, 'f', 0) +
           QStringLiteral("\n") + strVibrato;
}

void CDlgReport::ShowFigures() {
    const auto it =
        std::find_if(m_shown.notes.begin(), m_shown.notes.end(),
                     [this](const CNoteStats& s) { return s.nNoteIndex == m_nTipNote; });
    if (it == m_shown.notes.end()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(QCursor::pos(), FiguresText(*it), m_pChartView);
}

void CDlgReport::RefreshHistory() {
    // One read at a time; a refresh asked for meanwhile reads once more after it.
    if (m_bReading) {
        m_bReadAgain = true;
        return;
    }
    m_bReading = true;
    m_pDamaged->setText(Text("reading..."));
    if (m_reader.joinable()) m_reader.join();
    const std::string strPath = m_pLog->Path();
    try {
        // --- reader thread: the file only, then the result back to this window ---
        m_reader = std::thread([this, strPath] {
            CLogContents contents = ReadIntonationLog(strPath);
            QMetaObject::invokeMethod(
                this, [this, c = std::move(contents)]() mutable { TakeHistory(std::move(c)); },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        TakeHistory(ReadIntonationLog(strPath));  // no thread to be had: read here
    }
}

void CDlgReport::TakeHistory(CLogContents contents) {
    m_bReading = false;
    m_pLog->AddUnwritten(contents);
    m_history = std::move(contents);
    // The notes of the sessions shown, for the choice.
    const int nFirst = std::max(0, static_cast<int>(m_history.sessions.size()) - HISTORY_SESSIONS);
    std::set<int> notes;
    for (size_t i = static_cast<size_t>(nFirst); i < m_history.sessions.size(); ++i)
        for (const CLoggedNote& n : m_history.sessions[i].notes) notes.insert(n.nNoteIndex);
    m_HistoryNotes.assign(notes.begin(), notes.end());
    FillNoteChoice();
    QStringList said;
    if (!m_history.strRefused.empty())
        said << Text("The practice history was not read: %1 (%2)")
                    .arg(QString::fromStdString(m_pLog->Path()),
                         QString::fromStdString(m_history.strRefused));
    if (m_history.nSkippedBytes > 0)
        said << Text("Only the last %1 of the history were read; %2 of older sessions skipped")
                    .arg(BytesText(LOG_TAIL_BYTES), BytesText(m_history.nSkippedBytes));
    if (m_history.nDamagedLines == 1)
        said << Text("1 line could not be read");
    else if (m_history.nDamagedLines > 1)
        said << Text("%1 lines could not be read").arg(m_history.nDamagedLines);
    if (said.isEmpty() && m_history.sessions.empty())
        said << Text("No sessions yet: a session of at least one minute is kept when it ends.");
    m_pDamaged->setText(said.join(QStringLiteral("; ")));
    m_pDamaged->setWordWrap(said.size() > 1 || !m_history.strRefused.empty());
    BuildHistoryChart();
    m_pFingers->ShowHistory(m_history);
    if (std::exchange(m_bReadAgain, false)) RefreshHistory();
}

void CDlgReport::FillNoteChoice() {
    const int nChosen = m_cbNote->currentData().isValid() ? m_cbNote->currentData().toInt() : -1;
    const int nKey = std::max(m_nShownKey, 0), nNotation = std::max(m_nShownNotation, 0);
    const QSignalBlocker block(m_cbNote);
    m_cbNote->clear();
    m_cbNote->addItem(Text("All notes"), -1);
    for (int n : m_HistoryNotes) m_cbNote->addItem(NoteChoiceText(n, nKey, nNotation), n);
    const int nIndex = m_cbNote->findData(nChosen);
    m_cbNote->setCurrentIndex(nIndex >= 0 ? nIndex : 0);
}

void CDlgReport::BuildHistoryChart() {
    ClearChart(m_pHistoryChart);
    const int nFirst = std::max(0, static_cast<int>(m_history.sessions.size()) - HISTORY_SESSIONS);
    const int n = static_cast<int>(m_history.sessions.size()) - nFirst;

    auto* pX = new QCategoryAxis;
    pX->setRange(-0.5, std::max(n, 1) - 0.5);
    pX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    pX->setLabelsFont(UiFont(10));
    auto* pShareAxis = new QValueAxis;
    pShareAxis->setRange(0, 100);
    pShareAxis->setTickCount(6);
    pShareAxis->setLabelFormat(QStringLiteral("%d"));
    pShareAxis->setTitleText(Text("In tune (%)"));
    auto* pCentsAxis = new QValueAxis;
    pCentsAxis->setRange(-AXIS_CENTS, AXIS_CENTS);
    pCentsAxis->setTickCount(11);
    pCentsAxis->setLabelFormat(QStringLiteral("%+d"));
    pCentsAxis->setTitleText(Text("Deviation (cents)"));
    pCentsAxis->setGridLineVisible(false);
    for (QAbstractAxis* pAxis :
         {static_cast<QAbstractAxis*>(pShareAxis), static_cast<QAbstractAxis*>(pCentsAxis)}) {
        pAxis->setTitleFont(UiFont(11));
        pAxis->setLabelsFont(UiFont(10));
    }
    m_pHistoryChart->addAxis(pX, Qt::AlignBottom);
    m_pHistoryChart->addAxis(pShareAxis, Qt::AlignLeft);
    m_pHistoryChart->addAxis(pCentsAxis, Qt::AlignRight);

    auto* pShare = new QLineSeries;
    pShare->setName(Text("In tune (%)"));
    pShare->setPen(QPen(QColor(8, 180, 8), 2));
    pShare->setPointsVisible(true);
    auto* pMad = new QLineSeries;
    pMad->setName(Text("Mean absolute deviation"));
    pMad->setPen(QPen(QColor(230, 120, 0), 2));
    pMad->setPointsVisible(true);
    const int nNote = m_cbNote->currentData().isValid() ? m_cbNote->currentData().toInt() : -1;
    QLineSeries* pNote = nullptr;
    if (nNote >= 0) {
        pNote = new QLineSeries;
        pNote->setName(Text("Mean of %1")
                           .arg(NoteChoiceText(nNote, std::max(m_nShownKey, 0), std::max(m_nShownNotation, 0))));
        pNote->setPen(QPen(QColor(0, 0, 255), 2));
        pNote->setPointsVisible(true);
    }
    QStringList used;
    for (int i = 0; i < n; ++i) {
        const CLoggedSession& s = m_history.sessions[static_cast<size_t>(nFirst + i)];
        // Axis labels take rich text: a plain line break would be lost.
        const QDateTime start =
            QDateTime::fromString(QString::fromStdString(s.strStart), Qt::ISODate).toLocalTime();
        QString strLabel = start.toString(QStringLiteral("MM-dd")) + QStringLiteral("<br>") +
                           start.toString(QStringLiteral("HH:mm"));
        while (used.contains(strLabel))
            strLabel += QLatin1Char(' ');  // the axis needs distinct labels
        used.append(strLabel);
        pX->append(strLabel, i);
        pShare->append(i, 100.0 * s.InTuneShare());
        pMad->append(i, s.MeanAbsCents());
        if (pNote)
            if (const CLoggedNote* pLogged = s.Find(nNote)) pNote->append(i, pLogged->dMeanCents);
    }
    Attach(m_pHistoryChart, pShare, pX, pShareAxis);
    Attach(m_pHistoryChart, pMad, pX, pCentsAxis);
    if (pNote) Attach(m_pHistoryChart, pNote, pX, pCentsAxis);
    m_pHistoryChart->legend()->setAlignment(Qt::AlignTop);
    m_pHistoryChart->legend()->setFont(UiFont(11));
    PaintChartWithPalette(m_pHistoryChart, palette());
}

void CDlgReport::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    // the theme changed under the open window: the charts follow
    if (e->type() == QEvent::PaletteChange && m_pChart && m_pHistoryChart) {
        BuildSessionChart();
        BuildHistoryChart();
    }
}

void CDlgReport::OnNewSession() {
    const std::string strMessage = EndIntonationSession(*m_pCounter, *m_pLog);
    if (!strMessage.empty()) ShowMessage(QString::fromStdString(strMessage));
    Refresh();
    RefreshHistory();
}

bool CDlgReport::ExportCsv(const QString& strPath) {
    QSaveFile file(strPath);
    const std::string text = FormatReportCsv(m_shown, KeyName(std::max(m_nShownKey, 0)));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) < 0 || !file.commit()) {
        ShowMessage(
            Text("The file could not be written: %1")
                .arg(strPath + QStringLiteral(" (") + file.errorString() + QStringLiteral(")")));
        return false;
    }
    RememberExportFolder(strPath);
    return true;
}

QString CDlgReport::SessionHeading() const {
    const QDateTime start = m_shown.tStart != 0 ? QDateTime::fromSecsSinceEpoch(m_shown.tStart)
                                                : QDateTime::currentDateTime();
    return Text("Session of %1, key %2")
        .arg(start.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
             QString::fromStdString(KeyName(std::max(m_nShownKey, 0))));
}

QImage CDlgReport::ReportPicture() const {
    // What the picture is, above the chart: title, session date and key, summary.
    const QPixmap chart = m_pChartView->grab();
    if (chart.isNull()) return {};
    const qreal dRatio = chart.devicePixelRatio();
    const QFont title = UiFont(18, 700), line = UiFont(13);
    const QFontMetrics fmTitle(title), fmLine(line);
    const int nPad = 10;
    const int nHeader = nPad + fmTitle.height() + 4 + 2 * fmLine.height() + nPad;
    const QSize size(chart.width() / dRatio, chart.height() / dRatio + nHeader);
    QImage img(size * dRatio, QImage::Format_RGB32);
    img.setDevicePixelRatio(dRatio);
    img.fill(palette().color(QPalette::Base));
    QPainter p(&img);
    p.setPen(palette().color(QPalette::Text));
    const int nWidth = size.width() - 2 * nPad;
    int y = nPad;
    p.setFont(title);
    p.drawText(QRect(nPad, y, nWidth, fmTitle.height()), Qt::AlignLeft | Qt::AlignVCenter,
               Text("Intonation Report"));
    y += fmTitle.height() + 4;
    p.setFont(line);
    p.drawText(QRect(nPad, y, nWidth, fmLine.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fmLine.elidedText(SessionHeading(), Qt::ElideRight, nWidth));
    y += fmLine.height();
    p.drawText(QRect(nPad, y, nWidth, fmLine.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fmLine.elidedText(m_pSummary->text(), Qt::ElideRight, nWidth));
    p.drawPixmap(QPoint(0, nHeader), chart);
    p.end();
    return img;
}

bool CDlgReport::SavePicture(const QString& strPath) {
    const QImage picture = ReportPicture();
    if (picture.isNull() || !picture.save(strPath, "PNG")) {
        ShowMessage(Text("The file could not be written: %1").arg(strPath));
        return false;
    }
    RememberExportFolder(strPath);
    return true;
}

QString CDlgReport::SuggestedExportPath(const QString& strSuffix) const {
    // The last export's folder, else the documents folder, else home; a name
    // that tells one session from the next.
    QString strFolder = SelvaneStore().value(QStringLiteral("Setting/ExportFolder")).toString();
    if (strFolder.isEmpty() || !QFileInfo(strFolder).isDir())
        strFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (strFolder.isEmpty() || !QFileInfo(strFolder).isDir()) strFolder = QDir::homePath();
    const QDateTime start = m_shown.tStart != 0 ? QDateTime::fromSecsSinceEpoch(m_shown.tStart)
                                                : QDateTime::currentDateTime();
    return QDir(strFolder).filePath(QStringLiteral("Selvane %1 %2.%3")
                                        .arg(Text("intonation"),
                                             start.toString(QStringLiteral("yyyy-MM-dd HH-mm")), strSuffix));
}

void CDlgReport::RememberExportFolder(const QString& strPath) {
    QSettings s = SelvaneStore();
    s.setValue(QStringLiteral("Setting/ExportFolder"), QFileInfo(strPath).absolutePath());
}

void CDlgReport::OnExportCsv() {
    Refresh();
    const QString strPath = AskSavePath(Text("CSV files (*.csv)"), QStringLiteral("csv"));
    if (!strPath.isEmpty()) ExportCsv(strPath);
}

void CDlgReport::OnSavePicture() {
    Refresh();
    const QString strPath = AskSavePath(Text("PNG pictures (*.png)"), QStringLiteral("png"));
    if (!strPath.isEmpty()) SavePicture(strPath);
}

void CDlgReport::ShowMessage(const QString& strText) {
    if (m_fnShowMessage) {
        m_fnShowMessage(strText);
        return;
    }
    QMessageBox box(QMessageBox::Warning, Text("Intonation Report"), strText, QMessageBox::Ok,
                    this);
    box.exec();
}

QString CDlgReport::AskSavePath(const QString& strFilter, const QString& strSuffix) {
    if (m_fnAskSavePath) return m_fnAskSavePath(strFilter, strSuffix);
    const QString strSuggested = SuggestedExportPath(strSuffix);
    QFileDialog dlg(this, QString(), QFileInfo(strSuggested).absolutePath(), strFilter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(strSuffix);
    dlg.selectFile(QFileInfo(strSuggested).fileName());
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
}
