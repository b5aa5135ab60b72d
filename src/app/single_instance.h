// One running copy per user: a lock file plus a local socket, both named by the
// product's fixed identifier. A later copy asks the running one to raise its
// window and then ends without showing anything.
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

    // strDir holds the lock and the socket: the per-user runtime folder by default.
    explicit CSingleInstance(QString strDir = QString());
    ~CSingleInstance() override;

    // True when this copy is the first and now holds the lock; false when another
    // copy runs (it has been asked to raise its window, if it could be reached).
    bool Acquire();
    // Releases the lock and stops answering; safe to call more than once.
    void Release();
    bool IsHeld() const { return m_bHeld; }

    // What the first copy does when a later one asks (raise the main window).
    void SetRaiseHandler(std::function<void()> fn) { m_fnRaise = std::move(fn); }

    QString LockPath() const;
    QString SocketPath() const;
    static QString DefaultDir();

private:
    void OnNewConnection();

    QString m_strDir;
    std::unique_ptr<QLockFile> m_hLock;
    QLocalServer* m_pServer = nullptr;
    bool m_bHeld = false;
    std::function<void()> m_fnRaise;
};
