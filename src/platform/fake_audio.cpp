/*
 * Simulates capture and playback devices in memory, where sound moves only when a caller feeds
 * samples or plays bytes. The backend creates devices, which add themselves to its lists, and it
 * holds the injected errors, the server state and the counters that Open consults. A buffer goes
 * through prepare, queue, completion and notice. Completion runs on the calling thread, so a
 * target's handler can re-enter the device in the middle of a loop. Reset has to empty a non-empty
 * queue before Close will succeed.
 */
#include "platform/fake_audio.h"

#include <algorithm>
#include <cstring>

namespace {

// Accepts 8 or 16 bit PCM whose block size agrees with the other fields: 16-bit stereo needs
// nBlockAlign 2 * 16 / 8 = 4.
bool ValidPcm(const WAVEFORMATEX& fmt) {
    if (fmt.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (fmt.wBitsPerSample != 8 && fmt.wBitsPerSample != 16) return false;
    if (fmt.nChannels == 0 || fmt.nSamplesPerSec == 0) return false;
    return fmt.nBlockAlign == fmt.nChannels * fmt.wBitsPerSample / 8;
}

// Removes a pointer from a device list, keeping the order of the rest; a pointer that is not there
// changes nothing.
template <typename T>
void EraseValue(std::vector<T*>& v, T* p) {
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

}  // namespace

// --- capture ---------------------------------------------------------------------

CFakeWaveIn::CFakeWaveIn(CFakeAudioBackend* pBackend) : m_pBackend(pBackend) {
    // The list holds a plain pointer and does not own the device, so the destructor has to take it
    // out again.
    m_pBackend->m_Inputs.push_back(this);
}

CFakeWaveIn::~CFakeWaveIn() {
    // The backend's destructor nulls this pointer, so a device that outlives it skips the list.
    if (m_pBackend) EraseValue(m_pBackend->m_Inputs, this);
}

// The first failing check decides the code: server down, then the injected error, then the format,
// then the device name. A second Open on an open device counts as an attempt but not as a failed
// open.
MMRESULT CFakeWaveIn::Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) {
    if (!m_pBackend) return MMSYSERR_NODRIVER;
    ++m_pBackend->m_nOpenAttempts;
    if (m_bOpen) return MMSYSERR_ALLOCATED;
    MMRESULT err = m_pBackend->m_bServerDown ? MMSYSERR_NODRIVER : m_pBackend->m_nInputOpenError;
    if (err == MMSYSERR_NOERROR && !ValidPcm(fmt)) err = WAVERR_BADFORMAT;
    // The name is looked up only when one was set; a device without a name opens whatever the list
    // holds.
    if (err == MMSYSERR_NOERROR && !m_strDevice.empty() &&
        std::none_of(m_pBackend->m_InputDevices.begin(), m_pBackend->m_InputDevices.end(),
                     [&](const AudioDeviceInfo& d) { return d.strName == m_strDevice; }))
        err = MMSYSERR_BADDEVICEID;
    if (err != MMSYSERR_NOERROR) {
        ++m_pBackend->m_nFailedOpens;
        return err;
    }
    // Only per-open state is reset here. The queue needs no clearing, because Close refuses while
    // anything is in it.
    m_wfx = fmt;
    m_pTarget = pTarget;
    m_bOpen = true;
    m_bStarted = false;
    m_bLost = false;
    ++m_nOpens;
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveIn::PrepareHeader(WAVEHDR* pHdr) {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    if (!pHdr || !pHdr->lpData) return MMSYSERR_INVALPARAM;
    // AddBuffer checks this set and not the header's flag, so a header prepared on another device,
    // or before the last Close, is refused.
    m_Prepared.insert(pHdr);
    pHdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveIn::UnprepareHeader(WAVEHDR* pHdr) {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    if (!pHdr) return MMSYSERR_INVALPARAM;
    // A queued header must stay prepared until it is completed by Feed or returned by Reset.
    if (pHdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    m_Prepared.erase(pHdr);
    pHdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveIn::AddBuffer(WAVEHDR* pHdr) {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    if (!pHdr) return MMSYSERR_INVALPARAM;
    if (m_bLost) return MMSYSERR_NODRIVER;
    if (!m_Prepared.count(pHdr)) return WAVERR_UNPREPARED;
    if (pHdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // Feed appends at dwBytesRecorded, so a reused buffer has to start again from zero.
    pHdr->dwBytesRecorded = 0;
    pHdr->dwFlags = (pHdr->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    m_Queue.push_back(pHdr);
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveIn::Start() {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    m_bStarted = true;
    ++m_nStarts;
    return MMSYSERR_NOERROR;
}

// The flags change before the notice, because the handler runs inside this call and may queue the
// same header again; AddBuffer would refuse it while WHDR_INQUEUE is set.
void CFakeWaveIn::Complete(WAVEHDR* pHdr) {
    pHdr->dwFlags = (pHdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (m_pTarget) m_pTarget->PostInputData(this, pHdr);
}

// Returns the queued buffers oldest first. A partly filled one keeps its dwBytesRecorded, so the
// target can still use those samples. Capture stays off until the next Start.
MMRESULT CFakeWaveIn::Reset() {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    ++m_nResets;
    m_bStarted = false;
    while (!m_Queue.empty()) {
        WAVEHDR* pHdr = m_Queue.front();
        m_Queue.pop_front();
        Complete(pHdr);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveIn::Close() {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    if (!m_Queue.empty()) return WAVERR_STILLPLAYING;
    m_bOpen = false;
    m_bStarted = false;
    // Headers keep their WHDR_PREPARED flag, but after a reopen they must be prepared again to get
    // back into this set.
    m_Prepared.clear();
    ++m_nCloses;
    return MMSYSERR_NOERROR;
}

// With two 8-byte buffers queued, feeding 10 samples puts 4 in each and, if no handler queues
// more, counts 2 as lost and returns 2.
int CFakeWaveIn::Feed(const int16_t* pSamples, size_t n) {
    int nDone = 0;
    while (n > 0) {
        // Tested again on each pass, since the handler called by Complete may have closed, reset
        // or refilled the device.
        if (!m_bOpen || !m_bStarted || m_bLost || m_Queue.empty()) {
            m_nLostSamples += n;
            break;
        }
        WAVEHDR* pHdr = m_Queue.front();
        size_t nFree = (pHdr->dwBufferLength - pHdr->dwBytesRecorded) / 2;
        size_t nTake = std::min(nFree, n);
        std::memcpy(static_cast<uint8_t*>(pHdr->lpData) + pHdr->dwBytesRecorded, pSamples,
                    nTake * 2);
        pHdr->dwBytesRecorded += static_cast<uint32_t>(nTake * 2);
        pSamples += nTake;
        n -= nTake;
        // The extra 1 covers an odd length: a 5-byte buffer takes 2 samples, and 4 + 1 >= 5
        // completes it. Without it nFree would stay 0 and the loop would never end.
        if (pHdr->dwBytesRecorded + 1 >= pHdr->dwBufferLength) {
            m_Queue.pop_front();
            Complete(pHdr);
            ++nDone;
        }
    }
    return nDone;
}

// --- output ----------------------------------------------------------------------

CFakeWaveOut::CFakeWaveOut(CFakeAudioBackend* pBackend) : m_pBackend(pBackend) {
    m_pBackend->m_Outputs.push_back(this);
}

CFakeWaveOut::~CFakeWaveOut() {
    if (m_pBackend) EraseValue(m_pBackend->m_Outputs, this);
}

// Checks run as for capture, with the limit on open outputs in place of the device name. This
// device is still closed and so not in the count: with a limit of 1, the first output opens and a
// second gets MMSYSERR_ALLOCATED.
MMRESULT CFakeWaveOut::Open(const WAVEFORMATEX& fmt, INoticeTarget* pTarget) {
    if (!m_pBackend) return MMSYSERR_NODRIVER;
    ++m_pBackend->m_nOpenAttempts;
    if (m_bOpen) return MMSYSERR_ALLOCATED;
    MMRESULT err = m_pBackend->m_bServerDown ? MMSYSERR_NODRIVER : m_pBackend->m_nOutputOpenError;
    if (err == MMSYSERR_NOERROR && m_pBackend->OpenOutputCount() >= m_pBackend->m_nMaxOpenOutputs)
        err = MMSYSERR_ALLOCATED;
    if (err == MMSYSERR_NOERROR && !ValidPcm(fmt)) err = WAVERR_BADFORMAT;
    if (err != MMSYSERR_NOERROR) {
        ++m_pBackend->m_nFailedOpens;
        return err;
    }
    m_wfx = fmt;
    m_pTarget = pTarget;
    m_bOpen = true;
    m_bPaused = false;
    m_bLost = false;
    // Position and front offset start afresh, but the log in m_Played carries on across opens and
    // resets.
    m_nPosition = 0;
    m_nFrontOffset = 0;
    ++m_nOpens;
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveOut::PrepareHeader(WAVEHDR* pHdr) {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    if (!pHdr || !pHdr->lpData) return MMSYSERR_INVALPARAM;
    m_Prepared.insert(pHdr);
    pHdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveOut::UnprepareHeader(WAVEHDR* pHdr) {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    if (!pHdr) return MMSYSERR_INVALPARAM;
    if (pHdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    m_Prepared.erase(pHdr);
    pHdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// A paused device still accepts buffers; they wait in the queue until Restart lets Play or
// PlayBytes reach them.
MMRESULT CFakeWaveOut::Write(WAVEHDR* pHdr) {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    if (!pHdr) return MMSYSERR_INVALPARAM;
    if (m_bLost) return MMSYSERR_NODRIVER;
    if (!m_Prepared.count(pHdr)) return WAVERR_UNPREPARED;
    if (pHdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pHdr->dwFlags = (pHdr->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    m_Queue.push_back(pHdr);
    ++m_nWrites;
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveOut::Pause() {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    m_bPaused = true;
    ++m_nPauses;
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveOut::Restart() {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    m_bPaused = false;
    ++m_nRestarts;
    return MMSYSERR_NOERROR;
}

// Also ends a pause. The position is zeroed before the notices go out, so a handler that asks for
// it reads 0.
MMRESULT CFakeWaveOut::Reset() {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    ++m_nResets;
    m_bPaused = false;
    m_nPosition = 0;
    m_nFrontOffset = 0;
    // A reset returns the buffers unplayed, each with its notice.
    while (!m_Queue.empty()) {
        WAVEHDR* pHdr = m_Queue.front();
        m_Queue.pop_front();
        pHdr->dwFlags = (pHdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        if (m_pTarget) m_pTarget->PostOutputDone(this, pHdr);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT CFakeWaveOut::Close() {
    if (!m_bOpen) return MMSYSERR_INVALHANDLE;
    if (!m_Queue.empty()) return WAVERR_STILLPLAYING;
    m_bOpen = false;
    m_bPaused = false;
    m_Prepared.clear();
    ++m_nCloses;
    return MMSYSERR_NOERROR;
}

uint64_t CFakeWaveOut::GetPositionBytes() { return m_nPosition; }

// Turns a buffer count into bytes by asking PlayBytes for just the rest of the front buffer: with
// 400 of 1000 bytes played, it asks for 600.
int CFakeWaveOut::Play(int nBuffers) {
    int nPlayed = 0;
    while (nPlayed < nBuffers && m_bOpen && !m_bLost && !m_bPaused && !m_Queue.empty()) {
        nPlayed += PlayBytes(m_Queue.front()->dwBufferLength - m_nFrontOffset);
    }
    return nPlayed;
}

// With two 100-byte buffers queued, 150 bytes finish the first and leave the front offset at 50;
// the position grows by 150 and the result is 1.
int CFakeWaveOut::PlayBytes(uint64_t nBytes) {
    int nFinished = 0;
    while (m_bOpen && !m_bLost && !m_bPaused && !m_Queue.empty()) {
        WAVEHDR* pHdr = m_Queue.front();
        // an empty buffer finishes at once; otherwise stop when the bytes are spent
        if (nBytes == 0 && m_nFrontOffset < pHdr->dwBufferLength) break;
        uint64_t nTake = std::min<uint64_t>(nBytes, pHdr->dwBufferLength - m_nFrontOffset);
        const uint8_t* p = static_cast<const uint8_t*>(pHdr->lpData) + m_nFrontOffset;
        m_Played.insert(m_Played.end(), p, p + nTake);
        m_nPosition += nTake;
        m_nFrontOffset += static_cast<uint32_t>(nTake);
        nBytes -= nTake;
        if (m_nFrontOffset >= pHdr->dwBufferLength) {
            // The buffer leaves the queue and the offset returns to 0 before the notice, so a
            // handler that writes or resets finds the device in a consistent state.
            m_Queue.pop_front();
            m_nFrontOffset = 0;
            pHdr->dwFlags = (pHdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
            ++nFinished;
            if (m_pTarget) m_pTarget->PostOutputDone(this, pHdr);
        }
    }
    return nFinished;
}

// Reads the log as 16-bit samples in host byte order; an odd last byte is dropped.
std::vector<int16_t> CFakeWaveOut::PlayedSamples() const {
    std::vector<int16_t> v(m_Played.size() / 2);
    if (!v.empty()) std::memcpy(v.data(), m_Played.data(), v.size() * 2);
    return v;
}

// --- backend ---------------------------------------------------------------------

CFakeAudioBackend::~CFakeAudioBackend() {
    // Devices may outlive us (the engine keeps its handles); cut them loose.
    for (CFakeWaveIn* p : m_Inputs) p->m_pBackend = nullptr;
    for (CFakeWaveOut* p : m_Outputs) p->m_pBackend = nullptr;
}

// Works in two passes: all open devices are marked lost before the first notice goes out.
// RestoreServer does not revive them; a lost device needs Close and a new Open.
void CFakeAudioBackend::LoseServer() {
    m_bServerDown = true;
    // Copies: a notice's handler may close and destroy devices.
    const std::vector<CFakeWaveIn*> inputs = m_Inputs;
    const std::vector<CFakeWaveOut*> outputs = m_Outputs;
    // Targets are kept instead of devices, because an early handler may destroy a device that
    // comes later. A target shared by two devices is told twice.
    std::vector<INoticeTarget*> targets;
    for (CFakeWaveIn* p : inputs)
        if (p->m_bOpen && !p->m_bLost) {
            p->m_bLost = true;
            targets.push_back(p->m_pTarget);
        }
    for (CFakeWaveOut* p : outputs)
        if (p->m_bOpen && !p->m_bLost) {
            p->m_bLost = true;
            targets.push_back(p->m_pTarget);
        }
    for (INoticeTarget* t : targets)
        if (t) t->PostDeviceLost();
}

std::unique_ptr<WaveIn> CFakeAudioBackend::CreateWaveIn() {
    return std::make_unique<CFakeWaveIn>(this);
}

std::unique_ptr<WaveOut> CFakeAudioBackend::CreateWaveOut() {
    return std::make_unique<CFakeWaveOut>(this);
}

std::string CFakeAudioBackend::ErrorText(MMRESULT code) {
    switch (code) {
        case MMSYSERR_NOERROR:
            return "No error";
        case MMSYSERR_BADDEVICEID:
            return "Fake: no such device";
        case MMSYSERR_ALLOCATED:
            return "Fake: device already in use";
        case MMSYSERR_INVALHANDLE:
            return "Fake: device not open";
        case MMSYSERR_NODRIVER:
            return "Fake: no sound server";
        case WAVERR_BADFORMAT:
            return "Fake: format not supported";
        case WAVERR_STILLPLAYING:
            return "Fake: buffers still queued";
        case WAVERR_UNPREPARED:
            return "Fake: buffer not prepared";
        default:
            return "Fake: error " + std::to_string(code);
    }
}

int CFakeAudioBackend::OpenInputCount() const {
    return static_cast<int>(std::count_if(m_Inputs.begin(), m_Inputs.end(),
                                          [](const CFakeWaveIn* p) { return p->IsOpen(); }));
}

int CFakeAudioBackend::OpenOutputCount() const {
    return static_cast<int>(std::count_if(m_Outputs.begin(), m_Outputs.end(),
                                          [](const CFakeWaveOut* p) { return p->IsOpen(); }));
}

// Walks the list backwards, as devices are appended when created and the newest open one is
// wanted.
CFakeWaveIn* CFakeAudioBackend::OpenInput() const {
    for (auto it = m_Inputs.rbegin(); it != m_Inputs.rend(); ++it)
        if ((*it)->IsOpen()) return *it;
    return nullptr;
}

CFakeWaveOut* CFakeAudioBackend::OpenOutput() const {
    for (auto it = m_Outputs.rbegin(); it != m_Outputs.rend(); ++it)
        if ((*it)->IsOpen()) return *it;
    return nullptr;
}

// Without an open input the samples vanish and no device counts them as lost.
int CFakeAudioBackend::FeedInput(const int16_t* pSamples, size_t n) {
    CFakeWaveIn* p = OpenInput();
    return p ? p->Feed(pSamples, n) : 0;
}

int CFakeAudioBackend::PlayOutput(WaveOut* pDevice, int nBuffers) {
    // Only addresses are compared, so an unknown or already destroyed device gives 0 and is never
    // dereferenced.
    auto it = std::find(m_Outputs.begin(), m_Outputs.end(), pDevice);
    return it == m_Outputs.end() ? 0 : (*it)->Play(nBuffers);
}

int CFakeAudioBackend::PlayOutputBytes(WaveOut* pDevice, uint64_t nBytes) {
    auto it = std::find(m_Outputs.begin(), m_Outputs.end(), pDevice);
    return it == m_Outputs.end() ? 0 : (*it)->PlayBytes(nBytes);
}
