// One copy at a time: the lock, the raise request, a stale lock, a folder that
// cannot hold the lock, and real processes of the program.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <vector>

#include "app/main_frame.h"
#include "app/selvane_app.h"
#include "app/single_instance.h"
#include "gui_test_support.h"

namespace {

// Runs the event loop until the condition holds or the time is up.
template <typename F>
bool WaitFor(F cond, int nMs = 3000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > nMs) return false;
        QTest::qWait(10);
    }
    return true;
}

TEST(SingleInstance, SecondCopyAsksTheFirstToRaiseAndGetsNoLock) {
    TestApp();
    QTemporaryDir dir;
    CSingleInstance first(dir.path());
    int nRaised = 0;
    first.SetRaiseHandler([&nRaised] { ++nRaised; });
    ASSERT_TRUE(first.Acquire());
    EXPECT_TRUE(first.IsHeld());

    CSingleInstance second(dir.path());
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.IsHeld());
    EXPECT_TRUE(WaitFor([&] { return nRaised == 1; })) << "raised " << nRaised;

    // A third try while the first still runs: refused again, one more raise.
    CSingleInstance third(dir.path());
    EXPECT_FALSE(third.Acquire());
    EXPECT_TRUE(WaitFor([&] { return nRaised == 2; })) << "raised " << nRaised;

    // Once the first lets go, the next copy starts normally.
    first.Release();
    first.Release();  // a second release does nothing
    CSingleInstance next(dir.path());
    EXPECT_TRUE(next.Acquire());
}

// A file a later copy was started with reaches the first copy whole, after the raise.
TEST(SingleInstance, SecondCopyHandsItsFileToTheFirst) {
    TestApp();
    QTemporaryDir dir;
    CSingleInstance first(dir.path());
    QStringList events;
    first.SetRaiseHandler([&events] { events.append("raise"); });
    QList<QByteArray> opened;
    first.SetOpenFileHandler([&events, &opened](const QByteArray& path) {
        events.append("open");
        opened.append(path);
    });
    ASSERT_TRUE(first.Acquire());

    // Any bytes a file name may hold: text, a literal %20, newlines, a byte that is not UTF-8.
    const QByteArray odd = QByteArray("/music/\xe4\xba\x8c\xe8\x83\xa1 %20 tune\nline\n\xff.mp3");
    CSingleInstance second(dir.path());
    second.SetFileToHandOver(odd);
    EXPECT_FALSE(second.Acquire());
    ASSERT_TRUE(WaitFor([&] { return events.size() == 2; })) << events.join(", ").toStdString();
    EXPECT_EQ(events, (QStringList{"raise", "open"}));
    EXPECT_EQ(opened, QList<QByteArray>{odd});

    // Without a file only the raise comes.
    CSingleInstance third(dir.path());
    EXPECT_FALSE(third.Acquire());
    ASSERT_TRUE(WaitFor([&] { return events.size() == 3; }));
    QTest::qWait(50);
    EXPECT_EQ(events.size(), 3);
}

// Connections that say nothing are closed after a few seconds, and no more
// than a few dozen are held at once; a request still gets through meanwhile.
TEST(SingleInstance, IdleConnectionsAreFewAndShortLived) {
    TestApp();
    QTemporaryDir dir;
    CSingleInstance first(dir.path());
    int nRaised = 0;
    first.SetRaiseHandler([&nRaised] { ++nRaised; });
    ASSERT_TRUE(first.Acquire());
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(first.SocketPath());
    }
    ASSERT_TRUE(WaitFor([&] {
        int nOpen = 0;
        for (const auto& p : idle) nOpen += p->state() == QLocalSocket::ConnectedState ? 1 : 0;
        return nOpen <= CSingleInstance::MAX_CONNECTIONS;
    }));
    EXPECT_LE(first.Connections(), CSingleInstance::MAX_CONNECTIONS);
    EXPECT_GT(first.Connections(), 0);
    // the held ones go once they have said nothing for a while
    ASSERT_TRUE(WaitFor([&] { return first.Connections() == 0; },
                        CSingleInstance::IDLE_CONNECTION_MS + 3000));
    CSingleInstance second(dir.path());
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.NoAnswer());
    EXPECT_EQ(nRaised, 1);
}

TEST(SingleInstance, CommandLineFilesBecomeAbsolutePaths) {
    TestApp();
    const QString strCwd = QDir::currentPath();
    EXPECT_EQ(
        CSelvaneApp::FilesFromArguments({"tune.mp3", "/abs/a.wav", "-style",
                                         "file:///x/b%20c%FF.wav", "", "/latin1/\xe9t\xe9.wav"}),
        (QList<QByteArray>{QFile::encodeName(strCwd) + "/tune.mp3", "/abs/a.wav", "/x/b c\xff.wav",
                           "/latin1/\xe9t\xe9.wav"}));
}

TEST(SingleInstance, LockLeftByACopyThatDiedDoesNotBlock) {
    TestApp();
    QTemporaryDir dir;
    CSingleInstance probe(dir.path());
    {
        // The lock file a crashed copy leaves: a process id that no longer runs.
        QFile f(probe.LockPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("2147483600\nselvane\n");
        f.write(QSysInfo::machineHostName().toUtf8() + "\n");
    }
    // And its socket file.
    QFile sock(probe.SocketPath());
    ASSERT_TRUE(sock.open(QIODevice::WriteOnly));
    sock.close();
    EXPECT_TRUE(probe.Acquire());
    int nRaised = 0;
    probe.SetRaiseHandler([&nRaised] { ++nRaised; });
    CSingleInstance second(dir.path());
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(WaitFor([&] { return nRaised == 1; }));
}

// Someone else's user: root can hand folders to it and run the program as it.
constexpr uid_t OTHER_UID = 65534;
constexpr gid_t OTHER_GID = 65534;

// A folder that belongs to another user: one made and handed over where we may
// (as root), else the root folder, which is not ours.
QString ForeignFolder(const QTemporaryDir& dir) {
    if (geteuid() != 0) return QStringLiteral("/");
    const QString strDir = dir.path() + "/foreign";
    QDir().mkpath(strDir);
    if (chown(strDir.toLocal8Bit().constData(), OTHER_UID, OTHER_GID) != 0) return QString();
    return strDir;
}

TEST(SingleInstance, AFolderThatCannotHoldTheLockLetsEveryCopyRunAndSaysWhy) {
    TestApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.path() + "/plain-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString strForeign = ForeignFolder(dir);
    ASSERT_FALSE(strForeign.isEmpty());
    ASSERT_NE(QFileInfo(strForeign).ownerId(), geteuid());

    const struct {
        QString strDir;
        const char* reason;
    } cases[] = {
        {dir.path() + "/missing", "does not exist"},
        {file.fileName(), "not a folder"},
        {strForeign, "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strDir.toStdString());
        CSingleInstance first(c.strDir);
        EXPECT_TRUE(first.Acquire());
        EXPECT_FALSE(first.IsHeld());
        const QString strProblem = first.GuardProblem();
        EXPECT_TRUE(strProblem.contains(c.strDir)) << strProblem.toStdString();
        EXPECT_TRUE(strProblem.contains(QLatin1String(c.reason))) << strProblem.toStdString();
        EXPECT_FALSE(strProblem.contains('\n'));
        // Nothing was left in the folder, and the next copy runs as well.
        EXPECT_FALSE(QFile::exists(first.LockPath()));
        CSingleInstance second(c.strDir);
        EXPECT_TRUE(second.Acquire());
        EXPECT_FALSE(second.IsHeld());
    }

    // A usable folder keeps the guard and says nothing.
    CSingleInstance guarded(dir.path());
    EXPECT_TRUE(guarded.Acquire());
    EXPECT_TRUE(guarded.IsHeld());
    EXPECT_TRUE(guarded.GuardProblem().isEmpty());
}

// The real program twice, under the offscreen platform, in private folders.
class TwoProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath("config");
        QDir(m_dir.path()).mkpath("runtime");
        QFile::setPermissions(m_dir.path() + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(m_dir.path()).mkpath("bin");
        // The home page a copy would open at exit is only noted.
        QFile shim(m_dir.path() + "/bin/xdg-open");
        ASSERT_TRUE(shim.open(QIODevice::WriteOnly));
        shim.write(("#!/bin/sh\necho \"$*\" >>" + m_dir.path() + "/opened\n").toUtf8());
        shim.close();
        shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_env.insert("XDG_CONFIG_HOME", m_dir.path() + "/config");
        m_env.insert("XDG_RUNTIME_DIR", m_dir.path() + "/runtime");
        m_env.insert("PATH", m_dir.path() + "/bin:" + m_env.value("PATH"));
        m_env.insert("SELVANE_REPORT_STARTUP", "1");
        m_strExe = QString::fromUtf8(SELVANE_BINARY_DIR) + "/selvane";
        ASSERT_TRUE(QFile::exists(m_strExe))
            << "build the selvane target first: " << m_strExe.toStdString();
    }
    void TearDown() override {
        for (QProcess* p : {&m_first, &m_second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    QString StorePath() const { return m_dir.path() + "/config/Velkorin/Selvane.conf"; }
    QByteArray StoreBytes() const {
        QFile f(StorePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QString m_strExe;
    QProcess m_first;
    QProcess m_second;
};

TEST_F(TwoProcesses, SecondCopyEndsQuietlyAndLeavesTheStoreAlone) {
    {
        // A store from an earlier run, whose day check is already done today.
        QSettings s(StorePath(), QSettings::IniFormat);
        s.setValue("Setting/Tempo", 97);
        s.setValue("User/today", QDate::currentDate().toString("yyyy/MM/dd"));
    }
    m_first.setProcessEnvironment(m_env);
    m_first.start(m_strExe, {});
    ASSERT_TRUE(m_first.waitForStarted(5000));
    const QString strLock = m_dir.path() + "/runtime/" + CSingleInstance::INSTANCE_GUID + ".lock";
    const QString strSocket = m_dir.path() + "/runtime/" + CSingleInstance::INSTANCE_GUID + ".sock";
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(strLock) && QFile::exists(strSocket); }, 10000));
    const QByteArray before = StoreBytes();

    m_second.setProcessEnvironment(m_env);
    m_second.start(m_strExe, {});
    ASSERT_TRUE(m_second.waitForFinished(5000)) << "the second copy kept running";
    EXPECT_EQ(m_second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_second.exitCode(), 0);
    // It painted no window, opened no page and did not touch the store.
    EXPECT_FALSE(m_second.readAllStandardOutput().contains("first-paint"));
    EXPECT_EQ(StoreBytes(), before);
    EXPECT_FALSE(QFile::exists(m_dir.path() + "/opened"));
    // The first copy runs on.
    EXPECT_EQ(m_first.state(), QProcess::Running);
}

// A copy that holds the lock but does not take requests (stopped here, as a
// hung one would be): the later copy waits about 3 s, says so and ends with
// an error instead of pretending the file was opened.
TEST_F(TwoProcesses, HandOverToACopyThatDoesNotAnswerFailsWithAMessage) {
    m_first.setProcessEnvironment(m_env);
    m_first.start(m_strExe, {});
    ASSERT_TRUE(m_first.waitForStarted(5000));
    const QString strSocket = m_dir.path() + "/runtime/" + CSingleInstance::INSTANCE_GUID + ".sock";
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(strSocket); }, 10000));
    ASSERT_TRUE(
        WaitFor([&] { return m_first.readAllStandardOutput().contains("first-paint"); }, 10000));
    ASSERT_EQ(::kill(static_cast<pid_t>(m_first.processId()), SIGSTOP), 0);

    m_second.setProcessEnvironment(m_env);
    QElapsedTimer clock;
    clock.start();
    m_second.start(m_strExe, {"/music/tune.mp3"});
    const bool bEnded = m_second.waitForFinished(10000);
    const qint64 nMs = clock.elapsed();
    ::kill(static_cast<pid_t>(m_first.processId()), SIGCONT);
    ASSERT_TRUE(bEnded) << "the second copy kept running";
    EXPECT_GE(nMs, 2900);
    EXPECT_LT(nMs, 8000);
    EXPECT_EQ(m_second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(m_second.exitCode(), 0);
    const QByteArray err = m_second.readAllStandardError();
    EXPECT_TRUE(err.contains("Selvane is running but does not answer\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("/music/tune.mp3 was not opened.")) << err.toStdString();
    EXPECT_FALSE(m_second.readAllStandardOutput().contains("first-paint"));

    // Answering again, it takes the next copy's request at once.
    m_second.start(m_strExe, {});
    ASSERT_TRUE(m_second.waitForFinished(5000));
    EXPECT_EQ(m_second.exitCode(), 0);
    EXPECT_EQ(m_first.state(), QProcess::Running);
}

// A runtime folder the program cannot write to: it starts anyway, without the
// guard, and says so on stderr. Root writes anywhere, so as root the copies run
// as another user, in a folder of that user's that it may only read.
TEST_F(TwoProcesses, AnUnwritableRuntimeFolderStartsEachCopyAnywayAndSaysWhy) {
    const QString strRuntime = m_dir.path() + "/runtime";
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner;
    const bool bAsOtherUser = geteuid() == 0;
    QString strExe = m_strExe;
    if (bAsOtherUser) {
        // Everything else the copies need is theirs: the store and a home.
        QDir(m_dir.path()).mkpath("home");
        QFile::setPermissions(
            m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(m_dir.path() + "/bin", QFile::permissions(m_dir.path() + "/bin") |
                                                         QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(m_dir.path() + "/bin/xdg-open",
                              QFile::permissions(m_dir.path() + "/bin/xdg-open") |
                                  QFile::ReadOther | QFile::ExeOther);
        for (const char* sub : {"config", "home", "runtime"})
            ASSERT_EQ(
                chown((m_dir.path() + "/" + sub).toLocal8Bit().constData(), OTHER_UID, OTHER_GID),
                0);
        // The build folder may be closed to other users (a clone in a private
        // temporary folder): they run a copy of the program from our folder.
        strExe = m_dir.path() + "/bin/selvane";
        ASSERT_TRUE(QFile::copy(m_strExe, strExe));
        QFile::setPermissions(strExe,
                              QFile::permissions(strExe) | QFile::ReadOther | QFile::ExeOther);
        m_env.insert("HOME", m_dir.path() + "/home");
        for (QProcess* p : {&m_first, &m_second})
            p->setChildProcessModifier([] {
                if (setgroups(0, nullptr) != 0 || setgid(OTHER_GID) != 0 || setuid(OTHER_UID) != 0)
                    _exit(126);
            });
    }
    ASSERT_TRUE(QFile::setPermissions(strRuntime, readOnly));

    for (QProcess* p : {&m_first, &m_second}) {
        p->setProcessEnvironment(m_env);
        p->start(strExe, {});
        ASSERT_TRUE(p->waitForStarted(5000));
        // Its window is painted, and it stays up (the guard would have ended the second copy).
        QByteArray out;
        ASSERT_TRUE(WaitFor(
            [&] {
                out += p->readAllStandardOutput();
                return out.contains("first-paint") || p->state() == QProcess::NotRunning;
            },
            20000));
        const QString strErr = QString::fromLocal8Bit(p->readAllStandardError());
        ASSERT_TRUE(out.contains("first-paint")) << "exit code " << p->exitCode() << "\n"
                                                 << strErr.toStdString();
        EXPECT_EQ(p->state(), QProcess::Running);
        // One line on stderr names the folder and the reason.
        const QStringList lines = strErr.split('\n').filter("single-copy lock");
        ASSERT_EQ(lines.size(), 1) << strErr.toStdString();
        EXPECT_TRUE(lines[0].contains(strRuntime)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains("not writable")) << lines[0].toStdString();
    }
    EXPECT_FALSE(QFile::exists(strRuntime + "/" + CSingleInstance::INSTANCE_GUID + ".lock"));
}

}  // namespace
