// One running copy per user: a lock file plus a local socket, both named by the
// product's fixed identifier. A later copy asks the running one to raise its
// window (and to play the file it was started with), waits up to 3 s for its
// answer and then ends without showing anything; without an answer it says
// so (NO_ANSWER_TEXT). The running copy keeps at most a few dozen connections
// and closes one that says nothing within a few seconds. Where no lock can be kept (the
// folder is missing, not writable or someone else's), the program still runs,
// unguarded, and says why on stderr.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    // The fixed identifier, in registry GUID form without braces.
    static constexpr const char* INSTANCE_GUID = "5b0f3c8e-2d1a-4c7e-9a64-7e1d2f8b3a90";
    static constexpr const char* NO_ANSWER_TEXT = "Selvane is running but does not answer";
    static constexpr int HANDOVER_TIMEOUT_MS = 3000;
    static constexpr int IDLE_CONNECTION_MS = 5000;
    static constexpr int MAX_CONNECTIONS = 32;

    // strDir holds the lock and the socket: the per-user runtime folder by default.
    explicit CSingleInstance(QString strDir = QString());
    ~CSingleInstance() override;

    // True when this copy may run: it is the first and now holds the lock, or no
    // lock can be kept in the folder (then IsHeld() is false and GuardProblem()
    // says why, as printed on stderr). False when another copy runs (it has been
    // asked to raise its window, if it could be reached).
    bool Acquire();
    // Releases the lock and stops answering; safe to call more than once.
    void Release();
    bool IsHeld() const { return m_bHeld; }
    // The last Acquire found a running copy that did not answer in time
    // (NO_ANSWER_TEXT has been printed on stderr).
    bool NoAnswer() const { return m_bNoAnswer; }
    // Connections the running copy holds now.
    int Connections() const { return m_nConnections; }
    // Why the last Acquire ran without the guard; empty otherwise.
    QString GuardProblem() const { return m_strGuardProblem; }

    // What the first copy does when a later one asks (raise the main window).
    void SetRaiseHandler(std::function<void()> fn) { m_fnRaise = std::move(fn); }
    // What the first copy does with a file a later copy hands over (after the
    // raise). Paths are the file system's own bytes, whatever their encoding.
    void SetOpenFileHandler(std::function<void(const QByteArray&)> fn) {
        m_fnOpenFile = std::move(fn);
    }
    // The file this copy hands to the running one when it is not the first
    // (an absolute path; empty: none). Set before Acquire.
    void SetFileToHandOver(const QByteArray& path) { m_HandOver = path; }

    QString LockPath() const;
    QString SocketPath() const;
    static QString DefaultDir();

private:
    void OnNewConnection();
    // Sends the requests and waits for the answers; false without them.
    bool HandOver();

    QString m_strDir;
    std::unique_ptr<QLockFile> m_hLock;
    QLocalServer* m_pServer = nullptr;
    bool m_bHeld = false;
    bool m_bNoAnswer = false;
    int m_nConnections = 0;
    QString m_strGuardProblem;
    std::function<void()> m_fnRaise;
    std::function<void(const QByteArray&)> m_fnOpenFile;
    QByteArray m_HandOver;
};
