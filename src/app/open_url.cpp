#include "app/open_url.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

void OpenWithDesktop(const QString& url) {
    // Failures are not reported: the caller carries on either way.
    QDesktopServices::openUrl(QUrl(url));
}

std::function<void(const QString&)>& Opener() {
    static std::function<void(const QString&)> fn = OpenWithDesktop;
    return fn;
}

}  // namespace

void OpenAddress(const QString& url) { Opener()(url); }

void SetAddressOpener(std::function<void(const QString&)> fn) {
    Opener() = fn ? std::move(fn) : std::function<void(const QString&)>(OpenWithDesktop);
}

QString GuidePath() {
    // The guide installed beside the program (wherever it was installed), then
    // the configured install folder; a build that was never installed uses the
    // copy in its source tree.
    const QStringList dirs{QCoreApplication::applicationDirPath() + QStringLiteral("/../share/selvane/doc"),
                           // the Windows folder: the guide beside the program
                           QCoreApplication::applicationDirPath() + QStringLiteral("/doc"),
                           QString::fromUtf8(SELVANE_DOCS_DIR), QString::fromUtf8(SELVANE_SOURCE_DOCS_DIR)};
    for (const QString& strDir : dirs) {
        const QFileInfo fi(QDir(strDir), QStringLiteral("guide.html"));
        if (fi.isFile()) return QDir::cleanPath(fi.absoluteFilePath());
    }
    return QDir(QString::fromUtf8(SELVANE_DOCS_DIR)).filePath(QStringLiteral("guide.html"));
}

QString HomePageAddress() { return QUrl::fromLocalFile(GuidePath()).toString(); }
