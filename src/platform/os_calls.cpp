#include "platform/os_calls.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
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

namespace {

int ErrnoOf(DWORD nError) {
    switch (nError) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        default:
            return EIO;
    }
}

// O_NOFOLLOW: the CRT's open always follows, so the file is opened with
// CreateFileW on the reparse point itself and refused when it is one; the
// handle then becomes a CRT descriptor.
int OpenNoFollow(const std::string& strPath, int nFlags, int nMode) {
    const int nAccess = nFlags & (O_WRONLY | O_RDWR);
    const DWORD dwAccess = nAccess == O_RDWR     ? GENERIC_READ | GENERIC_WRITE
                           : nAccess == O_WRONLY ? GENERIC_WRITE
                                                 : GENERIC_READ;
    DWORD dwCreate = OPEN_EXISTING;
    if ((nFlags & O_CREAT) && (nFlags & O_EXCL))
        dwCreate = CREATE_NEW;
    else if ((nFlags & O_CREAT) && (nFlags & O_TRUNC))
        dwCreate = CREATE_ALWAYS;
    else if (nFlags & O_CREAT)
        dwCreate = OPEN_ALWAYS;
    else if (nFlags & O_TRUNC)
        dwCreate = TRUNCATE_EXISTING;
    const DWORD dwAttributes =
        ((nFlags & O_CREAT) && !(nMode & _S_IWRITE) ? FILE_ATTRIBUTE_READONLY
                                                    : FILE_ATTRIBUTE_NORMAL) |
        FILE_FLAG_OPEN_REPARSE_POINT;
    const std::filesystem::path path = Path(strPath);
    const HANDLE h =
        CreateFileW(path.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, dwCreate, dwAttributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD nError = GetLastError();
        const DWORD dwFound = GetFileAttributesW(path.c_str());
        errno = nError == ERROR_ACCESS_DENIED && dwFound != INVALID_FILE_ATTRIBUTES &&
                        (dwFound & FILE_ATTRIBUTE_DIRECTORY)
                    ? EISDIR
                    : ErrnoOf(nError);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        errno = ELOOP;
        return -1;
    }
    const int fd =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(h), (nFlags & O_APPEND ? _O_APPEND : 0) |
                                                             (nAccess == O_RDONLY ? _O_RDONLY : 0));
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Windows' byte-range locks are mandatory: a lock on the data would stop the
// readers too. One byte far past any end stands for the whole file instead.
void LockRange(OVERLAPPED& ov) {
    ov = OVERLAPPED{};
    ov.Offset = 0;
    ov.OffsetHigh = 0x7FFFFFFF;
}

}  // namespace

int Open(const std::string& strPath, int nFlags, int nMode) {
    if (nFlags & O_NOFOLLOW) return OpenNoFollow(strPath, nFlags & ~O_NOFOLLOW, nMode);
    return ::_wopen(Path(strPath).c_str(), nFlags | O_BINARY, nMode & (_S_IREAD | _S_IWRITE));
}

int64_t PRead(int fd, void* p, size_t cb, int64_t nOffset) {
    // Each reader has a descriptor of its own, so moving its offset is safe.
    if (::_lseeki64(fd, nOffset, SEEK_SET) < 0) return -1;
    return ::_read(fd, p, static_cast<unsigned>(cb));
}

int64_t PWrite(int fd, const void* p, size_t cb, int64_t nOffset) {
    // as PRead: the descriptor is the writer's own
    if (::_lseeki64(fd, nOffset, SEEK_SET) < 0) return -1;
    return ::_write(fd, p, static_cast<unsigned>(cb));
}

int LStat(const std::string& strPath, struct stat& st) {
    const std::filesystem::path path = Path(strPath);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        st = {};
        st.st_mode = S_IFLNK | 0777;
        return 0;
    }
    return ::_wstat64(path.c_str(), &st);
}

int Truncate(int fd, int64_t nSize) {
    const errno_t nErr = ::_chsize_s(fd, nSize);
    if (nErr == 0) return 0;
    errno = nErr;
    return -1;
}

// No FIFO can stand in a folder on Windows, and the CRT has no non-blocking files.
void SetBlocking(int) {}

int LockExclusive(int fd) {
    OVERLAPPED ov;
    LockRange(ov);
    if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) return 0;
    errno = ErrnoOf(GetLastError());
    return -1;
}

void Unlock(int fd) {
    OVERLAPPED ov;
    LockRange(ov);
    UnlockFileEx(HandleOf(fd), 0, 1, 0, &ov);
}

int RenameNoReplace(const std::string& strFrom, const std::string& strTo) {
    if (MoveFileExW(Path(strFrom).c_str(), Path(strTo).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    errno = ErrnoOf(GetLastError());
    return -1;
}

// Windows reuses process ids sooner than Linux does, and a process that
// ended with exit code 259 (STILL_ACTIVE) reads as running: both err on the
// side of "still running", so nothing of a live save is taken.
bool ProcessAlive(long nPid) {
    const HANDLE h =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(nPid));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD nCode = 0;
    const bool bAlive = GetExitCodeProcess(h, &nCode) && nCode == STILL_ACTIVE;
    CloseHandle(h);
    return bAlive;
}

bool ListFolder(const std::string& strDir, std::vector<std::string>& names) {
    std::error_code ec;
    std::filesystem::directory_iterator it(Path(strDir), ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(Utf8(it->path().filename()));
    }
    return true;
}

int SyncData(int fd) { return ::_commit(fd); }
int Sync(int fd) { return ::_commit(fd); }

std::string RealPath(const std::string& strPath) { return strPath; }

int Replace(const std::string& strFrom, const std::string& strTo) {
    if (MoveFileExW(Path(strFrom).c_str(), Path(strTo).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = ErrnoOf(GetLastError());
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
int64_t PWrite(int fd, const void* p, size_t cb, int64_t nOffset) {
    return ::pwrite(fd, p, cb, static_cast<off_t>(nOffset));
}
int LStat(const std::string& strPath, struct stat& st) { return ::lstat(strPath.c_str(), &st); }
int Truncate(int fd, int64_t nSize) { return ::ftruncate(fd, static_cast<off_t>(nSize)); }
void SetBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }
int LockExclusive(int fd) { return ::flock(fd, LOCK_EX); }
void Unlock(int fd) { ::flock(fd, LOCK_UN); }

int RenameNoReplace(const std::string& strFrom, const std::string& strTo) {
    return ::renameat2(AT_FDCWD, strFrom.c_str(), AT_FDCWD, strTo.c_str(), RENAME_NOREPLACE);
}

bool ProcessAlive(long nPid) { return ::kill(static_cast<pid_t>(nPid), 0) == 0 || errno == EPERM; }

bool ListFolder(const std::string& strDir, std::vector<std::string>& names) {
    DIR* pDir = ::opendir(strDir.c_str());
    if (!pDir) return false;
    while (const dirent* e = ::readdir(pDir)) names.emplace_back(e->d_name);
    ::closedir(pDir);
    return true;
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
