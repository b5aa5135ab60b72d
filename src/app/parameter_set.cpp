#include "app/parameter_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

#include "engine/sound_engine.h"
#include "gui/common/view_settings.h"
#include "platform/os_calls.h"
#include "platform/ui_language.h"
#include "sound/note_scale.h"

namespace {

enum class SettingsWords { NotRead, MovedAside, NotKept };

// What went wrong with the settings file, in the interface language.
[[maybe_unused]] QString SettingsText(SettingsWords words) {
    static const char* const kTexts[3][3] = {
        {"The settings could not be read.\n%1: %2",
         "The settings could not be read and were moved aside; a fresh settings file has been "
         "written.\n%1 is now %2",
         "The settings cannot be kept.\n%1: %2"},
        {"无法读取设置。\n%1：%2", "无法读取设置，原文件已移到一旁，并写入了新的设置文件。\n%1 现在是 %2",
         "无法保存设置。\n%1：%2"},
        {"設定を読み込めませんでした。\n%1：%2",
         "設定を読み込めなかったため、元のファイルを別名に移し、新しい設定ファイルを書き込みました。\n%1 は現在 %2 です",
         "設定を保存できません。\n%1：%2"},
    };
    const UiLang lang = UiLanguage();
    const int nLang = lang == UiLang::Chinese ? 1 : (lang == UiLang::Japanese ? 2 : 0);
    return QString::fromUtf8(kTexts[nLang][static_cast<int>(words)]);
}

QSettings Store() { return SelvaneStore(); }
int ReadInt(QSettings& s, const char* key, int def) { return ReadStoredInt(s, key, def); }

QStringList g_SettingsProblems;
bool g_bKeepReported = false;  // the store's folder was found unwritable at the load

// Said once: on stderr at once, and kept for the message box after the window shows.
[[maybe_unused]] void SettingsProblem(const QString& strMessage) {
    std::fprintf(stderr, "selvane: %s\n", qPrintable(QString(strMessage).replace('\n', ' ')));
    g_SettingsProblems.append(strMessage);
}

#ifndef _WIN32
// The file's checks; on Windows the settings live in the registry.

// Text the store wrote is UTF-8 without control characters but line ends and tabs.
bool LooksLikeSettingsText(const QByteArray& bytes) {
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\n' && u != '\r' && u != '\t') return false;
    }
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Moved-aside files kept beside the settings; the oldest go first.
constexpr int MAX_ASIDE_FILES = 5;
const QString ASIDE_INFIX = QStringLiteral(".unreadable-");

QString SystemText(int nErr) { return QString::fromLocal8Bit(std::strerror(nErr)); }

// Moves strFile aside under a name no other file has, then keeps only the
// newest MAX_ASIDE_FILES of them. Returns the new name, or "" with errno set.
QString MoveAside(const QString& strPath) {
    const std::string strFile = QFile::encodeName(strPath).toStdString();
    const QString strStamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss.zzz"));
    QString strAside;
    int nErr = EEXIST;
    for (int n = 1; n < 1000 && nErr == EEXIST; ++n) {
        strAside =
            strPath + ASIDE_INFIX + strStamp + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
        // never over another moved-aside file
        nErr = sys::RenameNoReplace(strFile, QFile::encodeName(strAside).toStdString()) == 0
                   ? 0
                   : errno;
    }
    if (nErr != 0) {
        errno = nErr;
        return QString();
    }
    // The names sort by the time they were moved (older ones, of the form
    // ".unreadable-yyyy-MM-dd", sort before the day's later ones).
    const QFileInfo info(strPath);
    const QString strPrefix = info.fileName() + ASIDE_INFIX;
    QStringList asides = QDir(info.absolutePath())
                             .entryList({strPrefix + QLatin1Char('*')},
                                        QDir::Files | QDir::System | QDir::Hidden | QDir::Dirs |
                                            QDir::NoDotAndDotDot,
                                        QDir::Name);
    asides.sort();
    for (qsizetype i = 0; i + MAX_ASIDE_FILES < asides.size(); ++i) {
        // a link goes as a link, never what it points to; a folder only when empty
        const std::string strOld =
            QFile::encodeName(info.absolutePath() + QLatin1Char('/') + asides[i]).toStdString();
        if (::unlink(strOld.c_str()) != 0) ::rmdir(strOld.c_str());
    }
    return strAside;
}

QString SizeText(qint64 nBytes) {
    return nBytes >= (1 << 20) ? QStringLiteral("%1 MB").arg(nBytes >> 20)
                               : QStringLiteral("%1 KB").arg((nBytes + 1023) >> 10);
}
#endif

// Before anything is read: a file that cannot be read is reported; one that is
// not text the store could have written, is larger than settings ever are, or
// is not a regular file at all (a link, a FIFO, a device) is moved aside, so
// that neither the load nor the save at exit touches it; a folder where the
// file cannot be kept is reported too. The load then goes on with what can be
// read. Returns whether the file was moved aside.
bool CheckSettingsFile(const QString& strPath) {
#ifdef _WIN32
    // The settings live in the registry: no file to check.
    (void)strPath;
    return false;
#else
    const std::string strFile = QFile::encodeName(strPath).toStdString();
    const std::filesystem::path dir = std::filesystem::path(strFile).parent_path();
    std::error_code ec;
    struct stat lst {};
    const bool bExists = ::lstat(strFile.c_str(), &lst) == 0;
    bool bMovedAside = false;
    if (bExists) {
        QByteArray bytes;
        QString strWhy;  // why it is moved aside
        qint64 nSize = 0;
        const int nErr = ReadSettingsFileBytes(strFile, bytes, strWhy, nSize);
        if (nErr != 0) {
            // the system's own words for why it cannot be read
            SettingsProblem(SettingsText(SettingsWords::NotRead).arg(strPath, SystemText(nErr)));
        } else {
            if (strWhy.isEmpty() && nSize > MAX_SETTINGS_BYTES)
                strWhy = QStringLiteral("it holds %1, settings never take more than 1 MB")
                             .arg(SizeText(nSize));
            else if (strWhy.isEmpty() && !LooksLikeSettingsText(bytes))
                strWhy = QStringLiteral("it is not settings text");
            if (!strWhy.isEmpty()) {
                const QString strAside = MoveAside(strPath);
                if (!strAside.isEmpty()) {
                    bMovedAside = true;
                    SettingsProblem(SettingsText(SettingsWords::MovedAside).arg(strPath, strAside) +
                                    QStringLiteral(" (%1)").arg(strWhy));
                } else {
                    SettingsProblem(SettingsText(SettingsWords::NotRead).arg(strPath, SystemText(errno)));
                }
            }
        }
    }
    // Where the file will be written at exit.
    std::filesystem::create_directories(dir, ec);
    QString strWhy;
    if (ec)
        strWhy = QString::fromLocal8Bit(ec.message().c_str());
    else if (::access(dir.c_str(), W_OK) != 0)
        strWhy = SystemText(errno);
    else if (bExists && !bMovedAside && ::access(strFile.c_str(), W_OK) != 0)
        strWhy = SystemText(errno);
    if (!strWhy.isEmpty() && !g_bKeepReported) {
        SettingsProblem(SettingsText(SettingsWords::NotKept)
                            .arg(QFile::decodeName(dir.c_str()), strWhy));
        g_bKeepReported = true;
    }
    return bMovedAside;
#endif
}

}  // namespace

QStringList TakeSettingsProblems() { return std::exchange(g_SettingsProblems, {}); }

void LoadParameterSet() {
    g_SettingsProblems.clear();
    g_bKeepReported = false;
    SetStoreWriteProblemSaid(false);
    const bool bFresh = CheckSettingsFile(SelvaneStorePath());
    // what the load said about the folder is not said again by each write
    if (g_bKeepReported) SetStoreWriteProblemSaid(true);
    QSettings s = Store();
    s.beginGroup(QStringLiteral("Setting"));

    double dFreq = ReadInt(s, "FreqOfA4", 4400) * 0.1;
    if (435.0 > dFreq)
        dFreq = 435.0;
    else if (dFreq >= 445.0)
        dFreq = 445.0;
    theDoreme.m_dFreqOfA4 = dFreq;
    theDoreme.BuildNoteTable();

    int nTempo = ReadInt(s, "Tempo", 120);
    if (nTempo <= 30) nTempo = 30;
    if (nTempo >= 300) nTempo = 300;
    theEngine.m_nTempo = nTempo;

    int nRhythm = ReadInt(s, "Rhythm", 0);
    if (nRhythm <= 0) nRhythm = 0;
    if (nRhythm >= 6) nRhythm = 6;
    theEngine.m_nRhythm = nRhythm;

    int nOffset = ReadInt(s, "OpenStringOffset", 0);
    if (nOffset > 12) nOffset = 12;
    if (nOffset < -12) nOffset = -12;
    theEngine.m_nOpenStringOffset = nOffset;

    // Kept within what the lists offer: a value beyond them left the dialog's
    // Record Time box empty.
    theDoreme.m_nShiftKey = std::clamp(ReadInt(s, "ShiftKey", 0), 0, 11);
    theEngine.m_nRecTimeIndex = std::clamp(ReadInt(s, "RecTimeIndex", 1), 0, REC_TIME_COUNT - 1);
    theEngine.m_bRecRepeating = ReadInt(s, "RecRepeating", 1) != 0;
    // Written at once when chosen, so not among the values saved at exit.
    theEngine.m_strInputDevice = s.value(QStringLiteral("InputDevice")).toString().toStdString();
    // On for a new settings file: it names the bowed note where the strongest
    // partial misleads; a stored 0 (chosen in the menu) stays off.
    theEngine.m_bPrecisePitch = ReadInt(s, "PrecisePitch", 1) != 0;
    const int nFast = ReadInt(s, "FastReadings", 0);
    theEngine.SetFastReadings(nFast >= 1);  // limits 0..1: below is off, above is on
    s.endGroup();
    // the unparsable file is gone: the fresh one holds what is in memory now
    if (bFresh) SaveParameterSet();
}

void SaveParameterSet() {
    // at exit no window is left to say it: stderr, unless the load said it already
    ChangeSelvaneStore([](QSettings& s) {
        s.beginGroup(QStringLiteral("Setting"));
        s.setValue(QStringLiteral("FreqOfA4"),
                   static_cast<int>(theDoreme.m_dFreqOfA4 * 10.0 + 0.5));
        s.setValue(QStringLiteral("Tempo"), theEngine.m_nTempo);
        s.setValue(QStringLiteral("Rhythm"), theEngine.m_nRhythm);
        s.setValue(QStringLiteral("OpenStringOffset"), theEngine.m_nOpenStringOffset);
        s.setValue(QStringLiteral("ShiftKey"), theDoreme.m_nShiftKey);
        s.setValue(QStringLiteral("RecTimeIndex"), theEngine.m_nRecTimeIndex);
        s.setValue(QStringLiteral("RecRepeating"), theEngine.m_bRecRepeating ? 1 : 0);
        s.endGroup();
    });
}

void ResetParameterSet() {
    theDoreme.m_dFreqOfA4 = 440.0;
    theDoreme.BuildNoteTable();
    theEngine.m_nTempo = 120;
    theEngine.m_nRhythm = 0;
    theEngine.m_nOpenStringOffset = 0;
    theDoreme.m_nShiftKey = 0;
    const bool bRecTimeChanged = theEngine.m_nRecTimeIndex != 1;
    theEngine.m_nRecTimeIndex = 1;
    theEngine.m_bRecRepeating = true;
    if (bRecTimeChanged) theEngine.SetRecordTime();
}

SelvaneDate LocalDateToday() {
    const QDate d = QDate::currentDate();
    if (!d.isValid()) return SelvaneDate{};
    return SelvaneDate{d.year(), d.month(), d.day()};
}

bool DailyHomePageCheck(const SelvaneDate& today) {
    const QString strToday = QString::asprintf("%04d/%02d/%02d", today.nYear, today.nMonth, today.nDay);
    QSettings s = Store();
    s.beginGroup(QStringLiteral("User"));
    const QString strStored = s.value(QStringLiteral("today"), QStringLiteral("----/--/--")).toString();
    if (strStored == strToday) return false;
    s.endGroup();
    ChangeSelvaneStore(
        [&strToday](QSettings& w) { w.setValue(QStringLiteral("User/today"), strToday); });
    return true;
}

