// The take window: a whole recording, or the file loaded in the player, as a
// pitch curve over the key's notes, with its notes in a table, to look at,
// listen to and loop. Modeless; closing it gives up an analysis still running.
//
// Threads: the window lives on the interface thread. The analysis runs on a
// worker thread of its own that touches nothing but its CTakeAnalysis and two
// atomics; the window polls them on its timer and joins the worker on close.
#pragma once

#include <QDialog>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "player/take_analysis.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableWidget;

// What the curve shows: the take's frames and notes, analysed once.
struct CTakeData {
    CTakeAnalysis analysis;
    QString strName;  // the file's name, or "Recording"
    bool bFile = false;
    uint64_t nRecordingGeneration = 0;  // the store's, when it is the recording
};

// The curve: time across (m:ss), notes up; drawn as vectors on the widget, so
// it is sharp at any size and pixel ratio.
class CTakeCurve : public QWidget {
    Q_OBJECT
public:
    explicit CTakeCurve(QWidget* parent = nullptr);

    void SetData(std::shared_ptr<const CTakeData> pData);
    void SetKeyNotation(int nKey, int nNotation);
    // The view: its first second and seconds per pixel.
    double ViewStart() const { return m_dStart; }
    double SecondsPerPixel() const { return m_dSecondsPerPixel; }
    void SetView(double dStart, double dSecondsPerPixel);
    void ShowAll();
    void Zoom(double dFactor, double dAtSeconds);
    void ScrollBy(double dSeconds);
    // Centres a note and puts the cursor at its start.
    void GoToNote(int nNote);
    double Cursor() const { return m_dCursor; }
    void SetCursor(double dSeconds);
    // Where the take is being played (-1: not playing); the view follows.
    void SetPlayPosition(double dSeconds);
    double PlayPosition() const { return m_dPlay; }
    int SelectedNote() const { return m_nSelected; }
    void SelectNote(int nNote);
    // The selected stretch (from < to), or none.
    bool HasStretch() const { return m_dStretchTo > m_dStretchFrom; }
    double StretchFrom() const { return m_dStretchFrom; }
    double StretchTo() const { return m_dStretchTo; }

    double XOfSeconds(double t) const { return (t - m_dStart) / m_dSecondsPerPixel + PlotLeft(); }
    double SecondsOfX(double x) const { return m_dStart + (x - PlotLeft()) * m_dSecondsPerPixel; }
    int NoteAt(const QPointF& pt) const;  // -1 where no note's segment is
    // Draws everything into a painter of that logical size (the widget, a picture).
    void Render(QPainter& p, const QSize& size) const;
    static QString TimeText(double dSeconds);  // m:ss

signals:
    void NoteClicked(int nNote);
    void StretchSelected(double dFrom, double dTo);
    void CursorMoved(double dSeconds);

protected:
    void paintEvent(QPaintEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    static constexpr int PlotLeft() { return 76; }
    int PlotRight(int nWidth) const { return nWidth - 8; }
    double YOfSemitone(double s, const QSize& size) const;
    void ClampView();

    std::shared_ptr<const CTakeData> m_pData;
    int m_nKey = 0, m_nNotation = 0;
    int m_nLow = 36, m_nHigh = 60;  // the notes shown, bottom and top
    double m_dStart = 0, m_dSecondsPerPixel = 0.01;
    double m_dCursor = 0, m_dPlay = -1;
    int m_nSelected = -1;
    double m_dStretchFrom = 0, m_dStretchTo = 0;
    // a press: where, which button, and whether it became a drag
    QPointF m_ptPress;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    bool m_bDragging = false;
    double m_dPressStart = 0;
    qint64 m_nManualAt = -1;  // the last scroll by hand (ms); the follow waits after it
};

class CDlgTake : public QDialog {
    Q_OBJECT
public:
    explicit CDlgTake(QWidget* parent = nullptr);
    ~CDlgTake() override;

    // What the take can be made of: the recording, always; the player's file when
    // one is loaded (its path as the file system spells it, and its name).
    std::function<QByteArray()> m_fnPlayerFile;
    // The key (0..12) and notation (0..2) the labels follow.
    std::function<void(int& nKey, int& nNotation)> m_fnKeyNotation;
    // Tests replace the message box and the save dialog.
    std::function<void(const QString&)> m_fnShowMessage;
    std::function<QString(const QString& strFilter, const QString& strSuffix)> m_fnAskSavePath;

    // Analyses the recording (bFile false) or the player's file, in the background.
    void Analyse(bool bFile);
    bool IsAnalysing() const { return m_worker.joinable(); }
    // Blocks until the running analysis has ended and been taken in (tests).
    void WaitForAnalysis();
    void Cancel();
    void KeyNotationChanged(int nKey, int nNotation);
    // From the player, through the controller: where the file plays.
    void OnPlayerPosition(double dSeconds, bool bPlaying);

    std::shared_ptr<const CTakeData> Data() const { return m_pData; }
    CTakeCurve* Curve() const { return m_pCurve; }
    QTableWidget* Table() const { return m_pTable; }
    QProgressBar* Progress() const { return m_pProgress; }
    QString StatusText() const;

    // Listening: a note, a stretch over and over, Space from the cursor.
    void PlayNote(int nNote);
    void LoopStretch(double dFrom, double dTo);
    void PlayPause();

    bool ExportCsv(const QString& strPath);
    bool ExportPicture(const QString& strPath);
    // The picture: the visible curve under a title line (title, date, key, name).
    QImage Picture(qreal dRatio) const;
    static QString Text(const char* pszKey);

signals:
    // For a file: the player plays or loops it (the controller connects these).
    void PlayFileStretch(double dFrom, double dTo);
    void LoopFileStretch(double dFrom, double dTo);
    void PlayPauseFile(double dFrom);

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* pObj, QEvent* e) override;

private:
    void OnTimer();
    void TakeResult();
    void FillTable();
    void ShowMessage(const QString& strText);
    QString AskSavePath(const QString& strFilter, const QString& strSuffix);
    bool RecordingStillThere() const;
    void RememberPlace();

    std::shared_ptr<const CTakeData> m_pData;
    std::shared_ptr<CTakeData> m_pRunning;  // being made by the worker
    std::thread m_worker;
    std::atomic<int> m_nPermille{0};
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bOk{false};
    QString m_strWorkerError;  // written by the worker before m_bDone

    QComboBox* m_cbSource = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pStatus = nullptr;
    QPushButton* m_btnPng = nullptr;
    QPushButton* m_btnCsv = nullptr;
    QSplitter* m_pSplitter = nullptr;
    CTakeCurve* m_pCurve = nullptr;
    QTableWidget* m_pTable = nullptr;
    QTimer m_timer;
    bool m_bPlacedOnce = false;
    double m_dLastPlayerSeconds = -1;
};
