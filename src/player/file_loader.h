// Loading MP3 and WAV files whole into one block of PCM for the file player.
// Files are untrusted: every reader works on a bounded byte range and refuses
// what it cannot read with one of the player's fixed English messages. The file
// functions read the bytes and hand them to the same code the in-memory entry
// points use, so everything below can be exercised without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wave_io.h"

constexpr int FILE_NONE = 0;
constexpr int FILE_MP3 = 1;
constexpr int FILE_WAV = 2;

// The messages a failed load shows (warning icon, English in every language).
inline constexpr const char* MSG_MP3_OPEN = "Can not open mp3 file.";
inline constexpr const char* MSG_NO_MEMORY = "The memory is ont enough!";
inline constexpr const char* MSG_MP3_FORMAT = "Can not read format of mp3.";
inline constexpr const char* MSG_MP3_CONVERT = "Mp3 can not be converted to wav.";
inline constexpr const char* MSG_WAV_OPEN = "Can not open file.";
inline constexpr const char* MSG_NOT_WAV = "Is not wav file.";
inline constexpr const char* MSG_NOT_PCM = "Is not PCM format";

constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;
constexpr uint16_t MPEGLAYER3_ID_MPEG = 1;
constexpr uint32_t MPEGLAYER3_FLAG_PADDING_ON = 1;
constexpr uint32_t MPEGLAYER3_FLAG_PADDING_OFF = 2;
constexpr uint16_t MP3_CODEC_DELAY = 1393;

// The 30-byte MP3 stream description, laid out as converters expect it.
#pragma pack(push, 1)
struct MPEGLAYER3WAVEFORMAT {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    uint16_t wID = 0;
    uint32_t fdwFlags = 0;
    uint16_t nBlockSize = 0;
    uint16_t nFramesPerBlock = 0;
    uint16_t nCodecDelay = 0;
};
#pragma pack(pop)
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);

// Receives each failure message at the moment it happens, in order (a short
// path that fails as MP3 and then as WAV gives two).
using LoadMessageFn = std::function<void(const std::string& strMessage)>;

// Asked before each step of a long load (each megabyte read or decoded); once it
// answers true the load gives up: it returns false, leaves its output as on any
// failure and says nothing. An empty one never gives up.
using LoadCancelFn = std::function<bool()>;

// Told how far a long load has come, 0 to 100 (each step of a megabyte or so).
using LoadProgressFn = std::function<void(int nPercent)>;

// What the WAV reader plays: rates and channel counts outside these are refused.
constexpr uint32_t WAV_MIN_RATE = 8000;
constexpr uint32_t WAV_MAX_RATE = 192000;
constexpr uint16_t WAV_MAX_CHANNELS = 18;  // the speaker positions a WAV header can name

// The bytes the system can still give this process (free memory and swap, within
// the process's own limit). Tests install their own figure in g_fnAvailableMemory.
uint64_t AvailableMemoryBytes();
extern std::function<uint64_t()> g_fnAvailableMemory;

// What a load hands to the playback thread.
struct CLoadedAudio {
    std::vector<uint8_t> pcm;  // whole PCM data; its size is m_nPcmBytes
    WAVEFORMATEX format;       // format of pcm
    int nFileKind = FILE_NONE;

    uint32_t PcmBytes() const { return static_cast<uint32_t>(pcm.size()); }
    void Clear();
};

// The MP3 file's bytes with where its first frame starts (after any ID3v2 tag).
struct CMp3File {
    std::vector<uint8_t> bytes;  // the whole file
    size_t nDataOffset = 0;
    size_t nDataBytes = 0;
    MPEGLAYER3WAVEFORMAT fmt;

    const uint8_t* Data() const { return bytes.data() + nDataOffset; }
};

// Fills the description from one Layer III frame header; false for anything that
// is not MPEG-1 or MPEG-2 Layer III.
bool ParseMp3Header(const uint8_t header[4], MPEGLAYER3WAVEFORMAT& fmt);

// Skips an ID3v2 tag and reads the first frame header of an MP3 held in memory.
// On success nDataOffset is where the frame data starts.
bool ParseMp3Stream(const uint8_t* pBytes, size_t nBytes, MPEGLAYER3WAVEFORMAT& fmt,
                    size_t& nDataOffset, const LoadMessageFn& onMessage);

bool ReadMp3File(const std::string& strPath, CMp3File& file, const LoadMessageFn& onMessage,
                 const LoadCancelFn& isCancelled = {});

// Decodes a whole Layer III stream to 16-bit PCM at the stream's own rate and
// channel count. pcm and pcmFormat are changed only on success.
bool ConvertMp3ToPcm(const MPEGLAYER3WAVEFORMAT& mp3Format, const uint8_t* pData, size_t nData,
                     WAVEFORMATEX& pcmFormat, std::vector<uint8_t>& pcm,
                     const LoadMessageFn& onMessage, const LoadCancelFn& isCancelled = {},
                     const LoadProgressFn& onProgress = {});

// Random-access reads of a file or a memory block, for the RIFF walk.
class CByteSource {
public:
    virtual ~CByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads up to nBytes at nOffset; returns how many were read (fewer only at the end).
    virtual size_t ReadAt(uint64_t nOffset, void* pDest, size_t nBytes) = 0;
};

// Walks the RIFF chunks of a WAV file and reads its PCM format and data.
// Integer PCM of 8 to 32 bits, 32- or 64-bit floating point and the extensible
// header holding either are read; 8- and 16-bit mono and stereo are kept as
// they are, everything else becomes 16-bit (rounded and clipped), more than two
// channels mixed down to two. A refused header's message says why on a second line.
bool ReadWavFile(CByteSource& source, WAVEFORMATEX& pcmFormat, std::vector<uint8_t>& pcm,
                 const LoadMessageFn& onMessage, const LoadCancelFn& isCancelled = {},
                 const LoadProgressFn& onProgress = {});

// The loaders. On failure out is left empty with FILE_NONE. The file loaders
// name the file on each message's second line (after the reason's own words,
// where there is one: "Can not open file." then "<path>: Permission denied").
// An MP3's decoded size is known before decoding: one too large for the system
// is refused then.
bool LoadMp3(const std::string& strPath, CLoadedAudio& out, const LoadMessageFn& onMessage,
             const LoadCancelFn& isCancelled = {}, const LoadProgressFn& onProgress = {});
bool LoadWav(const std::string& strPath, CLoadedAudio& out, const LoadMessageFn& onMessage,
             const LoadCancelFn& isCancelled = {}, const LoadProgressFn& onProgress = {});
bool LoadMp3FromMemory(const uint8_t* pBytes, size_t nBytes, CLoadedAudio& out,
                       const LoadMessageFn& onMessage, const LoadCancelFn& isCancelled = {},
                       const LoadProgressFn& onProgress = {});
bool LoadWavFromMemory(const uint8_t* pBytes, size_t nBytes, CLoadedAudio& out,
                       const LoadMessageFn& onMessage, const LoadCancelFn& isCancelled = {});

// Which reader a path asks for.
enum class EAudioPathKind { Mp3, Wav, MaybeEither, Other };
EAudioPathKind ClassifyAudioPath(const std::string& strPath);

// Chooses the reader by the path's extension (compared lower-cased): ".mp3" or
// ".wav"; a path of five characters or fewer has no usable extension and is tried
// as MP3, then as WAV; any other extension loads nothing and says nothing.
// Returns whether something was loaded; out.nFileKind tells what. A load given up
// as MP3 is not tried as WAV.
bool LoadAudioFile(const std::string& strPath, CLoadedAudio& out, const LoadMessageFn& onMessage,
                   const LoadCancelFn& isCancelled = {}, const LoadProgressFn& onProgress = {});
