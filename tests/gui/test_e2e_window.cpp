// The whole program on a virtual display (Xvfb with openbox) with its own sound
// server: a tone played into the input moves the meter to the right note, the
// window keeps its 440-pixel outer height under a real window manager, and the
// program ends promptly when asked.
#include <gtest/gtest.h>

#include <QDate>
#include <QImage>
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
#include <cstring>
#include <numbers>

#include "core/file_loader_fixtures.h"
#include "core/test_tone_measure.h"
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
    // Starts the program with its own settings (the home page of the day
    // already shown) and waits for its first meter report: the window is up.
    void StartApp(QByteArray& out, const QStringList& args = {}) {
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
        m_appEnv = appEnv;
        m_app.start(m_strExe, args);
        ASSERT_TRUE(m_app.waitForStarted(5000));
        // The first meter report comes a second after the window is up.
        QElapsedTimer t;
        t.start();
        while (!out.contains("meter: ") && t.elapsed() < 15000) {
            m_app.waitForReadyRead(200);
            out += m_app.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("meter: ")) << "no meter report; stderr: " << m_app.readAllStandardError().toStdString();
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
    QProcessEnvironment m_env, m_appEnv;
    QProcess m_server, m_xvfb, m_wm, m_app, m_player;
};

// What the sound server's default input hears for a while (the program's output
// comes back there), as 16-bit mono 44100 Hz.
std::vector<int16_t> RecordServer(const QProcessEnvironment& env, int nMs) {
    QProcess rec;
    rec.setProcessEnvironment(env);
    rec.start("parec", {"--raw", "--format=s16le", "--rate=44100", "--channels=1"});
    EXPECT_TRUE(rec.waitForStarted(5000));
    QThread::msleep(nMs);
    rec.terminate();
    rec.waitForFinished(3000);
    const QByteArray raw = rec.readAllStandardOutput();
    std::vector<int16_t> v(raw.size() / 2);
    std::memcpy(v.data(), raw.constData(), v.size() * 2);
    return v;
}

// At least nSamples of what the server's default input hears from now on (the
// recorder may take a while to start on a busy machine), up to 10 s.
std::vector<int16_t> RecordServerSamples(const QProcessEnvironment& env, size_t nSamples) {
    QProcess rec;
    rec.setProcessEnvironment(env);
    rec.start("parec", {"--raw", "--format=s16le", "--rate=44100", "--channels=1"});
    EXPECT_TRUE(rec.waitForStarted(5000));
    QByteArray raw;
    QElapsedTimer t;
    t.start();
    while (static_cast<size_t>(raw.size()) < 2 * nSamples && t.elapsed() < 10000) {
        rec.waitForReadyRead(100);
        raw += rec.readAllStandardOutput();
    }
    rec.terminate();
    rec.waitForFinished(3000);
    std::vector<int16_t> v(raw.size() / 2);
    std::memcpy(v.data(), raw.constData(), v.size() * 2);
    return v;
}

// How many of the meter's reports in out name the note.
int MeterReportsOf(const QByteArray& out, const char* pszNote) {
    int n = 0;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(QByteArray("meter: ") + pszNote + " ")) ++n;
    return n;
}

TEST_F(EndToEnd, ToneMovesTheMeterToItsNote) {
    // E4 played 10 cents sharp.
    const double dHz = 329.6276 * std::pow(2.0, 10.0 / 1200.0);
    WriteToneWav(m_dir.path() + "/tone.wav", dHz, 8.0);
    QByteArray out;
    ASSERT_NO_FATAL_FAILURE(StartApp(out));

    // Under a real window manager the outer height, frame included, is 440.
    const QString strTree = Run("xwininfo", {"-root", "-tree"});
    const QRegularExpressionMatch m =
        QRegularExpression(
            QString::fromUtf8("(0x[0-9a-f]+) \"Erhu Selvane 二胡Selvane\""))
            .match(strTree);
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
    QElapsedTimer t;
    t.start();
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

// A WAV named on the command line plays at once, at its pitch; an MP3 handed to
// the running copy by a second one replaces it there.
TEST_F(EndToEnd, FilesFromTheCommandLinePlayHereAndInTheRunningCopy) {
    // E5 in a 44100 Hz stereo WAV; G4 in a 48000 Hz MP3 (played at 44100 it would read 360 Hz).
    const double dE5 = 659.2551, dG4 = 391.9954;
    {
        const auto pcm = loader_fixtures::SinePcm({dE5, dE5}, 44100, 20.0, 9000);
        loader_fixtures::FmtFields f;
        f.nChannels = 2;
        loader_fixtures::WriteFile((m_dir.path() + "/e5.wav").toStdString(),
                                   loader_fixtures::Wav(f, loader_fixtures::Samples16(pcm)));
        loader_fixtures::WriteFile((m_dir.path() + "/g4.mp3").toStdString(),
                                   loader_fixtures::EncodeMp3(loader_fixtures::SinePcm({dG4, dG4}, 48000, 20.0, 9000),
                                                              48000, 2, 192));
    }
    QByteArray out;
    ASSERT_NO_FATAL_FAILURE(StartApp(out, {m_dir.path() + "/e5.wav"}));
    // The meter follows the file; then what the server plays is the file, at its pitch.
    QElapsedTimer t;
    t.start();
    while (MeterReportsOf(out, "E5") < 2 && t.elapsed() < 8000) {
        m_app.waitForReadyRead(200);
        out += m_app.readAllStandardOutput();
    }
    EXPECT_GE(MeterReportsOf(out, "E5"), 2) << out.toStdString();
    std::vector<int16_t> heard = RecordServerSamples(m_env, 44100);
    ASSERT_GE(heard.size(), size_t(32768)) << "parec recorded too little";
    EXPECT_GT(PeakAbs(heard.data() + heard.size() - 32768, 32768), 2000) << "the file is not heard";
    EXPECT_NEAR(MeasureFrequency(heard.data() + heard.size() - 32768, 32768, dE5), dE5, 0.3);

    // A second copy with the MP3: it ends, and the running copy plays G4.
    QProcess second;
    second.setProcessEnvironment(m_appEnv);
    second.start(m_strExe, {m_dir.path() + "/g4.mp3"});
    ASSERT_TRUE(second.waitForFinished(5000)) << "the second copy kept running";
    EXPECT_EQ(second.exitCode(), 0);
    out.clear();
    t.restart();
    while (MeterReportsOf(out, "G4") < 2 && t.elapsed() < 8000) {
        m_app.waitForReadyRead(200);
        out += m_app.readAllStandardOutput();
    }
    EXPECT_GE(MeterReportsOf(out, "G4"), 2) << out.toStdString();
    heard = RecordServerSamples(m_env, 44100);
    ASSERT_GE(heard.size(), size_t(32768));
    EXPECT_NEAR(MeasureFrequency(heard.data() + heard.size() - 32768, 32768, dG4), dG4, 0.3);

    m_app.terminate();
    ASSERT_TRUE(m_app.waitForFinished(5000)) << "the program did not end within 5 s while playing";
    EXPECT_EQ(m_app.exitCode(), 0) << m_app.readAllStandardError().toStdString();
}

}  // namespace

namespace {

// Where the view's canvas lies on a screenshot, found by its inner-string line:
// the only long vertical run of pure red (canvas x 870 at the standard tuning,
// drawn from y 11 down; y 10 is the top grid line).
struct CanvasSpot {
    bool bFound = false;
    int nRedX = 0;   // screen x of canvas x 870
    int nTopY = 0;   // screen y of canvas y 0
    int nLongestRed = 0;
};

CanvasSpot FindCanvas(const QImage& img) {
    CanvasSpot spot;
    for (int x = 0; x < img.width(); ++x) {
        int nCount = 0, nFirst = -1;
        for (int y = 0; y < img.height(); ++y)
            if (img.pixel(x, y) == qRgb(255, 0, 0)) {
                ++nCount;
                if (nFirst < 0) nFirst = y;
            }
        if (nCount > spot.nLongestRed) {
            spot.nLongestRed = nCount;
            spot.nRedX = x;
            spot.nTopY = nFirst - 11;
        }
    }
    spot.bFound = spot.nLongestRed >= 250;
    return spot;
}

}  // namespace

TEST_F(EndToEnd, ViewShowsTheToneAndItsKeyStripAndMenuWork) {
    for (const char* tool : {"xdotool", "parec", "import"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is needed";
    WriteToneWav(m_dir.path() + "/tone.wav", 440.0, 20.0);
    QByteArray out;
    ASSERT_NO_FATAL_FAILURE(StartApp(out));
    const QString strShot = m_dir.path() + "/shot.png";
    auto screenshot = [&] {
        Run("import", {"-window", "root", strShot});
        return QImage(strShot).convertToFormat(QImage::Format_RGB32);
    };
    auto xdotool = [&](const QStringList& args) { Run("xdotool", args); };

    m_player.setProcessEnvironment(m_env);
    m_player.start("paplay", {m_dir.path() + "/tone.wav"});
    ASSERT_TRUE(m_player.waitForStarted(5000));
    QThread::msleep(3000);

    // The picture: blue curve up to the top on A4's line, green trace blocks on it.
    QImage img = screenshot();
    img.save(QString::fromUtf8(SELVANE_BINARY_DIR) + "/e2e-spectrum-view.png");
    CanvasSpot spot = FindCanvas(img);
    ASSERT_TRUE(spot.bFound) << "no inner-string line on the screen";
    const int ox = spot.nRedX - 870, oy = spot.nTopY;  // screen = canvas + (ox, oy)
    auto at = [&](int cx, int cy) { return img.pixel(cx + ox, cy + oy); };
    // The trace follows the pitch track: its newest frames at the column's foot,
    // darkest green, on A4's place.
    auto newestGreen = [](QRgb c) { return qGreen(c) == 240 && qRed(c) == qBlue(c) && qRed(c) <= 16; };
    EXPECT_TRUE(newestGreen(at(1008, 10 + 8 * 19 + 3))) << "newest trace frames on A4";
    EXPECT_TRUE(newestGreen(at(1012, 10 + 8 * 19 + 3)));
    bool bPeak = false;
    for (int cx = 1007; cx <= 1013; ++cx)
        for (int cy = 11; cy < 60; ++cy)
            if (at(cx, cy) == qRgb(0, 0, 255)) bPeak = true;
    EXPECT_TRUE(bPeak) << "the curve does not reach the top on A4";
    for (int cx = 700; cx < 860; ++cx)
        for (int cy = 11; cy < 250; ++cy)
            ASSERT_NE(at(cx, cy), qRgb(0, 0, 255)) << "a peak below D4 at canvas " << cx << "," << cy;

    // The key strip: C5's band in the name row sounds C5 while the button is held.
    m_player.kill();
    m_player.waitForFinished(2000);
    const int nC5x = 1070 + ox, nRowY = 364 + oy;
    xdotool({"mousemove", QString::number(nC5x), QString::number(nRowY)});
    QThread::msleep(600);
    img = screenshot();
    int nReadout = 0;
    for (int cx = 1030; cx < 1110; ++cx)
        for (int cy = 314; cy < 330; ++cy)
            if (at(cx, cy) == qRgb(238, 238, 238)) ++nReadout;
    EXPECT_GT(nReadout, 50) << "no frequency readout for the note under the pointer";

    auto record = [&](int nMs) { return RecordServer(m_env, nMs); };
    xdotool({"mousedown", "1"});
    QThread::msleep(400);
    const std::vector<int16_t> held = record(1500);
    xdotool({"mouseup", "1"});
    QThread::msleep(600);
    const std::vector<int16_t> after = record(800);
    ASSERT_GE(held.size(), size_t(16384)) << "parec recorded too little";
    const int16_t* pTail = held.data() + held.size() - 16384;
    EXPECT_GT(PeakAbs(pTail, 16384), 3000);
    EXPECT_NEAR(MeasureFrequency(pTail, 16384, 523.25), 523.25, 0.5);
    ASSERT_GE(after.size(), size_t(4096));
    EXPECT_LT(PeakAbs(after.data() + after.size() - 4096, 4096), 300) << "the tone went on after the release";

    // The menu, from the keyboard once open: "1 = G", then zoom in.
    const QString strConf = m_dir.path() + "/config/Velkorin/Selvane.conf";
    const QString strPlotX = QString::number(900 + ox), strPlotY = QString::number(200 + oy);
    auto menu = [&](const QStringList& keys) {
        xdotool({"mousemove", strPlotX, strPlotY, "click", "3"});
        QThread::msleep(500);
        xdotool(QStringList{"key", "--delay", "40"} + keys);
        QThread::msleep(600);
    };
    QStringList toG, toZoomIn;
    for (int i = 0; i < 8; ++i) toG << "Down";
    for (int i = 0; i < 16; ++i) toZoomIn << "Down";  // past "Fast Readings" and the separator
    menu(toG << "Return");
    menu(toZoomIn << "Return");
    {
        QSettings s(strConf, QSettings::IniFormat);
        EXPECT_EQ(s.value("Setting/MusicKey").toInt(), 7);
        EXPECT_EQ(s.value("Setting/VerticalRatioKey").toInt(), 4);
    }
    // Notation: the degree row changes picture.
    img = screenshot();
    const QImage rowBefore = img.copy(QRect(700 + ox, 338 + oy, 300, 18));
    menu({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
          "Return"});
    img = screenshot();
    EXPECT_NE(img.copy(QRect(700 + ox, 338 + oy, 300, 18)), rowBefore) << "notation did not change";

    // Full screen: the picture stretched over the whole screen, gone at a key press.
    menu({"Up", "Up", "Up", "Return"});  // above "Large Tuner" and "Input Device", the last item
    QThread::msleep(400);
    img = screenshot();
    img.save(QString::fromUtf8(SELVANE_BINARY_DIR) + "/e2e-full-screen.png");
    const CanvasSpot full = FindCanvas(img);
    EXPECT_GT(full.nLongestRed, 450) << "no stretched picture";
    xdotool({"key", "space"});
    QThread::msleep(600);
    img = screenshot();
    spot = FindCanvas(img);
    EXPECT_TRUE(spot.bFound);
    EXPECT_LT(spot.nLongestRed, 400) << "the full-screen window is still up";

    // Asked to end while the full-screen window is open, it still ends at once.
    menu({"Up", "Up", "Up", "Return"});  // above "Large Tuner" and "Input Device", the last item
    QThread::msleep(300);
    EXPECT_GT(FindCanvas(screenshot()).nLongestRed, 450);
    m_app.terminate();
    ASSERT_TRUE(m_app.waitForFinished(5000)) << "the program did not end within 5 s";
    EXPECT_EQ(m_app.exitCode(), 0) << m_app.readAllStandardError().toStdString();
}
