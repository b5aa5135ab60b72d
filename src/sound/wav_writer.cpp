#include "sound/wav_writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sound/unfinished_save.h"

#include "platform/os_calls.h"

namespace {

#ifdef _WIN32
constexpr const char* SEPARATORS = "/\\";
#else
constexpr const char* SEPARATORS = "/";
#endif

// How much may wait in the page cache before it is pushed to the disk.
constexpr size_t SYNC_BYTES = 8 * WAVE_CHUNK_BYTES;

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes all of it, through short writes and interruptions; 0 or errno.
int WriteAll(int fd, const void* pData, size_t cb) {
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    while (cb > 0) {
        ssize_t n = ::write(fd, p, cb);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        cb -= static_cast<size_t>(n);
    }
    return 0;
}

std::string DirectoryOf(const std::string& strPath) {
    size_t nSlash = strPath.find_last_of(SEPARATORS);
    if (nSlash == std::string::npos) return ".";
    if (nSlash == 0) return "/";
    return strPath.substr(0, nSlash);
}

// A new file beside strTarget that nobody else can have opened; -1 with errno.
int CreateTempBeside(const std::string& strTarget, std::string& strTemp) {
    static std::atomic<unsigned> s_nCounter{0};
    std::string strDir = DirectoryOf(strTarget);
    std::string strBase = strTarget.substr(strTarget.find_last_of(SEPARATORS) + 1);
    for (int nTry = 0; nTry < 100; ++nTry) {
        strTemp = strDir + "/." + strBase + "." + std::to_string(sys::ProcessId()) + "." +
                  std::to_string(s_nCounter++) + ".part";
        int fd = sys::Open(strTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void BuildWaveHeader(const WAVEFORMATEX& fmt, uint32_t cbData, uint8_t out[WAV_HEADER_BYTES]) {
    std::memcpy(out + 0, "RIFF", 4);
    Put32(out + 4, 38 + cbData);  // "WAVE", the fmt chunk and the data chunk's header
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    Put32(out + 16, 18);
    Put16(out + 20, fmt.wFormatTag);
    Put16(out + 22, fmt.nChannels);
    Put32(out + 24, fmt.nSamplesPerSec);
    Put32(out + 28, fmt.nAvgBytesPerSec);
    Put16(out + 32, fmt.nBlockAlign);
    Put16(out + 34, fmt.wBitsPerSample);
    Put16(out + 36, fmt.cbSize);
    std::memcpy(out + 38, "data", 4);
    Put32(out + 42, cbData);
}

int WriteWaveFile(int fd, const WAVEFORMATEX* pFormat, const void* pData, uint32_t cbData) {
    const uint8_t* pBytes = static_cast<const uint8_t*>(pData);
    return WriteWaveStream(fd, *pFormat, cbData,
                           [pBytes](size_t nOffset, size_t, const void*& pChunk) {
                               pChunk = pBytes + nOffset;
                               return 0;
                           });
}

int WriteWaveStream(int fd, const WAVEFORMATEX& fmt, uint32_t cbData,
                    const WaveDataSource& fnSource) {
    uint8_t header[WAV_HEADER_BYTES];
    BuildWaveHeader(fmt, cbData, header);
    int nError = WriteAll(fd, header, sizeof(header));
    // Samples are 16-bit little-endian in memory on the machines we build for.
    size_t nUnsynced = 0;
    for (size_t nOffset = 0; nError == 0 && nOffset < cbData;) {
        const size_t cb = std::min<size_t>(WAVE_CHUNK_BYTES, cbData - nOffset);
        const void* pChunk = nullptr;
        nError = fnSource(nOffset, cb, pChunk);
        if (nError == 0) nError = WriteAll(fd, pChunk, cb);
        nOffset += cb;
        nUnsynced += cb;
        if (nError == 0 && nUnsynced >= SYNC_BYTES) {
            if (sys::SyncData(fd) != 0) nError = errno;
            nUnsynced = 0;
        }
    }
    if (nError == 0 && sys::Sync(fd) != 0) nError = errno;
    if (::close(fd) != 0 && nError == 0) nError = errno;
    return nError;
}

bool SaveWaveFile(const std::string& strPath, const WAVEFORMATEX& fmt, const void* pData,
                  uint32_t cbData, std::string& strError) {
    const uint8_t* pBytes = static_cast<const uint8_t*>(pData);
    return SaveWaveFileFrom(
               strPath, fmt, cbData,
               [pBytes](size_t nOffset, size_t, const void*& pChunk) {
                   pChunk = pBytes + nOffset;
                   return 0;
               },
               strError) == 0;
}

int SaveWaveFileFrom(const std::string& strPath, const WAVEFORMATEX& fmt, uint32_t cbData,
                     const WaveDataSource& fnSource, std::string& strError,
                     const std::string& strNoteDir) {
    static_assert(std::endian::native == std::endian::little);
    if (strPath.empty()) {
        strError = std::strerror(ENOENT);
        return ENOENT;
    }
    // Replacing a link must write where the link points, not replace the link.
    const std::string strTarget = sys::RealPath(strPath);
    std::string strTemp;
    int fd = CreateTempBeside(strTarget, strTemp);
    if (fd < 0) {
        const int nError = errno;
        strError = std::strerror(nError);
        return nError;
    }
    // An existing file keeps its permissions; a new one gets the usual ones.
    sys::CopyPermissions(strTarget, fd);
    // Should the process end before the rename, the next start finds the note.
    const std::string strNote = WriteSaveNote(strNoteDir, strTemp, strTarget);
    int nError = WriteWaveStream(fd, fmt, cbData, fnSource);
    if (nError == 0 && sys::Replace(strTemp, strTarget) != 0) nError = errno;
    if (nError != 0) {
        sys::Unlink(strTemp);
        RemoveSaveNote(strNote);
        strError = std::strerror(nError);
        return nError;
    }
    RemoveSaveNote(strNote);
    // what earlier saves to this name, killed on the way, left behind
    RemoveStaleParts(strTarget, strNoteDir);
    // Make the new name itself durable.
    sys::SyncDirectory(DirectoryOf(strTarget));
    return 0;
}
