#include "player/file_loader.h"

#include <mpg123.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "platform/os_calls.h"

namespace {

// The PCM length travels as a 32-bit count through the player.
constexpr uint64_t MAX_PCM_BYTES = std::numeric_limits<uint32_t>::max();
constexpr uint64_t MAX_MP3_FILE_BYTES = std::numeric_limits<uint32_t>::max();
// How much a load reads or decodes between two looks at its cancel check: an
// hour of music is hundreds of megabytes, a megabyte takes a few milliseconds.
constexpr size_t LOAD_STEP_BYTES = size_t{1} << 20;
// Below this the system is not asked what it can give (a file read each time):
// a refusal there would come as a failed allocation anyway.
constexpr uint64_t MEMORY_QUERY_MIN_BYTES = uint64_t{16} << 20;

void Report(const LoadMessageFn& onMessage, const char* pszMessage) {
    if (onMessage) onMessage(pszMessage);
}

// The fixed message, then on a second line why.
void Report(const LoadMessageFn& onMessage, const char* pszMessage, const std::string& strWhy) {
    if (onMessage) onMessage(std::string(pszMessage) + "\n" + strWhy);
}

void Progress(const LoadProgressFn& onProgress, uint64_t nDone, uint64_t nTotal) {
    if (onProgress && nTotal > 0)
        onProgress(static_cast<int>(std::min<uint64_t>(nDone, nTotal) * 100 / nTotal));
}

bool Cancelled(const LoadCancelFn& isCancelled) { return isCancelled && isCancelled(); }

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Layer III bit rates in kbit/s by the 4-bit index.
constexpr uint16_t BITRATE_MPEG1_L3[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 160, 192, 224, 256, 320, 0};
constexpr uint16_t BITRATE_MPEG2_L3[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                           64, 80, 96, 112, 128, 144, 160, 0};
constexpr uint32_t RATE_MPEG1[3] = {44100, 48000, 32000};
constexpr uint32_t RATE_MPEG2[3] = {22050, 24000, 16000};

// A regular file opened for reading; anything else (a directory, a pipe that
// would block the playback thread) counts as not openable.
class CFileSource final : public CByteSource {
public:
    explicit CFileSource(const std::string& strPath) {
        m_nFd = sys::Open(strPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_nFd < 0) {
            m_strError = std::strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(m_nFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_strError = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
            ::close(m_nFd);
            m_nFd = -1;
            return;
        }
        m_nSize = static_cast<uint64_t>(st.st_size);
    }
    ~CFileSource() override {
        if (m_nFd >= 0) ::close(m_nFd);
    }
    CFileSource(const CFileSource&) = delete;
    CFileSource& operator=(const CFileSource&) = delete;

    bool IsOpen() const { return m_nFd >= 0; }
    // Why it could not be opened, in the system's words.
    const std::string& Error() const { return m_strError; }
    uint64_t Size() const override { return m_nSize; }

    size_t ReadAt(uint64_t nOffset, void* pDest, size_t nBytes) override {
        auto* p = static_cast<uint8_t*>(pDest);
        size_t nDone = 0;
        while (nDone < nBytes) {
            const size_t nChunk = std::min<size_t>(nBytes - nDone, size_t{1} << 30);
            const int64_t n = sys::PRead(m_nFd, p + nDone, nChunk, static_cast<int64_t>(nOffset + nDone));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            nDone += static_cast<size_t>(n);
        }
        return nDone;
    }

private:
    int m_nFd = -1;
    uint64_t m_nSize = 0;
    std::string m_strError;
};

// Names the file on the second line of each message that gives a reason, and
// gives one to those that have none.
LoadMessageFn NamingFile(const std::string& strPath, const LoadMessageFn& onMessage) {
    if (!onMessage) return {};
    return [strPath, onMessage](const std::string& strMessage) {
        const size_t nBreak = strMessage.find('\n');
        if (nBreak == std::string::npos)
            onMessage(strMessage + "\n" + strPath);
        else
            onMessage(strMessage.substr(0, nBreak + 1) + strPath + ": " +
                      strMessage.substr(nBreak + 1));
    };
}

class CMemorySource final : public CByteSource {
public:
    CMemorySource(const uint8_t* pBytes, size_t nBytes) : m_pBytes(pBytes), m_nBytes(nBytes) {}
    uint64_t Size() const override { return m_nBytes; }
    size_t ReadAt(uint64_t nOffset, void* pDest, size_t nBytes) override {
        if (nOffset >= m_nBytes || nBytes == 0) return 0;  // an empty destination may be null
        const size_t n = std::min<uint64_t>(nBytes, m_nBytes - nOffset);
        std::memcpy(pDest, m_pBytes + nOffset, n);
        return n;
    }

private:
    const uint8_t* m_pBytes;
    size_t m_nBytes;
};

// Fills bytes from nOffset on a step at a time; a source that ends early leaves
// bytes cut to what was there. False when the load was given up.
bool ReadInSteps(CByteSource& src, uint64_t nOffset, std::vector<uint8_t>& bytes,
                 const LoadCancelFn& isCancelled, const LoadProgressFn& onProgress = {}) {
    size_t nDone = 0;
    while (nDone < bytes.size()) {
        if (Cancelled(isCancelled)) return false;
        const size_t nWant = std::min(bytes.size() - nDone, LOAD_STEP_BYTES);
        const size_t nRead = src.ReadAt(nOffset + nDone, bytes.data() + nDone, nWant);
        nDone += nRead;
        Progress(onProgress, nDone, bytes.size());
        if (nRead < nWant) break;
    }
    bytes.resize(nDone);
    return true;
}

// ---- RIFF walk ----------------------------------------------------------------

struct CChunk {
    uint64_t nDataOffset = 0;  // first byte of the contents
    uint32_t nSize = 0;        // size as the chunk header states it
    uint64_t NextOffset() const { return nDataOffset + nSize + (nSize & 1u); }  // pad to even
};

bool ReadChunkHeader(CByteSource& src, uint64_t nPos, uint64_t nEnd, char id[4], CChunk& chunk) {
    if (nPos > nEnd || nEnd - nPos < 8) return false;
    uint8_t hdr[8];
    if (src.ReadAt(nPos, hdr, 8) != 8) return false;
    std::memcpy(id, hdr, 4);
    chunk.nDataOffset = nPos + 8;
    chunk.nSize = Le32(hdr + 4);
    return true;
}

// Looks for a chunk with the given id among the chunks from nPos to nEnd.
bool FindChunk(CByteSource& src, uint64_t nPos, uint64_t nEnd, const char* pszId, CChunk& found) {
    char id[4];
    CChunk chunk;
    while (ReadChunkHeader(src, nPos, nEnd, id, chunk)) {
        if (std::memcmp(id, pszId, 4) == 0) {
            found = chunk;
            return true;
        }
        nPos = chunk.NextOffset();
    }
    return false;
}

// The first top-level RIFF chunk of form type "WAVE"; its sub-chunks lie between
// nFirst and nEnd (the stated size, cut at the end of the file).
bool FindWaveRiff(CByteSource& src, uint64_t& nFirst, uint64_t& nEnd) {
    const uint64_t nFileEnd = src.Size();
    uint64_t nPos = 0;
    char id[4];
    CChunk chunk;
    while (ReadChunkHeader(src, nPos, nFileEnd, id, chunk)) {
        uint8_t form[4];
        if (std::memcmp(id, "RIFF", 4) == 0 && chunk.nSize >= 4 &&
            src.ReadAt(chunk.nDataOffset, form, 4) == 4 && std::memcmp(form, "WAVE", 4) == 0) {
            nFirst = chunk.nDataOffset + 4;
            nEnd = std::min<uint64_t>(chunk.nDataOffset + chunk.nSize, nFileEnd);
            return true;
        }
        nPos = chunk.NextOffset();
    }
    return false;
}

// ---- MP3 decoding ---------------------------------------------------------------

struct CMemReader {
    const uint8_t* pData;
    size_t nSize;
    size_t nPos;
};

mpg123_ssize_t MemRead(void* pHandle, void* pDest, size_t nBytes) {
    auto* r = static_cast<CMemReader*>(pHandle);
    const size_t n = std::min(nBytes, r->nSize - r->nPos);
    if (n == 0) return 0;
    std::memcpy(pDest, r->pData + r->nPos, n);
    r->nPos += n;
    return static_cast<mpg123_ssize_t>(n);
}

off_t MemSeek(void* pHandle, off_t nOffset, int nWhence) {
    auto* r = static_cast<CMemReader*>(pHandle);
    int64_t nBase = 0;
    if (nWhence == SEEK_CUR)
        nBase = static_cast<int64_t>(r->nPos);
    else if (nWhence == SEEK_END)
        nBase = static_cast<int64_t>(r->nSize);
    else if (nWhence != SEEK_SET)
        return -1;
    const int64_t nTarget = nBase + static_cast<int64_t>(nOffset);
    if (nTarget < 0 || static_cast<uint64_t>(nTarget) > r->nSize) return -1;
    r->nPos = static_cast<size_t>(nTarget);
    return static_cast<off_t>(nTarget);
}

struct CMpg123Closer {
    void operator()(mpg123_handle* h) const {
        mpg123_close(h);
        mpg123_delete(h);
    }
};

void InitMpg123Once() {
    static std::once_flag s_once;
    std::call_once(s_once, [] { mpg123_init(); });
}

}  // namespace

void CLoadedAudio::Clear() {
    pcm.clear();
    pcm.shrink_to_fit();
    format = WAVEFORMATEX{};
    nFileKind = FILE_NONE;
}

uint64_t AvailableMemoryBytes() {
    if (g_fnAvailableMemory) return g_fnAvailableMemory();
#ifdef _WIN32
    return sys::AvailableMemoryBytes();
#else
    // what the kernel expects it can hand out without swapping others away, plus free swap
    uint64_t nAvail = 0, nSwap = 0;
    bool bFound = false;
    if (FILE* f = std::fopen("/proc/meminfo", "re")) {
        char szLine[256];
        while (std::fgets(szLine, sizeof szLine, f)) {
            unsigned long long nKb = 0;
            if (std::sscanf(szLine, "MemAvailable: %llu kB", &nKb) == 1) {
                nAvail = nKb * 1024;
                bFound = true;
            } else if (std::sscanf(szLine, "SwapFree: %llu kB", &nKb) == 1) {
                nSwap = nKb * 1024;
            }
        }
        std::fclose(f);
    }
    if (!bFound) {
        const long nPages = sysconf(_SC_AVPHYS_PAGES), nPage = sysconf(_SC_PAGESIZE);
        if (nPages <= 0 || nPage <= 0) return std::numeric_limits<uint64_t>::max();
        nAvail = static_cast<uint64_t>(nPages) * static_cast<uint64_t>(nPage);
    }
    uint64_t nTotal = nAvail + nSwap;
    struct rlimit lim {};
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        nTotal = std::min<uint64_t>(nTotal, lim.rlim_cur);
    return nTotal;
#endif
}

std::function<uint64_t()> g_fnAvailableMemory;

namespace {

// Refuses a size the player cannot hold or the system cannot give, before any
// of it is asked for.
bool CheckMemoryFor(uint64_t nBytes, const LoadMessageFn& onMessage) {
    std::string strWhy;
    if (nBytes > MAX_PCM_BYTES) {
        strWhy = "the sound takes " + std::to_string(nBytes >> 20) + " MB, the player holds at most " +
                 std::to_string(MAX_PCM_BYTES >> 20) + " MB";
    } else if (nBytes >= MEMORY_QUERY_MIN_BYTES || g_fnAvailableMemory) {
        const uint64_t nAvail = AvailableMemoryBytes();
        if (nBytes > nAvail)
            strWhy = "the sound takes " + std::to_string(nBytes >> 20) +
                     " MB, the system can give " + std::to_string(nAvail >> 20) + " MB";
    }
    if (strWhy.empty()) return true;
    Report(onMessage, MSG_NO_MEMORY, strWhy);
    return false;
}

}  // namespace

// ---- MP3 ------------------------------------------------------------------------

bool ParseMp3Header(const uint8_t header[4], MPEGLAYER3WAVEFORMAT& fmt) {
    const uint8_t h0 = header[0], h1 = header[1], h2 = header[2], h3 = header[3];
    if (h0 != 0xFF || (h1 & 0xE0) != 0xE0) return false;
    const int nVersion = (h1 >> 3) & 3;
    if (nVersion != 3 && nVersion != 2) return false;  // 0: MPEG-2.5, 1: reserved
    const bool bMpeg1 = nVersion == 3;
    if (((h1 >> 1) & 3) != 1) return false;  // Layer III only
    const int nBitrateIndex = (h2 >> 4) & 15;
    const int nRateIndex = (h2 >> 2) & 3;
    if (nRateIndex == 3) return false;
    const bool bPadding = (h2 >> 1) & 1;
    const int nChannelMode = (h3 >> 6) & 3;

    const uint32_t nKbps =
        bMpeg1 ? BITRATE_MPEG1_L3[nBitrateIndex] : BITRATE_MPEG2_L3[nBitrateIndex];
    const uint32_t nRate = bMpeg1 ? RATE_MPEG1[nRateIndex] : RATE_MPEG2[nRateIndex];
    const uint32_t nSamplesPerFrame = bMpeg1 ? 1152 : 576;

    fmt = MPEGLAYER3WAVEFORMAT{};
    fmt.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    fmt.nChannels = nChannelMode == 3 ? 1 : 2;
    fmt.nSamplesPerSec = nRate;
    fmt.nAvgBytesPerSec = nKbps * 1000 / 8;
    fmt.nBlockAlign = 1;
    fmt.wBitsPerSample = 0;
    fmt.cbSize = 12;
    fmt.wID = MPEGLAYER3_ID_MPEG;
    fmt.fdwFlags = bPadding ? MPEGLAYER3_FLAG_PADDING_ON : MPEGLAYER3_FLAG_PADDING_OFF;
    fmt.nBlockSize =
        static_cast<uint16_t>((nKbps * nSamplesPerFrame * 1000 / nRate) / 8 + (bPadding ? 1 : 0));
    fmt.nFramesPerBlock = 1;
    fmt.nCodecDelay = MP3_CODEC_DELAY;
    return true;
}

namespace {

std::string SizeText(uint64_t nBytes) {
    if (nBytes >= (uint64_t{1} << 20)) return std::to_string(nBytes >> 20) + " MB";
    if (nBytes >= 1024) return std::to_string(nBytes >> 10) + " KB";
    return std::to_string(nBytes) + " bytes";
}

// Why the bytes at the place of the first frame are not one we read: other
// containers named .mp3 are common, so they are named.
std::string NoFrameReason(const uint8_t* p, size_t n, size_t nOffset) {
    const std::string strWhere = nOffset > 0 ? " after the ID3 tag" : "";
    if (n < 4) return "the file ends" + strWhere + " before the first frame";
    if (n >= 8 && std::memcmp(p + 4, "ftyp", 4) == 0)
        return "it is an MP4 file (AAC or ALAC), not MP3";
    if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0)
        return "it is a WAV file, not MP3";
    if (std::memcmp(p, "OggS", 4) == 0) return "it is an Ogg file, not MP3";
    if (std::memcmp(p, "fLaC", 4) == 0) return "it is a FLAC file, not MP3";
    if (p[0] == 0xFF && (p[1] & 0xF6) == 0xF0) return "it is AAC (ADTS), not MP3";
    if (p[0] == 0xFF && (p[1] & 0xE0) == 0xE0) {
        const int nVersion = (p[1] >> 3) & 3;
        const int nLayer = (p[1] >> 1) & 3;
        if (nVersion == 0) return "MPEG-2.5 (below 16 kHz) is not read";
        if (nVersion == 1) return "the first frame's header gives a reserved MPEG version";
        if (nLayer != 1)
            return "it is MPEG Layer " + std::string(nLayer == 3 ? "I" : "II") +
                   ", only Layer III is read";
        if (((p[2] >> 2) & 3) == 3) return "the first frame's header gives a reserved sample rate";
    }
    return "no MPEG audio frame at the start" + strWhere + " (byte " + std::to_string(nOffset) +
           ")";
}

}  // namespace

bool ParseMp3Stream(const uint8_t* pBytes, size_t nBytes, MPEGLAYER3WAVEFORMAT& fmt,
                    size_t& nDataOffset, const LoadMessageFn& onMessage) {
    size_t nOffset = 0;
    if (nBytes >= 3 && std::memcmp(pBytes, "ID3", 3) == 0) {
        if (nBytes < 10) {
            Report(onMessage, MSG_MP3_FORMAT, "the ID3 tag's header is cut short");
            return false;
        }
        // ID3v2 size: four 7-bit groups, most significant first
        const uint64_t nTagSize =
            10 + ((uint64_t{pBytes[6] & 0x7Fu} << 21) | ((pBytes[7] & 0x7Fu) << 14) |
                  ((pBytes[8] & 0x7Fu) << 7) | (pBytes[9] & 0x7Fu));
        if (nTagSize >= nBytes) {  // the tag leaves nothing for the first frame
            Report(onMessage, MSG_MP3_FORMAT,
                   "the ID3 tag claims " + SizeText(nTagSize) + ", the file holds " +
                       SizeText(nBytes) + (nTagSize == nBytes ? " and no frame after it" : ""));
            return false;
        }
        nOffset = static_cast<size_t>(nTagSize);
    }
    // the first frame must follow at once: there is no search for the sync
    if (nBytes - nOffset < 4 || !ParseMp3Header(pBytes + nOffset, fmt)) {
        Report(onMessage, MSG_MP3_FORMAT,
               NoFrameReason(pBytes + nOffset, nBytes - nOffset, nOffset));
        return false;
    }
    nDataOffset = nOffset;
    return true;
}

bool ReadMp3File(const std::string& strPath, CMp3File& file, const LoadMessageFn& onMessage,
                 const LoadCancelFn& isCancelled) {
    file = CMp3File{};
    CFileSource src(strPath);
    if (!src.IsOpen()) {
        Report(onMessage, MSG_MP3_OPEN, src.Error());
        return false;
    }
    const uint64_t nSize = src.Size();
    try {
        if (nSize > MAX_MP3_FILE_BYTES) throw std::bad_alloc();
        file.bytes.resize(static_cast<size_t>(nSize));
    } catch (const std::bad_alloc&) {
        Report(onMessage, MSG_NO_MEMORY);
        return false;
    }
    // a file that shrank while being read keeps what was there
    if (!ReadInSteps(src, 0, file.bytes, isCancelled)) {
        file = CMp3File{};
        return false;
    }

    if (!ParseMp3Stream(file.bytes.data(), file.bytes.size(), file.fmt, file.nDataOffset,
                        onMessage)) {
        file = CMp3File{};
        return false;
    }
    file.nDataBytes = file.bytes.size() - file.nDataOffset;
    return true;
}

bool ConvertMp3ToPcm(const MPEGLAYER3WAVEFORMAT& mp3Format, const uint8_t* pData, size_t nData,
                     WAVEFORMATEX& pcmFormat, std::vector<uint8_t>& pcm,
                     const LoadMessageFn& onMessage, const LoadCancelFn& isCancelled,
                     const LoadProgressFn& onProgress) {
    // The PCM the decoder is asked for: 16-bit at the stream's own rate and channels.
    WAVEFORMATEX target;
    target.wFormatTag = WAVE_FORMAT_PCM;
    target.nChannels = mp3Format.nChannels;
    target.nSamplesPerSec = mp3Format.nSamplesPerSec;
    target.wBitsPerSample = 16;
    target.nBlockAlign = static_cast<uint16_t>(target.nChannels * 2);
    target.nAvgBytesPerSec = target.nSamplesPerSec * target.nBlockAlign;
    target.cbSize = 0;

    InitMpg123Once();
    int nErr = MPG123_OK;
    std::unique_ptr<mpg123_handle, CMpg123Closer> mh(mpg123_new(nullptr, &nErr));
    CMemReader reader{pData, nData, 0};
    const int nChannelSet = target.nChannels == 1 ? MPG123_MONO : MPG123_STEREO;
    if (!mh || (target.nChannels != 1 && target.nChannels != 2) ||
        mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK ||
        mpg123_format_none(mh.get()) != MPG123_OK ||
        mpg123_format(mh.get(), static_cast<long>(target.nSamplesPerSec), nChannelSet,
                      MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_replace_reader_handle(mh.get(), MemRead, MemSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh.get(), &reader) != MPG123_OK) {
        Report(onMessage, MSG_MP3_CONVERT);
        return false;
    }

    // The whole stream is scanned first (fast: frame headers only) for its exact
    // length, so the buffer is sized once and never copied while it grows; the
    // stated bit rate stands in when the length cannot be told.
    uint64_t nExpected = 0;
    bool bExact = false;
    if (mpg123_scan(mh.get()) == MPG123_OK) {
        const off_t nSamples = mpg123_length(mh.get());
        if (nSamples > 0) {
            nExpected = static_cast<uint64_t>(nSamples) * target.nBlockAlign;
            bExact = true;
        }
    }
    if (!bExact && mp3Format.nAvgBytesPerSec > 0)
        nExpected = uint64_t{nData} * target.nAvgBytesPerSec / mp3Format.nAvgBytesPerSec;
    if (Cancelled(isCancelled)) return false;
    // a frame's worth to spare, so an exact length never needs a second block
    const uint64_t nFirstSize = nExpected + 1152u * target.nBlockAlign + 65536u;
    if (bExact && !CheckMemoryFor(nExpected, onMessage)) return false;

    std::vector<uint8_t> out;
    size_t nUsed = 0;
    try {
        out.resize(static_cast<size_t>(std::min(nFirstSize, MAX_PCM_BYTES)));
        for (;;) {
            if (Cancelled(isCancelled)) return false;
            if (out.size() - nUsed < 32768) {
                // only where the length was a guess (or wrong): grow by large steps
                if (out.size() >= MAX_PCM_BYTES) throw std::bad_alloc();
                const uint64_t nGrow = std::max<uint64_t>(out.size() / 4, uint64_t{64} << 20);
                out.resize(static_cast<size_t>(std::min<uint64_t>(out.size() + nGrow, MAX_PCM_BYTES)));
            }
            // a step at a time: one read would decode the whole stream
            size_t nDone = 0;
            const int nRet = mpg123_read(mh.get(), out.data() + nUsed,
                                         std::min(out.size() - nUsed, LOAD_STEP_BYTES), &nDone);
            nUsed += nDone;
            Progress(onProgress, reader.nPos, reader.nSize);
            if (nRet == MPG123_OK) continue;
            if (nRet == MPG123_NEW_FORMAT) {
                long nRate = 0;
                int nChannels = 0, nEncoding = 0;
                mpg123_getformat(mh.get(), &nRate, &nChannels, &nEncoding);
                if (nRate == static_cast<long>(target.nSamplesPerSec) &&
                    nChannels == target.nChannels && nEncoding == MPG123_ENC_SIGNED_16)
                    continue;
            }
            // the end of the data, damaged data the decoder gives up on, or a
            // change of format midway: keep what came out before it
            break;
        }
    } catch (const std::bad_alloc&) {
        Report(onMessage, MSG_NO_MEMORY);
        return false;
    }

    nUsed -= nUsed % target.nBlockAlign;
    if (nUsed == 0) {  // not a single frame decoded: nothing to play
        Report(onMessage, MSG_MP3_CONVERT);
        return false;
    }
    out.resize(nUsed);
    if (out.capacity() - nUsed > nUsed / 8) out.shrink_to_fit();
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i + 1 < nUsed; i += 2) std::swap(out[i], out[i + 1]);
    }
    pcm = std::move(out);
    pcmFormat = target;
    return true;
}

// ---- WAV ------------------------------------------------------------------------

namespace {

constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The tail every sub-format GUID of the extensible header shares; its first two
// bytes are the plain format tag.
constexpr uint8_t KSDATAFORMAT_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::string FormatTagText(uint16_t wTag) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "format tag 0x%04X", wTag);
    return sz;
}

// How the samples of an accepted file are laid out, and what they become.
struct CWavLayout {
    uint16_t wTag = WAVE_FORMAT_PCM;  // PCM or float after the extensible header is read
    uint16_t nInChannels = 0;
    uint16_t nBytesPerSample = 0;  // container size
    uint16_t nOutChannels = 0;
    bool bConvert = false;  // false: the data is played as it is
};

// Checks the format record; returns the reason it cannot be played, or "" with
// the layout filled in.
std::string CheckWavFormat(const WAVEFORMATEX& fmt, const uint8_t* pExt, size_t nExt,
                           CWavLayout& layout) {
    uint16_t wTag = fmt.wFormatTag;
    if (wTag == WAVE_FORMAT_EXTENSIBLE) {
        // valid bits (2), channel mask (4), sub-format GUID (16)
        if (fmt.cbSize < 22 || nExt < 22)
            return "the extensible format record is too short";
        const uint8_t* pGuid = pExt + 6;
        if (std::memcmp(pGuid + 2, KSDATAFORMAT_TAIL, sizeof KSDATAFORMAT_TAIL) != 0)
            return "the extensible format's sub-format is not PCM or floating point";
        wTag = Le16(pGuid);
    }
    if (wTag != WAVE_FORMAT_PCM && wTag != WAVE_FORMAT_IEEE_FLOAT)
        return FormatTagText(fmt.wFormatTag) + " (only integer PCM and floating point are read)";

    if (fmt.nChannels == 0) return "the header gives no channels";
    if (fmt.nChannels > WAV_MAX_CHANNELS)
        return std::to_string(fmt.nChannels) + " channels (at most " +
               std::to_string(WAV_MAX_CHANNELS) + " are read)";
    if (fmt.nSamplesPerSec < WAV_MIN_RATE || fmt.nSamplesPerSec > WAV_MAX_RATE)
        return "sample rate " + std::to_string(fmt.nSamplesPerSec) + " Hz (only " +
               std::to_string(WAV_MIN_RATE) + " to " + std::to_string(WAV_MAX_RATE) +
               " Hz are played)";
    const bool bFloat = wTag == WAVE_FORMAT_IEEE_FLOAT;
    const uint32_t nBits = fmt.wBitsPerSample;
    if (bFloat ? (nBits != 32 && nBits != 64) : (nBits == 0 || nBits > 32))
        return std::to_string(nBits) + "-bit " + (bFloat ? "floating point" : "PCM") +
               " samples (" + (bFloat ? "32 and 64" : "8 to 32") + " bits are read)";
    const uint32_t nBytes = (nBits + 7) / 8;
    if (fmt.nBlockAlign != fmt.nChannels * nBytes)
        return "block align " + std::to_string(fmt.nBlockAlign) + " does not match " +
               std::to_string(fmt.nChannels) + " channels of " + std::to_string(nBits) + " bits";
    if (fmt.nAvgBytesPerSec != uint64_t{fmt.nSamplesPerSec} * fmt.nBlockAlign)
        return "byte rate " + std::to_string(fmt.nAvgBytesPerSec) + " does not match " +
               std::to_string(fmt.nSamplesPerSec) + " frames of " +
               std::to_string(fmt.nBlockAlign) + " bytes a second";

    layout.wTag = wTag;
    layout.nInChannels = fmt.nChannels;
    layout.nBytesPerSample = static_cast<uint16_t>(nBytes);
    layout.nOutChannels = static_cast<uint16_t>(std::min<uint32_t>(fmt.nChannels, 2));
    // 8- and 16-bit integer mono and stereo play as they are; the output and the
    // feed know no other sizes (a 12-bit sample fills its 16-bit container from the top)
    layout.bConvert = bFloat || (nBits != 8 && nBits != 16) || fmt.nChannels > 2 ||
                      wTag != fmt.wFormatTag;
    return {};
}

// One sample of any accepted layout as a value on the 16-bit scale.
double SampleValue(const uint8_t* p, const CWavLayout& layout) {
    if (layout.wTag == WAVE_FORMAT_IEEE_FLOAT) {
        double v;
        if (layout.nBytesPerSample == 4) {
            float f;
            const uint32_t n = Le32(p);
            std::memcpy(&f, &n, 4);
            v = f;
        } else {
            const uint64_t n = Le32(p) | (uint64_t{Le32(p + 4)} << 32);
            std::memcpy(&v, &n, 8);
        }
        return std::isfinite(v) ? v * 32768.0 : 0.0;
    }
    switch (layout.nBytesPerSample) {
        case 1:
            return (p[0] - 128) * 256.0;
        case 2:
            return static_cast<int16_t>(Le16(p));
        case 3:
            // samples fill their container from the top: the low byte is the finest
            return static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                        (uint32_t{p[2]} << 24)) /
                   65536.0;
        default:
            return static_cast<int32_t>(Le32(p)) / 65536.0;
    }
}

int16_t ToSample16(double v) {
    v = std::round(v);
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

// Converts whole frames to 16-bit mono or stereo. More than two channels mix
// down: the first channel to the left, the second to the right, and every
// further one to both, each side the mean of what it takes.
void ConvertFrames(const uint8_t* pIn, size_t nFrames, const CWavLayout& layout, uint8_t* pOut) {
    const size_t nAlign = size_t{layout.nInChannels} * layout.nBytesPerSample;
    for (size_t i = 0; i < nFrames; ++i) {
        const uint8_t* pFrame = pIn + i * nAlign;
        double dOut[2];
        if (layout.nInChannels <= 2) {
            for (int c = 0; c < layout.nInChannels; ++c)
                dOut[c] = SampleValue(pFrame + c * layout.nBytesPerSample, layout);
        } else {
            double dShared = 0;
            for (int c = 2; c < layout.nInChannels; ++c)
                dShared += SampleValue(pFrame + c * layout.nBytesPerSample, layout);
            const double dCount = layout.nInChannels - 1;
            dOut[0] = (SampleValue(pFrame, layout) + dShared) / dCount;
            dOut[1] = (SampleValue(pFrame + layout.nBytesPerSample, layout) + dShared) / dCount;
        }
        for (int c = 0; c < layout.nOutChannels; ++c) {
            const uint16_t n = static_cast<uint16_t>(ToSample16(dOut[c]));
            *pOut++ = static_cast<uint8_t>(n & 0xFF);
            *pOut++ = static_cast<uint8_t>(n >> 8);
        }
    }
}

}  // namespace


bool ReadWavFile(CByteSource& source, WAVEFORMATEX& pcmFormat, std::vector<uint8_t>& pcm,
                 const LoadMessageFn& onMessage, const LoadCancelFn& isCancelled,
                 const LoadProgressFn& onProgress) {
    uint64_t nFirst = 0, nEnd = 0;
    if (!FindWaveRiff(source, nFirst, nEnd)) {
        Report(onMessage, MSG_NOT_WAV);
        return false;
    }

    CChunk fmtChunk;
    if (!FindChunk(source, nFirst, nEnd, "fmt ", fmtChunk) || fmtChunk.nSize < 16) {
        Report(onMessage, MSG_NOT_WAV);
        return false;
    }
    // the 18-byte record, then what the extensible header adds after it
    uint8_t rec[18 + 22] = {};
    const size_t nWant = std::min<size_t>(fmtChunk.nSize, sizeof rec);
    const size_t nGot = source.ReadAt(fmtChunk.nDataOffset, rec, nWant);
    if (nGot < 16) {
        Report(onMessage, MSG_NOT_WAV);
        return false;
    }
    WAVEFORMATEX fmt;
    fmt.wFormatTag = Le16(rec);
    fmt.nChannels = Le16(rec + 2);
    fmt.nSamplesPerSec = Le32(rec + 4);
    fmt.nAvgBytesPerSec = Le32(rec + 8);
    fmt.nBlockAlign = Le16(rec + 12);
    fmt.wBitsPerSample = Le16(rec + 14);
    fmt.cbSize = nGot >= 18 ? Le16(rec + 16) : 0;

    CWavLayout layout;
    const std::string strWhy =
        CheckWavFormat(fmt, rec + 18, nGot > 18 ? nGot - 18 : 0, layout);
    if (!strWhy.empty()) {
        Report(onMessage, MSG_NOT_PCM, strWhy);
        return false;
    }

    // the data must come after the format
    CChunk dataChunk;
    if (!FindChunk(source, fmtChunk.NextOffset(), nEnd, "data", dataChunk)) {
        Report(onMessage, MSG_NOT_WAV);
        return false;
    }
    // a chunk that claims more than the file holds keeps the bytes that are there
    const uint64_t nFileSize = source.Size();
    const uint64_t nAvail =
        dataChunk.nDataOffset < nFileSize ? nFileSize - dataChunk.nDataOffset : 0;
    const uint64_t nBytes = std::min<uint64_t>(dataChunk.nSize, nAvail);

    if (!layout.bConvert) {
        if (!CheckMemoryFor(nBytes, onMessage)) return false;
        std::vector<uint8_t> data;
        try {
            data.resize(static_cast<size_t>(nBytes));
        } catch (const std::bad_alloc&) {
            Report(onMessage, MSG_NO_MEMORY);
            return false;
        }
        if (!ReadInSteps(source, dataChunk.nDataOffset, data, isCancelled, onProgress))
            return false;
        pcm = std::move(data);
        pcmFormat = fmt;
        pcmFormat.cbSize = fmt.wFormatTag == WAVE_FORMAT_PCM ? fmt.cbSize : 0;
        return true;
    }

    // converted once here to the 16-bit samples the rest of the player reads,
    // a step of whole frames at a time, so only the result is held whole
    const uint32_t nInAlign = fmt.nBlockAlign;
    const uint32_t nOutAlign = layout.nOutChannels * 2u;
    const uint64_t nFrames = nBytes / nInAlign;
    if (!CheckMemoryFor(nFrames * nOutAlign, onMessage)) return false;
    std::vector<uint8_t> out, step;
    try {
        out.resize(static_cast<size_t>(nFrames * nOutAlign));
        step.resize(static_cast<size_t>(
            std::min<uint64_t>(std::max<size_t>(LOAD_STEP_BYTES / nInAlign, 1), nFrames) * nInAlign));
    } catch (const std::bad_alloc&) {
        Report(onMessage, MSG_NO_MEMORY);
        return false;
    }
    uint64_t nDoneFrames = 0;
    while (nDoneFrames < nFrames) {
        if (Cancelled(isCancelled)) return false;
        const uint64_t nStepFrames = std::min<uint64_t>(nFrames - nDoneFrames, step.size() / nInAlign);
        const size_t nWantBytes = static_cast<size_t>(nStepFrames * nInAlign);
        const size_t nRead =
            source.ReadAt(dataChunk.nDataOffset + nDoneFrames * nInAlign, step.data(), nWantBytes);
        const size_t nReadFrames = nRead / nInAlign;
        ConvertFrames(step.data(), nReadFrames, layout, out.data() + nDoneFrames * nOutAlign);
        nDoneFrames += nReadFrames;
        Progress(onProgress, nDoneFrames, nFrames);
        if (nRead < nWantBytes) break;  // the file shrank meanwhile
    }
    out.resize(static_cast<size_t>(nDoneFrames * nOutAlign));
    pcm = std::move(out);
    pcmFormat = WAVEFORMATEX{};
    pcmFormat.wFormatTag = WAVE_FORMAT_PCM;
    pcmFormat.nChannels = layout.nOutChannels;
    pcmFormat.nSamplesPerSec = fmt.nSamplesPerSec;
    pcmFormat.wBitsPerSample = 16;
    pcmFormat.nBlockAlign = static_cast<uint16_t>(nOutAlign);
    pcmFormat.nAvgBytesPerSec = fmt.nSamplesPerSec * nOutAlign;
    pcmFormat.cbSize = 0;
    return true;
}

// ---- loaders --------------------------------------------------------------------

namespace {

bool DecodeMp3Bytes(const uint8_t* pBytes, size_t nBytes, size_t nDataOffset,
                    const MPEGLAYER3WAVEFORMAT& fmt, CLoadedAudio& out,
                    const LoadMessageFn& onMessage, const LoadCancelFn& isCancelled,
                    const LoadProgressFn& onProgress) {
    if (!ConvertMp3ToPcm(fmt, pBytes + nDataOffset, nBytes - nDataOffset, out.format, out.pcm,
                         onMessage, isCancelled, onProgress))
        return false;
    out.nFileKind = FILE_MP3;
    return true;
}

}  // namespace

bool LoadMp3(const std::string& strPath, CLoadedAudio& out, const LoadMessageFn& onMessage,
             const LoadCancelFn& isCancelled, const LoadProgressFn& onProgress) {
    out.Clear();
    const LoadMessageFn onNamed = NamingFile(strPath, onMessage);
    bool bOk = false;
    {
        CMp3File file;
        if (!ReadMp3File(strPath, file, onNamed, isCancelled)) return false;
        bOk = DecodeMp3Bytes(file.bytes.data(), file.bytes.size(), file.nDataOffset, file.fmt, out,
                             onNamed, isCancelled, onProgress);
    }  // the file's bytes go before the PCM is handed on
    if (!bOk) out.Clear();
    return bOk;
}

bool LoadMp3FromMemory(const uint8_t* pBytes, size_t nBytes, CLoadedAudio& out,
                       const LoadMessageFn& onMessage, const LoadCancelFn& isCancelled,
                       const LoadProgressFn& onProgress) {
    out.Clear();
    MPEGLAYER3WAVEFORMAT fmt;
    size_t nDataOffset = 0;
    if (!ParseMp3Stream(pBytes, nBytes, fmt, nDataOffset, onMessage)) return false;
    if (DecodeMp3Bytes(pBytes, nBytes, nDataOffset, fmt, out, onMessage, isCancelled, onProgress))
        return true;
    out.Clear();
    return false;
}

namespace {

bool LoadWavFrom(CByteSource& src, CLoadedAudio& out, const LoadMessageFn& onMessage,
                 const LoadCancelFn& isCancelled, const LoadProgressFn& onProgress) {
    if (ReadWavFile(src, out.format, out.pcm, onMessage, isCancelled, onProgress)) {
        out.nFileKind = FILE_WAV;
        return true;
    }
    out.Clear();
    return false;
}

}  // namespace

bool LoadWav(const std::string& strPath, CLoadedAudio& out, const LoadMessageFn& onMessage,
             const LoadCancelFn& isCancelled, const LoadProgressFn& onProgress) {
    out.Clear();
    const LoadMessageFn onNamed = NamingFile(strPath, onMessage);
    CFileSource src(strPath);
    if (!src.IsOpen()) {
        Report(onNamed, MSG_WAV_OPEN, src.Error());
        return false;
    }
    return LoadWavFrom(src, out, onNamed, isCancelled, onProgress);
}

bool LoadWavFromMemory(const uint8_t* pBytes, size_t nBytes, CLoadedAudio& out,
                       const LoadMessageFn& onMessage, const LoadCancelFn& isCancelled) {
    out.Clear();
    CMemorySource src(pBytes, nBytes);
    return LoadWavFrom(src, out, onMessage, isCancelled, {});
}

EAudioPathKind ClassifyAudioPath(const std::string& strPath) {
    // characters, not bytes: continuation bytes of UTF-8 do not count
    const size_t nChars =
        static_cast<size_t>(std::count_if(strPath.begin(), strPath.end(), [](char c) {
            return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
        }));
    if (nChars <= 5) return EAudioPathKind::MaybeEither;
    std::string strExt = strPath.substr(strPath.size() - 4);
    for (char& c : strExt)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (strExt == ".mp3") return EAudioPathKind::Mp3;
    if (strExt == ".wav") return EAudioPathKind::Wav;
    return EAudioPathKind::Other;
}

bool LoadAudioFile(const std::string& strPath, CLoadedAudio& out, const LoadMessageFn& onMessage,
                   const LoadCancelFn& isCancelled, const LoadProgressFn& onProgress) {
    out.Clear();
    switch (ClassifyAudioPath(strPath)) {
        case EAudioPathKind::Mp3:
            return LoadMp3(strPath, out, onMessage, isCancelled, onProgress);
        case EAudioPathKind::Wav:
            return LoadWav(strPath, out, onMessage, isCancelled, onProgress);
        case EAudioPathKind::MaybeEither: {
            // A failure right after a check said yes was the load giving up: the
            // WAV reader would only add a message about an MP3.
            bool bGivenUp = false;
            const LoadCancelFn checkMp3 = [&] { return bGivenUp = Cancelled(isCancelled); };
            return LoadMp3(strPath, out, onMessage, checkMp3, onProgress) ||
                   (!bGivenUp && LoadWav(strPath, out, onMessage, isCancelled, onProgress));
        }
        case EAudioPathKind::Other:
            break;
    }
    return false;
}
