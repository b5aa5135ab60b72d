// Real sound on Windows: winmm's own wave devices, which the queued-buffer
// model mirrors call for call. winmm signals an event when a buffer is done; a
// relay thread per device takes the done buffers off the queue in order, marks
// ours done and posts the notices, so nothing runs inside winmm's own threads.
// Output queues the owner's buffers at winmm as they are; capture records into
// small buffers of its own (see CWinWaveIn).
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

// An output's bookkeeping: the native headers, the queue in winmm's order, the
// relay thread and the loss watch.
class CWinDevice {
public:
    virtual ~CWinDevice() = default;

protected:
    // The native calls.
    virtual winmm::Code NativePrepare(winmm::Buffer* p) = 0;
    virtual winmm::Code NativeUnprepare(winmm::Buffer* p) = 0;
    virtual winmm::Code NativeQueue(winmm::Buffer* p) = 0;
    virtual void Deliver(WAVEHDR* pHdr) = 0;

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
        std::string strStable = strName;
        if (n > 1) strStable.append(" #").append(std::to_string(n));
        list.push_back({strStable, strStable});
    }
    return list;
}

// Capture keeps its own small buffers queued at winmm all the time and copies
// what they bring into the owner's buffers, in order. An owner that holds its
// buffers for a while loses nothing: what arrives meanwhile waits (up to
// PENDING_SECONDS) and fills the next ones, as the Linux backends do.
class CWinWaveIn : public WaveIn {
public:
    ~CWinWaveIn() override { Shutdown(); }

    void SetDeviceName(const std::string& strName) override { m_strDevice = strName; }

    MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) override {
        if (m_hWave) return MMSYSERR_ALLOCATED;
        if (MMRESULT r = CheckFormat(fmt)) return r;
        unsigned nDevice = winmm::DEFAULT_DEVICE;
        if (!m_strDevice.empty()) {
            const std::vector<AudioDeviceInfo> list = InputDevices();
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const AudioDeviceInfo& d) { return d.strName == m_strDevice; });
            if (it == list.end()) return MMSYSERR_BADDEVICEID;
            nDevice = static_cast<unsigned>(it - list.begin());
        }
        m_hEvent = winmm::NewEvent();
        if (!m_hEvent) return MMSYSERR_NOMEM;
        if (winmm::Code r = winmm::InOpen(&m_hWave, nDevice, {fmt.nChannels, fmt.nSamplesPerSec, fmt.wBitsPerSample},
                                          m_hEvent)) {
            winmm::FreeEvent(m_hEvent);
            m_hEvent = nullptr;
            m_hWave = nullptr;
            return r;
        }
        m_nBytesPerSec = fmt.nAvgBytesPerSec ? fmt.nAvgBytesPerSec : fmt.nSamplesPerSec * fmt.nBlockAlign;
        const uint32_t nPiece =
            std::max<uint32_t>(fmt.nBlockAlign, m_nBytesPerSec / 1000 * PIECE_MS / fmt.nBlockAlign * fmt.nBlockAlign);
        m_nPendingCap = static_cast<size_t>(m_nBytesPerSec) * PENDING_SECONDS;
        m_Memory.assign(size_t{nPiece} * PIECES, 0);
        for (int i = 0; i < PIECES; ++i) {
            winmm::Buffer* p = winmm::NewBuffer(m_Memory.data() + size_t{nPiece} * i, nPiece);
            if (winmm::InPrepare(m_hWave, p) != MMSYSERR_NOERROR) {
                winmm::FreeBuffer(p);
                Shutdown();
                return MMSYSERR_NOMEM;
            }
            m_Pieces.push_back(p);
        }
        m_pTarget = pTarget;
        m_bLost.store(false);
        m_bStop.store(false);
        m_bStarted = false;
        if (winmm::Code r = QueuePieces()) {
            Shutdown();
            return r;
        }
        m_thread = std::thread([this] { Relay(); });
        return MMSYSERR_NOERROR;
    }

    MMRESULT PrepareHeader(WAVEHDR* pHdr) override { return MarkPrepared(m_hWave != nullptr, pHdr); }
    MMRESULT UnprepareHeader(WAVEHDR* pHdr) override { return MarkUnprepared(m_hWave != nullptr, pHdr); }

    MMRESULT AddBuffer(WAVEHDR* pHdr) override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_hWave) return MMSYSERR_INVALHANDLE;
            if (!pHdr) return MMSYSERR_INVALPARAM;
            const uint32_t flags = pHdr->dwFlags.load();
            if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
            if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
            if (m_bLost.load()) return MMSYSERR_NODRIVER;
            pHdr->dwFlags.fetch_and(~WHDR_DONE);
            pHdr->dwFlags.fetch_or(WHDR_INQUEUE);
            pHdr->dwBytesRecorded = 0;
            m_Queue.push_back(pHdr);
        }
        winmm::SignalEvent(m_hEvent);  // what is waiting fills it now
        return MMSYSERR_NOERROR;
    }

    MMRESULT Start() override {
        std::lock_guard lock(m_mutex);
        if (!m_hWave) return MMSYSERR_INVALHANDLE;
        winmm::Code r = winmm::InStart(m_hWave);
        if (r == MMSYSERR_NODRIVER) MarkLost();
        if (r == MMSYSERR_NOERROR) {
            m_bStarted = true;
            m_LastMove = Clock::now();
        }
        return r;
    }

    MMRESULT Reset() override {
        std::vector<WAVEHDR*> done;
        {
            std::lock_guard lock(m_mutex);
            if (!m_hWave) return MMSYSERR_INVALHANDLE;
            m_bStarted = false;
            winmm::InReset(m_hWave);
            m_Pending.clear();
            // the partly filled buffer first, with what it holds
            for (WAVEHDR* p : m_Queue) {
                MarkDone(p);
                done.push_back(p);
            }
            m_Queue.clear();
            m_nFill = 0;
            if (!m_bLost.load()) QueuePieces();  // ready for the next start
        }
        for (WAVEHDR* p : done) Deliver(p);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_hWave) return MMSYSERR_INVALHANDLE;
            if (!m_Queue.empty()) return WAVERR_STILLPLAYING;
        }
        Shutdown();
        return MMSYSERR_NOERROR;
    }

private:
    static constexpr int PIECES = 25;
    static constexpr uint32_t PIECE_MS = 20;
    static constexpr size_t PENDING_SECONDS = 10;

    // Lock held (or before the relay runs): every piece not at winmm goes back.
    winmm::Code QueuePieces() {
        for (winmm::Buffer* p : m_Pieces) {
            if (winmm::Code r = winmm::InAdd(m_hWave, p)) {
                if (r == MMSYSERR_NODRIVER) MarkLost();
                return r;
            }
        }
        m_nNextPiece = 0;
        return MMSYSERR_NOERROR;
    }

    void Deliver(WAVEHDR* pHdr) {
        if (m_pTarget) m_pTarget->PostInputData(this, pHdr);
    }

    void MarkLost() {
        if (m_bLost.exchange(true)) return;
        if (m_pTarget) m_pTarget->PostDeviceLost();
    }

    void Relay() {
        for (;;) {
            winmm::WaitEvent(m_hEvent, RELAY_TICK_MS);
            std::vector<WAVEHDR*> done;
            bool bStalled = false;
            {
                std::lock_guard lock(m_mutex);
                // the pieces come back in the order they were queued
                bool bMoved = false;
                while (m_bStarted && winmm::BufferDone(m_Pieces[m_nNextPiece])) {
                    winmm::Buffer* p = m_Pieces[m_nNextPiece];
                    const size_t nOffset = static_cast<size_t>(m_nNextPiece) * (m_Memory.size() / PIECES);
                    const uint32_t nBytes = winmm::BytesRecorded(p);
                    m_Pending.insert(m_Pending.end(), m_Memory.begin() + nOffset, m_Memory.begin() + nOffset + nBytes);
                    // An owner away for longer than the cap loses the oldest sound, not the newest.
                    if (m_Pending.size() > m_nPendingCap) m_Pending.erase(m_Pending.begin(), m_Pending.end() - m_nPendingCap);
                    if (winmm::Code r = winmm::InAdd(m_hWave, p); r == MMSYSERR_NODRIVER) MarkLost();
                    m_nNextPiece = (m_nNextPiece + 1) % PIECES;
                    bMoved = true;
                }
                while (!m_Queue.empty() && !m_Pending.empty()) {
                    WAVEHDR* h = m_Queue.front();
                    const size_t n = std::min<size_t>(h->dwBufferLength - m_nFill, m_Pending.size());
                    std::copy_n(m_Pending.begin(), n, static_cast<uint8_t*>(h->lpData) + m_nFill);
                    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(n));
                    m_nFill += static_cast<uint32_t>(n);
                    h->dwBytesRecorded = m_nFill;
                    if (m_nFill == h->dwBufferLength) {
                        MarkDone(h);
                        done.push_back(h);
                        m_Queue.pop_front();
                        m_nFill = 0;
                    }
                }
                const Clock::time_point now = Clock::now();
                if (bMoved || !m_bStarted)
                    m_LastMove = now;
                else
                    bStalled = now - m_LastMove > LOSS_TIMEOUT;
            }
            for (WAVEHDR* p : done) Deliver(p);
            if (bStalled) MarkLost();
            if (m_bStop.load()) return;
        }
    }

    void Shutdown() {
        if (m_thread.joinable()) {
            m_bStop.store(true);
            winmm::SignalEvent(m_hEvent);
            m_thread.join();
        }
        if (m_hWave) {
            winmm::InReset(m_hWave);
            for (winmm::Buffer* p : m_Pieces) winmm::InUnprepare(m_hWave, p);
            winmm::InClose(m_hWave);
        }
        for (winmm::Buffer* p : m_Pieces) winmm::FreeBuffer(p);
        m_Pieces.clear();
        m_Memory.clear();
        m_Pending.clear();
        m_Queue.clear();
        m_nFill = 0;
        winmm::FreeEvent(m_hEvent);
        m_hEvent = nullptr;
        m_hWave = nullptr;
        m_pTarget = nullptr;
    }

    std::string m_strDevice;
    winmm::Handle m_hWave = nullptr;
    winmm::Handle m_hEvent = nullptr;
    INoticeTarget* m_pTarget = nullptr;
    std::mutex m_mutex;
    std::vector<uint8_t> m_Memory;          // the pieces' samples, one after another
    std::vector<winmm::Buffer*> m_Pieces;
    int m_nNextPiece = 0;
    std::deque<uint8_t> m_Pending;           // arrived, not yet in an owner's buffer
    size_t m_nPendingCap = 0;
    std::deque<WAVEHDR*> m_Queue;            // the owner's buffers, in order
    uint32_t m_nFill = 0;                    // bytes in the front one
    uint32_t m_nBytesPerSec = 1;
    bool m_bStarted = false;
    Clock::time_point m_LastMove{};
    std::atomic<bool> m_bLost{false};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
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
