// The control panel: the left pane of the main window. Nine image buttons, the
// pitch meter and the logo on the snake-skin background. It drives the engine
// and receives the sound devices' notices on the interface thread.
#pragma once

#include <atomic>

#include <QHash>
#include <QImage>
#include <QKeySequence>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "engine/engine_host.h"

class CMeter;
class CBtnImage;
class CBalloonTip;
class QDialog;
class QTimer;
class CSaveProgress;

// Control ids of the panel's form; tests and the tooltip table use them.
constexpr int IDC_METER = 1000;
constexpr int IDC_D4 = 1003;
constexpr int IDC_A4 = 1004;
constexpr int IDC_LOGO = 1005;
constexpr int IDC_REC = 1006;
constexpr int IDC_PLAY = 1007;
constexpr int IDC_STOP = 1008;
constexpr int IDC_SAVE = 1009;
constexpr int IDC_H = 1010;
constexpr int IDC_M = 1011;
constexpr int IDC_S = 1012;

// The dialog result of the parameter dialog's "Default" button.
constexpr int IDC_DEFAULT = 1034;

class CSelvaneDlg : public QWidget, public IEngineHost {
    Q_OBJECT
public:
    explicit CSelvaneDlg(QWidget* parent = nullptr);
    ~CSelvaneDlg() override;

    // The first-show step: the main frame calls it right after creating and
    // showing the panel. Runs once per process.
    void OnInitialUpdate();

    CMeter* Meter();
    // The control with a form id (1000..1012), or null.
    QWidget* Control(int nId) const;
    CBtnImage* Button(int nId) const;
    // The tooltip text of a control (empty before the first-show step).
    QString ToolTipText(int nId) const;
    const CBalloonTip* Balloon() const { return m_pBalloon; }
    // A control's tooltip in the current interface language (empty for the logo),
    // with the main window's key for it.
    static QString ToolTextFor(int nId);
    // The main window's key for a button (empty for none).
    static QKeySequence ShortcutFor(int nId);
    // The recording's length as m:ss.
    static QString RecordedTime();

    // A recording made with REC that has not been saved since (the background
    // recording alone never counts).
    bool HasUnsavedRecording() const;
    // Closing the main window: false keeps it open. Asks about an unsaved
    // recording (Save, Discard, Cancel); a save closes the window when written.
    bool CanClose();
    // Tests answer the close question (a QMessageBox::StandardButton).
    void SetCloseQuestionRunner(std::function<int()> fn) { m_fnCloseQuestion = std::move(fn); }

    // The spectrum view calls this before a key tone starts: the engine output
    // falls silent and the buttons that showed it go dark.
    void OnKeyToneStarting();

    // Command handlers, public so the frame and tests can drive them.
    void OnBnClickedD4();
    void OnBnClickedA4();
    void OnBnClickedM();
    void OnBnClickedRec();
    void OnBnClickedStop();
    void OnBnClickedPlay();
    void OnBnClickedSave();
    void OnBnClickedS();
    void OnBnClickedH();
    void OnTimer();
    // After the parameters changed: the meter, the open-string captions, the view's background.
    void RefreshParameterDisplays();

    // Modal windows go through these, so tests can answer them without a nested loop.
    using AboutRunner = std::function<void(QWidget* pParent)>;
    void SetAboutRunner(AboutRunner fn);
    using MessageBoxRunner = std::function<void(const QString& strText, bool bWarningIcon)>;
    void SetMessageBoxRunner(MessageBoxRunner fn);

    QSize sizeHint() const override;

    // IEngineHost
    void ShowMessageBox(const std::string& strText, bool bWarningIcon) override;
    void RepaintRecButton() override;
    bool AskSavePath(std::string& strPath) override;
    void PostToUiThread(std::function<void()> fn) override;
    void OnSaveStarted() override;
    void OnSaveFinished() override;
    void OnRecordingSaved() override;
    // INoticeTarget (called on device threads)
    void PostInputData(WaveIn* pDevice, WAVEHDR* pHdr) override;
    void PostOutputDone(WaveOut* pDevice, WAVEHDR* pHdr) override;
    void PostDeviceLost() override;
    void OnAudioStateChanged() override;

signals:
    // S: the parameter dialog; whoever runs it calls RefreshParameterDisplays after.
    void SettingsRequested();
    // H: the about box.
    void AboutRequested();

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void CreateControls();
    void AddTool(QWidget* pControl, const QString& strText);
    // Shared by eventFilter for the panel and every child: true when discarded.
    bool PreTranslateMessage(QWidget* pTarget, QEvent* pEvent);
    int ControlIdOf(QWidget* pWidget) const;
    void Repaint(CBtnImage* pBtn);
    void ShowRecordedTime();

    // In the order of the form's members.
    QImage m_bmpBackground;
    QHash<QWidget*, QString> m_ToolTexts;  // the tooltip control: one tool per control
    CMeter* m_pMeter = nullptr;
    unsigned m_nMeterSerial = ~0u;  // the reading the meter was last asked to draw
    std::atomic<bool> m_bInputPosted{false};  // a capture notice is on its way
    CBtnImage* m_btnD4 = nullptr;
    CBtnImage* m_btnA4 = nullptr;
    CBtnImage* m_btnH = nullptr;
    CBtnImage* m_btnS = nullptr;
    CBtnImage* m_btnM = nullptr;
    CBtnImage* m_btnRec = nullptr;
    CBtnImage* m_btnPlay = nullptr;
    CBtnImage* m_btnStop = nullptr;
    CBtnImage* m_btnSave = nullptr;
    QWidget* m_pLogo = nullptr;
    QTimer* m_pTimer = nullptr;
    QWidget* m_pToolOwner = nullptr;
    CBalloonTip* m_pBalloon = nullptr;  // the control whose tip shows, if any
    AboutRunner m_fnRunAbout;
    MessageBoxRunner m_fnMessageBox;
    CSaveProgress* m_pSaveProgress = nullptr;
    std::function<int()> m_fnCloseQuestion;
    bool m_bUnsavedRec = false;
    bool m_bCloseAfterSave = false;
    bool m_bPlayLit = false;
};
