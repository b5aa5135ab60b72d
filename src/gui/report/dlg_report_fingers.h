// The intonation report's "Fingers" tab: the two strings drawn as a
// fingerboard for the chosen position, each finger's place marked with the
// note it plays in the view's key and coloured by this session's mean
// deviation there, a second row for the history's mean over the last
// sessions, notes outside the key beside the finger they lean on.
//
// Threads: interface thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "report/fingering.h"
#include "report/intonation_counter.h"
#include "report/intonation_log.h"

class QComboBox;
class QLabel;
class QPushButton;

// The board: drawn from the widget's size at each paint, so it is crisp at any
// size and pixel ratio.
class CFingerBoard : public QWidget {
    Q_OBJECT
public:
    explicit CFingerBoard(QWidget* parent = nullptr);

    void SetFigures(const CFingering& fingering, std::vector<CFingerRow> session,
                    std::vector<CFingerRow> history, int nHistorySessions);

    // Where a mark is drawn (the history row's when bHistory); empty when none.
    // A finger's own note is found by its finger, a leaning note by its note.
    QRectF MarkRect(int nString, int nFinger, int nNoteIndex, bool bHistory) const;
    // The hover's text at a point of the board, "" off the marks.
    QString TipAt(const QPointF& pt) const;
    QSize sizeHint() const override { return QSize(640, 300); }
    QSize minimumSizeHint() const override { return QSize(320, 170); }

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;

private:
    struct Mark {
        CFingerPlace place;  // nNoteIndex the note shown
        bool bHistory = false;
        bool bCountedElsewhere = false;  // the books count this note at another place
        const CFingerRow* pRow = nullptr;
        QPointF ptCentre;
        double dRadius = 0;
    };
    std::vector<Mark> Layout() const;
    double FingerX(int nString, int nNote) const;

    CFingering m_fingering{0, 0, 1};
    std::vector<CFingerRow> m_session, m_history;
    int m_nHistorySessions = 0;
};

class CReportFingers : public QWidget {
    Q_OBJECT
public:
    explicit CReportFingers(QWidget* parent = nullptr);

    // The counts of this session in the key and tuning given (nKey as the view's, 0..12).
    void ShowSession(const CSessionSummary& summary, int nKey, int nOpenStringOffset);
    void ShowHistory(const CLogContents& history);

    int Position() const { return m_nPosition; }
    void SetPosition(int nPosition);  // 1..3, remembered as FingerPosition
    const CFingering& Fingering() const { return m_fingering; }
    const std::vector<CFingerRow>& SessionRows() const { return m_session; }
    const std::vector<CFingerRow>& HistoryRows() const { return m_historyRows; }
    CFingerBoard* Board() const { return m_pBoard; }
    QComboBox* PositionChoice() const { return m_cbPosition; }
    QString OutsideText() const;

    // The tab's CSV: the same as selvane-analyze --report --fingers --csv.
    bool ExportCsv(const QString& strPath);
    void OnExportCsv();

    // The report window's message box and save dialog.
    std::function<void(const QString&)> m_fnShowMessage;
    std::function<QString(const QString& strFilter, const QString& strSuffix)> m_fnAskSavePath;

    static QString Text(const char* pszKey);
    static QString StringText(int nString);
    static QString PositionText(int nPosition);

private:
    void Rebuild();

    int m_nPosition = 1;
    int m_nKey = 0, m_nOffset = 0;
    CFingering m_fingering{0, 0, 1};
    std::vector<CFingerNoteFigures> m_sessionNotes, m_historyNotes;
    int m_nHistorySessions = 0;
    std::vector<CFingerRow> m_session, m_historyRows;

    QComboBox* m_cbPosition = nullptr;
    QLabel* m_pKeyLabel = nullptr;
    QLabel* m_pOutside = nullptr;
    CFingerBoard* m_pBoard = nullptr;
    QPushButton* m_btnExportCsv = nullptr;
};
