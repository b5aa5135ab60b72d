// Real sound on Windows: winmm's own wave devices, which the queued-buffer
// model mirrors call for call. winmm signals an event when a buffer is done; a
// relay thread per device takes the done buffers off the queue in order, marks
// ours done and posts the notices, so nothing runs inside winmm's own threads.
// A device that stops finishing buffers, or that winmm says has no driver any
// more, is reported lost once, as on Linux.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/header_flags.h"
#include "platform/wave_io.h"
#include "platform/winmm_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// A device whose queue has not moved for this long, nor for four of its
// buffers, has gone (unplugged, or its driver stopped).
constexpr auto LOSS_TIMEOUT = std::chrono::milliseconds(2500);
constexpr uint32_t RELAY_TICK_MS = 100;

MMRESULT CheckFormat(const WAVEFORMATEX& fmt) {
    if (fmt.wFormatTag != WAVE_FORMAT_PCM || fmt.nChannels == 0 || fmt.nSamplesPerSec == 0)
        return WAVERR_BADFORMAT;
    if (fmt.wBitsPerSample != 8 && fmt.wBitsPerSample != 16) return WAVERR_BADFORMAT;
    if (fmt.nBlockAlign != fmt.nChannels * fmt.wBitsPerSample / 8) return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

// What an input and an output share: the native headers, the queue in winmm's
// order, the relay thread and the loss watch.
class CWinDevice {
public:
    virtual ~CWinDevice() = default;

protected:
    // The native calls that differ between input and output.
    virtual winmm::Code NativePrepare(winmm::Buffer* p) = 0;
    virtual winmm::Code NativeUnprepare(winmm::Buffer* p) = 0;
    virtual winmm::Code NativeQueue(winmm::Buffer* p) = 0;
    virtual void Deliver(WAVEHDR* pHdr) = 0;
    virtual bool Capture() const = 0;

    // After a successful native open.
    void Begin(winmm::Handle hWave, winmm::Handle hEvent, const WAVEFORMATEX& fmt, INoticeTarget* pTarget) {
        m_hWave = hWave;
        m_hEvent = hEvent;
        m_nBytesPerSec = std::max<uint32_t>(1, fmt.nSamplesPerSec * fmt.nBlockAlign);
        m_pTarget = pTarget;
        m_bLost.store(false);
        m_bStop.store(false);
        m_bMoving = false;
        m_thread = std::thread([this] { Relay(); });
    }

    bool IsOpen() const { return m_hWave != nullptr; }

    MMRESULT Prepare(WAVEHDR* pHdr) {
        std::lock_guard lock(m_mutex);
        if (MMRESULT r = MarkPrepared(IsOpen(), pHdr)) return r;
        auto it = m_Native.find(pHdr);
        if (it != m_Native.end()) {
            if (!(pHdr->dwFlags.load() & WHDR_INQUEUE)) {
                NativeUnprepare(it->second);
                winmm::FreeBuffer(it->second);
                m_Native.erase(it);
            } else {
                return MMSYSERR_NOERROR;
            }
        }
        winmm::Buffer* p = winmm::NewBuffer(pHdr->lpData, pHdr->dwBufferLength);
        if (winmm::Code r = NativePrepare(p)) {
            winmm::FreeBuffer(p);
            pHdr->dwFlags.fetch_and(~WHDR_PREPARED);
            if (r == MMSYSERR_NODRIVER) MarkLost();
            return r;
        }
        m_Native.emplace(pHdr, p);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Unprepare(WAVEHDR* pHdr) {
        std::lock_guard lock(m_mutex);
        if (MMRESULT r = MarkUnprepared(IsOpen(), pHdr)) return r;
        if (auto it = m_Native.find(pHdr); it != m_Native.end()) {
            NativeUnprepare(it->second);
            winmm::FreeBuffer(it->second);
            m_Native.erase(it);
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT Queue(WAVEHDR* pHdr) {
        std::lock_guard lock(m_mutex);
        if (!IsOpen()) return MMSYSERR_INVALHANDLE;
        if (!pHdr) return MMSYSERR_INVALPARAM;
        const uint32_t flags = pHdr->dwFlags.load();
        auto it = m_Native.find(pHdr);
        if (!(flags & WHDR_PREPARED) || it == m_Native.end()) return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        if (m_bLost.load()) return MMSYSERR_NODRIVER;
        pHdr->dwFlags.fetch_and(~WHDR_DONE);
        pHdr->dwFlags.fetch_or(WHDR_INQUEUE);
        pHdr->dwBytesRecorded = 0;
        if (m_Queue.empty()) m_LastMove = Clock::now();
        m_Queue.push_back({pHdr, it->second});
        if (winmm::Code r = NativeQueue(it->second)) {
            m_Queue.pop_back();
            pHdr->dwFlags.fetch_and(~WHDR_INQUEUE);
            if (r == MMSYSERR_NODRIVER) MarkLost();
            return r;
        }
        return MMSYSERR_NOERROR;
    }

    // Whether the queue should be moving now (capture started, output not paused).
    void SetMoving(bool bMoving) {
        std::lock_guard lock(m_mutex);
        m_bMoving = bMoving;
        m_LastMove = Clock::now();
    }

    // After a native reset: every queued buffer is done; hand them back now, in order.
    void ReturnAll() {
        std::vector<WAVEHDR*> done;
        {
            std::lock_guard lock(m_mutex);
            for (const Entry& e : m_Queue) {
                e.pHdr->dwBytesRecorded = Capture() ? winmm::BytesRecorded(e.pNative) : 0;
                MarkDone(e.pHdr);
                done.push_back(e.pHdr);
            }
            m_Queue.clear();
        }
        for (WAVEHDR* p : done) Deliver(p);
    }

    bool Busy() {
        std::lock_guard lock(m_mutex);
        return !m_Queue.empty();
    }

    // Ends the relay and frees the native headers; the native device is closed by then.
    void End() {
        if (m_thread.joinable()) {
            m_bStop.store(true);
            winmm::SignalEvent(m_hEvent);
            m_thread.join();
        }
        std::lock_guard lock(m_mutex);
        for (auto& [pHdr, p] : m_Native) {
            pHdr->dwFlags.fetch_and(~WHDR_PREPARED);
            winmm::FreeBuffer(p);
        }
        m_Native.clear();
        m_Queue.clear();
        winmm::FreeEvent(m_hEvent);
        m_hEvent = nullptr;
        m_hWave = nullptr;
        m_pTarget = nullptr;
    }

    // Unprepares what the owner left prepared, before the native close.
    void UnprepareAll() {
        std::lock_guard lock(m_mutex);
        for (auto& [pHdr, p] : m_Native) NativeUnprepare(p);
    }

    void MarkLost() {
        if (m_bLost.exchange(true)) return;
        if (m_pTarget) m_pTarget->PostDeviceLost();
    }

    winmm::Handle m_hWave = nullptr;
    INoticeTarget* m_pTarget = nullptr;

private:
    struct Entry {
        WAVEHDR* pHdr;
        winmm::Buffer* pNative;
    };

    void Relay() {
        for (;;) {
            winmm::WaitEvent(m_hEvent, RELAY_TICK_MS);
            std::vector<WAVEHDR*> done;
            bool bStalled = false;
            {
                std::lock_guard lock(m_mutex);
                while (!m_Queue.empty() && winmm::BufferDone(m_Queue.front().pNative)) {
                    Entry e = m_Queue.front();
                    m_Queue.pop_front();
                    e.pHdr->dwBytesRecorded = Capture() ? winmm::BytesRecorded(e.pNative) : 0;
                    MarkDone(e.pHdr);
                    done.push_back(e.pHdr);
                }
                const Clock::time_point now = Clock::now();
                if (!done.empty() || m_Queue.empty() || !m_bMoving) {
                    m_LastMove = now;
                } else {
                    const auto bufferTime = std::chrono::milliseconds(
                        uint64_t{m_Queue.front().pHdr->dwBufferLength} * 1000 / m_nBytesPerSec);
                    bStalled = now - m_LastMove > std::max<Clock::duration>(LOSS_TIMEOUT, 4 * bufferTime);
                }
            }
            for (WAVEHDR* p : done) Deliver(p);
            if (bStalled) MarkLost();
            if (m_bStop.load()) return;
        }
    }

    std::mutex m_mutex;
    std::map<WAVEHDR*, winmm::Buffer*> m_Native;
    std::deque<Entry> m_Queue;
    winmm::Handle m_hEvent = nullptr;
    uint32_t m_nBytesPerSec = 1;
    bool m_bMoving = false;
    Clock::time_point m_LastMove{};
    std::atomic<bool> m_bLost{false};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// The input's stable name is winmm's device name; a second input of the same
// name is told apart by a number, in winmm's order.
std::vector<AudioDeviceInfo> InputDevices() {
    std::vector<AudioDeviceInfo> list;
    std::map<std::string, int> seen;
    for (const std::string& strName : winmm::InDeviceNames()) {
        const int n = ++seen[strName];
        std::string strStable = n == 1 ? strName : strName + " #" + std::to_string(n);
        list.push_back({strStable, strStable});
    }
    return list;
}

class CWinWaveIn : public WaveIn, public CWinDevice {
public:
    ~CWinWaveIn() override { Shutdown(); }

    void SetDeviceName(const std::string& strName) override { m_strDevice = strName; }

    MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) override {
        if (IsOpen()) return MMSYSERR_ALLOCATED;
        if (MMRESULT r = CheckFormat(fmt)) return r;
        unsigned nDevice = winmm::DEFAULT_DEVICE;
        if (!m_strDevice.empty()) {
            const std::vector<AudioDeviceInfo> list = InputDevices();
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const AudioDeviceInfo& d) { return d.strName == m_strDevice; });
            if (it == list.end()) return MMSYSERR_BADDEVICEID;
            nDevice = static_cast<unsigned>(it - list.begin());
        }
        winmm::Handle hEvent = winmm::NewEvent();
        if (!hEvent) return MMSYSERR_NOMEM;
        winmm::Handle h = nullptr;
        if (winmm::Code r = winmm::InOpen(&h, nDevice, {fmt.nChannels, fmt.nSamplesPerSec, fmt.wBitsPerSample}, hEvent)) {
            winmm::FreeEvent(hEvent);
            return r;
        }
        Begin(h, hEvent, fmt, pTarget);
        return MMSYSERR_NOERROR;
    }
    MMRESULT PrepareHeader(WAVEHDR* pHdr) override { return Prepare(pHdr); }
    MMRESULT UnprepareHeader(WAVEHDR* pHdr) override { return Unprepare(pHdr); }
    MMRESULT AddBuffer(WAVEHDR* pHdr) override { return Queue(pHdr); }
    MMRESULT Start() override {
        if (!IsOpen()) return MMSYSERR_INVALHANDLE;
        winmm::Code r = winmm::InStart(m_hWave);
        if (r == MMSYSERR_NODRIVER) MarkLost();
        if (r == MMSYSERR_NOERROR) SetMoving(true);
        return r;
    }
    MMRESULT Reset() override {
        if (!IsOpen()) return MMSYSERR_INVALHANDLE;
        SetMoving(false);
        winmm::InReset(m_hWave);
        ReturnAll();
        return MMSYSERR_NOERROR;
    }
    MMRESULT Close() override {
        if (!IsOpen()) return MMSYSERR_INVALHANDLE;
        if (Busy()) return WAVERR_STILLPLAYING;
        Shutdown();
        return MMSYSERR_NOERROR;
    }

private:
    void Shutdown() {
        if (!IsOpen()) return;
        winmm::InReset(m_hWave);
        UnprepareAll();
        winmm::InClose(m_hWave);
        End();
    }
    winmm::Code NativePrepare(winmm::Buffer* p) override { return winmm::InPrepare(m_hWave, p); }
    winmm::Code NativeUnprepare(winmm::Buffer* p) override { return winmm::InUnprepare(m_hWave, p); }
    winmm::Code NativeQueue(winmm::Buffer* p) override { return winmm::InAdd(m_hWave, p); }
    void Deliver(WAVEHDR* pHdr) override {
        if (m_pTarget) m_pTarget->PostInputData(this, pHdr);
    }
    bool Capture() const override { return true; }

    std::string m_strDevice;
};

class CWinWaveOut : public WaveOut, public CWinDevice {
public:
    ~CWinWaveOut() override { Shutdown(); }

    MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) override {
        if (IsOpen()) return MMSYSERR_ALLOCATED;
        if (MMRESULT r = CheckFormat(fmt)) return r;
        winmm::Handle hEvent = winmm::NewEvent();
        if (!hEvent) return MMSYSERR_NOMEM;
        winmm::Handle h = nullptr;
        if (winmm::Code r = winmm::OutOpen(&h, winmm::DEFAULT_DEVICE,
                                           {fmt.nChannels, fmt.nSamplesPerSec, fmt.wBitsPerSample}, hEvent)) {
            winmm::FreeEvent(hEvent);
            return r;
        }
        m_nWrapped = 0;
        m_nLastRaw = 0;
        Begin(h, hEvent, fmt, pTarget);
        SetMoving(true);
        return MMSYSERR_NOERROR;
    }
    MMRESULT PrepareHeader(WAVEHDR* pHdr) override { return Prepare(pHdr); }
    MMRESULT UnprepareHeader(WAVEHDR* pHdr) override { return Unprepare(pHdr); }
    MMRESULT Write(WAVEHDR* pHdr) override { return Queue(pHdr); }
    MMRESULT Pause() override {
        if (!IsOpen()) return MMSYSERR_INVALHANDLE;
        winmm::Code r = winmm::OutPause(m_hWave);
        if (r == MMSYSERR_NOERROR) SetMoving(false);
        if (r == MMSYSERR_NODRIVER) MarkLost();
        return r;
    }
    MMRESULT Restart() override {
        if (!IsOpen()) return MMSYSERR_INVALHANDLE;
        winmm::Code r = winmm::OutRestart(m_hWave);
        if (r == MMSYSERR_NOERROR) SetMoving(true);
        if (r == MMSYSERR_NODRIVER) MarkLost();
        return r;
    }
    MMRESULT Reset() override {
        if (!IsOpen()) return MMSYSERR_INVALHANDLE;
        winmm::OutReset(m_hWave);
        ReturnAll();
        {
            std::lock_guard lock(m_posMutex);
            m_nWrapped = 0;
            m_nLastRaw = 0;
        }
        SetMoving(true);  // a reset also ends a pause
        return MMSYSERR_NOERROR;
    }
    MMRESULT Close() override {
        if (!IsOpen()) return MMSYSERR_INVALHANDLE;
        if (Busy()) return WAVERR_STILLPLAYING;
        Shutdown();
        return MMSYSERR_NOERROR;
    }
    // winmm counts in 32 bits: an hour of stereo at 48 kHz wraps it.
    uint64_t GetPositionBytes() override {
        if (!IsOpen()) return 0;
        uint32_t nRaw = 0;
        winmm::OutPosition(m_hWave, &nRaw);
        std::lock_guard lock(m_posMutex);
        if (nRaw < m_nLastRaw) m_nWrapped += uint64_t{1} << 32;
        m_nLastRaw = nRaw;
        return m_nWrapped + nRaw;
    }

private:
    void Shutdown() {
        if (!IsOpen()) return;
        winmm::OutReset(m_hWave);
        UnprepareAll();
        winmm::OutClose(m_hWave);
        End();
    }
    winmm::Code NativePrepare(winmm::Buffer* p) override { return winmm::OutPrepare(m_hWave, p); }
    winmm::Code NativeUnprepare(winmm::Buffer* p) override { return winmm::OutUnprepare(m_hWave, p); }
    winmm::Code NativeQueue(winmm::Buffer* p) override { return winmm::OutWrite(m_hWave, p); }
    void Deliver(WAVEHDR* pHdr) override {
        if (m_pTarget) m_pTarget->PostOutputDone(this, pHdr);
    }
    bool Capture() const override { return false; }

    std::mutex m_posMutex;
    uint64_t m_nWrapped = 0;
    uint32_t m_nLastRaw = 0;
};

class CWinmmBackend : public IAudioBackend {
public:
    std::vector<AudioDeviceInfo> ListInputDevices() override { return InputDevices(); }
    std::unique_ptr<WaveIn> CreateWaveIn() override { return std::make_unique<CWinWaveIn>(); }
    std::unique_ptr<WaveOut> CreateWaveOut() override { return std::make_unique<CWinWaveOut>(); }
    std::string ErrorText(MMRESULT code) override {
        if (code == MMSYSERR_NODRIVER) return "The sound device has gone.";
        std::string strText = winmm::ErrorText(code);
        return strText.empty() ? "Unknown sound device error." : strText;
    }
};

}  // namespace

IAudioBackend& WinmmBackend() {
    static CWinmmBackend backend;
    return backend;
}

// winmm needs no set-up before the first open.
void WarmUpAudioBackend() {}
