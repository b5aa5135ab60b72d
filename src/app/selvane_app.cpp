#include "app/selvane_app.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "app/main_frame.h"
#include "app/open_url.h"
#include "app/single_instance.h"
#include "gui/common/ui_font.h"
#include "app/window_controller.h"
#include "report/intonation_session.h"

CSelvaneApp::CSelvaneApp(QString strInstanceDir)
    : m_hInstance(std::make_unique<CSingleInstance>(std::move(strInstanceDir))) {}

CSelvaneApp::~CSelvaneApp() {
    DestroyMainFrame();
    m_hInstance->Release();
}

bool CSelvaneApp::InitInstance() {
    // The interface language follows the system's locale.
    SetUiLocaleName(QLocale::system().name());
    InstallQtTranslations();

    if (!m_FilesToOpen.isEmpty()) m_hInstance->SetFileToHandOver(m_FilesToOpen.first());
    if (!m_hInstance->Acquire()) return false;
    m_hInstance->SetRaiseHandler([this] { RaiseMainFrame(); });
    m_hInstance->SetOpenFileHandler([this](const QByteArray& path) { OpenFileInPlayer(path); });

    m_bStoreOpened = true;
    LoadParameterSet();

    m_pMainFrame = new CMainFrame();
    // Shown normally whatever the launch asked for, and painted at once.
    m_pMainFrame->showNormal();
    m_pMainFrame->repaint();
    // What the load met with the store, said once over the window just shown.
    const QStringList problems = TakeSettingsProblems();
    if (!problems.isEmpty()) {
        QTimer::singleShot(0, m_pMainFrame.data(), [this, problems] {
            for (const QString& strText : problems) {
                if (m_fnSettingsMessage)
                    m_fnSettingsMessage(m_pMainFrame.data(), strText);
                else
                    QMessageBox::warning(m_pMainFrame.data(), QStringLiteral("Selvane"), strText);
            }
        });
    }
    // As the last run left them; a file from the desktop comes after and wins.
    if (m_pMainFrame->Controller()) m_pMainFrame->Controller()->ReopenWindows(m_FilesToOpen.isEmpty());
    if (!m_FilesToOpen.isEmpty()) OpenFileInPlayer(m_FilesToOpen.first());
    return true;
}

int CSelvaneApp::ExitInstance() {
    // The session of this run goes into the practice history.
    EndIntonationSessionAtExit();
    if (m_bStoreOpened) {
        SaveParameterSet();
        if (DailyHomePageCheck(m_fnToday())) OpenAddress(HomePageAddress());
        m_bStoreOpened = false;
    }
    m_hInstance->Release();
    return 0;
}

void CSelvaneApp::DestroyMainFrame() { delete m_pMainFrame.data(); }

QList<QByteArray> CSelvaneApp::FilesFromArguments(const QList<QByteArray>& args) {
    QList<QByteArray> files;
    for (const QByteArray& arg : args) {
        if (arg.isEmpty() || arg.startsWith('-')) continue;
        if (arg.startsWith("file:")) {
            const QUrl url = QUrl::fromEncoded(arg);
            if (url.isLocalFile())
                files.append(
                    QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
            continue;
        }
        // The running copy may have another working folder.
        files.append(arg.startsWith('/') ? arg
                                         : QFile::encodeName(QDir::currentPath()) + '/' + arg);
    }
    return files;
}

void CSelvaneApp::OpenFileInPlayer(const QByteArray& path) {
    if (!m_pMainFrame || !m_pMainFrame->Controller()) return;
    m_pMainFrame->Controller()->PlayFileFromDesktop(path);
}

void CSelvaneApp::RaiseMainFrame() {
    if (!m_pMainFrame) return;
    if (m_pMainFrame->isMinimized()) m_pMainFrame->showNormal();
    m_pMainFrame->show();
    m_pMainFrame->raise();
    m_pMainFrame->activateWindow();
}
