// The single top-level window: a splitter with the control panel on the left and
// the spectrum view on the right, 440 pixels high whatever the user drags.
#pragma once

#include <QPointer>
#include <QWidget>

class QSplitter;
class CSelvaneDlg;
class CGraphView;
class CWindowController;

class CMainFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int FRAME_HEIGHT = 440;  // outer height, title bar and borders included
    static constexpr int PANEL_WIDTH = 226;

    // Creates the splitter and both panes: the panel first, its first-show step
    // at once, then the view and its first-show step.
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CSelvaneDlg* Panel() const { return m_pPanel; }
    CGraphView* View() const { return m_pView; }
    CWindowController* Controller() const { return m_pController; }
    QSplitter* Splitter() const { return m_pSplitter; }

    // The client height that makes the outer height 440 with the frame margins
    // known now (none without a window manager).
    int LockedClientHeight() const;
    // Moves the keyboard focus to the next or the previous pane (F6, Shift+F6).
    void ActivateNextPane(bool bPrevious);
    // The last run's place and width (a place off every screen is not taken),
    // and storing them at close.
    void RestorePlacement();
    void SavePlacement();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void KeepHeight();

    void OnDestroy();

    QSplitter* m_pSplitter = nullptr;
    CSelvaneDlg* m_pPanel = nullptr;
    CGraphView* m_pView = nullptr;
    CWindowController* m_pController = nullptr;
    QPointer<QWidget> m_pLastPanelFocus;
    bool m_bAudioClosed = false;
    bool m_bInKeepHeight = false;
};
