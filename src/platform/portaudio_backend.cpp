// Real sound through PortAudio. Each device owns one stream. The stream callback
// only moves samples between the queued buffers and the stream, flips done
// flags and hands finished headers to a small relay thread, which posts the
// notices: the callback itself never locks, allocates or calls the owner.
#include <dlfcn.h>
#include <portaudio.h>
#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/header_flags.h"
#include "platform/wave_io.h"

namespace {

// --- library set-up ------------------------------------------------------------------

// ALSA and JACK print a page of probing chatter on stderr during Pa_Initialize;
// route it nowhere. Both libraries come in with PortAudio, so look them up
// at run time instead of linking them ourselves.
extern "C" void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}
extern "C" void QuietJackMessage(const char*) {}

// Finds the handler setters among the libraries already loaded. A null result means that library
// is not present, and its step is skipped.
void SilenceLibraryChatter() {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using AlsaSetHandler = int (*)(AlsaHandler);
    using JackHandler = void (*)(const char*);
    using JackSetHandler = void (*)(JackHandler);
    if (auto pSet =
            reinterpret_cast<AlsaSetHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
        pSet(&QuietAlsaError);
    if (auto pSet =
            reinterpret_cast<JackSetHandler>(dlsym(RTLD_DEFAULT, "jack_set_error_function")))
        pSet(&QuietJackMessage);
    if (auto pSet = reinterpret_cast<JackSetHandler>(dlsym(RTLD_DEFAULT, "jack_set_info_function")))
        pSet(&QuietJackMessage);
}

std::once_flag g_InitOnce;
// Written once inside call_once and only read after it, so it needs no lock of its own.
PaError g_nInitResult = paNotInitialized;

// Initialises PortAudio at most once per process. Callers that arrive meanwhile wait for the first
// to finish, and a failure is remembered: later calls return the same error without another try.
PaError EnsurePortAudio() {
    std::call_once(g_InitOnce, [] {
        // Has to come before Pa_Initialize, which is when the probing messages are printed.
        SilenceLibraryChatter();
        g_nInitResult = Pa_Initialize();
    });
    return g_nInitResult;
}

// PortAudio's codes are negative; they travel as MMRESULT bit for bit.
MMRESULT FromPa(PaError err) { return static_cast<MMRESULT>(static_cast<int32_t>(err)); }

// Tells a PortAudio code from the wave codes by its signed value: -10000 to -9001 belongs to
// PortAudio, while MMSYSERR_NOERROR, being 0, falls outside.
bool IsPaCode(MMRESULT code) {
    int32_t n = static_cast<int32_t>(code);
    return n >= paNotInitialized && n < paNotInitialized + 1000;  // -10000 upwards
}

// Maps the bit depth to PortAudio's sample type. paFormat may be left unset on failure, so callers
// use it only after MMSYSERR_NOERROR.
MMRESULT CheckFormat(const WAVEFORMATEX& fmt, PaSampleFormat& paFormat) {
    if (fmt.wFormatTag != WAVE_FORMAT_PCM || fmt.nChannels == 0 || fmt.nSamplesPerSec == 0)
        return WAVERR_BADFORMAT;
    if (fmt.wBitsPerSample == 8)
        paFormat = paUInt8;
    else if (fmt.wBitsPerSample == 16)
        paFormat = paInt16;
    else
        return WAVERR_BADFORMAT;
    // The callbacks turn frames into bytes with nBlockAlign, so it must match the frame PortAudio
    // uses: 16-bit stereo gives 2 * 16 / 8 = 4.
    if (fmt.nBlockAlign != fmt.nChannels * fmt.wBitsPerSample / 8) return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

// --- lock-free pieces --------------------------------------------------------------

// Single producer, single consumer ring of headers.
template <size_t N>
class CHeaderRing {
public:
    // Called by the producer only. The acquire on the head makes sure the consumer has finished
    // with a slot before it is reused; the release on the tail publishes the slot's content
    // together with the new count.
    bool Push(WAVEHDR* p) {
        uint32_t t = m_nTail.load(std::memory_order_relaxed);
        // Both counters run freely and wrap, and unsigned subtraction still gives the fill: tail 2
        // and head 4294967295 make 3. N must be a power of two, or t % N would jump to a wrong
        // slot at the wrap.
        if (t - m_nHead.load(std::memory_order_acquire) >= N) return false;
        m_Slots[t % N] = p;
        m_nTail.store(t + 1, std::memory_order_release);
        return true;
    }
    // Called by the consumer only, or by the owner while the stream is stopped. Returns null when
    // the ring is empty, which is why a null header must never be pushed.
    WAVEHDR* Pop() {
        uint32_t h = m_nHead.load(std::memory_order_relaxed);
        if (h == m_nTail.load(std::memory_order_acquire)) return nullptr;
        // The slot is read before the head moves on; after that store the producer may overwrite
        // it.
        WAVEHDR* p = m_Slots[h % N];
        m_nHead.store(h + 1, std::memory_order_release);
        return p;
    }
    bool Empty() const {
        return m_nHead.load(std::memory_order_acquire) == m_nTail.load(std::memory_order_acquire);
    }

private:
    std::array<WAVEHDR*, N> m_Slots{};
    std::atomic<uint32_t> m_nHead{0};
    std::atomic<uint32_t> m_nTail{0};
};

// Up to 64 headers can wait, besides the one the callback is working on. One more makes AddBuffer
// or Write return MMSYSERR_NOMEM.
constexpr size_t QUEUE_CAPACITY = 64;
// Larger than what one reset can post, which is 64 waiting headers and the current one, 65 in all.
constexpr size_t DONE_CAPACITY = 256;

// Carries finished headers from the stream callback (or from a reset on the
// owner's thread while the stream is stopped) to the owner's notice target.
class CNoticeRelay {
public:
    using Deliver = void (*)(void* pDevice, INoticeTarget* pTarget, WAVEHDR* pHdr);

    CNoticeRelay() { sem_init(&m_sem, 0, 0); }
    ~CNoticeRelay() {
        Stop();
        sem_destroy(&m_sem);
    }

    // The device, target and function are set before the thread exists, so Run can read them
    // without a lock. The target has to stay alive until Stop returns.
    void Start(void* pDevice, INoticeTarget* pTarget, Deliver fnDeliver) {
        m_pDevice = pDevice;
        m_pTarget = pTarget;
        m_fnDeliver = fnDeliver;
        m_bStop.store(false);
        m_thread = std::thread([this] { Run(); });
    }
    // Delivers what is still waiting, then ends the thread.
    void Stop() {
        // Makes a second Stop harmless, and one on a relay that was never started. Stop must not
        // be called from a notice handler, as that runs on the relay's thread, which cannot join
        // itself.
        if (!m_thread.joinable()) return;
        // Set before the semaphore is posted, so that the wake-up finds the flag; the other way
        // round the thread could go back to sleep and the join would hang.
        m_bStop.store(true);
        sem_post(&m_sem);
        m_thread.join();
    }
    // Callback side: no locks, no allocation.
    void Post(WAVEHDR* pHdr) {
        // The header goes into the ring before the semaphore is raised, so a woken relay finds it
        // there.
        if (m_Done.Push(pHdr)) sem_post(&m_sem);
        // A full ring drops the notice only: the done flag is set, and the
        // owner handles every done buffer at its next notice.
    }

private:
    // One wake-up may deliver several headers, and the wake-ups left over then find an empty ring.
    // The stop flag is tested only after the ring is drained, so headers posted before Stop are
    // still delivered.
    void Run() {
        for (;;) {
            sem_wait(&m_sem);
            while (WAVEHDR* p = m_Done.Pop()) {
                // Without a target the headers are taken out and dropped.
                if (m_pTarget) m_fnDeliver(m_pDevice, m_pTarget, p);
            }
            if (m_bStop.load()) return;
        }
    }

    sem_t m_sem;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    CHeaderRing<DONE_CAPACITY> m_Done;
    void* m_pDevice = nullptr;
    INoticeTarget* m_pTarget = nullptr;
    Deliver m_fnDeliver = nullptr;
};

// --- capture -----------------------------------------------------------------------

class CPaWaveIn : public WaveIn {
public:
    // Ends the stream and the relay thread even if the owner never called Close.
    ~CPaWaveIn() override { Shutdown(); }

    MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) override {
        if (m_pStream) return MMSYSERR_ALLOCATED;
        PaSampleFormat paFormat;
        if (MMRESULT err = CheckFormat(fmt, paFormat)) return err;
        if (PaError err = EnsurePortAudio(); err != paNoError) return FromPa(err);
        PaDeviceIndex dev = Pa_GetDefaultInputDevice();
        if (dev == paNoDevice) return MMSYSERR_NODRIVER;
        const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(dev);
        PaStreamParameters params{};
        params.device = dev;
        params.channelCount = fmt.nChannels;
        params.sampleFormat = paFormat;
        params.suggestedLatency = pInfo ? pInfo->defaultHighInputLatency : 0.1;
        m_nFrameBytes = fmt.nBlockAlign;
        PaError err = Pa_OpenStream(&m_pStream, &params, nullptr, fmt.nSamplesPerSec,
                                    paFramesPerBufferUnspecified, paNoFlag, &Callback, this);
        if (err != paNoError) {
            m_pStream = nullptr;
            return FromPa(err);
        }
        m_pCurrent = nullptr;
        m_nFill = 0;
        // Sized here, on the owner's thread: the callback never allocates.
        m_Backlog.assign(static_cast<size_t>(fmt.nAvgBytesPerSec) * CAPTURE_BACKLOG_SECONDS, 0);
        m_nBacklogHead = m_nBacklogLen = 0;
        m_nSilence = fmt.wBitsPerSample == 8 ? 0x80 : 0;
        m_Relay.Start(this, pTarget, [](void* pDev, INoticeTarget* pT, WAVEHDR* pHdr) {
            pT->PostInputData(static_cast<WaveIn*>(static_cast<CPaWaveIn*>(pDev)), pHdr);
        });
        return MMSYSERR_NOERROR;
    }

    MMRESULT PrepareHeader(WAVEHDR* pHdr) override { return MarkPrepared(m_pStream != nullptr, pHdr); }
    MMRESULT UnprepareHeader(WAVEHDR* pHdr) override {
        return MarkUnprepared(m_pStream != nullptr, pHdr);
    }

    // Works before and after Start; buffers queued early are filled once the stream runs.
    MMRESULT AddBuffer(WAVEHDR* pHdr) override {
        if (!m_pStream) return MMSYSERR_INVALHANDLE;
        if (!pHdr) return MMSYSERR_INVALPARAM;
        uint32_t flags = pHdr->dwFlags.load();
        if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pHdr->dwBytesRecorded = 0;
        // The flags are set before the push. Once the header is in the ring the callback may
        // finish it at any moment, and a later store would wipe out its WHDR_DONE.
        pHdr->dwFlags.store((flags & ~WHDR_DONE) | WHDR_INQUEUE);
        if (!m_Queue.Push(pHdr)) {
            // The ring was full and the callback never saw this header, so its old flags can be
            // put back.
            pHdr->dwFlags.store(flags);
            return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT Start() override {
        if (!m_pStream) return MMSYSERR_INVALHANDLE;
        // Starting a running stream would be an error in PortAudio; here it counts as success.
        if (Pa_IsStreamActive(m_pStream) == 1) return MMSYSERR_NOERROR;
        PaError err = Pa_StartStream(m_pStream);
        return err == paNoError ? MMSYSERR_NOERROR : FromPa(err);
    }

    MMRESULT Reset() override {
        if (!m_pStream) return MMSYSERR_INVALHANDLE;
        if (Pa_IsStreamStopped(m_pStream) == 0) Pa_AbortStream(m_pStream);
        // The callback is not running now: return every buffer, the partly
        // filled one first, each with its notice.
        if (m_pCurrent) {
            m_pCurrent->dwBytesRecorded = m_nFill;
            MarkDone(m_pCurrent);
            m_Relay.Post(m_pCurrent);
            m_pCurrent = nullptr;
            m_nFill = 0;
        }
        while (WAVEHDR* p = m_Queue.Pop()) {
            MarkDone(p);
            m_Relay.Post(p);
        }
        // what waited for a buffer belongs to the stream just ended
        m_nBacklogHead = m_nBacklogLen = 0;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() override {
        if (!m_pStream) return MMSYSERR_INVALHANDLE;
        if (m_pCurrent || !m_Queue.Empty()) return WAVERR_STILLPLAYING;
        Shutdown();
        return MMSYSERR_NOERROR;
    }

private:
    void Shutdown() {
        if (m_pStream) {
            Pa_AbortStream(m_pStream);
            Pa_CloseStream(m_pStream);
            m_pStream = nullptr;
        }
        m_Relay.Stop();
        while (m_Queue.Pop()) {
        }
        m_pCurrent = nullptr;
        m_nBacklogHead = m_nBacklogLen = 0;
    }

    static int Callback(const void* pInput, void*, unsigned long nFrames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* pUser) {
        auto* self = static_cast<CPaWaveIn*>(pUser);
        // no input (an overflow, say) counts as silence, so the timing holds
        self->OnInput(static_cast<const uint8_t*>(pInput), nFrames * self->m_nFrameBytes);
        return paContinue;
    }

    // --- stream callback ---
    // What finds no queued buffer (the owner still holds them all) waits in
    // the backlog, which the next callback hands on first: a busy owner loses
    // nothing. The backlog is the callback's alone, so no lock is needed;
    // Reset and Close touch it only while the stream is stopped.
    void OnInput(const uint8_t* p, size_t nBytes) {
        DrainBacklog();
        if (m_nBacklogLen == 0) {
            const size_t nUsed = Deliver(p, nBytes);
            if (p) p += nUsed;
            nBytes -= nUsed;
        }
        if (nBytes > 0) PushBacklog(p, nBytes);
    }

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
        size_t nAt = (m_nBacklogHead + m_nBacklogLen) % nCap;
        m_nBacklogLen += nBytes;
        while (nBytes > 0) {
            const size_t nRun = std::min(nBytes, nCap - nAt);
            if (p) {
                std::memcpy(m_Backlog.data() + nAt, p, nRun);
                p += nRun;
            } else {
                std::memset(m_Backlog.data() + nAt, m_nSilence, nRun);
            }
            nAt = (nAt + nRun) % nCap;
            nBytes -= nRun;
        }
    }

    // Fills the queued buffers from p (null: silence); returns the bytes
    // taken, short when no buffer is left.
    size_t Deliver(const uint8_t* p, size_t nBytes) {
        size_t nTaken = 0;
        while (nBytes > 0) {
            if (!m_pCurrent) {
                m_pCurrent = m_Queue.Pop();
                m_nFill = 0;
                if (!m_pCurrent) break;
            }
            const size_t nTake = std::min<size_t>(nBytes, m_pCurrent->dwBufferLength - m_nFill);
            uint8_t* pDest = static_cast<uint8_t*>(m_pCurrent->lpData) + m_nFill;
            if (p) {
                std::memcpy(pDest, p, nTake);
                p += nTake;
            } else {
                std::memset(pDest, m_nSilence, nTake);
            }
            m_nFill += static_cast<uint32_t>(nTake);
            nBytes -= nTake;
            nTaken += nTake;
            if (m_nFill + m_nFrameBytes > m_pCurrent->dwBufferLength) {
                m_pCurrent->dwBytesRecorded = m_nFill;
                MarkDone(m_pCurrent);
                m_Relay.Post(m_pCurrent);
                m_pCurrent = nullptr;
            }
        }
        return nTaken;
    }

    static constexpr size_t CAPTURE_BACKLOG_SECONDS = 4;  // as the PulseAudio backend keeps

    PaStream* m_pStream = nullptr;
    uint32_t m_nFrameBytes = 2;
    uint8_t m_nSilence = 0;
    CHeaderRing<QUEUE_CAPACITY> m_Queue;
    CNoticeRelay m_Relay;
    WAVEHDR* m_pCurrent = nullptr;  // callback's buffer being filled
    uint32_t m_nFill = 0;
    std::vector<uint8_t> m_Backlog;  // a ring, sized at open
    size_t m_nBacklogHead = 0;
    size_t m_nBacklogLen = 0;
};

// --- output ------------------------------------------------------------------------

class CPaWaveOut : public WaveOut {
public:
    ~CPaWaveOut() override { Shutdown(); }

    MMRESULT Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) override {
        if (m_pStream) return MMSYSERR_ALLOCATED;
        PaSampleFormat paFormat;
        if (MMRESULT err = CheckFormat(fmt, paFormat)) return err;
        if (PaError err = EnsurePortAudio(); err != paNoError) return FromPa(err);
        PaDeviceIndex dev = Pa_GetDefaultOutputDevice();
        if (dev == paNoDevice) return MMSYSERR_NODRIVER;
        const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(dev);
        PaStreamParameters params{};
        params.device = dev;
        params.channelCount = fmt.nChannels;
        params.sampleFormat = paFormat;
        params.suggestedLatency = pInfo ? pInfo->defaultHighOutputLatency : 0.1;
        m_nFrameBytes = fmt.nBlockAlign;
        // 8-bit PCM is unsigned and rests at its midpoint 0x80, while 16-bit samples are signed
        // and rest at 0.
        m_nSilence = fmt.wBitsPerSample == 8 ? 0x80 : 0;
        PaError err = Pa_OpenStream(&m_pStream, nullptr, &params, fmt.nSamplesPerSec,
                                    paFramesPerBufferUnspecified, paNoFlag, &Callback, this);
        if (err != paNoError) {
            m_pStream = nullptr;
            return FromPa(err);
        }
        // These are reset before the stream starts, because the callback uses them from its first
        // call.
        m_pCurrent = nullptr;
        m_nOffset = 0;
        m_nPosition.store(0);
        m_Relay.Start(this, pTarget, [](void* pDev, INoticeTarget* pT, WAVEHDR* pHdr) {
            pT->PostOutputDone(static_cast<WaveOut*>(static_cast<CPaWaveOut*>(pDev)), pHdr);
        });
        // An open output runs from the start and plays silence until buffers come.
        err = Pa_StartStream(m_pStream);
        if (err != paNoError) {
            // The relay thread is already running at this point, so the failure path has to end it
            // as well as close the stream.
            Shutdown();
            return FromPa(err);
        }
        m_eState = State::Running;
        return MMSYSERR_NOERROR;
    }

    MMRESULT PrepareHeader(WAVEHDR* pHdr) override { return MarkPrepared(m_pStream != nullptr, pHdr); }
    MMRESULT UnprepareHeader(WAVEHDR* pHdr) override {
        return MarkUnprepared(m_pStream != nullptr, pHdr);
    }

    // Queues a buffer and wakes the stream if a reset had left it idle. While paused, the buffer
    // just waits.
    MMRESULT Write(WAVEHDR* pHdr) override {
        if (!m_pStream) return MMSYSERR_INVALHANDLE;
        if (!pHdr) return MMSYSERR_INVALPARAM;
        uint32_t flags = pHdr->dwFlags.load();
        if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        // A reset left the stream stopped: it runs again now that there is
        // something to play (not while paused: Restart starts it then).
        if (m_eState == State::Idle) {
            PaError err = Pa_StartStream(m_pStream);
            // Returns before the header's flags are touched, so the caller still owns the buffer
            // and may try again.
            if (err != paNoError) return FromPa(err);
            m_eState = State::Running;
        }
        // Set before the push for the same reason as in capture: the callback may finish the
        // buffer right away.
        pHdr->dwFlags.store((flags & ~WHDR_DONE) | WHDR_INQUEUE);
        if (!m_Queue.Push(pHdr)) {
            pHdr->dwFlags.store(flags);
            return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT Pause() override {
        if (!m_pStream) return MMSYSERR_INVALHANDLE;
        if (m_eState == State::Paused) return MMSYSERR_NOERROR;
        // Stopping lets the stream play what it already holds; our place in the
        // current buffer is kept for the restart. A stream a reset stopped is
        // only marked.
        if (m_eState == State::Running) {
            // On failure the state stays Running, so a later Pause tries again.
            PaError err = Pa_StopStream(m_pStream);
            if (err != paNoError) return FromPa(err);
        }
        m_eState = State::Paused;
        return MMSYSERR_NOERROR;
    }

    // Starts the stream from Paused or Idle. After a pause the callback goes on at m_nOffset in
    // the current buffer, so nothing is skipped or repeated.
    MMRESULT Restart() override {
        if (!m_pStream) return MMSYSERR_INVALHANDLE;
        if (m_eState == State::Running) return MMSYSERR_NOERROR;
        PaError err = Pa_StartStream(m_pStream);
        if (err != paNoError) return FromPa(err);
        m_eState = State::Running;
        return MMSYSERR_NOERROR;
    }

    // Returns the buffers unplayed or part-played and sets the position to 0. It also cancels a
    // pause: the state becomes Idle, so the next Write starts the stream without a Restart.
    MMRESULT Reset() override {
        if (!m_pStream) return MMSYSERR_INVALHANDLE;
        if (Pa_IsStreamStopped(m_pStream) == 0) Pa_AbortStream(m_pStream);
        if (m_pCurrent) {
            MarkDone(m_pCurrent);
            m_Relay.Post(m_pCurrent);
            m_pCurrent = nullptr;
        }
        while (WAVEHDR* p = m_Queue.Pop()) {
            MarkDone(p);
            m_Relay.Post(p);
        }
        m_nOffset = 0;
        m_nPosition.store(0);
        // Left stopped: the owner usually closes right after a reset, and a
        // restart there would only be undone. The next Write or Restart starts it.
        m_eState = State::Idle;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() override {
        if (!m_pStream) return MMSYSERR_INVALHANDLE;
        if (m_pCurrent || !m_Queue.Empty()) return WAVERR_STILLPLAYING;
        Shutdown();
        return MMSYSERR_NOERROR;
    }

    // Counts the bytes handed to the stream since Open or the last Reset. Silence is not counted,
    // and the sound heard lags behind by the stream's latency.
    uint64_t GetPositionBytes() override { return m_nPosition.load(std::memory_order_acquire); }

private:
    void Shutdown() {
        if (m_pStream) {
            Pa_AbortStream(m_pStream);
            Pa_CloseStream(m_pStream);
            m_pStream = nullptr;
        }
        m_Relay.Stop();
        while (m_Queue.Pop()) {
        }
        m_pCurrent = nullptr;
    }

    static int Callback(const void*, void* pOutput, unsigned long nFrames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* pUser) {
        auto* self = static_cast<CPaWaveOut*>(pUser);
        self->OnOutput(static_cast<uint8_t*>(pOutput), nFrames * self->m_nFrameBytes);
        return paContinue;
    }

    // Has to fill the whole block. If 100 bytes of the current buffer are left and 256 are wanted,
    // the other 156 come from the next buffer, or are silence if none is queued.
    void OnOutput(uint8_t* p, size_t nBytes) {
        while (nBytes > 0) {
            if (!m_pCurrent) {
                m_pCurrent = m_Queue.Pop();
                m_nOffset = 0;
                if (!m_pCurrent) {
                    std::memset(p, m_nSilence, nBytes);
                    return;
                }
            }
            size_t nTake = std::min<size_t>(nBytes, m_pCurrent->dwBufferLength - m_nOffset);
            std::memcpy(p, static_cast<const uint8_t*>(m_pCurrent->lpData) + m_nOffset, nTake);
            m_nOffset += static_cast<uint32_t>(nTake);
            p += nTake;
            nBytes -= nTake;
            // Advanced before the buffer is marked done, so an owner reacting to the notice reads
            // a position that includes it.
            m_nPosition.fetch_add(nTake, std::memory_order_release);
            if (m_nOffset >= m_pCurrent->dwBufferLength) {
                MarkDone(m_pCurrent);
                m_Relay.Post(m_pCurrent);
                m_pCurrent = nullptr;
            }
        }
    }

    PaStream* m_pStream = nullptr;
    uint32_t m_nFrameBytes = 2;
    int m_nSilence = 0;
    // Running: the stream runs (silence when nothing is queued). Paused: stopped
    // by Pause, until Restart. Idle: stopped by Reset, until Write or Restart.
    enum class State { Running, Paused, Idle };
    State m_eState = State::Running;
    CHeaderRing<QUEUE_CAPACITY> m_Queue;
    CNoticeRelay m_Relay;
    WAVEHDR* m_pCurrent = nullptr;  // callback's buffer being played
    uint32_t m_nOffset = 0;
    std::atomic<uint64_t> m_nPosition{0};
};

// --- backend -----------------------------------------------------------------------

class CPortAudioBackend : public IAudioBackend {
public:
    // Devices keep no link to the backend; each has its own stream, queue and relay.
    std::unique_ptr<WaveIn> CreateWaveIn() override { return std::make_unique<CPaWaveIn>(); }
    std::unique_ptr<WaveOut> CreateWaveOut() override { return std::make_unique<CPaWaveOut>(); }

    std::string ErrorText(MMRESULT code) override {
        if (IsPaCode(code)) {
            PaError err = static_cast<PaError>(static_cast<int32_t>(code));
            std::string strText = Pa_GetErrorText(err);
            // This code only says that the sound system below PortAudio failed, so that system's
            // own message is added in brackets if there is one.
            if (err == paUnanticipatedHostError) {
                const PaHostErrorInfo* pInfo = Pa_GetLastHostErrorInfo();
                if (pInfo && pInfo->errorText && *pInfo->errorText)
                    strText += std::string(" (") + pInfo->errorText + ")";
            }
            return strText;
        }
        switch (code) {
            case MMSYSERR_NOERROR:
                return "No error.";
            case MMSYSERR_NODRIVER:
                return "No sound device is available: no sound server or sound card answered.";
            case MMSYSERR_ALLOCATED:
                return "The device is already open.";
            case MMSYSERR_INVALHANDLE:
                return "The device is not open.";
            case MMSYSERR_INVALPARAM:
                return "An invalid parameter was passed to the device.";
            case MMSYSERR_NOMEM:
                return "Too many buffers are queued on the device.";
            case WAVERR_BADFORMAT:
                return "The sound format is not supported.";
            case WAVERR_STILLPLAYING:
                return "Buffers are still queued on the device.";
            case WAVERR_UNPREPARED:
                return "The buffer has not been prepared.";
            default:
                return "Unknown sound device error.";
        }
    }
};

}  // namespace

IAudioBackend& PortAudioBackend() {
    // Built on the first call and kept until the process ends, so the reference stays valid.
    static CPortAudioBackend backend;
    return backend;
}

// Starts the initialisation on a background thread and returns at once. A device opened in the
// meantime waits inside EnsurePortAudio and then shares the result; further calls do nothing.
void WarmUpAudioBackend() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread([] { EnsurePortAudio(); }).detach(); });
}
