// Sound devices: capture and output with the queued-buffer model the engine is
// written against. The owner prepares buffers and queues them; the device fills
// or plays them in order, marks each one done and posts a notice to the owner,
// who re-queues. Backends: the sound server or PortAudio on Linux, winmm on
// Windows (whose calls this mirrors), and a deterministic fake
// for unit tests (fake_audio.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using MMRESULT = uint32_t;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;  // buffers still queued
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// The 18-byte PCM format record, field for field.
struct WAVEFORMATEX {
    uint16_t wFormatTag = WAVE_FORMAT_PCM;
    uint16_t nChannels = 1;
    uint32_t nSamplesPerSec = 44100;
    uint32_t nAvgBytesPerSec = 88200;
    uint16_t nBlockAlign = 2;
    uint16_t wBitsPerSample = 16;
    uint16_t cbSize = 0;
};

constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

// One queued buffer. The device sets WHDR_DONE (from its own thread) when the
// buffer has been filled or played, or returned by a reset.
struct WAVEHDR {
    void* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    std::atomic<uint32_t> dwFlags{0};
    uint32_t dwLoops = 0;
};

class WaveIn;
class WaveOut;

// Receives a device's notices. PostNotice is called on a device thread and must
// only hand the notice over to the owner's own thread (a queued call, a message
// queue); the owner then handles it there.
class INoticeTarget {
public:
    virtual ~INoticeTarget() = default;
    virtual void PostInputData(WaveIn* pDevice, WAVEHDR* pHdr) = 0;  // a capture buffer is full
    virtual void PostOutputDone(WaveOut* pDevice, WAVEHDR* pHdr) = 0;  // an output buffer has played
    // The device (or the whole sound server) has gone: it plays and records no
    // more, and the owner should close it and reopen later. Posted once per device.
    virtual void PostDeviceLost() {}
};

class WaveIn {
public:
    virtual ~WaveIn() = default;
    // The input to open by its stable name (empty: the system's default), for
    // backends that can choose; the others open the default.
    virtual void SetDeviceName(const std::string& strName) { (void)strName; }
    // Opens the default input for the format; notices go to pTarget (may be null).
    virtual MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) = 0;
    virtual MMRESULT PrepareHeader(WAVEHDR* pHdr) = 0;
    virtual MMRESULT UnprepareHeader(WAVEHDR* pHdr) = 0;
    virtual MMRESULT AddBuffer(WAVEHDR* pHdr) = 0;
    virtual MMRESULT Start() = 0;
    // Stops at once; queued buffers come back marked done.
    virtual MMRESULT Reset() = 0;
    virtual MMRESULT Close() = 0;
};

class WaveOut {
public:
    virtual ~WaveOut() = default;
    // Any PCM format (8 or 16 bits, any channel count and rate); fails with an
    // error code when the device cannot play it.
    virtual MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) = 0;
    virtual MMRESULT PrepareHeader(WAVEHDR* pHdr) = 0;
    virtual MMRESULT UnprepareHeader(WAVEHDR* pHdr) = 0;
    virtual MMRESULT Write(WAVEHDR* pHdr) = 0;
    virtual MMRESULT Pause() = 0;
    virtual MMRESULT Restart() = 0;
    // Stops at once; queued buffers are marked done and their notices posted.
    virtual MMRESULT Reset() = 0;
    virtual MMRESULT Close() = 0;
    // Bytes played since Open or the last Reset.
    virtual uint64_t GetPositionBytes() = 0;
};

// An input the user can choose: its stable name and what it is called.
struct AudioDeviceInfo {
    std::string strName;
    std::string strDescription;
};

class IAudioBackend {
public:
    virtual ~IAudioBackend() = default;
    // The inputs there are now (empty where the backend cannot choose).
    virtual std::vector<AudioDeviceInfo> ListInputDevices() { return {}; }
    virtual std::unique_ptr<WaveIn> CreateWaveIn() = 0;
    virtual std::unique_ptr<WaveOut> CreateWaveOut() = 0;
    // The library's text for an error code returned by Open and friends.
    virtual std::string ErrorText(MMRESULT code) = 0;
};

// The backend in use: a test's own if one is installed, else the sound server's
// native one when a server is configured or answers, else PortAudio.
IAudioBackend& AudioBackend();
void SetAudioBackend(IAudioBackend* pBackend);  // null restores the default
// Starts the sound library's set-up (a few hundred ms) on a background thread,
// so that the first Open does not wait for it; optional, safe to call repeatedly.
void WarmUpAudioBackend();
