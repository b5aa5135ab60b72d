#include "gui/common/view_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/os_calls.h"

namespace {

bool g_bWriteProblemSaid = false;

// the Windows store (the registry) has no file to name
[[maybe_unused]] QString SystemText(int nErr) {
    return QString::fromLocal8Bit(std::strerror(nErr));
}

}  // namespace

QSettings SelvaneStore() { return QSettings(QStringLiteral("Velkorin"), QStringLiteral("Selvane")); }

QString SelvaneStorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Velkorin/Selvane.conf");
}

void SetStoreWriteProblemSaid(bool bSaid) { g_bWriteProblemSaid = bSaid; }

QString NonRegularFileKind(unsigned int mode) {
    if (S_ISLNK(mode)) return QStringLiteral("it is a symbolic link, which is not followed");
    if (S_ISFIFO(mode)) return QStringLiteral("it is a FIFO (named pipe)");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device");
    if (S_ISSOCK(mode)) return QStringLiteral("it is a socket");
    return QStringLiteral("it is not a regular file");
}

int ReadSettingsFileBytes(const std::string& strFile, QByteArray& bytes, QString& strKind,
                          qint64& nSize) {
    struct stat lst {};
    if (sys::LStat(strFile, lst) != 0) return errno;
    if (S_ISDIR(lst.st_mode)) return EISDIR;
    if (!S_ISREG(lst.st_mode)) {
        strKind = NonRegularFileKind(lst.st_mode);
        return 0;
    }
    const int fd = sys::Open(strFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return errno == ELOOP ? (strKind = NonRegularFileKind(S_IFLNK), 0) : errno;
    struct stat st {};
    int nErr = 0;
    if (::fstat(fd, &st) != 0) {
        nErr = errno;
    } else if (!S_ISREG(st.st_mode)) {
        strKind = NonRegularFileKind(st.st_mode);
    } else {
        nSize = st.st_size;
        char buf[65536];
        ssize_t n;
        while (bytes.size() <= MAX_SETTINGS_BYTES && (n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                nErr = errno;
                break;
            }
            bytes.append(buf, n);
        }
    }
    ::close(fd);
    return nErr;
}

#ifdef _WIN32
// The store is the registry (HKEY_CURRENT_USER\Software\Velkorin\Selvane): no
// file that a link could stand in for or that could be left half written; the
// registry keeps each value whole. The change goes there directly.
bool ChangeSelvaneStore(const std::function<void(QSettings&)>& fnChange) {
    QSettings s = SelvaneStore();
    fnChange(s);
    s.sync();
    if (s.status() == QSettings::NoError) return true;
    if (!g_bWriteProblemSaid)
        std::fprintf(stderr, "selvane: the settings were not written to the registry (%s)\n",
                     qPrintable(s.fileName()));
    g_bWriteProblemSaid = true;
    return false;
}
#else
bool ChangeSelvaneStore(const std::function<void(QSettings&)>& fnChange) {
    const QString strPath = SelvaneStorePath();
    const std::string strFile = QFile::encodeName(strPath).toStdString();
    const std::string strDir = std::filesystem::path(strFile).parent_path().string();
    auto refuse = [&](const QString& strWhy) {
        if (!g_bWriteProblemSaid)
            std::fprintf(stderr, "selvane: the settings were not written to %s: %s\n",
                         qPrintable(strPath), qPrintable(strWhy));
        g_bWriteProblemSaid = true;
        return false;
    };
    QByteArray bytes;
    QString strKind;
    qint64 nSize = 0;
    struct stat lst {};
    mode_t mode = 0644;
    if (::lstat(strFile.c_str(), &lst) == 0) {
        const int nErr = ReadSettingsFileBytes(strFile, bytes, strKind, nSize);
        if (nErr != 0) return refuse(SystemText(nErr));
        if (!strKind.isEmpty()) return refuse(strKind);
        if (nSize > MAX_SETTINGS_BYTES) return refuse(QStringLiteral("it is larger than 1 MB"));
        mode = lst.st_mode & 07777;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(strDir, ec);
    }
    static int s_nTemp = 0;
    const std::string strTemp = strDir + "/." + std::filesystem::path(strFile).filename().string() +
                                "." + std::to_string(::getpid()) + "." + std::to_string(s_nTemp++) +
                                ".tmp";
    const int fd =
        ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return refuse(SystemText(errno));
    bool bOk = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    ::fchmod(fd, mode);
    bOk = ::close(fd) == 0 && bOk;
    const QString strTempName = QFile::decodeName(strTemp.c_str());
    if (bOk) {
        QSettings s(strTempName, QSettings::IniFormat);
        fnChange(s);
        s.sync();
        bOk = s.status() == QSettings::NoError;
    }
    // The QSettings of this process know the file by its size and time: a
    // change of the same size within the same millisecond would pass for none.
    struct stat stOld {};
    if (bOk && ::lstat(strFile.c_str(), &stOld) == 0) {
        auto millis = [](const struct timespec& t) {
            return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
        };
        struct stat stNew {};
        if (::lstat(strTemp.c_str(), &stNew) == 0 && millis(stNew.st_mtim) <= millis(stOld.st_mtim)) {
            const long long nMs = millis(stOld.st_mtim) + 1;
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {static_cast<time_t>(nMs / 1000), (nMs % 1000) * 1000000}};
            ::utimensat(AT_FDCWD, strTemp.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    // QSettings replaced the copy by one of its own: sync that to the disk
    if (bOk) {
        const int fdSync = ::open(strTemp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bOk = fdSync >= 0 && ::fsync(fdSync) == 0;
        if (fdSync >= 0) ::close(fdSync);
    }
    // a link put there meanwhile is left alone, never written through
    if (bOk && ::lstat(strFile.c_str(), &lst) == 0 && !S_ISREG(lst.st_mode)) {
        ::unlink(strTemp.c_str());
        return refuse(NonRegularFileKind(lst.st_mode));
    }
    if (!bOk || ::rename(strTemp.c_str(), strFile.c_str()) != 0) {
        const int nErr = errno;
        ::unlink(strTemp.c_str());
        return refuse(SystemText(nErr ? nErr : EIO));
    }
    const int fdDir = ::open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir >= 0) {
        ::fsync(fdDir);
        ::close(fdDir);
    }
    return true;
}
#endif

int ReadStoredInt(QSettings& s, const char* key, int def) {
    const QVariant v = s.value(QLatin1String(key));
    if (!v.isValid()) return def;
    bool bOk = false;
    const int n = v.toString().trimmed().toInt(&bOk);
    return bOk ? n : def;
}

int ReadViewSetting(const char* key, int def) {
    QSettings s = SelvaneStore();
    s.beginGroup(QStringLiteral("Setting"));
    return ReadStoredInt(s, key, def);
}

void WriteViewSetting(const char* key, int value) {
    ChangeSelvaneStore([key, value](QSettings& s) {
        s.setValue(QStringLiteral("Setting/") + QLatin1String(key), value);
    });
}

std::string ReadViewText(const char* key) {
    QSettings s = SelvaneStore();
    s.beginGroup(QStringLiteral("Setting"));
    return s.value(QLatin1String(key)).toString().toStdString();
}

void WriteViewText(const char* key, const std::string& strValue) {
    ChangeSelvaneStore([key, &strValue](QSettings& s) {
        s.setValue(QStringLiteral("Setting/") + QLatin1String(key),
                   QString::fromStdString(strValue));
    });
}

void WriteInputDeviceSetting(const std::string& strName) {
    ChangeSelvaneStore([&strName](QSettings& s) {
        s.setValue(QStringLiteral("Setting/InputDevice"), QString::fromStdString(strName));
    });
}
