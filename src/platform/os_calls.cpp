#include "platform/os_calls.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

namespace sys {

std::filesystem::path Path(const std::string& strUtf8) {
    return std::filesystem::path(std::u8string(strUtf8.begin(), strUtf8.end()));
}

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

#ifdef _WIN32

int Open(const std::string& strPath, int nFlags, int nMode) {
    return ::_wopen(Path(strPath).c_str(), nFlags | O_BINARY, nMode & (_S_IREAD | _S_IWRITE));
}

int64_t PRead(int fd, void* p, size_t cb, int64_t nOffset) {
    // Each reader has a descriptor of its own, so moving its offset is safe.
    if (::_lseeki64(fd, nOffset, SEEK_SET) < 0) return -1;
    return ::_read(fd, p, static_cast<unsigned>(cb));
}

int SyncData(int fd) { return ::_commit(fd); }
int Sync(int fd) { return ::_commit(fd); }

std::string RealPath(const std::string& strPath) { return strPath; }

int Replace(const std::string& strFrom, const std::string& strTo) {
    if (MoveFileExW(Path(strFrom).c_str(), Path(strTo).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD nError = GetLastError();
    errno = nError == ERROR_ACCESS_DENIED || nError == ERROR_SHARING_VIOLATION ? EACCES
            : nError == ERROR_PATH_NOT_FOUND || nError == ERROR_FILE_NOT_FOUND ? ENOENT
            : nError == ERROR_DISK_FULL ? ENOSPC
                                        : EIO;
    return -1;
}

void SyncDirectory(const std::string&) {}
void CopyPermissions(const std::string&, int) {}
int Unlink(const std::string& strPath) { return ::_wunlink(Path(strPath).c_str()); }
int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::FILE* FOpen(const std::string& strPath, const char* pszMode) {
    std::wstring mode(pszMode, pszMode + std::char_traits<char>::length(pszMode));
    return ::_wfopen(Path(strPath).c_str(), mode.c_str());
}

void LocalTime(std::time_t t, std::tm& tm, long& nOffsetSeconds) {
    localtime_s(&tm, &t);
    std::tm utc{};
    gmtime_s(&utc, &t);
    utc.tm_isdst = tm.tm_isdst;
    nOffsetSeconds = static_cast<long>(std::difftime(std::mktime(&tm), std::mktime(&utc)));
}

uint64_t AvailableMemoryBytes() {
    MEMORYSTATUSEX st{};
    st.dwLength = sizeof st;
    if (!GlobalMemoryStatusEx(&st)) return UINT64_MAX;
    return st.ullAvailPageFile > st.ullAvailPhys ? st.ullAvailPageFile : st.ullAvailPhys;
}

void UseParentConsole() {
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN) return;  // redirected
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* f = nullptr;
    freopen_s(&f, "CONOUT$", "w", stdout);
    freopen_s(&f, "CONOUT$", "w", stderr);
}

void LowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

std::filesystem::path UserDataDir() {
    if (const wchar_t* psz = _wgetenv(L"APPDATA"); psz && *psz) return std::filesystem::path(psz);
    return std::filesystem::path(L".");
}

#else

int Open(const std::string& strPath, int nFlags, int nMode) { return ::open(strPath.c_str(), nFlags, nMode); }
int64_t PRead(int fd, void* p, size_t cb, int64_t nOffset) {
    return ::pread(fd, p, cb, static_cast<off_t>(nOffset));
}
int SyncData(int fd) { return ::fdatasync(fd); }
int Sync(int fd) { return ::fsync(fd); }

std::string RealPath(const std::string& strPath) {
    std::string strReal = strPath;
    if (char* psz = ::realpath(strPath.c_str(), nullptr)) {
        strReal = psz;
        std::free(psz);
    } else if (!strReal.empty() && strReal[0] != '/') {
        // not there yet: at least where it will be, whatever the working folder becomes
        std::error_code ec;
        const std::filesystem::path abs = std::filesystem::absolute(strReal, ec);
        if (!ec) strReal = abs.string();
    }
    return strReal;
}

int Replace(const std::string& strFrom, const std::string& strTo) {
    return std::rename(strFrom.c_str(), strTo.c_str());
}

void SyncDirectory(const std::string& strDir) {
    int fd = ::open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void CopyPermissions(const std::string& strExisting, int fd) {
    struct stat st;
    if (::stat(strExisting.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
}

int Unlink(const std::string& strPath) { return ::unlink(strPath.c_str()); }
int ProcessId() { return static_cast<int>(::getpid()); }
std::FILE* FOpen(const std::string& strPath, const char* pszMode) { return std::fopen(strPath.c_str(), pszMode); }

void LocalTime(std::time_t t, std::tm& tm, long& nOffsetSeconds) {
    localtime_r(&t, &tm);
    nOffsetSeconds = tm.tm_gmtoff;
}

void LowerThreadPriority() {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 5);
}

std::filesystem::path UserDataDir() {
    const char* szData = std::getenv("XDG_DATA_HOME");
    if (szData && *szData == '/') return szData;
    const char* szHome = std::getenv("HOME");
    return std::filesystem::path(szHome && *szHome ? szHome : ".") / ".local" / "share";
}

#endif

}  // namespace sys
