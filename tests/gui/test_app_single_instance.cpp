// One copy at a time: the lock, the raise request, a stale lock, and two real
// processes of the program.
#include <gtest/gtest.h>

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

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

// The real program twice, under the offscreen platform, in private folders.
class TwoProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath("config");
        QDir(m_dir.path()).mkpath("runtime");
        QFile::setPermissions(m_dir.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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
        ASSERT_TRUE(QFile::exists(m_strExe)) << "build the selvane target first: " << m_strExe.toStdString();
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

}  // namespace
