#include "app/single_instance.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>

namespace {
constexpr char RAISE_REQUEST[] = "raise\n";
constexpr char OPEN_REQUEST[] = "open ";  // then the path, percent-encoded UTF-8, and a newline
constexpr qint64 MAX_REQUEST_LINE = 64 * 1024;

// Why the folder cannot hold our lock before trying it; empty when it may. A
// folder that belongs to someone else is refused even where we could write:
// its owner could hold the lock and keep every copy of ours from starting.
QString FolderProblem(const QString& strDir) {
    const QFileInfo info(strDir);
    if (!info.exists()) return QStringLiteral("the folder does not exist");
    if (!info.isDir()) return QStringLiteral("it is not a folder");
#ifndef _WIN32
    if (info.ownerId() != geteuid())
        return QStringLiteral("the folder belongs to another user, uid %1").arg(info.ownerId());
#endif
    return QString();
}

QString LockProblem(QLockFile::LockError error) {
    switch (error) {
        case QLockFile::PermissionError:
            return QStringLiteral("the folder is not writable");
        default:
            return QStringLiteral("the lock file cannot be created there");
    }
}
}  // namespace

CSingleInstance::CSingleInstance(QString strDir)
    : m_strDir(strDir.isEmpty() ? DefaultDir() : std::move(strDir)) {}

CSingleInstance::~CSingleInstance() { Release(); }

QString CSingleInstance::DefaultDir() {
#ifdef _WIN32
    // Windows' temporary folder is the user's own.
    const QString strDir = QDir::tempPath() + QStringLiteral("/Selvane");
    QDir().mkpath(strDir);
    return strDir;
#else
    // The runtime folder is private to the user; without one, the temporary
    // folder with the user id in the name keeps users apart.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime);
    const QString strDir = QDir::tempPath() + QStringLiteral("/selvane-%1").arg(getuid());
    QDir().mkpath(strDir);
    QFile::setPermissions(strDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return strDir;
#endif
}

QString CSingleInstance::LockPath() const {
    return m_strDir + QLatin1Char('/') + QLatin1String(INSTANCE_GUID) + QStringLiteral(".lock");
}

QString CSingleInstance::SocketPath() const {
#ifdef _WIN32
    // A named pipe: one name space for all sessions, so the user's name and
    // the folder keep them apart.
    return QLatin1String(INSTANCE_GUID) + QLatin1Char('-') + qEnvironmentVariable("USERNAME") +
           QLatin1Char('-') + QString::number(qHash(m_strDir), 16);
#endif
    return m_strDir + QLatin1Char('/') + QLatin1String(INSTANCE_GUID) + QStringLiteral(".sock");
}

bool CSingleInstance::Acquire() {
    if (m_bHeld) return true;
    m_strGuardProblem.clear();
    QString strProblem = FolderProblem(m_strDir);
    if (strProblem.isEmpty()) {
        m_hLock = std::make_unique<QLockFile>(LockPath());
        // Only a dead holder makes a lock stale, never its age.
        m_hLock->setStaleLockTime(0);
        if (!m_hLock->tryLock(0)) {
            const QLockFile::LockError error = m_hLock->error();
            m_hLock.reset();
            if (error == QLockFile::LockFailedError) {
                // The running copy may still be starting (it listens just after
                // taking the lock): a few tries before its file is given up.
                bool bDelivered = false;
                for (int nTry = 0; nTry < 3 && !bDelivered; ++nTry) {
                    if (nTry > 0) QThread::msleep(300);
                    QLocalSocket socket;
                    socket.connectToServer(SocketPath());
                    if (!socket.waitForConnected(1000)) continue;
                    QByteArray request(RAISE_REQUEST);
                    if (!m_HandOver.isEmpty())
                        request += OPEN_REQUEST + m_HandOver.toPercentEncoding() + '\n';
                    socket.write(request);
                    bDelivered = socket.waitForBytesWritten(1000) || socket.bytesToWrite() == 0;
                    socket.disconnectFromServer();
                }
                if (!bDelivered && !m_HandOver.isEmpty()) {
                    std::fprintf(stderr,
                                 "Selvane: the running copy did not answer; %s was not opened.\n",
                                 m_HandOver.constData());
                    std::fflush(stderr);
                }
                return false;
            }
            strProblem = LockProblem(error);
        }
    }
    if (!strProblem.isEmpty()) {
        // Better a second copy now and then than no tuner at all.
        m_strGuardProblem = QStringLiteral(
                                "Selvane: cannot keep the single-copy lock in %1 (%2); "
                                "starting without it.")
                                .arg(QDir::toNativeSeparators(m_strDir), strProblem);
        std::fprintf(stderr, "%s\n", qPrintable(m_strGuardProblem));
        std::fflush(stderr);
        return true;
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
            while (pSocket->canReadLine()) {
                const QByteArray line = pSocket->readLine(MAX_REQUEST_LINE);
                if (line == RAISE_REQUEST) {
                    if (m_fnRaise) m_fnRaise();
                } else if (line.startsWith(OPEN_REQUEST) && line.endsWith('\n')) {
                    const QByteArray path = QByteArray::fromPercentEncoding(
                        line.mid(qsizetype(sizeof(OPEN_REQUEST)) - 1).chopped(1));
                    if (!path.isEmpty() && !path.contains('\0') && m_fnOpenFile) m_fnOpenFile(path);
                }
            }
            // A line longer than any request: not ours to keep reading.
            if (pSocket->bytesAvailable() > MAX_REQUEST_LINE) pSocket->abort();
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
