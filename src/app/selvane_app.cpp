#include "app/selvane_app.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "app/main_frame.h"
#include "app/open_url.h"
#include "app/single_instance.h"
#include "app/window_controller.h"
#include "gui/common/ui_font.h"
#include "report/intonation_session.h"
#include "sound/unfinished_save.h"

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
    if (!m_hInstance->Acquire()) {
        if (m_hInstance->NoAnswer()) {
            m_bNoAnswer = true;
            const QString strText = QString::fromLatin1(CSingleInstance::NO_ANSWER_TEXT);
            if (m_fnNoAnswerMessage)
                m_fnNoAnswerMessage(strText);
            else if (HasDisplay())
                QMessageBox::critical(nullptr, QStringLiteral("Selvane"), strText);
        }
        return false;
    }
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
    // Recordings a killed save left half way, offered back once the window is up.
    QTimer::singleShot(0, m_pMainFrame.data(), [this] { OfferUnfinishedSaves(); });
    if (!m_FilesToOpen.isEmpty()) OpenFileInPlayer(m_FilesToOpen.first());
    return true;
}

void CSelvaneApp::Notice(const QString& strText) {
    std::fprintf(stderr, "selvane: %s\n", qPrintable(QString(strText).replace('\n', ' ')));
    if (m_fnNotice)
        m_fnNotice(strText);
    else if (HasDisplay())
        QMessageBox::warning(m_pMainFrame.data(), QStringLiteral("Selvane"), strText);
}

void CSelvaneApp::OfferUnfinishedSaves() {
    for (const CUnfinishedSave& save : FindUnfinishedSaves(
             m_strUnfinishedSaveDir.isEmpty() ? UnfinishedSaveDir()
                                              : m_strUnfinishedSaveDir.toStdString())) {
        const QString strPart = QString::fromStdString(save.strPart);
        if (!save.bReadable) {
            DeleteUnfinishedSave(save);
            Notice(
                QStringLiteral("A recording that was not saved completely could not be kept (%1) "
                               "and has been removed:\n%2")
                    .arg(QString::fromStdString(save.strWhy), strPart));
            continue;
        }
        const QString strWhen = QDateTime::fromSecsSinceEpoch(save.tWritten)
                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        const QString strKeepAs = QString::fromStdString(save.strKeepAs);
        const QString strName = QFileInfo(strKeepAs).fileName();
        const QString strText =
            QStringLiteral("A recording from %1 was not saved completely.").arg(strWhen);
        int nChoice = UNFINISHED_LATER;
        if (m_fnUnfinishedSaveChoice) {
            nChoice = m_fnUnfinishedSaveChoice(strText, strName);
        } else if (HasDisplay()) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Selvane"), strText,
                            QMessageBox::NoButton, m_pMainFrame.data());
            box.setInformativeText(QStringLiteral("%1 of sound, in %2")
                                       .arg(QTime(0, 0)
                                                .addSecs(static_cast<int>(save.cbData / 88200))
                                                .toString(QStringLiteral("m:ss")),
                                            QFileInfo(strKeepAs).absolutePath()));
            QPushButton* pKeep = box.addButton(QStringLiteral("Keep it as %1").arg(strName),
                                               QMessageBox::AcceptRole);
            QPushButton* pDelete =
                box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
            box.setDefaultButton(pKeep);
            box.exec();
            nChoice = box.clickedButton() == pKeep     ? UNFINISHED_KEEP
                      : box.clickedButton() == pDelete ? UNFINISHED_DELETE
                                                       : UNFINISHED_LATER;
        } else {
            std::fprintf(stderr, "selvane: %s It is kept for now: %s\n", qPrintable(strText),
                         qPrintable(strPart));
        }
        if (nChoice == UNFINISHED_KEEP) {
            std::string strKept, strError;
            if (!KeepUnfinishedSave(save, strKept, strError))
                Notice(QStringLiteral("The recording could not be kept as %1: %2")
                           .arg(strKeepAs, QString::fromStdString(strError)));
        } else if (nChoice == UNFINISHED_DELETE) {
            DeleteUnfinishedSave(save);
        }
        // later: offered again at the next start
    }
}

void CSelvaneApp::SettleUnwrittenSessions() {
    CIntonationLog& log = IntonationLog();
    while (!log.Unwritten().empty()) {
        const std::string strWhy = log.RetryUnwritten();
        if (strWhy.empty()) return;
        const size_t nSessions = log.Unwritten().size();
        const QString strText =
            QString::fromStdString(strWhy) +
            (nSessions == 1 ? QStringLiteral("\nThe practice session of this run is not kept.")
                            : QStringLiteral("\n%1 practice sessions of this run are not kept.")
                                  .arg(nSessions)) +
            QStringLiteral(" Export as CSV, or discard?");
        int nChoice = UNWRITTEN_DISCARD;
        if (m_fnUnwrittenChoice) {
            nChoice = m_fnUnwrittenChoice(strText);
        } else if (HasDisplay()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Selvane"), strText);
            QPushButton* pExport =
                box.addButton(QStringLiteral("Export CSV..."), QMessageBox::AcceptRole);
            box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
            box.setDefaultButton(pExport);
            box.exec();
            nChoice = box.clickedButton() == pExport ? UNWRITTEN_EXPORT : UNWRITTEN_DISCARD;
        } else {
            std::fprintf(stderr, "selvane: %s (no window to ask: discarded)\n",
                         qPrintable(QString(strText).replace('\n', ' ')));
        }
        if (nChoice != UNWRITTEN_EXPORT) {
            log.DiscardUnwritten();
            return;
        }
        QString strPath;
        const QString strProposed =
            QDir::homePath() +
            QStringLiteral("/Selvane sessions %1.csv")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm")));
        if (m_fnAskExportPath)
            strPath = m_fnAskExportPath(strProposed);
        else
            strPath =
                QFileDialog::getSaveFileName(nullptr, QStringLiteral("Export CSV"), strProposed,
                                             QStringLiteral("CSV files (*.csv)"));
        if (strPath.isEmpty()) continue;  // asked again: nothing goes unsaid
        std::string strError;
        if (ExportSessionsCsv(QFile::encodeName(strPath).toStdString(), log.Unwritten(),
                              strError)) {
            log.DiscardUnwritten();
            return;
        }
        Notice(QStringLiteral("The file could not be written: %1 (%2)")
                   .arg(strPath, QString::fromStdString(strError)));
    }
}

int CSelvaneApp::ExitInstance() {
    // The session of this run goes into the practice history; one that cannot
    // is not lost without the user's word.
    EndIntonationSessionAtExit();
    if (m_bStoreOpened) SettleUnwrittenSessions();
    if (m_bStoreOpened) {
        SaveParameterSet();
        if (DailyHomePageCheck(m_fnToday())) OpenAddress(HomePageAddress());
        m_bStoreOpened = false;
    }
    m_hInstance->Release();
    // a copy that could not hand over did not do what it was started for
    return m_bNoAnswer ? 1 : 0;
}

bool CSelvaneApp::HasDisplay() {
    const QString strPlatform = QGuiApplication::platformName();
    return !strPlatform.isEmpty() && strPlatform != QLatin1String("offscreen") &&
           strPlatform != QLatin1String("minimal");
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
