#include "app/single_instance.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {
constexpr char RAISE_REQUEST[] = "raise\n";
constexpr char OPEN_REQUEST[] = "open ";  // then the path, percent-encoded UTF-8, and a newline
constexpr qint64 MAX_REQUEST_LINE = 64 * 1024;
constexpr char REPLY[] = "ok\n";  // one per request, once it has been handled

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

bool CSingleInstance::HandOver() {
    QByteArray request(RAISE_REQUEST);
    int nRequests = 1;
    if (!m_HandOver.isEmpty()) {
        request += OPEN_REQUEST + m_HandOver.toPercentEncoding() + '\n';
        ++nRequests;
    }
    // The wait runs an event loop of its own rather than blocking, so a
    // running copy in this very thread (as in the tests) can answer too.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < HANDOVER_TIMEOUT_MS) {
        QLocalSocket socket;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);  // a coarse one may end 5 % early
        int nReplies = 0;
        bool bSent = false;
        connect(&socket, &QLocalSocket::connected, &loop, [&] {
            socket.write(request);
            bSent = true;
        });
        connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
            while (socket.canReadLine())
                if (socket.readLine(64) == REPLY) ++nReplies;
            if (nReplies >= nRequests) loop.quit();
        });
        connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
        connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(std::max<qint64>(1, HANDOVER_TIMEOUT_MS - clock.elapsed()));
        socket.connectToServer(SocketPath());
        if (socket.state() != QLocalSocket::UnconnectedState) loop.exec();
        if (nReplies >= nRequests) {
            socket.disconnectFromServer();
            return true;
        }
        // Taken but not answered: asking again would only raise it twice.
        if (bSent) return false;
        // Not listening yet (the running copy may still be starting): again shortly.
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return false;
}

bool CSingleInstance::Acquire() {
    if (m_bHeld) return true;
    m_strGuardProblem.clear();
    m_bNoAnswer = false;
    QString strProblem = FolderProblem(m_strDir);
    if (strProblem.isEmpty()) {
        m_hLock = std::make_unique<QLockFile>(LockPath());
        // Only a dead holder makes a lock stale, never its age.
        m_hLock->setStaleLockTime(0);
        if (!m_hLock->tryLock(0)) {
            const QLockFile::LockError error = m_hLock->error();
            m_hLock.reset();
            if (error == QLockFile::LockFailedError) {
                if (!HandOver()) {
                    // A copy that holds the lock but does not take requests
                    // (hung, stopped): ending quietly would look like success.
                    m_bNoAnswer = true;
                    std::fprintf(stderr, "%s\n", NO_ANSWER_TEXT);
                    if (!m_HandOver.isEmpty())
                        std::fprintf(stderr, "%s was not opened.\n", m_HandOver.constData());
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
        // Requests take milliseconds: a crowd of connections is not ours to keep.
        if (m_nConnections >= MAX_CONNECTIONS) {
            pSocket->abort();
            pSocket->deleteLater();
            continue;
        }
        ++m_nConnections;
        connect(pSocket, &QObject::destroyed, this, [this] { --m_nConnections; });
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        // one that says nothing is closed after a while
        QTimer::singleShot(IDLE_CONNECTION_MS, pSocket, [pSocket] {
            pSocket->abort();
            pSocket->deleteLater();
        });
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] {
            while (pSocket->canReadLine()) {
                const QByteArray line = pSocket->readLine(MAX_REQUEST_LINE);
                if (line == RAISE_REQUEST) {
                    if (m_fnRaise) m_fnRaise();
                    pSocket->write(REPLY);
                } else if (line.startsWith(OPEN_REQUEST) && line.endsWith('\n')) {
                    const QByteArray path = QByteArray::fromPercentEncoding(
                        line.mid(qsizetype(sizeof(OPEN_REQUEST)) - 1).chopped(1));
                    if (!path.isEmpty() && !path.contains('\0') && m_fnOpenFile) m_fnOpenFile(path);
                    pSocket->write(REPLY);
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
