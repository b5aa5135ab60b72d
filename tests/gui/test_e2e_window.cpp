// The whole program on a virtual display (Xvfb with openbox) with its own sound
// server: a tone played into the input moves the meter to the right note, the
// window keeps its 440-pixel outer height under a real window manager, and the
// program ends promptly when asked.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <numbers>

#include "gui_test_support.h"

namespace {

// A bowed-string-like tone: a few harmonics, 16-bit mono 44100 Hz.
void WriteToneWav(const QString& strPath, double dHz, double dSeconds) {
    const int nRate = 44100;
    const int nSamples = static_cast<int>(dSeconds * nRate);
    QByteArray data;
    data.reserve(nSamples * 2);
    for (int i = 0; i < nSamples; ++i) {
        const double t = static_cast<double>(i) / nRate;
        const double ph = 2 * std::numbers::pi * dHz * t;
        const double v = 9000 * (std::sin(ph) + 0.5 * std::sin(2 * ph) + 0.3 * std::sin(3 * ph)) *
                         std::min(1.0, t / 0.05);
        const auto s = static_cast<int16_t>(v);
        data.append(static_cast<char>(s & 0xff));
        data.append(static_cast<char>((s >> 8) & 0xff));
    }
    auto le32 = [](uint32_t n) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((n >> (8 * i)) & 0xff);
        return b;
    };
    auto le16 = [](uint16_t n) {
        QByteArray b(2, 0);
        b[0] = static_cast<char>(n & 0xff);
        b[1] = static_cast<char>(n >> 8);
        return b;
    };
    QByteArray wav = "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(nRate) +
                     le32(nRate * 2) + le16(2) + le16(16) + "data" + le32(data.size()) + data;
    QFile f(strPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(wav);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        for (const char* tool : {"Xvfb", "openbox", "paplay", "pulseaudio", "xwininfo", "xprop"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty())
                << tool << " is needed (packages xvfb, openbox, pulseaudio, pulseaudio-utils, x11-utils)";
        m_strExe = QString::fromUtf8(SELVANE_BINARY_DIR) + "/selvane";
        ASSERT_TRUE(QFile::exists(m_strExe)) << "build the selvane target first";
        ASSERT_TRUE(m_dir.isValid());
        QDir d(m_dir.path());
        d.mkpath("config/Velkorin");
        d.mkpath("runtime");
        d.mkpath("bin");
        QFile::setPermissions(m_dir.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The test's own sound server, so other tests' sounds never reach this input.
        m_server.start("bash", {QString::fromUtf8(SELVANE_SOURCE_DIR) + "/scripts/with-audio-server.sh", "bash", "-c",
                                "echo \"$PULSE_SERVER\"; echo \"$PULSE_COOKIE\"; cat >/dev/null"});
        ASSERT_TRUE(m_server.waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        while (m_server.peek(4096).count('\n') < 2 && t.elapsed() < 10000 && m_server.state() == QProcess::Running)
            m_server.waitForReadyRead(200);
        ASSERT_GE(m_server.peek(4096).count('\n'), 2)
            << "the private sound server did not start: " << m_server.readAllStandardError().toStdString();
        m_strPulseServer = QString::fromLocal8Bit(m_server.readLine()).trimmed();
        m_strPulseCookie = QString::fromLocal8Bit(m_server.readLine()).trimmed();

        // The virtual display tells its number on a file descriptor it writes.
        m_xvfb.setStandardOutputFile(m_dir.path() + "/xvfb.out");
        m_xvfb.start("bash", {"-c", "exec Xvfb -displayfd 1 -screen 0 1280x720x24 -nolisten tcp 2>/dev/null"});
        ASSERT_TRUE(m_xvfb.waitForStarted(5000));
        t.restart();
        QString strDisplay;
        while (strDisplay.isEmpty() && t.elapsed() < 10000) {
            QThread::msleep(50);
            QFile f(m_dir.path() + "/xvfb.out");
            if (f.open(QIODevice::ReadOnly)) strDisplay = QString::fromLatin1(f.readAll()).trimmed();
        }
        ASSERT_FALSE(strDisplay.isEmpty()) << "Xvfb did not start";
        m_strDisplay = ":" + strDisplay;

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("DISPLAY", m_strDisplay);
        m_env.remove("WAYLAND_DISPLAY");
        m_env.insert("PULSE_SERVER", m_strPulseServer);
        m_env.insert("PULSE_COOKIE", m_strPulseCookie);
        m_wm.setProcessEnvironment(m_env);
        m_wm.start("openbox", {});
        ASSERT_TRUE(m_wm.waitForStarted(5000));
        QThread::msleep(300);
    }
    void TearDown() override {
        for (QProcess* p : {&m_player, &m_app, &m_wm, &m_xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(2000);
                }
            }
        }
        if (m_server.state() != QProcess::NotRunning) {
            m_server.closeWriteChannel();  // the script stops its server when its command ends
            if (!m_server.waitForFinished(10000)) m_server.kill();
        }
    }
    QString Run(const QString& strProgram, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(strProgram, args);
        p.waitForFinished(5000);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    QTemporaryDir m_dir;
    QString m_strExe, m_strDisplay, m_strPulseServer, m_strPulseCookie;
    QProcessEnvironment m_env;
    QProcess m_server, m_xvfb, m_wm, m_app, m_player;
};

TEST_F(EndToEnd, ToneMovesTheMeterToItsNote) {
    // E4 played 10 cents sharp.
    const double dHz = 329.6276 * std::pow(2.0, 10.0 / 1200.0);
    WriteToneWav(m_dir.path() + "/tone.wav", dHz, 8.0);
    {
        QSettings s(m_dir.path() + "/config/Velkorin/Selvane.conf", QSettings::IniFormat);
        s.setValue("User/today", QDate::currentDate().toString("yyyy/MM/dd"));
    }
    QFile shim(m_dir.path() + "/bin/xdg-open");
    ASSERT_TRUE(shim.open(QIODevice::WriteOnly));
    shim.write("#!/bin/sh\nexit 0\n");
    shim.close();
    shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment appEnv = m_env;
    appEnv.insert("QT_QPA_PLATFORM", "xcb");
    appEnv.insert("XDG_CONFIG_HOME", m_dir.path() + "/config");
    appEnv.insert("XDG_RUNTIME_DIR", m_dir.path() + "/runtime");
    appEnv.insert("PATH", m_dir.path() + "/bin:" + appEnv.value("PATH"));
    appEnv.insert("SELVANE_REPORT_METER", "1");
    m_app.setProcessEnvironment(appEnv);
    m_app.start(m_strExe, {});
    ASSERT_TRUE(m_app.waitForStarted(5000));
    // The first meter report comes a second after the window is up.
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains("meter: ") && t.elapsed() < 15000) {
        m_app.waitForReadyRead(200);
        out += m_app.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("meter: ")) << "no meter report; stderr: " << m_app.readAllStandardError().toStdString();

    // Under a real window manager the outer height, frame included, is 440.
    const QString strTree = Run("xwininfo", {"-root", "-tree"});
    const QRegularExpressionMatch m =
        QRegularExpression(QString::fromUtf8("(0x[0-9a-f]+) \"Erhu Selvane 二胡Selvane\"")).match(strTree);
    ASSERT_TRUE(m.hasMatch()) << strTree.toStdString();
    const QString strInfo = Run("xwininfo", {"-id", m.captured(1)});
    const int nHeight = QRegularExpression("Height: (\\d+)").match(strInfo).captured(1).toInt();
    const QString strExtents = Run("xprop", {"-id", m.captured(1), "_NET_FRAME_EXTENTS"});
    const QRegularExpressionMatch e =
        QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)").match(strExtents);
    ASSERT_TRUE(e.hasMatch()) << strExtents.toStdString();
    EXPECT_EQ(nHeight + e.captured(3).toInt() + e.captured(4).toInt(), 440) << strInfo.toStdString();

    // Now the tone into the input.
    m_player.setProcessEnvironment(m_env);
    m_player.start("paplay", {m_dir.path() + "/tone.wav"});
    ASSERT_TRUE(m_player.waitForStarted(5000));
    QThread::msleep(200);
    out.clear();
    t.restart();
    while (t.elapsed() < 5000) {
        m_app.waitForReadyRead(200);
        out += m_app.readAllStandardOutput();
    }
    const QList<QByteArray> lines = out.split('\n');
    int nOnNote = 0;
    QByteArray last;
    for (const QByteArray& line : lines) {
        if (!line.startsWith("meter: ")) continue;
        last = line;
        const QRegularExpressionMatch r =
            QRegularExpression("^meter: E4 \\+?(-?\\d+)\\(cent\\)$").match(QString::fromLatin1(line));
        if (r.hasMatch() && std::abs(r.captured(1).toInt() - 10) <= 4) ++nOnNote;
    }
    EXPECT_GE(nOnNote, 2) << "meter lines:\n"
                          << out.toStdString() << "player: " << m_player.readAllStandardError().toStdString();

    // Asked to end, it ends at once and cleanly (the analysis thread included).
    m_app.terminate();
    ASSERT_TRUE(m_app.waitForFinished(5000)) << "the program did not end within 5 s";
    EXPECT_EQ(m_app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_app.exitCode(), 0) << m_app.readAllStandardError().toStdString();
    // And it saved its parameter set on the way out.
    QSettings s(m_dir.path() + "/config/Velkorin/Selvane.conf", QSettings::IniFormat);
    EXPECT_EQ(s.value("Setting/FreqOfA4").toInt(), 4400);
}

}  // namespace
