#include "sound/unfinished_save.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/os_calls.h"
#include "sound/wav_writer.h"

namespace {

constexpr size_t MAX_NOTE_BYTES = 16384;

#ifdef _WIN32
constexpr const char* SEPARATORS = "/\\";
#else
constexpr const char* SEPARATORS = "/";
#endif

bool IsRunning(long nPid) {
    if (nPid <= 0 || nPid == sys::ProcessId()) return false;
    return sys::ProcessAlive(nPid);
}

// The process id in "save-<pid>-<n>.note" or ".<name>.<pid>.<n>.part"; 0 when none.
long PidOfNote(const std::string& strName) {
    if (strName.rfind("save-", 0) != 0) return 0;
    return std::strtol(strName.c_str() + 5, nullptr, 10);
}

std::string DirOf(const std::string& strPath) {
    const size_t n = strPath.find_last_of(SEPARATORS);
    if (n == std::string::npos) return ".";
    return n == 0 ? "/" : strPath.substr(0, n);
}

std::string BaseOf(const std::string& strPath) {
    return strPath.substr(strPath.find_last_of(SEPARATORS) + 1);
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Whether the file is a WAV as our writer begins one, and how many whole
// samples it holds.
bool CheckPart(int fd, uint64_t nSize, uint32_t& cbData, std::string& strWhy) {
    uint8_t h[WAV_HEADER_BYTES];
    if (nSize < WAV_HEADER_BYTES ||
        sys::PRead(fd, h, sizeof h, 0) != static_cast<int64_t>(sizeof h)) {
        strWhy = "it ends before the WAV header does";
        return false;
    }
    const uint16_t nAlign = Le16(h + 32);
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 ||
        std::memcmp(h + 12, "fmt ", 4) != 0 || Le32(h + 16) != 18 || Le16(h + 20) != 1 ||
        std::memcmp(h + 38, "data", 4) != 0 || nAlign == 0 || Le32(h + 24) == 0) {
        strWhy = "it does not begin as a WAV file";
        return false;
    }
    const uint64_t nPresent = std::min<uint64_t>(Le32(h + 42), nSize - WAV_HEADER_BYTES);
    cbData = static_cast<uint32_t>(nPresent - nPresent % nAlign);
    if (cbData == 0) {
        strWhy = "it holds no sound";
        return false;
    }
    return true;
}

// The target if it is free, else "<name> (recovered).wav", "(recovered 2)", ...
std::string FreeNameFor(const std::string& strTarget) {
    struct stat st {};
    if (sys::LStat(strTarget, st) != 0 && errno == ENOENT) return strTarget;
    std::string strStem = strTarget, strExt;
    const size_t nDot = strTarget.find_last_of('.');
    if (nDot != std::string::npos && nDot > strTarget.find_last_of(SEPARATORS)) {
        strStem = strTarget.substr(0, nDot);
        strExt = strTarget.substr(nDot);
    }
    for (int n = 1; n < 1000; ++n) {
        const std::string strName =
            strStem + (n == 1 ? " (recovered)" : " (recovered " + std::to_string(n) + ")") + strExt;
        if (sys::LStat(strName, st) != 0 && errno == ENOENT) return strName;
    }
    return strStem + " (recovered " + std::to_string(sys::ProcessId()) + ")" + strExt;
}

bool ReadNote(const std::string& strNote, std::string& strPart, std::string& strTarget) {
    const int fd = sys::Open(strNote, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    char buf[MAX_NOTE_BYTES];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return false;
    const std::string text(buf, static_cast<size_t>(n));
    const size_t nEnd1 = text.find('\n');
    if (nEnd1 == std::string::npos) return false;
    const size_t nEnd2 = text.find('\n', nEnd1 + 1);
    if (nEnd2 == std::string::npos) return false;
    strPart = text.substr(0, nEnd1);
    strTarget = text.substr(nEnd1 + 1, nEnd2 - nEnd1 - 1);
    // only what our own writer could have named: a hidden .part beside the target
    return !strPart.empty() && sys::Path(strPart).is_absolute() && !strTarget.empty() &&
           DirOf(strPart) == DirOf(strTarget) &&
           BaseOf(strPart).rfind("." + BaseOf(strTarget) + ".", 0) == 0 && strPart.size() > 5 &&
           strPart.compare(strPart.size() - 5, 5, ".part") == 0;
}

}  // namespace

std::string UnfinishedSaveDir() {
    return sys::Utf8(sys::UserDataDir() / "Velkorin" / "Selvane" / "unfinished-saves");
}

std::string WriteSaveNote(const std::string& strDir, const std::string& strPart,
                          const std::string& strTarget) {
    if (strDir.empty() || strPart.find('\n') != std::string::npos ||
        strTarget.find('\n') != std::string::npos)
        return {};
    static std::atomic<unsigned> s_nCounter{0};
    std::error_code ec;
    std::filesystem::create_directories(sys::Path(strDir), ec);
    const std::string strNote = strDir + "/save-" + std::to_string(sys::ProcessId()) + "-" +
                                std::to_string(s_nCounter++) + ".note";
    const int fd = sys::Open(strNote, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    const std::string text = strPart + "\n" + strTarget + "\n";
    const bool bOk = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                     sys::Sync(fd) == 0;
    ::close(fd);
    if (!bOk) {
        sys::Unlink(strNote);
        return {};
    }
    return strNote;
}

void RemoveSaveNote(const std::string& strNote) {
    if (!strNote.empty()) sys::Unlink(strNote);
}

std::vector<CUnfinishedSave> FindUnfinishedSaves(const std::string& strDir) {
    std::vector<CUnfinishedSave> found;
    std::vector<std::string> names;
    if (!sys::ListFolder(strDir, names)) return found;
    std::vector<std::string> notes;
    for (const std::string& strName : names) {
        if (strName.size() > 5 && strName.compare(strName.size() - 5, 5, ".note") == 0)
            notes.push_back(strName);
    }
    for (const std::string& strName : notes) {
        if (IsRunning(PidOfNote(strName))) continue;  // that save is still going
        CUnfinishedSave save;
        save.strNote = strDir + "/" + strName;
        if (!ReadNote(save.strNote, save.strPart, save.strTarget)) {
            sys::Unlink(save.strNote);
            continue;
        }
        const int fd = sys::Open(save.strPart, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // gone (or never ours to read): nothing left to offer
            if (fd >= 0) ::close(fd);
            sys::Unlink(save.strNote);
            continue;
        }
        save.tWritten = st.st_mtime;
        save.bReadable = CheckPart(fd, static_cast<uint64_t>(st.st_size), save.cbData, save.strWhy);
        ::close(fd);
        save.strKeepAs = FreeNameFor(save.strTarget);
        found.push_back(save);
    }
    std::sort(found.begin(), found.end(), [](const CUnfinishedSave& a, const CUnfinishedSave& b) {
        return a.tWritten < b.tWritten;
    });
    return found;
}

bool KeepUnfinishedSave(const CUnfinishedSave& save, std::string& strKeptAs,
                        std::string& strError) {
    const int fd = sys::Open(save.strPart, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    uint32_t cbData = 0;
    std::string strWhy;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        strError = fd < 0 ? std::strerror(errno) : "it is not a regular file";
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (!CheckPart(fd, static_cast<uint64_t>(st.st_size), cbData, strWhy)) {
        ::close(fd);
        strError = strWhy;
        return false;
    }
    // the sizes the header states, for the samples that are there
    uint8_t sizes[4];
    Put32(sizes, 38 + cbData);
    bool bOk = sys::PWrite(fd, sizes, 4, 4) == 4;
    Put32(sizes, cbData);
    bOk = bOk && sys::PWrite(fd, sizes, 4, 42) == 4 &&
          sys::Truncate(fd, static_cast<int64_t>(WAV_HEADER_BYTES + cbData)) == 0 &&
          sys::Sync(fd) == 0;
    const int nErr = errno;
    ::close(fd);
    if (!bOk) {
        strError = std::strerror(nErr);
        return false;
    }
    strKeptAs = save.strKeepAs.empty() ? FreeNameFor(save.strTarget) : save.strKeepAs;
    for (int nTry = 0;; ++nTry) {
        // never over a file that appeared meanwhile
        if (sys::RenameNoReplace(save.strPart, strKeptAs) == 0) break;
        if (errno != EEXIST || nTry > 3) {
            strError = std::strerror(errno);
            return false;
        }
        strKeptAs = FreeNameFor(save.strTarget);
    }
    sys::SyncDirectory(DirOf(strKeptAs));
    RemoveSaveNote(save.strNote);
    return true;
}

void DeleteUnfinishedSave(const CUnfinishedSave& save) {
    struct stat st {};
    if (sys::LStat(save.strPart, st) == 0 && S_ISREG(st.st_mode)) sys::Unlink(save.strPart);
    RemoveSaveNote(save.strNote);
}

void RemoveStaleParts(const std::string& strTarget, const std::string& strNoteDir) {
    const std::string strDir = DirOf(strTarget);
    std::string strPrefix(1, '.');
    strPrefix.append(BaseOf(strTarget)).push_back('.');
    if (std::vector<std::string> names; sys::ListFolder(strDir, names)) {
        std::vector<std::string> stale;
        for (const std::string& strName : names) {
            if (strName.size() <= strPrefix.size() + 5 || strName.rfind(strPrefix, 0) != 0 ||
                strName.compare(strName.size() - 5, 5, ".part") != 0)
                continue;
            // ".<name>.<pid>.<n>.part": only a writer that is gone leaves it for good
            const long nPid = std::strtol(strName.c_str() + strPrefix.size(), nullptr, 10);
            if (!IsRunning(nPid)) stale.push_back(strDir + "/" + strName);
        }
        for (const std::string& strPart : stale) {
            struct stat st {};
            if (sys::LStat(strPart, st) == 0 && S_ISREG(st.st_mode)) sys::Unlink(strPart);
        }
    }
    for (const CUnfinishedSave& save : FindUnfinishedSaves(strNoteDir))
        if (save.strTarget == strTarget) RemoveSaveNote(save.strNote);
}
