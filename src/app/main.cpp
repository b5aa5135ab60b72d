// Selvane: a tuner and practice tool for the erhu and the zhonghu.
#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "engine/sound_engine.h"
#include "app/command_line.h"
#include "platform/os_calls.h"
#include "app/main_frame.h"
#include "app/open_url.h"
#include "app/selvane_app.h"
#include "gui/panel/meter.h"
#include "gui/panel/selvane_dlg.h"
#include "notation/note_labels.h"

namespace {

#ifndef _WIN32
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
#else
// Windows asks a window to close with its own messages, which Qt turns into the usual close.
void CloseOnTerminateSignals(CSelvaneApp&) {}
#endif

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
#ifdef _WIN32
    sys::UseParentConsole();  // --help, --version and the reports reach a console too
#endif
    // The command line is answered before the window system opens, so --help,
    // --version and mistakes need no display.
    const CommandLineRequest request = ParseCommandLine(argc, argv);
    switch (request.action) {
    case CommandLineAction::HELP: {
        // the guide is looked for where the program finds it, beside itself
        QCoreApplication core(argc, argv);
        std::fputs(HelpText(), stdout);
        std::printf("The user guide: %s\n", qPrintable(QDir::toNativeSeparators(GuidePath())));
        return 0;
    }
    case CommandLineAction::VERSION:
        std::printf("selvane %s\n", SELVANE_VERSION);
        return 0;
    case CommandLineAction::USAGE:
        std::fprintf(stderr, "selvane: %s\n%sTry 'selvane --help' for more.\n", request.strError.c_str(),
                     UsageLine());
        return 2;
    case CommandLineAction::RUN:
        break;
    }
    QElapsedTimer clock;
    clock.start();
    QApplication qapp(argc, argv);
    // The pictures live in a static library: make sure they are linked in.
    Q_INIT_RESOURCE(selvane);
    QApplication::setApplicationName(QStringLiteral("Selvane"));
    QApplication::setOrganizationName(QStringLiteral("Velkorin"));
    // The menu entry's id: Wayland's app id (and the X11 startup notice), so a
    // dock shows our icon and groups the window with its launcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.velkorin.Selvane"));

    CFirstPaintReporter startupReporter(clock);
    if (qEnvironmentVariableIntValue("SELVANE_REPORT_STARTUP") == 1)
        qapp.installEventFilter(&startupReporter);

    CSelvaneApp app;
    // argv as the system gave it (the toolkit has taken its own options out):
    // file names are bytes, not always valid text.
    QList<QByteArray> args;
#ifdef _WIN32
    // Windows hands over the command line in UTF-16: any file name survives.
    const QStringList wide = QCoreApplication::arguments();
    for (qsizetype i = 1; i < wide.size(); ++i) args.append(QFile::encodeName(wide[i]));
#else
    for (int i = 1; i < argc; ++i) args.append(QByteArray(argv[i]));
#endif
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
