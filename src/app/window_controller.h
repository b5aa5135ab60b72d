// The one place that wires the windows: it makes the player, the report and
// the large tuner when they are first asked for, connects the view and the
// panel to them and to each other, and installs the report's reading observer.
// Windows never include one another; they say what they want with signals.
//
// Threads: interface thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <functional>

class CSelvaneDlg;
class CGraphView;
class CDlgPlayer;
class CDlgReport;
class CLargeTuner;
class CDlgSet;
class CDlgTake;

class CWindowController : public QObject {
    Q_OBJECT
public:
    // Either pane may be absent (tests make one alone).
    CWindowController(CSelvaneDlg* pPanel, CGraphView* pView, QObject* parent = nullptr);
    ~CWindowController() override;

    // A file opened from the desktop: the player is shown and plays it from its
    // start. The path is the file system's bytes.
    void PlayFileFromDesktop(const QByteArray& path);

    // At exit, before the windows close: which of the player, the report and the
    // large tuner are open, and the player's file, go to the store.
    void RememberOpenWindows();
    // At start, once the main window shows: the windows open at the last exit
    // open again (when the event loop runs), the player with its file loaded
    // and stopped (a file that has gone since is forgotten quietly). Without
    // bPlayerFile the player comes back empty: a file from the desktop plays.
    void ReopenWindows(bool bPlayerFile = true);

    // The panel's S: the parameter dialog, "Default" as often as asked; Cancel
    // undoes what the dialog applied; what is in force then goes to the store.
    void RunParameterDialog();
    // Tests answer the modal dialog without a nested loop; empty restores it.
    using DlgSetRunner = std::function<int(CDlgSet&)>;
    void SetDlgSetRunner(DlgSetRunner fn);

    // Made on first use, hidden (never destroyed) by their close boxes; the view
    // is their parent and takes them with it.
    QPointer<CDlgPlayer> m_pDlgPlayer;
    QPointer<CDlgReport> m_pDlgReport;
    QPointer<CLargeTuner> m_pLargeTuner;
    QPointer<CDlgTake> m_pDlgTake;
    // The take window, shown and analysing what there is now: the player's file
    // while the player shows one, else the recording.
    void OpenTake();

private:
    void OnPlayerShown(bool bShown);
    void OnReportShown(bool bShown);
    void OpenLargeTuner();
    void OnKeyNotation(int nKey, int nNotation);
    void ConnectPlayerToTake();
    void ShowAbout();

    DlgSetRunner m_fnRunDlgSet;
    QPointer<CSelvaneDlg> m_pPanel;
    QPointer<CGraphView> m_pView;
};
