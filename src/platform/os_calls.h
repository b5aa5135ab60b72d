// The few system calls where Linux and Windows differ (files, memory, threads). Paths are UTF-8
// everywhere; on Windows they become UTF-16 here, so any name a user can type
// opens.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#ifndef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
// Understood by sys::Open only: the last name may not be a link or any other
// reparse point (ELOOP), as open(2)'s O_NOFOLLOW.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x40000000
#endif
// What sys::LStat says of a reparse point (a symbolic link or a junction).
// Windows has no sockets in its file name space.
#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_IFSOCK
#define S_IFSOCK 0xC000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) (((m)&S_IFMT) == S_IFSOCK)
#endif
#else
#include <unistd.h>
#endif

namespace sys {

// open(2) with a UTF-8 path; files are always binary. O_NOFOLLOW is kept on
// Windows too (for any reparse point).
int Open(const std::string& strPath, int nFlags, int nMode = 0666);
// pread(2), pwrite(2): at an offset.
int64_t PRead(int fd, void* p, size_t cb, int64_t nOffset);
int64_t PWrite(int fd, const void* p, size_t cb, int64_t nOffset);
// lstat(2): a link is told as a link (S_ISLNK), never followed. 0, or -1 with errno.
int LStat(const std::string& strPath, struct stat& st);
// ftruncate(2): 0, or -1 with errno.
int Truncate(int fd, int64_t nSize);
// Back to blocking I/O on a file opened with O_NONBLOCK (so that a FIFO could not hold the open).
void SetBlocking(int fd);
// An exclusive lock between the copies of the program, waiting for it (flock(2)
// LOCK_EX): 0, or -1 with errno (EINTR: try again). Readers are not stopped.
int LockExclusive(int fd);
void Unlock(int fd);
// Renames, but never over an existing file (EEXIST): 0, or -1 with errno.
int RenameNoReplace(const std::string& strFrom, const std::string& strTo);
// Whether the process nPid is running (also when it is another user's).
bool ProcessAlive(long nPid);
// The names in a folder (with "." and ".." where the system lists them);
// false when it cannot be read.
bool ListFolder(const std::string& strDir, std::vector<std::string>& names);
// What was written reaches the disk: 0, or -1 with errno.
int SyncData(int fd);
int Sync(int fd);
// Where a link points (the path itself where there is none, made absolute).
std::string RealPath(const std::string& strPath);
// Renames over an existing file in one step: 0, or -1 with errno.
int Replace(const std::string& strFrom, const std::string& strTo);
// Makes a rename in the folder durable (nothing to do on Windows).
void SyncDirectory(const std::string& strDir);
// The new file fd takes the permissions of strExisting, where it has any.
void CopyPermissions(const std::string& strExisting, int fd);
int Unlink(const std::string& strPath);
int ProcessId();
std::FILE* FOpen(const std::string& strPath, const char* pszMode);
std::filesystem::path Path(const std::string& strUtf8);
std::string Utf8(const std::filesystem::path& path);
// Local time and its distance from UTC in seconds.
void LocalTime(std::time_t t, std::tm& tm, long& nOffsetSeconds);
// Where per-user data lives: $XDG_DATA_HOME or ~/.local/share; %APPDATA% on Windows.
std::filesystem::path UserDataDir();
#ifdef _WIN32
// Physical memory free now plus what the page file can still take.
uint64_t AvailableMemoryBytes();
#endif
#ifdef _WIN32
// A window program has no console: where its standard output goes nowhere,
// it writes to the console it was started from, if any.
void UseParentConsole();
#endif
// The calling thread yields to the interface and the sound threads.
void LowerThreadPriority();

}  // namespace sys
