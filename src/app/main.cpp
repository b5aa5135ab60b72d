// Selvane: a tuner and practice tool for the erhu and the zhonghu.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "engine/sound_engine.h"
#include "app/main_frame.h"
#include "app/selvane_app.h"
#include "gui/panel/meter.h"
#include "gui/panel/selvane_dlg.h"
#include "notation/note_labels.h"

namespace {

int g_signalFds[2] = {-1, -1};

void OnTerminateSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalFds[0], &c, 1);
}

// A session that ends (or Ctrl+C in a terminal) closes the window the usual
// way, so the parameter set is still saved.
void CloseOnTerminateSignals(CSelvaneApp& app) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0) return;
    auto* pNotifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, qApp);
    QObject::connect(pNotifier, &QSocketNotifier::activated, qApp, [&app] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = read(g_signalFds[1], &c, 1);
        if (CMainFrame* pFrame = app.MainFrame())
            pFrame->close();
        else
            QApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

// Diagnostics for scripts: SELVANE_REPORT_METER=1 prints what the meter shows
// once a second and at exit.
void PrintMeter(CSelvaneApp& app) {
    CMainFrame* pFrame = app.MainFrame();
    if (!pFrame || !pFrame->Panel() || !pFrame->Panel()->Meter()) return;
    const CMeter* pMeter = pFrame->Panel()->Meter();
    if (!theEngine.HasLiveReading()) {
        std::printf("meter: - (no reading)\n");
        std::fflush(stdout);
        return;
    }
    std::printf("meter: %s %s\n", NoteNameText(theEngine.m_nNoteIndex.load()).c_str(),
                ReadoutText(pMeter->m_nSmoothedCents).c_str());
    std::fflush(stdout);
}

// SELVANE_REPORT_STARTUP=1 prints the time from the start of main to the end of
// the main window's first paint.
class CFirstPaintReporter : public QObject {
public:
    explicit CFirstPaintReporter(const QElapsedTimer& clock) : m_clock(clock) {}
    bool eventFilter(QObject* pObj, QEvent* e) override {
        if (e->type() == QEvent::Paint && pObj->isWidgetType() &&
            static_cast<QWidget*>(pObj)->isWindow()) {
            // The paint event is handled by now when the next event comes through.
            QTimer::singleShot(0, this, [this] {
                std::printf("first-paint-ms: %.1f\n", m_clock.nsecsElapsed() / 1e6);
                std::fflush(stdout);
            });
            qApp->removeEventFilter(this);
        }
        return false;
    }

private:
    QElapsedTimer m_clock;
};

}  // namespace

int main(int argc, char* argv[]) {
    // --help and --version answer before the window system opens, so they work
    // without a display; "--" ends the options.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(
                "Usage: selvane [FILE]\n"
                "\n"
                "Tuner, spectrum view, reference tones, metronome and recorder for erhu and\n"
                "zhonghu practice. A FILE (MP3 or WAV) opens in the player; when Selvane is\n"
                "already running, that copy comes to the front and opens it.\n"
                "\n"
                "  -h, --help     show this text and exit\n"
                "      --version  show the version and exit\n"
                "\n"
                "Qt's own options (-platform, -style, ...) are accepted too.\n"
                "The user guide: share/selvane/doc/guide.html in the install folder.\n",
                stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("selvane %s\n", SELVANE_VERSION);
            return 0;
        }
    }
    QElapsedTimer clock;
    clock.start();
    QApplication qapp(argc, argv);
    // The pictures live in a static library: make sure they are linked in.
    Q_INIT_RESOURCE(selvane);
    QApplication::setApplicationName(QStringLiteral("Selvane"));
    QApplication::setOrganizationName(QStringLiteral("Velkorin"));

    CFirstPaintReporter startupReporter(clock);
    if (qEnvironmentVariableIntValue("SELVANE_REPORT_STARTUP") == 1)
        qapp.installEventFilter(&startupReporter);

    CSelvaneApp app;
    // argv as the system gave it (the toolkit has taken its own options out):
    // file names are bytes, not always valid text.
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i) args.append(QByteArray(argv[i]));
    app.SetFilesToOpen(CSelvaneApp::FilesFromArguments(args));
    int nExit = 0;
    if (app.InitInstance()) {
        CloseOnTerminateSignals(app);
        const bool bReportMeter = qEnvironmentVariableIntValue("SELVANE_REPORT_METER") == 1;
        QTimer meterTimer;
        if (bReportMeter) {
            QObject::connect(&meterTimer, &QTimer::timeout, [&app] { PrintMeter(app); });
            meterTimer.start(1000);
        }
        qapp.exec();
        if (bReportMeter) PrintMeter(app);
        app.DestroyMainFrame();
    }
    nExit = app.ExitInstance();
    // The engine's teardown: the analysis thread ends here, before any static
    // object it uses is destroyed.
    theEngine.StopAnalysis();
    return nExit;
}
