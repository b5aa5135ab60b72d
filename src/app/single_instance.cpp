#include "app/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <unistd.h>

namespace {
constexpr char RAISE_REQUEST[] = "raise\n";
}

CSingleInstance::CSingleInstance(QString strDir) : m_strDir(strDir.isEmpty() ? DefaultDir() : std::move(strDir)) {}

CSingleInstance::~CSingleInstance() { Release(); }

QString CSingleInstance::DefaultDir() {
    // The runtime folder is private to the user; without one, the temporary
    // folder with the user id in the name keeps users apart.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists()) return QString::fromLocal8Bit(runtime);
    const QString strDir = QDir::tempPath() + QStringLiteral("/selvane-%1").arg(getuid());
    QDir().mkpath(strDir);
    QFile::setPermissions(strDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return strDir;
}

QString CSingleInstance::LockPath() const {
    return m_strDir + QLatin1Char('/') + QLatin1String(INSTANCE_GUID) + QStringLiteral(".lock");
}

QString CSingleInstance::SocketPath() const {
    return m_strDir + QLatin1Char('/') + QLatin1String(INSTANCE_GUID) + QStringLiteral(".sock");
}

bool CSingleInstance::Acquire() {
    if (m_bHeld) return true;
    m_hLock = std::make_unique<QLockFile>(LockPath());
    // Only a dead holder makes a lock stale, never its age.
    m_hLock->setStaleLockTime(0);
    if (!m_hLock->tryLock(0)) {
        m_hLock.reset();
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        if (socket.waitForConnected(1000)) {
            socket.write(RAISE_REQUEST);
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
        }
        return false;
    }
    m_bHeld = true;
    m_pServer = new QLocalServer(this);
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a copy that crashed: we hold the lock, so it is ours to remove.
    QLocalServer::removeServer(SocketPath());
    if (m_pServer->listen(SocketPath()))
        connect(m_pServer, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    return true;
}

void CSingleInstance::OnNewConnection() {
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] {
            if (pSocket->canReadLine() && pSocket->readLine() == RAISE_REQUEST && m_fnRaise) m_fnRaise();
        });
    }
}

void CSingleInstance::Release() {
    if (m_pServer) {
        m_pServer->close();
        delete m_pServer;
        m_pServer = nullptr;
    }
    if (m_hLock) {
        m_hLock->unlock();
        m_hLock.reset();
    }
    m_bHeld = false;
}
