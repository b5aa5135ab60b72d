#include "app/parameter_set.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "gui/common/view_settings.h"
#include "platform/ui_language.h"

namespace {

enum class SettingsWords { NotRead, MovedAside, NotKept };

// What went wrong with the settings file, in the interface language.
QString SettingsText(SettingsWords words) {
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
void SettingsProblem(const QString& strMessage) {
    std::fprintf(stderr, "selvane: %s\n", qPrintable(QString(strMessage).replace('\n', ' ')));
    g_SettingsProblems.append(strMessage);
}

// Text the store wrote is UTF-8 without control characters but line ends and tabs.
bool LooksLikeSettingsText(const QByteArray& bytes) {
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\n' && u != '\r' && u != '\t') return false;
    }
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Before anything is read: a file that cannot be read, or that is not text the
// store could have written, is reported (the latter moved aside, so that the
// save at exit does not overwrite it); a folder where the file cannot be kept
// is reported too. The load then goes on with what can be read.
// Returns whether the file was moved aside.
bool CheckSettingsFile(const QString& strPath) {
    const std::string strFile = QFile::encodeName(strPath).toStdString();
    const std::filesystem::path dir = std::filesystem::path(strFile).parent_path();
    std::error_code ec;
    const bool bExists = std::filesystem::exists(strFile, ec);
    bool bMovedAside = false;
    if (bExists) {
        // the system's own words for why it cannot be read
        QByteArray bytes;
        int nErr = 0;
        const int fd = ::open(strFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd < 0)
            nErr = errno;
        else if (::fstat(fd, &st) != 0)
            nErr = errno;
        else if (S_ISDIR(st.st_mode))
            nErr = EISDIR;
        else {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, n);
            if (n < 0) nErr = errno;
        }
        if (fd >= 0) ::close(fd);
        if (nErr != 0) {
            SettingsProblem(SettingsText(SettingsWords::NotRead)
                                .arg(strPath, QString::fromLocal8Bit(std::strerror(nErr))));
        } else if (!LooksLikeSettingsText(bytes)) {
            const QString strDate = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
            QString strAside = strPath + QStringLiteral(".unreadable-") + strDate;
            if (QFileInfo::exists(strAside))
                strAside += QDateTime::currentDateTime().toString(QStringLiteral("-HHmmss"));
            if (std::rename(strFile.c_str(), QFile::encodeName(strAside).constData()) == 0) {
                bMovedAside = true;
                SettingsProblem(SettingsText(SettingsWords::MovedAside).arg(strPath, strAside));
            } else {
                SettingsProblem(SettingsText(SettingsWords::NotRead)
                                    .arg(strPath, QString::fromLocal8Bit(std::strerror(errno))));
            }
        }
    }
    // Where the file will be written at exit.
    std::filesystem::create_directories(dir, ec);
    QString strWhy;
    if (ec)
        strWhy = QString::fromLocal8Bit(ec.message().c_str());
    else if (::access(dir.c_str(), W_OK) != 0)
        strWhy = QString::fromLocal8Bit(std::strerror(errno));
    else if (bExists && !bMovedAside && ::access(strFile.c_str(), W_OK) != 0)
        strWhy = QString::fromLocal8Bit(std::strerror(errno));
    if (!strWhy.isEmpty()) {
        SettingsProblem(SettingsText(SettingsWords::NotKept)
                            .arg(QFile::decodeName(dir.c_str()), strWhy));
        g_bKeepReported = true;
    }
    return bMovedAside;
}

}  // namespace

QStringList TakeSettingsProblems() { return std::exchange(g_SettingsProblems, {}); }

void LoadParameterSet() {
    g_SettingsProblems.clear();
    g_bKeepReported = false;
    const bool bFresh = CheckSettingsFile(Store().fileName());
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
    QSettings s = Store();
    s.beginGroup(QStringLiteral("Setting"));
    s.setValue(QStringLiteral("FreqOfA4"), static_cast<int>(theDoreme.m_dFreqOfA4 * 10.0 + 0.5));
    s.setValue(QStringLiteral("Tempo"), theEngine.m_nTempo);
    s.setValue(QStringLiteral("Rhythm"), theEngine.m_nRhythm);
    s.setValue(QStringLiteral("OpenStringOffset"), theEngine.m_nOpenStringOffset);
    s.setValue(QStringLiteral("ShiftKey"), theDoreme.m_nShiftKey);
    s.setValue(QStringLiteral("RecTimeIndex"), theEngine.m_nRecTimeIndex);
    s.setValue(QStringLiteral("RecRepeating"), theEngine.m_bRecRepeating ? 1 : 0);
    s.endGroup();
    s.sync();
    // at exit no window is left to say it: stderr, unless the load said it already
    if (s.status() != QSettings::NoError && !g_bKeepReported)
        std::fprintf(stderr, "selvane: the settings could not be written to %s\n",
                     qPrintable(s.fileName()));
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
    s.setValue(QStringLiteral("today"), strToday);
    s.endGroup();
    s.sync();
    return true;
}

