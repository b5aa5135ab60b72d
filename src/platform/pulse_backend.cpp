// Sound through the desktop's sound server, natively (PipeWire serves the same
// protocol). One connection for the process, on libpulse's threaded main loop;
// one stream per device.
//
// Threads:
// - the main-loop thread (libpulse's): stream and connection callbacks. They
//   move samples between the queued buffers and the stream, flip done flags and
//   post notices to the owner; they never wait.
// - the owner's thread (interface or file playback thread): every public call.
//   Each takes the main-loop lock, which callbacks hold only briefly, and no call
//   waits on the server for longer than a bounded time (opening: OPEN_TIMEOUT).
// The queue of buffers is guarded by the main-loop lock on both sides.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/header_flags.h"
#include "platform/wave_io.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto OPEN_TIMEOUT = std::chrono::milliseconds(1500);
constexpr auto LIST_TIMEOUT = std::chrono::milliseconds(500);
// Playback: the server is told that nothing more is coming once this little is left.
constexpr pa_usec_t TAIL_LEAD_USEC = 40000;
// Capture the owner has not yet taken back a buffer for: kept this long.
constexpr pa_usec_t CAPTURE_BACKLOG_USEC = 4 * PA_USEC_PER_SEC;

// Server errors travel as MMRESULT with this mark and libpulse's code below it.
constexpr MMRESULT PULSE_ERROR_BASE = 0x50000000;
MMRESULT FromPulse(int nErr) { return PULSE_ERROR_BASE | static_cast<MMRESULT>(nErr & 0xffff); }

class CPulseStream;

// RAII for the main-loop lock, from any thread but the main-loop thread.
class CLoopLock {
public:
    explicit CLoopLock(pa_threaded_mainloop* p) : m_p(p) { pa_threaded_mainloop_lock(m_p); }
    ~CLoopLock() { pa_threaded_mainloop_unlock(m_p); }
    CLoopLock(const CLoopLock&) = delete;
    CLoopLock& operator=(const CLoopLock&) = delete;

private:
    pa_threaded_mainloop* m_p;
};

// The process's connection to the server. It lives to the end of the process
// (never destroyed), so nothing at exit waits on it or races with its thread.
class CPulseConnection {
public:
    static CPulseConnection& Get() {
        static CPulseConnection* p = new CPulseConnection;
        return *p;
    }

    pa_threaded_mainloop* Loop() const { return m_pLoop; }

    // With the lock held: a ready context, connecting anew if the last one has
    // gone; null when no server answers within the deadline.
    pa_context* ReadyContext(Clock::time_point deadline) {
        if (!m_pLoop) return nullptr;
        if (m_pContext && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_pContext))) {
            pa_context_set_state_callback(m_pContext, nullptr, nullptr);
            pa_context_unref(m_pContext);
            m_pContext = nullptr;
        }
        if (!m_pContext) {
            pa_proplist* pProps = pa_proplist_new();
            pa_proplist_sets(pProps, PA_PROP_APPLICATION_NAME, "Selvane");
            pa_proplist_sets(pProps, PA_PROP_APPLICATION_ID, "selvane");
            pa_proplist_sets(pProps, PA_PROP_APPLICATION_ICON_NAME, "selvane");
            m_pContext = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_pLoop), "Selvane", pProps);
            pa_proplist_free(pProps);
            if (!m_pContext) return nullptr;
            pa_context_set_state_callback(m_pContext, &CPulseConnection::OnContextState, this);
            if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                m_nLastError = pa_context_errno(m_pContext);
                return nullptr;
            }
        }
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_pContext);
            if (state == PA_CONTEXT_READY) return m_pContext;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                m_nLastError = pa_context_errno(m_pContext);
                if (m_nLastError == PA_OK) m_nLastError = PA_ERR_CONNECTIONREFUSED;
                return nullptr;
            }
            if (!WaitTick(deadline)) {
                m_nLastError = PA_ERR_TIMEOUT;
                return nullptr;
            }
        }
    }

    // With the lock held: lets the main loop run for a moment; false once the
    // deadline has passed. Polling keeps every wait bounded.
    bool WaitTick(Clock::time_point deadline) {
        if (Clock::now() >= deadline) return false;
        pa_threaded_mainloop_unlock(m_pLoop);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pa_threaded_mainloop_lock(m_pLoop);
        return true;
    }

    int LastError() const { return m_nLastError; }

    // Streams register so that a lost connection reaches each of them (lock held).
    void Register(CPulseStream* p) { m_Streams.insert(p); }
    void Unregister(CPulseStream* p) { m_Streams.erase(p); }

    bool Started() const { return m_bStarted; }

private:
    CPulseConnection() {
        m_pLoop = pa_threaded_mainloop_new();
        if (!m_pLoop) return;
        pa_threaded_mainloop_set_name(m_pLoop, "selvane-sound");
        m_bStarted = pa_threaded_mainloop_start(m_pLoop) >= 0;
    }

    static void OnContextState(pa_context* c, void* pUser);

    pa_threaded_mainloop* m_pLoop = nullptr;
    pa_context* m_pContext = nullptr;
    bool m_bStarted = false;
    int m_nLastError = PA_OK;
    std::set<CPulseStream*> m_Streams;
};

MMRESULT CheckFormat(const WAVEFORMATEX& fmt, pa_sample_spec& ss) {
    if (fmt.wFormatTag != WAVE_FORMAT_PCM || fmt.nChannels == 0 || fmt.nChannels > PA_CHANNELS_MAX ||
        fmt.nSamplesPerSec == 0 || fmt.nSamplesPerSec > PA_RATE_MAX)
        return WAVERR_BADFORMAT;
    if (fmt.wBitsPerSample == 8)
        ss.format = PA_SAMPLE_U8;
    else if (fmt.wBitsPerSample == 16)
        ss.format = PA_SAMPLE_S16LE;
    else
        return WAVERR_BADFORMAT;
    if (fmt.nBlockAlign != fmt.nChannels * fmt.wBitsPerSample / 8) return WAVERR_BADFORMAT;
    ss.channels = static_cast<uint8_t>(fmt.nChannels);
    ss.rate = fmt.nSamplesPerSec;
    return MMSYSERR_NOERROR;
}

// One stream, for capture or playback.
class CPulseStream {
public:
    explicit CPulseStream(bool bRecord) : m_bRecord(bRecord) {}
    virtual ~CPulseStream() {
        CPulseConnection& conn = CPulseConnection::Get();
        if (!conn.Started()) return;
        CLoopLock lock(conn.Loop());
        Drop();
        m_Queue.clear();
        m_pCurrent = nullptr;
    }

    // --- main-loop thread ---
    void OnServerLost() { MarkLost(); }

protected:
    MMRESULT OpenStream(const WAVEFORMATEX& fmt, INoticeTarget* pTarget, const std::string& strDevice) {
        CPulseConnection& conn = CPulseConnection::Get();
        if (!conn.Started()) return MMSYSERR_NODRIVER;
        CLoopLock lock(conn.Loop());
        if (m_pStream) return MMSYSERR_ALLOCATED;
        if (MMRESULT err = CheckFormat(fmt, m_Spec)) return err;
        const Clock::time_point deadline = Clock::now() + OPEN_TIMEOUT;
        pa_context* pContext = conn.ReadyContext(deadline);
        if (!pContext) return FromPulse(conn.LastError());

        pa_proplist* pProps = pa_proplist_new();
        pa_proplist_sets(pProps, PA_PROP_MEDIA_ROLE, m_bRecord ? "production" : "music");
        pa_proplist_sets(pProps, PA_PROP_APPLICATION_ICON_NAME, "selvane");
        m_pStream = pa_stream_new_with_proplist(pContext, m_bRecord ? "Selvane input" : "Selvane output", &m_Spec,
                                                nullptr, pProps);
        pa_proplist_free(pProps);
        if (!m_pStream) return FromPulse(pa_context_errno(pContext));
        m_pTarget = pTarget;
        m_bLost = false;
        m_bClosing = false;
        pa_stream_set_state_callback(m_pStream, &CPulseStream::OnState, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        // Capture needs no clock; playback follows the server's for its positions.
        const pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | (m_bRecord ? PA_STREAM_START_CORKED
                                                  : PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE));
        const char* pszDevice = strDevice.empty() ? nullptr : strDevice.c_str();
        int nResult;
        if (m_bRecord) {
            // Fragments of a quarter block: a block is complete soon after its
            // last sample was sung, with few wake-ups.
            attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(46000, &m_Spec));
            attr.tlength = static_cast<uint32_t>(-1);
            m_Backlog.assign(pa_usec_to_bytes(CAPTURE_BACKLOG_USEC, &m_Spec), 0);
            m_nBacklogHead = m_nBacklogLen = 0;
            pa_stream_set_read_callback(m_pStream, &CPulseStream::OnRead, this);
            nResult = pa_stream_connect_record(m_pStream, pszDevice, &attr, flags);
        } else {
            attr.fragsize = static_cast<uint32_t>(-1);
            attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(120000, &m_Spec));
            pa_stream_set_write_callback(m_pStream, &CPulseStream::OnWrite, this);
            nResult = pa_stream_connect_playback(m_pStream, pszDevice, &attr, flags, nullptr, nullptr);
        }
        if (nResult < 0) {
            const int nErr = pa_context_errno(pContext);
            Drop();
            return FromPulse(nErr);
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(m_pStream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state) || !conn.WaitTick(deadline)) {
                int nErr = pa_context_errno(pContext);
                if (PA_STREAM_IS_GOOD(state)) nErr = PA_ERR_TIMEOUT;
                if (nErr == PA_OK) nErr = PA_ERR_UNKNOWN;
                Drop();
                return FromPulse(nErr);
            }
        }
        // PipeWire connects a stream to the default device when the named one is
        // missing, where PulseAudio refuses: refuse it here the same way, so the
        // caller knows the default is serving.
        if (!strDevice.empty()) {
            const char* pszActual = pa_stream_get_device_name(m_pStream);
            if (!pszActual || strDevice != pszActual) {
                Drop();
                return FromPulse(PA_ERR_NOENTITY);
            }
        }
        conn.Register(this);
        m_nWriteEnd = 0;
        m_nLastTime = 0;
        m_nPositionBase = 0;
        m_bOpen = true;
        return MMSYSERR_NOERROR;
    }

    // Lock held. Disconnects without waiting for the server.
    void Drop() {
        if (!m_pStream) return;
        CPulseConnection::Get().Unregister(this);
        m_bClosing = true;
        pa_stream_set_state_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_read_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_write_callback(m_pStream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_pStream))) pa_stream_disconnect(m_pStream);
        pa_stream_unref(m_pStream);
        m_pStream = nullptr;
        m_bOpen = false;
        if (m_pTimer) {
            pa_mainloop_api* pApi = pa_threaded_mainloop_get_api(CPulseConnection::Get().Loop());
            pApi->time_free(m_pTimer);
            m_pTimer = nullptr;
        }
    }

    // Lock held: the device (or the server) is gone; the owner hears it once.
    void MarkLost() {
        if (m_bLost.exchange(true)) return;
        if (m_pTarget) m_pTarget->PostDeviceLost();
    }

    bool Usable() const { return m_pStream && !m_bLost && PA_STREAM_IS_GOOD(pa_stream_get_state(m_pStream)); }

    MMRESULT Prepare(WAVEHDR* pHdr) {
        CLoopLock lock(CPulseConnection::Get().Loop());
        return MarkPrepared(m_bOpen, pHdr);
    }
    MMRESULT Unprepare(WAVEHDR* pHdr) {
        CLoopLock lock(CPulseConnection::Get().Loop());
        return MarkUnprepared(m_bOpen, pHdr);
    }
    // Lock held: queues a buffer; a lost device refuses it.
    MMRESULT Enqueue(WAVEHDR* pHdr) {
        if (!m_bOpen) return MMSYSERR_INVALHANDLE;
        if (!pHdr) return MMSYSERR_INVALPARAM;
        const uint32_t flags = pHdr->dwFlags.load();
        if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        if (!Usable()) {
            MarkLost();
            return MMSYSERR_NODRIVER;
        }
        pHdr->dwBytesRecorded = 0;
        pHdr->dwFlags.store((flags & ~WHDR_DONE) | WHDR_INQUEUE);
        m_Queue.push_back(pHdr);
        if (m_bRecord) DrainBacklog();
        return MMSYSERR_NOERROR;
    }
    // Lock held: every queued buffer back, marked done, each with its notice.
    void ReturnAll() {
        while (!m_Written.empty()) {
            WAVEHDR* p = m_Written.front().pHdr;
            m_Written.pop_front();
            MarkDone(p);
            Notify(p);
        }
        if (m_pCurrent) {
            if (m_bRecord) m_pCurrent->dwBytesRecorded = m_nOffset;
            MarkDone(m_pCurrent);
            Notify(m_pCurrent);
            m_pCurrent = nullptr;
        }
        while (!m_Queue.empty()) {
            WAVEHDR* p = m_Queue.front();
            m_Queue.pop_front();
            MarkDone(p);
            Notify(p);
        }
        m_nOffset = 0;
        m_nBacklogHead = m_nBacklogLen = 0;
    }
    virtual void Notify(WAVEHDR* pHdr) = 0;

    // --- main-loop thread ---
    static void OnState(pa_stream* s, void* pUser) {
        auto* self = static_cast<CPulseStream*>(pUser);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->m_bOpen && !self->m_bClosing)
            self->MarkLost();
    }

    static void OnRead(pa_stream* s, size_t, void* pUser) {
        auto* self = static_cast<CPulseStream*>(pUser);
        for (;;) {
            const void* pData = nullptr;
            size_t nBytes = 0;
            if (pa_stream_peek(s, &pData, &nBytes) < 0) {
                self->MarkLost();
                return;
            }
            if (nBytes == 0) return;
            self->TakeInput(static_cast<const uint8_t*>(pData), nBytes);
            pa_stream_drop(s);
        }
    }

    static void OnWrite(pa_stream*, size_t nBytes, void* pUser) { static_cast<CPulseStream*>(pUser)->Feed(nBytes); }

    // Capture: fills the queued buffers in order; a hole in the stream is silence.
    // What finds no buffer waits in the backlog until one is queued: a server
    // that hands over sound in bursts, or a busy owner, loses nothing.
    void TakeInput(const uint8_t* p, size_t nBytes) {
        DrainBacklog();
        if (m_nBacklogLen == 0) {
            const size_t nUsed = Deliver(p, nBytes);
            if (p) p += nUsed;
            nBytes -= nUsed;
        }
        if (nBytes > 0) PushBacklog(p, nBytes);
    }

    // Lock held: the backlog into the queued buffers, oldest first.
    void DrainBacklog() {
        while (m_nBacklogLen > 0) {
            const size_t nChunk = std::min(m_nBacklogLen, m_Backlog.size() - m_nBacklogHead);
            const size_t nUsed = Deliver(m_Backlog.data() + m_nBacklogHead, nChunk);
            m_nBacklogHead = (m_nBacklogHead + nUsed) % m_Backlog.size();
            m_nBacklogLen -= nUsed;
            if (nUsed < nChunk) return;
        }
    }

    // Keeps the newest sound: when the backlog is full the oldest goes.
    void PushBacklog(const uint8_t* p, size_t nBytes) {
        const size_t nCap = m_Backlog.size();
        if (nCap == 0) return;
        if (nBytes > nCap) {
            if (p) p += nBytes - nCap;
            nBytes = nCap;
        }
        if (m_nBacklogLen + nBytes > nCap) {
            const size_t nDrop = m_nBacklogLen + nBytes - nCap;
            m_nBacklogHead = (m_nBacklogHead + nDrop) % nCap;
            m_nBacklogLen -= nDrop;
        }
        const uint8_t silence = m_Spec.format == PA_SAMPLE_U8 ? 0x80 : 0;
        size_t nAt = (m_nBacklogHead + m_nBacklogLen) % nCap;
        m_nBacklogLen += nBytes;
        while (nBytes > 0) {
            const size_t nRun = std::min(nBytes, nCap - nAt);
            if (p) {
                std::memcpy(m_Backlog.data() + nAt, p, nRun);
                p += nRun;
            } else {
                std::memset(m_Backlog.data() + nAt, silence, nRun);
            }
            nAt = (nAt + nRun) % nCap;
            nBytes -= nRun;
        }
    }

    // Lock held: fills the queued buffers from p (null: silence); returns the
    // bytes taken, short when no buffer is left.
    size_t Deliver(const uint8_t* p, size_t nBytes) {
        size_t nTaken = 0;
        while (nBytes > 0) {
            if (!m_pCurrent) {
                if (m_Queue.empty()) break;
                m_pCurrent = m_Queue.front();
                m_Queue.pop_front();
                m_nOffset = 0;
            }
            const size_t nTake = std::min<size_t>(nBytes, m_pCurrent->dwBufferLength - m_nOffset);
            uint8_t* pDst = static_cast<uint8_t*>(m_pCurrent->lpData) + m_nOffset;
            if (p)
                std::memcpy(pDst, p, nTake);
            else
                std::memset(pDst, m_Spec.format == PA_SAMPLE_U8 ? 0x80 : 0, nTake);
            m_nOffset += static_cast<uint32_t>(nTake);
            if (p) p += nTake;
            nBytes -= nTake;
            nTaken += nTake;
            if (m_nOffset + pa_frame_size(&m_Spec) > m_pCurrent->dwBufferLength) {
                m_pCurrent->dwBytesRecorded = m_nOffset;
                MarkDone(m_pCurrent);
                Notify(m_pCurrent);
                m_pCurrent = nullptr;
            }
        }
        return nTaken;
    }

    // Playback (lock held, either thread): hands the server what it asks for.
    // A buffer is done once the server has played its last byte.
    void Feed(size_t nBytes) {
        if (!Usable()) return;
        while (nBytes > 0) {
            if (!m_pCurrent) {
                if (m_Queue.empty()) break;
                m_pCurrent = m_Queue.front();
                m_Queue.pop_front();
                m_nOffset = 0;
            }
            const size_t nTake = std::min<size_t>(nBytes, m_pCurrent->dwBufferLength - m_nOffset);
            if (nTake > 0 &&
                pa_stream_write(m_pStream, static_cast<const uint8_t*>(m_pCurrent->lpData) + m_nOffset, nTake, nullptr,
                                0, PA_SEEK_RELATIVE) < 0) {
                MarkLost();
                return;
            }
            m_nOffset += static_cast<uint32_t>(nTake);
            m_nWriteEnd += nTake;
            if (nTake > 0) m_bTailDrained = false;
            nBytes -= nTake;
            if (m_nOffset >= m_pCurrent->dwBufferLength) {
                m_Written.push_back({m_pCurrent, m_nWriteEnd});
                m_pCurrent = nullptr;
            }
        }
        ArmTimer();
    }

    // Lock held: the stream's clock in bytes (what has been heard since opening).
    // Once the server has taken everything written, the clock stops short of it
    // by the output's own latency: then all of it counts as heard.
    uint64_t StreamTimeBytes() {
        pa_usec_t usec = 0;
        if (!m_pStream || pa_stream_get_time(m_pStream, &usec) < 0) return m_nLastTime;
        uint64_t nTime = pa_usec_to_bytes(usec, &m_Spec);
        if (!m_bRecord) {
            const pa_timing_info* pInfo = pa_stream_get_timing_info(m_pStream);
            if (pInfo && !pInfo->read_index_corrupt && !pInfo->write_index_corrupt &&
                pInfo->read_index >= pInfo->write_index && !m_pCurrent)
                nTime = std::max(nTime, m_nWriteEnd);
        }
        m_nLastTime = std::max(m_nLastTime, nTime);
        return m_nLastTime;
    }

    // Lock held: buffers whose last byte has been heard are done.
    void CheckPlayed() {
        if (m_Written.empty()) return;
        const uint64_t nTime = StreamTimeBytes();
        while (!m_Written.empty() && nTime >= m_Written.front().nEnd) {
            WAVEHDR* p = m_Written.front().pHdr;
            m_Written.pop_front();
            MarkDone(p);
            Notify(p);
        }
    }

    // Lock held: looks again when the oldest written buffer should have been
    // heard (at least 10 ms on), rather than every 10 ms meanwhile.
    void ArmTimer() {
        if (m_Written.empty() || !m_pStream) return;
        const uint64_t nTime = StreamTimeBytes();
        const uint64_t nLeft = m_Written.front().nEnd > nTime ? m_Written.front().nEnd - nTime : 0;
        pa_usec_t wait = std::max<pa_usec_t>(pa_bytes_to_usec(nLeft, &m_Spec), 10000);
        // With everything written, look again when the tail is due to be told.
        if (AllWritten() && !m_bTailDrained) {
            const uint64_t nUnheard = m_nWriteEnd > nTime ? m_nWriteEnd - nTime : 0;
            const pa_usec_t unheard = pa_bytes_to_usec(nUnheard, &m_Spec);
            wait = std::min(wait, std::max<pa_usec_t>(unheard > TAIL_LEAD_USEC ? unheard - TAIL_LEAD_USEC : 0, 5000));
        }
        const pa_usec_t when = pa_rtclock_now() + wait;
        if (m_pTimer) {
            pa_context_rttime_restart(pa_stream_get_context(m_pStream), m_pTimer, when);
        } else {
            m_pTimer = pa_context_rttime_new(pa_stream_get_context(m_pStream), when, &CPulseStream::OnTimer, this);
        }
    }

    static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* pUser) {
        auto* self = static_cast<CPulseStream*>(pUser);
        if (!self->Usable()) return;
        self->CheckPlayed();
        self->PlayOutStuckTail();
        self->ArmTimer();
    }

    // PipeWire plays a tail shorter than its cycle only once told that nothing
    // more is coming (PulseAudio plays it anyway): without that the last buffer
    // would never be heard nor reported done. Told with everything written once
    // less than TAIL_LEAD_USEC is left to hear, before the server's cycle can run
    // short of it, so the tail follows without a gap (a stream still fed has a
    // buffer queued by then, or was about to run dry anyway); or when the clock
    // has stood still with everything written. A paused stream is left alone.
    bool AllWritten() const { return !m_Written.empty() && !m_pCurrent && m_Queue.empty(); }
    void PlayOutStuckTail() {
        if (!AllWritten() || PlaybackHeld()) {
            m_bTailCheck = false;
            return;
        }
        const uint64_t nTime = StreamTimeBytes();
        const bool bTailDue = m_nWriteEnd <= nTime + pa_usec_to_bytes(TAIL_LEAD_USEC, &m_Spec);
        if ((bTailDue || (m_bTailCheck && nTime == m_nTailTime)) && !m_bTailDrained) {
            if (pa_operation* op = pa_stream_drain(m_pStream, nullptr, nullptr)) pa_operation_unref(op);
            m_bTailDrained = true;
        }
        m_bTailCheck = true;
        m_nTailTime = nTime;
    }
    virtual bool PlaybackHeld() const { return false; }
    bool m_bTailCheck = false;    // the clock was read with everything written
    bool m_bTailDrained = false;  // the server was told; written again after new data
    uint64_t m_nTailTime = 0;

    struct Written {
        WAVEHDR* pHdr;
        uint64_t nEnd;  // stream bytes at its last byte
    };
    std::deque<Written> m_Written;
    pa_time_event* m_pTimer = nullptr;
    uint64_t m_nWriteEnd = 0;  // stream bytes written so far
    uint64_t m_nLastTime = 0;

    const bool m_bRecord;
    pa_stream* m_pStream = nullptr;
    pa_sample_spec m_Spec{};
    INoticeTarget* m_pTarget = nullptr;
    std::atomic<bool> m_bLost{false};
    bool m_bClosing = false;
    bool m_bOpen = false;
    std::deque<WAVEHDR*> m_Queue;
    WAVEHDR* m_pCurrent = nullptr;
    uint32_t m_nOffset = 0;
    std::vector<uint8_t> m_Backlog;  // capture: a ring, sized at open
    size_t m_nBacklogHead = 0;
    size_t m_nBacklogLen = 0;
    uint64_t m_nPositionBase = 0;  // stream bytes at the last reset
};

void CPulseConnection::OnContextState(pa_context* c, void* pUser) {
    auto* self = static_cast<CPulseConnection*>(pUser);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        self->m_nLastError = pa_context_errno(c);
        // Every stream on this connection has gone with it.
        const std::set<CPulseStream*> streams = self->m_Streams;
        for (CPulseStream* p : streams) p->OnServerLost();
    }
}

class CPulseWaveIn : public WaveIn, public CPulseStream {
public:
    CPulseWaveIn() : CPulseStream(true) {}

    void SetDeviceName(const std::string& strName) override { m_strDevice = strName; }
    MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) override {
        return OpenStream(fmt, pTarget, m_strDevice);
    }
    MMRESULT PrepareHeader(WAVEHDR* pHdr) override { return Prepare(pHdr); }
    MMRESULT UnprepareHeader(WAVEHDR* pHdr) override { return Unprepare(pHdr); }
    MMRESULT AddBuffer(WAVEHDR* pHdr) override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        return Enqueue(pHdr);
    }
    MMRESULT Start() override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        if (!m_bOpen) return MMSYSERR_INVALHANDLE;
        if (!Usable()) return MMSYSERR_NODRIVER;
        if (pa_operation* op = pa_stream_cork(m_pStream, 0, nullptr, nullptr)) pa_operation_unref(op);
        return MMSYSERR_NOERROR;
    }
    MMRESULT Reset() override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        if (!m_bOpen) return MMSYSERR_INVALHANDLE;
        if (Usable()) {
            if (pa_operation* op = pa_stream_cork(m_pStream, 1, nullptr, nullptr)) pa_operation_unref(op);
            if (pa_operation* op = pa_stream_flush(m_pStream, nullptr, nullptr)) pa_operation_unref(op);
        }
        ReturnAll();
        return MMSYSERR_NOERROR;
    }
    MMRESULT Close() override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        if (!m_bOpen) return MMSYSERR_INVALHANDLE;
        if (m_pCurrent || !m_Queue.empty()) return WAVERR_STILLPLAYING;
        Drop();
        return MMSYSERR_NOERROR;
    }

private:
    void Notify(WAVEHDR* pHdr) override {
        if (m_pTarget) m_pTarget->PostInputData(this, pHdr);
    }
    std::string m_strDevice;
};

class CPulseWaveOut : public WaveOut, public CPulseStream {
public:
    CPulseWaveOut() : CPulseStream(false) {}

    MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) override {
        MMRESULT code = OpenStream(fmt, pTarget, {});
        m_bPaused = false;
        return code;
    }
    MMRESULT PrepareHeader(WAVEHDR* pHdr) override { return Prepare(pHdr); }
    MMRESULT UnprepareHeader(WAVEHDR* pHdr) override { return Unprepare(pHdr); }
    MMRESULT Write(WAVEHDR* pHdr) override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        const bool bWasIdle = !m_pCurrent && m_Queue.empty() && m_Written.empty();
        MMRESULT code = Enqueue(pHdr);
        if (code != MMSYSERR_NOERROR || m_bPaused) return code;
        // The server may have asked for data while nothing was queued; after a
        // gap it waits to fill up again unless told to start.
        Feed(pa_stream_writable_size(m_pStream));
        if (bWasIdle)
            if (pa_operation* op = pa_stream_trigger(m_pStream, nullptr, nullptr)) pa_operation_unref(op);
        return code;
    }
    // Corking stops at once, without draining what the server holds.
    MMRESULT Pause() override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        if (!m_bOpen) return MMSYSERR_INVALHANDLE;
        if (!Usable()) return MMSYSERR_NODRIVER;
        if (pa_operation* op = pa_stream_cork(m_pStream, 1, nullptr, nullptr)) pa_operation_unref(op);
        m_bPaused = true;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Restart() override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        if (!m_bOpen) return MMSYSERR_INVALHANDLE;
        if (!Usable()) return MMSYSERR_NODRIVER;
        if (pa_operation* op = pa_stream_cork(m_pStream, 0, nullptr, nullptr)) pa_operation_unref(op);
        m_bPaused = false;
        Feed(pa_stream_writable_size(m_pStream));
        return MMSYSERR_NOERROR;
    }
    MMRESULT Reset() override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        if (!m_bOpen) return MMSYSERR_INVALHANDLE;
        if (Usable()) {
            // What the server still holds is dropped; the position starts again.
            if (pa_operation* op = pa_stream_flush(m_pStream, nullptr, nullptr)) pa_operation_unref(op);
            if (m_bPaused)
                if (pa_operation* op = pa_stream_cork(m_pStream, 0, nullptr, nullptr)) pa_operation_unref(op);
        }
        m_bPaused = false;
        ReturnAll();
        // Writing goes on from what has been heard; the position counts from here.
        m_nPositionBase = StreamTimeBytes();
        m_nWriteEnd = m_nPositionBase;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Close() override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        if (!m_bOpen) return MMSYSERR_INVALHANDLE;
        if (m_pCurrent || !m_Queue.empty() || !m_Written.empty()) return WAVERR_STILLPLAYING;
        Drop();
        return MMSYSERR_NOERROR;
    }
    // Bytes heard since opening or the last reset, by the server's clock.
    uint64_t GetPositionBytes() override {
        CLoopLock lock(CPulseConnection::Get().Loop());
        if (!m_pStream) return 0;
        CheckPlayed();
        const uint64_t nTime = StreamTimeBytes();
        const uint64_t nPlayed = nTime > m_nPositionBase ? nTime - m_nPositionBase : 0;
        return std::min<uint64_t>(nPlayed, m_nWriteEnd - m_nPositionBase);
    }

private:
    bool PlaybackHeld() const override { return m_bPaused; }
    void Notify(WAVEHDR* pHdr) override {
        if (m_pTarget) m_pTarget->PostOutputDone(this, pHdr);
    }
    bool m_bPaused = false;
};

class CPulseBackend : public IAudioBackend {
public:
    std::unique_ptr<WaveIn> CreateWaveIn() override { return std::make_unique<CPulseWaveIn>(); }
    std::unique_ptr<WaveOut> CreateWaveOut() override { return std::make_unique<CPulseWaveOut>(); }

    std::string ErrorText(MMRESULT code) override {
        if ((code & 0xffff0000) == PULSE_ERROR_BASE) {
            const int nErr = static_cast<int>(code & 0xffff);
            std::string strText = pa_strerror(nErr);
            if (nErr == PA_ERR_CONNECTIONREFUSED || nErr == PA_ERR_TIMEOUT)
                strText += " (no sound server answered)";
            return strText;
        }
        switch (code) {
            case MMSYSERR_NOERROR: return "No error.";
            case MMSYSERR_NODRIVER: return "The sound server or the device has gone.";
            case MMSYSERR_ALLOCATED: return "The device is already open.";
            case MMSYSERR_INVALHANDLE: return "The device is not open.";
            case MMSYSERR_INVALPARAM: return "An invalid parameter was passed to the device.";
            case WAVERR_BADFORMAT: return "The sound format is not supported.";
            case WAVERR_STILLPLAYING: return "Buffers are still queued on the device.";
            case WAVERR_UNPREPARED: return "The buffer has not been prepared.";
            default: return "Unknown sound device error.";
        }
    }

    std::vector<AudioDeviceInfo> ListInputDevices() override {
        std::vector<AudioDeviceInfo> list;
        CPulseConnection& conn = CPulseConnection::Get();
        if (!conn.Started()) return list;
        CLoopLock lock(conn.Loop());
        const Clock::time_point deadline = Clock::now() + LIST_TIMEOUT;
        pa_context* pContext = conn.ReadyContext(deadline);
        if (!pContext) return list;
        struct Collect {
            std::vector<AudioDeviceInfo>* pList;
            bool bDone = false;
        };
        auto* pCollect = new Collect{&list};
        pa_operation* op = pa_context_get_source_info_list(
            pContext,
            [](pa_context*, const pa_source_info* pInfo, int nEol, void* pUser) {
                auto* c = static_cast<Collect*>(pUser);
                if (nEol != 0) {
                    c->bDone = true;
                    return;
                }
                // Monitors of the outputs are not instruments.
                if (pInfo && pInfo->monitor_of_sink == PA_INVALID_INDEX && c->pList)
                    c->pList->push_back({pInfo->name ? pInfo->name : "",
                                         pInfo->description ? pInfo->description : pInfo->name ? pInfo->name : ""});
            },
            pCollect);
        if (!op) {
            delete pCollect;
            return list;
        }
        while (!pCollect->bDone && pa_operation_get_state(op) == PA_OPERATION_RUNNING && conn.WaitTick(deadline)) {
        }
        if (pCollect->bDone || pa_operation_get_state(op) != PA_OPERATION_RUNNING) {
            delete pCollect;
        } else {
            // Late answers must not write into a list that has gone: cancel, and
            // leave the small record to the callback that may still come.
            pCollect->pList = nullptr;
            pa_operation_cancel(op);
        }
        pa_operation_unref(op);
        return list;
    }
};

bool PulseServerConfigured() {
    if (const char* psz = std::getenv("PULSE_SERVER"); psz && *psz) return true;
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (!pszRuntime || !*pszRuntime) return false;
    struct stat st;
    return stat((std::string(pszRuntime) + "/pulse/native").c_str(), &st) == 0;
}

}  // namespace

// The native backend when a sound server is configured or answers; null otherwise.
IAudioBackend* PulseBackendIfAvailable() {
    static CPulseBackend backend;
    static const bool bAvailable = [] {
        if (PulseServerConfigured()) return true;
        CPulseConnection& conn = CPulseConnection::Get();
        if (!conn.Started()) return false;
        CLoopLock lock(conn.Loop());
        return conn.ReadyContext(Clock::now() + std::chrono::milliseconds(500)) != nullptr;
    }();
    return bAvailable ? &backend : nullptr;
}
