// A deterministic sound backend for tests. Nothing runs on its own: the test
// feeds capture samples and advances output time, and the devices record what
// was asked of them. Notices go straight to the device's target on the calling
// thread (a fake host queues them for its own pump, as a window would).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/wave_io.h"

class CFakeAudioBackend;

class CFakeWaveIn : public WaveIn {
public:
    explicit CFakeWaveIn(CFakeAudioBackend* pBackend);
    ~CFakeWaveIn() override;

    void SetDeviceName(const std::string& strName) override { m_strDevice = strName; }
    MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) override;
    MMRESULT PrepareHeader(WAVEHDR* pHdr) override;
    MMRESULT UnprepareHeader(WAVEHDR* pHdr) override;
    MMRESULT AddBuffer(WAVEHDR* pHdr) override;
    MMRESULT Start() override;
    MMRESULT Reset() override;
    MMRESULT Close() override;

    // Capture n samples (16-bit mono): they fill the queued buffers in order;
    // each full buffer is marked done and its notice posted. Samples with no
    // buffer to go into are lost, as on a real overrun. Returns the number of
    // buffers completed.
    int Feed(const int16_t* pSamples, size_t n);

    bool IsOpen() const { return m_bOpen; }
    bool IsStarted() const { return m_bStarted; }
    bool IsLost() const { return m_bLost; }
    const std::string& DeviceName() const { return m_strDevice; }
    size_t QueuedCount() const { return m_Queue.size(); }
    const WAVEFORMATEX& Format() const { return m_wfx; }
    INoticeTarget* Target() const { return m_pTarget; }

    int m_nOpens = 0;
    int m_nStarts = 0;
    int m_nResets = 0;
    int m_nCloses = 0;
    size_t m_nLostSamples = 0;  // fed while nothing was queued or not started

private:
    friend class CFakeAudioBackend;
    void Complete(WAVEHDR* pHdr);

    CFakeAudioBackend* m_pBackend;
    bool m_bOpen = false;
    bool m_bStarted = false;
    bool m_bLost = false;
    std::string m_strDevice;
    WAVEFORMATEX m_wfx;
    INoticeTarget* m_pTarget = nullptr;
    std::deque<WAVEHDR*> m_Queue;
    std::set<WAVEHDR*> m_Prepared;
};

class CFakeWaveOut : public WaveOut {
public:
    explicit CFakeWaveOut(CFakeAudioBackend* pBackend);
    ~CFakeWaveOut() override;

    MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) override;
    MMRESULT PrepareHeader(WAVEHDR* pHdr) override;
    MMRESULT UnprepareHeader(WAVEHDR* pHdr) override;
    MMRESULT Write(WAVEHDR* pHdr) override;
    MMRESULT Pause() override;
    MMRESULT Restart() override;
    MMRESULT Reset() override;
    MMRESULT Close() override;
    uint64_t GetPositionBytes() override;

    // Plays the oldest nBuffers queued buffers (fewer when fewer are queued,
    // none while paused): their bytes go to the played log, each is marked
    // done and its notice posted. Returns the number played.
    int Play(int nBuffers);
    // Plays up to nBytes from the queue, stopping part-way through a buffer if
    // need be (for users with one long buffer). Returns the buffers finished.
    int PlayBytes(uint64_t nBytes);

    bool IsOpen() const { return m_bOpen; }
    bool IsPaused() const { return m_bPaused; }
    bool IsLost() const { return m_bLost; }
    size_t QueuedCount() const { return m_Queue.size(); }
    const WAVEFORMATEX& Format() const { return m_wfx; }
    INoticeTarget* Target() const { return m_pTarget; }
    // Everything played since the device was created, as bytes and (for
    // 16-bit formats) as samples.
    const std::vector<uint8_t>& PlayedBytes() const { return m_Played; }
    std::vector<int16_t> PlayedSamples() const;

    int m_nOpens = 0;
    int m_nWrites = 0;
    int m_nPauses = 0;
    int m_nRestarts = 0;
    int m_nResets = 0;
    int m_nCloses = 0;

private:
    friend class CFakeAudioBackend;
    CFakeAudioBackend* m_pBackend;
    bool m_bOpen = false;
    bool m_bPaused = false;
    bool m_bLost = false;
    WAVEFORMATEX m_wfx;
    INoticeTarget* m_pTarget = nullptr;
    std::deque<WAVEHDR*> m_Queue;
    std::set<WAVEHDR*> m_Prepared;
    std::vector<uint8_t> m_Played;
    std::atomic<uint64_t> m_nPosition{0};  // read by a player's thread while a test plays
    uint32_t m_nFrontOffset = 0;  // bytes of the front buffer already played
};

class CFakeAudioBackend : public IAudioBackend {
public:
    CFakeAudioBackend() = default;
    ~CFakeAudioBackend() override;

    std::unique_ptr<WaveIn> CreateWaveIn() override;
    std::unique_ptr<WaveOut> CreateWaveOut() override;
    std::string ErrorText(MMRESULT code) override;
    std::vector<AudioDeviceInfo> ListInputDevices() override { return m_InputDevices; }

    // The server goes: every open device is lost (refuses buffers, posts its
    // loss notice once) and opens fail with MMSYSERR_NODRIVER until it is back.
    void LoseServer();
    void RestoreServer() { m_bServerDown = false; }
    // The inputs the server offers; an input opened by a name not among them fails.
    void SetInputDevices(std::vector<AudioDeviceInfo> devices) { m_InputDevices = std::move(devices); }

    // Every later Open of that kind fails with the code (MMSYSERR_NOERROR: succeed again).
    void SetInputOpenError(MMRESULT code) { m_nInputOpenError = code; }
    void SetOutputOpenError(MMRESULT code) { m_nOutputOpenError = code; }
    // At most this many outputs open at once; the next one fails with MMSYSERR_ALLOCATED.
    void SetMaxOpenOutputs(int n) { m_nMaxOpenOutputs = n; }

    // Live devices, oldest first (a device leaves the list when destroyed).
    const std::vector<CFakeWaveIn*>& Inputs() const { return m_Inputs; }
    const std::vector<CFakeWaveOut*>& Outputs() const { return m_Outputs; }
    int OpenInputCount() const;
    int OpenOutputCount() const;
    // The newest live device that is open, or null.
    CFakeWaveIn* OpenInput() const;
    CFakeWaveOut* OpenOutput() const;

    // Feeds the open, started input (see CFakeWaveIn::Feed); 0 when there is none.
    int FeedInput(const int16_t* pSamples, size_t n);
    // Advances the output: see CFakeWaveOut::Play. pDevice must be one of ours.
    int PlayOutput(WaveOut* pDevice, int nBuffers);
    int PlayOutputBytes(WaveOut* pDevice, uint64_t nBytes);

    int m_nOpenAttempts = 0;
    int m_nFailedOpens = 0;

private:
    friend class CFakeWaveIn;
    friend class CFakeWaveOut;

    MMRESULT m_nInputOpenError = MMSYSERR_NOERROR;
    MMRESULT m_nOutputOpenError = MMSYSERR_NOERROR;
    int m_nMaxOpenOutputs = 1000;
    bool m_bServerDown = false;
    std::vector<AudioDeviceInfo> m_InputDevices;
    std::vector<CFakeWaveIn*> m_Inputs;
    std::vector<CFakeWaveOut*> m_Outputs;
};

// Installs a fake backend for the life of a scope and restores the default after.
class CScopedFakeAudio {
public:
    CScopedFakeAudio() { SetAudioBackend(&m_Backend); }
    ~CScopedFakeAudio() { SetAudioBackend(nullptr); }
    CScopedFakeAudio(const CScopedFakeAudio&) = delete;
    CScopedFakeAudio& operator=(const CScopedFakeAudio&) = delete;
    CFakeAudioBackend* operator->() { return &m_Backend; }
    CFakeAudioBackend& operator*() { return m_Backend; }

private:
    CFakeAudioBackend m_Backend;
};
