// Start of the program to its first painted window: the real executable is
// started (offscreen platform, private settings, a private sound server) and
// reports when its main window has been painted.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace {

// The sound server lives as long as the benchmark program: the script waits on
// its standard input, which closes when we end.
struct SoundServer {
    QProcess proc;
    QString strServer, strCookie;
    // Stays false on each early return in Server(), so a caller must check it before using the
    // strings.
    bool bOk = false;
};

// The first call does the work and later calls return the same object, so a failed start is not
// tried again. The object is never deleted: QProcess's destructor would kill the script instead of
// letting it end on its closed input.
SoundServer& Server() {
    static SoundServer* pServer = [] {
        auto* s = new SoundServer;
        // A server already named in the environment is used as it is, and no script is started.
        const QByteArray existing = qgetenv("PULSE_SERVER");
        if (!existing.isEmpty()) {
            s->strServer = QString::fromLocal8Bit(existing);
            s->strCookie = QString::fromLocal8Bit(qgetenv("PULSE_COOKIE"));
            s->bOk = true;
            return s;
        }
        const QString strScript =
            QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("../../scripts/with-audio-server.sh"));
        // The inner bash expands the two variables, as no shell reads these arguments before it.
        // The cat then blocks on standard input and keeps the script running.
        s->proc.start(QStringLiteral("bash"),
                      {strScript, QStringLiteral("bash"), QStringLiteral("-c"),
                       QStringLiteral("echo \"$PULSE_SERVER\"; echo \"$PULSE_COOKIE\"; cat >/dev/null")});
        if (!s->proc.waitForStarted(5000)) return s;
        QElapsedTimer t;
        t.start();
        while (!s->proc.canReadLine() || s->proc.bytesAvailable() < 2) {
            // A silent 200 ms is not yet a failure; an ended script or more than 10 seconds is.
            if (t.elapsed() > 10000 || !s->proc.waitForReadyRead(200)) {
                if (s->proc.state() == QProcess::NotRunning || t.elapsed() > 10000) return s;
            }
            if (s->proc.canReadLine()) {
                const QByteArray all = s->proc.peek(4096);
                if (all.count('\n') >= 2) break;
            }
        }
        s->strServer = QString::fromLocal8Bit(s->proc.readLine()).trimmed();
        s->strCookie = QString::fromLocal8Bit(s->proc.readLine()).trimmed();
        s->bOk = !s->strServer.isEmpty();
        return s;
    }();
    return *pServer;
}

void BM_StartToFirstPaint(benchmark::State& state) {
    SoundServer& server = Server();
    if (!server.bOk) {
        state.SkipWithError("the private sound server did not start");
        return;
    }
    // applicationDirPath() needs a live QCoreApplication, and the program must lie beside the
    // benchmark's executable.
    const QString strExe = QCoreApplication::applicationDirPath() + QStringLiteral("/selvane");
    if (!QFile::exists(strExe)) {
        state.SkipWithError("build the selvane target first");
        return;
    }
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("config/Velkorin"));
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    QDir(dir.path()).mkpath(QStringLiteral("bin"));
    {
        // Today's home-page visit already done, and a stand-in opener for safety.
        QSettings s(dir.path() + QStringLiteral("/config/Velkorin/Selvane.conf"), QSettings::IniFormat);
        // Written to disk at the latest when s is destroyed at the end of this block, before the
        // program starts and reads it.
        s.setValue(QStringLiteral("User/today"), QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")));
        QFile shim(dir.path() + QStringLiteral("/bin/xdg-open"));
        if (shim.open(QIODevice::WriteOnly)) shim.write("#!/bin/sh\nexit 0\n");
        shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("PATH"), dir.path() + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
    // With its own runtime folder the program cannot find a server at the default place, so the
    // address is passed explicitly.
    env.insert(QStringLiteral("PULSE_SERVER"), server.strServer);
    env.insert(QStringLiteral("PULSE_COOKIE"), server.strCookie);
    env.insert(QStringLiteral("SELVANE_REPORT_STARTUP"), QStringLiteral("1"));

    double dInMainTotal = 0;
    for (auto _ : state) {
        QProcess proc;
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        // Started before the process, so creating and loading it count too.
        clock.start();
        proc.start(strExe, {});
        // Negative means not reported yet.
        double dInMain = -1;
        while (dInMain < 0 && clock.elapsed() < 10000) {
            if (!proc.canReadLine() && !proc.waitForReadyRead(1000)) {
                if (proc.state() == QProcess::NotRunning) break;
                continue;
            }
            while (proc.canReadLine()) {
                const QByteArray line = proc.readLine().trimmed();
                // 16 is the length of the prefix: "first-paint-ms: 182.5" gives 182.5.
                if (line.startsWith("first-paint-ms: ")) dInMain = line.mid(16).toDouble();
            }
        }
        // Read before the program is stopped, so its shutdown is not timed. SetIterationTime takes
        // seconds: 250,000,000 ns become 0.25.
        const double dWall = clock.nsecsElapsed() / 1e9;
        proc.terminate();
        if (!proc.waitForFinished(10000)) proc.kill();
        proc.waitForFinished(2000);
        // Checked only after the process has been stopped, so a failed round ends its program too.
        if (dInMain < 0) {
            state.SkipWithError("the program reported no painted window");
            return;
        }
        state.SetIterationTime(dWall);
        dInMainTotal += dInMain;
    }
    // The mean of the program's own figures, to set beside the wall time, which also holds process
    // creation.
    state.counters["ms_in_main"] = benchmark::Counter(dInMainTotal / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
