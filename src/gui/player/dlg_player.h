// The small player window: open a file (button or drop), play, pause, stop,
// see and set the position on a slider, read the play time. It owns the file
// player's thread for as long as it exists and talks to it only by posting
// requests; the thread's reports come back through IFilePlayOwner.
//
// Threads: the window lives on the interface thread. PostReport and
// PostLoadMessage are called on the playback thread and only queue the report
// to the window; everything else runs on the interface thread.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "player/ab_loop.h"
#include "player/file_play_thread.h"

class QLabel;
class QSlider;

constexpr int IDC_PLAYER_OPEN = 1027;
constexpr int IDC_PLAYER_PLAY = 1028;
constexpr int IDC_PLAYER_PAUSE = 1029;
constexpr int IDC_PLAYER_STOP = 1030;

// A push button drawn as one of three 20 x 20 pictures at its top-left corner:
// pressed while held down, else disabled when disabled, else normal.
class CPictureButton : public QAbstractButton {
    Q_OBJECT
public:
    CPictureButton(const QString& strText, int nNormal, int nPressed, int nDisabled,
                   QWidget* parent);
    // Picture 164..174 at 20 x 20; a null image for any other number.
    static const QImage& Picture(int nId);
    // The same at a device pixel ratio: 20 x 20 logical pixels, ratio times as
    // many device pixels, rendered once per ratio.
    static const QImage& Picture(int nId, qreal dRatio);
    // The picture a paint would draw now.
    int CurrentPicture() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_nNormal, m_nPressed, m_nDisabled;
};

// The practice row's buttons (A, B, clear loop): drawn as the first row's
// pictures are, a dark green sign on the window's ground, framed when pressed.
class CPracticeButton : public QAbstractButton {
    Q_OBJECT
public:
    CPracticeButton(const QString& strSign, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* e) override;
};

// A thin bar under the position slider: the loop's span, or A's mark alone.
class CLoopSpanBar : public QWidget {
    Q_OBJECT
public:
    explicit CLoopSpanBar(QSlider* pSlider, QWidget* parent);
    // In slider units; negative: not set.
    void SetSpan(int64_t nA, int64_t nB);
    int64_t A() const { return m_nA; }
    int64_t B() const { return m_nB; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QSlider* m_pSlider;
    int64_t m_nA = -1, m_nB = -1;
};

class CDlgPlayer : public QDialog, public IFilePlayOwner {
    Q_OBJECT
public:
    // Creates the window hidden, with its thread running.
    explicit CDlgPlayer(QWidget* parent = nullptr);
    ~CDlgPlayer() override;

    // "--:--.--" with no thread or nothing loaded, else mm:ss.hh of the byte position.
    static QString FormatPlayTime(uint64_t nPosition);
    // The open dialog's filters, in their order.
    static QStringList OpenFileFilters();
    // The transposition as set, in the interface language's units ("+2 st -14 c").
    static QString TransposeText(int nSemitones, int nFine);
    // Sizes the practice row's texts from the font (done when the window is made).
    void LayOutPracticeTexts();
    // 0 stopped, 1 playing, 2 paused.
    int PlayState() const;
    // Space: PAUSE while playing, else PLAY.
    void OnPlayPause();
    // True when enough of a window at rc's place shows on some screen to move it.
    static bool IsOnAScreen(const QRect& rc);
    // Beside the main window where its screen has room, else over it.
    QPoint PlaceBeside(const QWidget* pMain) const;

    // Public so that tests and the keys can press them as the buttons do.
    void OnOpen();
    void OnPlay();
    void OnPause();
    void OnStop();
    // Asks the thread to load a file (nothing without a thread), and with bPlay
    // to play it from its start once loaded. The byte form is the file system's
    // own name, valid text or not.
    void SendFileToThread(const QString& strPath, bool bPlay = false);
    void SendFileToThread(const QByteArray& path, bool bPlay = false);
    // Opening from the desktop: load the file and play it from its start.
    void OpenAndPlay(const QByteArray& path);
    // The same without playing: the file loaded, stopped at its start.
    void OpenStopped(const QByteArray& path);
    // The loaded file's path (the file system's bytes); empty when none is loaded.
    QByteArray LoadedPath() const { return m_LoadedPath; }
    // Files dropped on the window: the first one is opened.
    void OnDropFiles(const QList<QByteArray>& paths);

    // --- the take window's requests (through the controller), in seconds of the file ---
    // A stretch once, at the file's own speed and pitch.
    void PlayStretch(double dFrom, double dTo);
    // A stretch as the A-B loop, played from A at once.
    void LoopStretch(double dFrom, double dTo);
    // Space in the take: pause while playing, resume a pause, else play from there.
    void PlayPauseFrom(double dFrom);
    double PlayPositionSeconds() const;

    // IFilePlayOwner, on the playback thread.
    void PostReport(int nMsg, uint32_t wParam, uint32_t lParam) override;
    void PostLoadMessage(const std::string& strMessage) override;
    // A report on the interface thread.
    void OnReport(int nMsg, uint32_t wParam, uint32_t lParam);

    // The slider in bytes (scaled down for data beyond its range).
    uint64_t SliderPosition() const;
    void SetSliderPosition(uint64_t nBytes);

    CPictureButton* m_btnOpen = nullptr;
    CPictureButton* m_btnPlay = nullptr;
    CPictureButton* m_btnPause = nullptr;
    CPictureButton* m_btnStop = nullptr;
    QString m_strTime = QStringLiteral("00:00.00");
    QSlider* m_sliderPos = nullptr;
    QLabel* m_pTimeText = nullptr;

    // --- the practice row (dlg_player_practice.cpp) ---
    void OnLoopA();
    void OnLoopB();
    void OnLoopClear();
    void StepSpeed(int nDelta);       // percent
    void StepTranspose(int nDelta);   // semitones
    // New values, kept within limits, shown, stored at once and sent to the thread.
    void SetPractice(int nSpeed, int nSemitones, int nFine);
    // The stored values, within limits, to the controls and the thread (at creation).
    void LoadPracticeSettings();
    int PracticeSpeed() const { return m_nSpeed; }
    int PracticeCents() const { return m_nSemitones * 100 + m_nFine; }
    // The loop in bytes; -1 where not set.
    int64_t LoopA() const { return m_Loop.A(); }
    int64_t LoopB() const { return m_Loop.B(); }
    CPracticeButton* m_btnLoopA = nullptr;
    CPracticeButton* m_btnLoopB = nullptr;
    CPracticeButton* m_btnLoopClear = nullptr;
    QSlider* m_sliderSpeed = nullptr;
    QSlider* m_sliderSemitones = nullptr;
    QSlider* m_sliderFine = nullptr;
    QLabel* m_pSpeedText = nullptr;
    QLabel* m_pTransposeText = nullptr;
    CLoopSpanBar* m_pLoopBar = nullptr;

    // The close box asks the view to hide the player ("Show Player").
    std::function<void()> m_fnCloseBox;
    // Tests replace the file dialog and the message box.
    std::function<QString()> m_fnAskOpenPath;
    std::function<void(const QString&)> m_fnMessageBox;

signals:
    // An open request has been answered (loaded or not).
    void OpenDone();
    // Where playback is (seconds of the file), told with each report while it plays
    // and once when it stops.
    void PlayPositionChanged(double dSeconds, bool bPlaying);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* pObj, QEvent* e) override;

private:
    void OnInitDialog();
    void OnTimer();
    void UpdateData();  // m_strTime to the time text
    void SetLoadingLook(bool bLoading);
    void SetSliderRange(uint32_t nLength, bool bRedraw);
    void ShowNextMessage();
    void UpdateTitle();  // name, length and state
    static bool IsSpaceKey(QEvent* e);
    void RememberPlace();
    // The practice row (dlg_player_practice.cpp).
    void CreatePracticeRow();
    bool PracticeKey(QKeyEvent* e);
    void ShowLoop();  // the loop as it is now, shown and sent to the thread
    void PracticeSeeked(uint64_t nPosition);  // a seek outside the loop clears it
    void PracticeFileOpened();
    int m_nSpeed = 100, m_nSemitones = 0, m_nFine = 0;
    CAbLoop m_Loop;

    std::unique_ptr<CFilePlayThread> m_pThread;
    QTimer m_timer;
    int m_nSliderShift = 0;  // bytes per slider unit, as a power of two
    bool m_bShowingMessage = false;
    bool m_bLoading = false;  // the time text shows a load's progress
    QRect m_rcTimeText;       // the time text's own box, while a load widens it
    QStringList m_PendingMessages;
    QString m_strPendingName;  // of the last open request
    QByteArray m_PendingPath;  // the same request's path, as the file system's bytes
    QString m_strFileName;     // of the loaded file
    QByteArray m_LoadedPath;   // the loaded file's path; empty when none
    uint32_t m_nLength = 0;    // bytes of PCM
    int m_nShownState = 0;
    bool m_bShownOnce = false;
    QWidget* m_pPlaceAfter = nullptr;  // the main window, while it is being placed
    QElapsedTimer m_clockPlaced;
};
