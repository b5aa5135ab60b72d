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

#ifdef _WIN32
#include <io.h>
#ifndef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#else
#include <unistd.h>
#endif

namespace sys {

// open(2) with a UTF-8 path; files are always binary.
int Open(const std::string& strPath, int nFlags, int nMode = 0666);
// pread(2): reads at an offset.
int64_t PRead(int fd, void* p, size_t cb, int64_t nOffset);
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
