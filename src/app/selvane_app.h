// The application: one copy per user, the parameter set loaded before the main
// window and saved after it, the daily look at the home page, the lock released.
#pragma once

#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/parameter_set.h"

class QWidget;

class CMainFrame;
class CSingleInstance;

class CSelvaneApp {
public:
    // strInstanceDir: where the single-instance lock lives (the user's runtime
    // folder when empty).
    explicit CSelvaneApp(QString strInstanceDir = QString());
    ~CSelvaneApp();
    CSelvaneApp(const CSelvaneApp&) = delete;
    CSelvaneApp& operator=(const CSelvaneApp&) = delete;

    // Files named on the command line, as the file system's bytes (the first is
    // played; a later copy hands it to the running one). Set before InitInstance.
    void SetFilesToOpen(const QList<QByteArray>& files) { m_FilesToOpen = files; }
    // The command line's files as absolute paths: options are skipped, file URLs
    // become paths. Bytes stay bytes, so names in any encoding still open.
    static QList<QByteArray> FilesFromArguments(const QList<QByteArray>& args);

    // Needs the QApplication. True when the main window is up; false when this
    // copy is to end at once (another copy runs; ExitInstance then returns 1
    // when that copy did not answer).
    bool InitInstance();
    // After the event loop (or after InitInstance returned false). Returns the exit code.
    int ExitInstance();
    // Destroys the main window if it still exists (the audio closes first).
    void DestroyMainFrame();

    CMainFrame* MainFrame() const { return m_pMainFrame; }
    bool StoreOpened() const { return m_bStoreOpened; }

    // Today's date for the daily check; tests replace it.
    std::function<SelvaneDate()> m_fnToday = LocalDateToday;
    // Shows a problem with the settings store once the window is up (tests replace it).
    std::function<void(QWidget* pParent, const QString& strText)> m_fnSettingsMessage;
    // Says that the running copy did not answer (a message box where there is
    // a display; tests replace it).
    std::function<void(const QString& strText)> m_fnNoAnswerMessage;
    // A window system one can see (not the offscreen or minimal platform).
    static bool HasDisplay();
    // A notice for the user: stderr, and a message box where there is a display (tests replace it).
    std::function<void(const QString& strText)> m_fnNotice;

    // At start: each recording a killed save left is offered back ("Keep it as
    // <name>" / "Delete"; closing the box leaves it for the next start); one
    // that is not a readable WAV is removed with a word. Tests answer with
    // m_fnUnfinishedSaveChoice (the text and the name Keep gives).
    enum { UNFINISHED_KEEP, UNFINISHED_DELETE, UNFINISHED_LATER };
    void OfferUnfinishedSaves();
    std::function<int(const QString& strText, const QString& strKeepName)> m_fnUnfinishedSaveChoice;
    QString m_strUnfinishedSaveDir;  // the notes' folder; empty: the user's own

    // At exit: sessions the practice log could not take are exported as CSV
    // or discarded, as the user says (asked again until an export succeeds).
    enum { UNWRITTEN_EXPORT, UNWRITTEN_DISCARD };
    void SettleUnwrittenSessions();
    std::function<int(const QString& strText)> m_fnUnwrittenChoice;
    std::function<QString(const QString& strProposed)> m_fnAskExportPath;

private:
    void Notice(const QString& strText);
    void RaiseMainFrame();
    void OpenFileInPlayer(const QByteArray& path);

    std::unique_ptr<CSingleInstance> m_hInstance;
    QPointer<CMainFrame> m_pMainFrame;
    bool m_bStoreOpened = false;
    bool m_bNoAnswer = false;  // the running copy did not take our request
    QList<QByteArray> m_FilesToOpen;
};
