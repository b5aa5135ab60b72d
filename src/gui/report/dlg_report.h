// The intonation report window: per note the mean deviation and its spread in
// this session, the practice history over the last sessions, and the same by
// string and finger (dlg_report_fingers.h). Modeless,
// opened from the spectrum view's context menu; hidden, never destroyed, by
// its close box. The counting goes on while it is hidden.
//
// Threads: interface thread, but for the log's reader thread (RefreshHistory),
// which only reads the file and posts the result back; the counts come from
// theIntonation, which the analysis thread fills.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <functional>
#include <vector>
#include <thread>

#include "report/intonation_counter.h"
#include "report/intonation_log.h"
#include "report/intonation_session.h"

class CReportFingers;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;

class CDlgReport : public QDialog {
    Q_OBJECT
public:
    // pCounter and pLog default to the program's own.
    explicit CDlgReport(QWidget* parent = nullptr, CIntonationCounter* pCounter = nullptr,
                        CIntonationLog* pLog = nullptr);
    ~CDlgReport() override;

    // The key (0..12) and notation (0..2) the labels follow, asked at each refresh.
    std::function<void(int& nKey, int& nNotation)> m_fnKeyNotation;
    // The open strings' offset the fingers follow (default: the engine's).
    std::function<int()> m_fnOpenStringOffset;
    // The close box asks the view to hide the window (so its menu check follows).
    std::function<void()> m_fnCloseBox;
    // Tests replace the message box and the file dialogs.
    std::function<void(const QString&)> m_fnShowMessage;
    std::function<QString(const QString& strFilter, const QString& strSuffix)> m_fnAskSavePath;

    // Reads the counts again and redraws (once a second while shown).
    void Refresh();
    // Reads the log again on a thread of its own ("reading..." is shown meanwhile)
    // and redraws the history when it is read.
    void RefreshHistory();
    bool IsReadingHistory() const { return m_bReading; }
    // New Session ends this session into the log at once (a pause in practice
    // need not wait for the exit); the exports save what is on show.
    void OnNewSession();
    void OnExportCsv();
    void OnSavePicture();
    bool ExportCsv(const QString& strPath);
    bool SavePicture(const QString& strPath);

    // What is on show, for the tests.
    const CSessionSummary& Shown() const { return m_shown; }
    QChartView* SessionChartView() const { return m_pChartView; }
    QChartView* HistoryChartView() const { return m_pHistoryView; }
    QString SummaryText() const;
    QString DamagedLinesText() const;
    QComboBox* HistoryNoteChoice() const { return m_cbNote; }
    QTabWidget* Tabs() const { return m_pTabs; }
    CReportFingers* Fingers() const { return m_pFingers; }
    // The label of a note on the chart's axis: degree above name (a note
    // outside the key as the large tuner writes it, "#4").
    static QString NoteLabel(int nNote, int nKey, int nNotation);
    // A note's figures as the hover shows them, its vibrato's width and rate last.
    static QString FiguresText(const CNoteStats& s);
    // The same on one line, for the history's note choice: "#4  #F/bG4".
    static QString NoteChoiceText(int nNote, int nKey, int nNotation);
    // Where an export is offered: the last export's folder (else the documents
    // folder) and a name with the session's date, "Selvane intonation 2026-03-07 18-05.csv".
    QString SuggestedExportPath(const QString& strSuffix) const;
    // The saved picture: title, the session's date and key, the summary, the chart.
    QImage ReportPicture() const;
    // "Session of 2026-03-07 18:05, key 1 = D".
    QString SessionHeading() const;
    // The trace's colour for a deviation: green within 15 cents, yellow within 30, red beyond.
    static QColor DeviationColour(double dCents);
    static QString Text(const char* pszKey);

signals:
    // The take window, for a look at the whole recording or file.
    void TakeRequested();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void TakeHistory(CLogContents contents);
    void BuildSessionChart();
    void BuildHistoryChart();
    void ShowFigures();  // the tooltip of m_nTipNote, or none
    void ShowMessage(const QString& strText);
    void FillNoteChoice();
    void RememberExportFolder(const QString& strPath);
    QString AskSavePath(const QString& strFilter, const QString& strSuffix);

    CIntonationCounter* m_pCounter;
    CIntonationLog* m_pLog;
    CSessionSummary m_shown;
    CLogContents m_history;
    std::vector<int> m_HistoryNotes;  // the notes of the sessions shown
    std::thread m_reader;  // reads the log, never on the interface thread
    bool m_bReading = false;
    bool m_bReadAgain = false;
    int m_nShownKey = -1, m_nShownNotation = -1;
    int m_nTipNote = -1;  // the note whose figures are shown

    QTabWidget* m_pTabs = nullptr;
    QChartView* m_pChartView = nullptr;
    QChart* m_pChart = nullptr;
    QLabel* m_pSummary = nullptr;
    QPushButton* m_btnNewSession = nullptr;
    QPushButton* m_btnExportCsv = nullptr;
    QPushButton* m_btnSavePicture = nullptr;
    QPushButton* m_btnTake = nullptr;
    QChartView* m_pHistoryView = nullptr;
    QChart* m_pHistoryChart = nullptr;
    QComboBox* m_cbNote = nullptr;
    QLabel* m_pDamaged = nullptr;
    CReportFingers* m_pFingers = nullptr;
    QTimer* m_pTimer = nullptr;
};
