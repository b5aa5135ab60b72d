#include "player/file_play_thread.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>

#include "engine/sound_engine.h"
#include "player/file_feed.h"

CFilePlayThread* g_pFilePlayThread = nullptr;

CFilePlayThread::CFilePlayThread() = default;

CFilePlayThread::~CFilePlayThread() {
    Quit();
    Join();
    // Never started (tests): the device and the feed are still released.
    if (m_hPlayOut || m_bFilePlaying.load()) ExitInstance();
}

// ---------------------------------------------------------------- any thread

void CFilePlayThread::Start() {
    if (m_hThread.joinable()) return;
    m_hThread = std::thread([this] { Run(); });
}

void CFilePlayThread::Enqueue(CRequest req) {
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        if (m_bQuitting) return;
        if (req.nMsg == WM_QUIT) {
            // Nothing queued matters once the window has gone.
            m_bQuitting = true;
            m_Queue.clear();
        }
        m_Queue.push_back(std::move(req));
    }
    m_QueueCv.notify_one();
}

void CFilePlayThread::Post(int nMsg, uint32_t wParam, uint32_t lParam) {
    CRequest req;
    req.nMsg = nMsg;
    req.wParam = wParam;
    req.lParam = lParam;
    Enqueue(std::move(req));
}

void CFilePlayThread::PostOpen(const std::string& strPath, IFilePlayOwner* pOwner, bool bPlay) {
    CRequest req;
    req.nMsg = WM_PLAYER_OPEN;
    req.wParam = bPlay ? 1 : 0;
    req.strPath = strPath;
    req.pOwner = pOwner;
    Enqueue(std::move(req));
}

void CFilePlayThread::Quit() {
    // An hour-long file takes seconds to decode: the exit does not wait for it.
    m_bCancelLoad = true;
    {
        std::lock_guard<std::mutex> lock(m_OwnerMutex);
        m_bOwnerGone = true;
        m_pOwnerWnd = nullptr;
    }
    Post(WM_QUIT);
}

void CFilePlayThread::Join() {
    if (m_hThread.joinable() && m_hThread.get_id() != std::this_thread::get_id()) m_hThread.join();
}

// ---------------------------------------------------------------- sound library's thread

void CFilePlayThread::PostOutputDone(WaveOut*, WAVEHDR* pHdr) {
    CRequest req;
    req.nMsg = MM_WOM_DONE;
    req.nGeneration = pHdr ? pHdr->dwUser : 0;
    req.pHdr = pHdr;
    Enqueue(std::move(req));
}

void CFilePlayThread::PostDeviceLost() {
    CRequest req;
    req.nMsg = MM_WOM_DONE;
    req.wParam = 1;  // lost, not played
    req.nGeneration = m_nGeneration.load();
    Enqueue(std::move(req));
}

// ---------------------------------------------------------------- playback thread

void CFilePlayThread::Run() {
    while (HandleNext(true) != WM_QUIT) {
    }
}

int CFilePlayThread::ProcessPending() {
    int n = 0;
    while (HandleNext(false) != 0) ++n;
    return n;
}

int CFilePlayThread::HandleNext(bool bWait) {
    CRequest req;
    {
        std::unique_lock<std::mutex> lock(m_QueueMutex);
        if (bWait) {
            // With fast readings the analysis reads every hop, more often than
            // the window asks for the position: the feed follows the play
            // position at the analysis's pace while nothing else comes.
            while (m_Queue.empty()) {
                const int nHop = FeedRefreshHop();
                if (nHop == 0) {
                    m_QueueCv.wait(lock, [this] { return !m_Queue.empty(); });
                } else if (!m_QueueCv.wait_for(lock, std::chrono::microseconds(1000000LL * nHop / SAMPLE_RATE),
                                               [this] { return !m_Queue.empty(); })) {
                    lock.unlock();
                    {
                        std::lock_guard<std::mutex> feedLock(g_hFileFeedMutex);
                        FillFileFeedBlock();
                    }
                    lock.lock();
                }
            }
        } else if (m_Queue.empty()) {
            return 0;
        }
        req = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    if (req.nMsg == WM_QUIT)
        ExitInstance();
    else
        Dispatch(req);
    return req.nMsg;
}

void CFilePlayThread::Dispatch(const CRequest& req) {
    switch (req.nMsg) {
        case WM_PLAYER_STOP:
            OnStopPlay(req.wParam != 0);
            break;
        case WM_PLAYER_PAUSE:
            OnPausePlay();
            break;
        case WM_PLAYER_PLAY_FROM:
            OnPlayFrom(req.wParam);
            break;
        case WM_PLAYER_PLAY_RANGE:
            OnPlayRange(req.wParam, req.lParam);
            break;
        case WM_PLAYER_RESUME:
            OnResumePlay();
            break;
        case WM_PLAYER_OPEN:
            OnOpenFile(req.strPath, req.pOwner, req.wParam != 0);
            break;
        case WM_PLAYER_REPORT:
            OnReportPosition();
            break;
        case WM_PLAYER_PRACTICE:
            OnPractice(static_cast<int>(req.wParam), static_cast<int>(req.lParam));
            break;
        case WM_PLAYER_LOOP:
            OnLoop(req.wParam, req.lParam);
            break;
        case MM_WOM_DONE:
            if (req.wParam == 1) {
                if (req.nGeneration == m_nGeneration.load()) OnDeviceLost();
            } else if (req.pHdr >= m_StreamHdr && req.pHdr < m_StreamHdr + STREAM_BUFFERS) {
                OnStreamBufferDone(req.pHdr, req.nGeneration);
            } else {
                OnPlayDone(req.nGeneration);
            }
            break;
        default:
            break;
    }
}

void CFilePlayThread::Report(int nMsg, uint32_t wParam, uint32_t lParam) {
    std::lock_guard<std::mutex> lock(m_OwnerMutex);
    if (m_pOwnerWnd) m_pOwnerWnd->PostReport(nMsg, wParam, lParam);
}

void CFilePlayThread::ShowMessage(const std::string& strMessage) {
    std::lock_guard<std::mutex> lock(m_OwnerMutex);
    if (m_pOwnerWnd) m_pOwnerWnd->PostLoadMessage(strMessage);
}

void CFilePlayThread::GiveUpPlaying(const std::string& strMessage) {
    ShowMessage(strMessage);
    if (m_bFilePlaying.load()) {
        ++m_nGeneration;  // the returned buffer's notice is not an end to report again
        m_bQuietStop = 0;
        StopPlayback();
    }
    m_nStartOffset = 0;
    Report(WM_PLAYER_POSITION, 0, m_nPcmBytes);
}

namespace {

std::string DescribeFormat(const WAVEFORMATEX& f) {
    char sz[160];
    std::snprintf(sz, sizeof sz, "The output could not play %u channel(s) of %u-bit PCM at %u Hz.",
                  f.nChannels, f.wBitsPerSample, f.nSamplesPerSec);
    return sz;
}

std::string DeviceError(MMRESULT nCode, const WAVEFORMATEX& f) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "Error = 0x%08x, : ", static_cast<unsigned>(nCode));
    return sz + AudioBackend().ErrorText(nCode) + "\n" + DescribeFormat(f);
}

}  // namespace

void CFilePlayThread::PublishFormat() {
    m_nPublishedPcmBytes = m_nPcmBytes;
    m_nBlockAlign = m_pcmFormat.nBlockAlign;
    m_nSamplesPerSec = m_pcmFormat.nSamplesPerSec;
}

void CFilePlayThread::OnOpenFile(const std::string& strPath, IFilePlayOwner* pOwner, bool bPlay) {
    m_bQuietStop = 0;
    StopPlayback();
    m_Pcm.clear();
    m_Pcm.shrink_to_fit();
    m_nPcmBytes = 0;
    m_nFileKind = FILE_NONE;
    {
        std::lock_guard<std::mutex> lock(m_OwnerMutex);
        if (!m_bOwnerGone) m_pOwnerWnd = pOwner;
    }
    m_nStartOffset = 0;
    m_bPlayingRange = false;
    m_nLoopA = m_nLoopB = 0;  // a loop belongs to its file
    PublishFormat();

    // Long loads show how far they have come; PLAY waits for the end.
    int nLastPercent = 0;
    Report(WM_PLAYER_LOADING, 0, 0);
    CLoadedAudio loaded;
    const bool bLoaded = LoadAudioFile(
        strPath, loaded, [this](const std::string& strMessage) { ShowMessage(strMessage); },
        [this] {
            if (m_onLoadStep) m_onLoadStep();
            return m_bCancelLoad.load();
        },
        [this, &nLastPercent](int nPercent) {
            if (nPercent == nLastPercent) return;
            nLastPercent = nPercent;
            Report(WM_PLAYER_LOADING, static_cast<uint32_t>(nPercent), 0);
        });
    // Given up, or done just as the quit came: the thread is ending and the owner
    // is gone, so nothing is kept, reported or played.
    if (m_bCancelLoad.load()) return;
    if (bLoaded) {
        m_Pcm = std::move(loaded.pcm);
        m_pcmFormat = loaded.format;
        m_nPcmBytes = static_cast<uint32_t>(m_Pcm.size());
        PublishFormat();
        m_nFileKind = loaded.nFileKind;
        Report(WM_PLAYER_LENGTH, 0, m_nPcmBytes);
    }
    Report(WM_PLAYER_OPEN_DONE, 0, 0);
    if (bLoaded && bPlay) OnPlayFrom(0);
}

void CFilePlayThread::OnPlayRange(uint32_t nFrom, uint32_t nTo) {
    if (m_nFileKind.load() == FILE_NONE || m_Pcm.empty()) return;
    const uint32_t nAlign = std::max<uint32_t>(1, m_pcmFormat.nBlockAlign);
    nFrom -= nFrom % nAlign;
    nTo = std::min(nTo - nTo % nAlign, m_nPcmBytes - m_nPcmBytes % nAlign);
    if (nTo <= nFrom) return;
    if (m_bFilePlaying.load()) {
        ++m_nGeneration;  // the returned buffer ends nothing
        m_bQuietStop = 0;
        StopPlayback();
    }
    m_bQuietStop = 0;
    m_nStartOffset = nFrom;
    auto hOut = AudioBackend().CreateWaveOut();
    const MMRESULT nOpen = hOut ? hOut->Open(m_pcmFormat, this) : MMSYSERR_NODRIVER;
    if (nOpen != MMSYSERR_NOERROR) {
        GiveUpPlaying(DeviceError(nOpen, m_pcmFormat));
        return;
    }
    m_playHdr.lpData = m_Pcm.data() + nFrom;
    m_playHdr.dwBufferLength = nTo - nFrom;
    m_playHdr.dwBytesRecorded = 0;
    m_playHdr.dwFlags = 0;
    m_playHdr.dwUser = static_cast<uintptr_t>(++m_nGeneration);
    MMRESULT nCode = hOut->PrepareHeader(&m_playHdr);
    if (nCode == MMSYSERR_NOERROR) nCode = hOut->Write(&m_playHdr);
    if (nCode != MMSYSERR_NOERROR) {
        ++m_nGeneration;
        hOut->Reset();
        hOut->UnprepareHeader(&m_playHdr);
        hOut->Close();
        GiveUpPlaying(DeviceError(nCode, m_pcmFormat));
        return;
    }
    m_hPlayOut = std::move(hOut);
    m_bPlayingRange = true;
    m_bFilePlaying = 1;
    m_bFilePaused = 0;
    g_bFileFeed = 1;
    m_tWaitingSince = m_fnNow();
    m_nPlayedAtWait = 0;
}

void CFilePlayThread::OnPlayFrom(uint32_t nOffset) {
    m_bQuietStop = 0;
    if (m_bFilePlaying.load()) return;
    m_bPlayingRange = false;
    if (m_nFileKind.load() == FILE_NONE || m_Pcm.empty()) return;
    m_nStartOffset = nOffset & ~3u;
    // Nothing left to play from there: as if the rest had played at once.
    if (m_nStartOffset >= m_nPcmBytes) {
        m_nStartOffset = 0;
        Report(WM_PLAYER_POSITION, 0, m_nPcmBytes);
        return;
    }
    if (PracticeWanted()) {
        StartStream(m_nStartOffset);
        return;
    }

    // An output that will not play the file ends in a message and the stopped
    // state, never in a silent "playing" at the start.
    auto hOut = AudioBackend().CreateWaveOut();
    if (!hOut) {
        GiveUpPlaying(DeviceError(MMSYSERR_NODRIVER, m_pcmFormat));
        return;
    }
    const MMRESULT nOpen = hOut->Open(m_pcmFormat, this);
    if (nOpen != MMSYSERR_NOERROR) {
        GiveUpPlaying(DeviceError(nOpen, m_pcmFormat));
        return;
    }
    m_playHdr.lpData = m_Pcm.data() + m_nStartOffset;
    m_playHdr.dwBufferLength = m_nPcmBytes - m_nStartOffset;
    m_playHdr.dwBytesRecorded = 0;
    m_playHdr.dwFlags = 0;
    m_playHdr.dwUser = static_cast<uintptr_t>(++m_nGeneration);
    const MMRESULT nPrepare = hOut->PrepareHeader(&m_playHdr);
    if (nPrepare != MMSYSERR_NOERROR) {
        hOut->Close();
        GiveUpPlaying(DeviceError(nPrepare, m_pcmFormat));
        return;
    }
    const MMRESULT nWrite = hOut->Write(&m_playHdr);
    if (nWrite != MMSYSERR_NOERROR) {
        // A device that refuses the buffer plays nothing.
        ++m_nGeneration;
        hOut->Reset();
        hOut->UnprepareHeader(&m_playHdr);
        hOut->Close();
        GiveUpPlaying(DeviceError(nWrite, m_pcmFormat));
        return;
    }
    m_hPlayOut = std::move(hOut);
    m_bFilePlaying = 1;
    m_bFilePaused = 0;
    g_bFileFeed = 1;
    m_tWaitingSince = m_fnNow();
    m_nPlayedAtWait = 0;
}

void CFilePlayThread::StopPlayback() {
    if (m_pRender) {
        StopStream();
    } else if (m_bFilePlaying.load()) {
        m_bFilePlaying = 0;
        m_bFilePaused = 0;
        if (m_hPlayOut) {
            m_hPlayOut->Pause();
            m_hPlayOut->Reset();  // returns the buffer: its notice follows
            m_hPlayOut->UnprepareHeader(&m_playHdr);
            m_hPlayOut->Close();
            m_hPlayOut.reset();
        }
    }
    g_bFileFeed = (m_bFilePlaying.load() || m_bFilePaused.load()) ? 1 : 0;
}

void CFilePlayThread::OnStopPlay(bool bQuiet) {
    m_bQuietStop = bQuiet ? 1 : 0;
    StopPlayback();
}

void CFilePlayThread::OnPausePlay() {
    if (m_bFilePlaying.load() && m_hPlayOut && m_hPlayOut->Pause() == MMSYSERR_NOERROR)
        m_bFilePaused = 1;
}

void CFilePlayThread::OnResumePlay() {
    if (m_bFilePlaying.load() && m_hPlayOut && m_hPlayOut->Restart() == MMSYSERR_NOERROR) {
        m_bFilePaused = 0;
        m_tWaitingSince = m_fnNow();
        m_nPlayedAtWait = m_hPlayOut->GetPositionBytes();
    }
}

void CFilePlayThread::OnPlayDone(uint64_t nGeneration) {
    // The buffer of an earlier playback, returned by its stop after a new one began.
    if (nGeneration != m_nGeneration.load()) return;
    EndOfPlayback();
}

void CFilePlayThread::EndOfPlayback() {
    // Stopped first: whoever hears of the end finds the output closed and the
    // analysis back on the input.
    StopPlayback();
    // A stretch's end leaves the thumb at its start, to hear it again.
    const uint32_t nBack = m_bPlayingRange ? m_nStartOffset : 0;
    m_bPlayingRange = false;
    m_nStartOffset = 0;
    std::lock_guard<std::mutex> lock(m_OwnerMutex);
    if (m_pOwnerWnd) {
        if (m_bQuietStop)
            m_bQuietStop = 0;
        else
            m_pOwnerWnd->PostReport(WM_PLAYER_POSITION, nBack, m_nPcmBytes);
    }
}

void CFilePlayThread::OnDeviceLost() {
    // The sound server or the device has gone: playback ends as at the end of
    // the file, and any notice of the returned buffer is left unanswered.
    if (!m_bFilePlaying.load()) return;
    ++m_nGeneration;
    m_bQuietStop = 0;
    StopPlayback();
    m_nStartOffset = 0;
    Report(WM_PLAYER_POSITION, 0, m_nPcmBytes);
}

int CFilePlayThread::FeedRefreshHop() const {
    const int nHop = theEngine.m_nReadingHop.load();
    return m_bFilePlaying.load() && !m_bFilePaused.load() && nHop < BLOCK_SAMPLES ? nHop : 0;
}

uint32_t CFilePlayThread::PlayPosition() {
    if (!m_bFilePlaying.load() || !m_hPlayOut) return 0;
    if (m_pRender) return StreamPosition();
    const uint64_t nPosition = m_nStartOffset + m_hPlayOut->GetPositionBytes();
    return static_cast<uint32_t>(std::min<uint64_t>(nPosition, m_nPcmBytes));
}

void CFilePlayThread::OnReportPosition() {
    // A first buffer the output took and never began to play: the output is stuck.
    if (m_bFilePlaying.load() && !m_bFilePaused.load() && m_hPlayOut &&
        m_hPlayOut->GetPositionBytes() == m_nPlayedAtWait &&
        m_fnNow() - m_tWaitingSince >= SILENT_START_LIMIT) {
        GiveUpPlaying("The sound output did not play the file.\nNothing was heard " +
                      std::to_string(SILENT_START_LIMIT.count() / 1000) +
                      " seconds after PLAY; playback has stopped.");
        return;
    }
    Report(WM_PLAYER_POSITION, PlayPosition(), m_nPcmBytes);
    std::lock_guard<std::mutex> lock(g_hFileFeedMutex);
    FillFileFeedBlock();
}

void CFilePlayThread::FillFileFeedBlock() {
    if (m_pRender) {
        FillStreamFeed();
        return;
    }
    FillFeedBlock(PlayPosition(), m_pcmFormat, m_Pcm.data(), m_nPcmBytes, g_FileFeedBlock);
}

void CFilePlayThread::ExitInstance() {
    m_bQuietStop = 0;
    StopPlayback();
    m_Pcm.clear();
    m_Pcm.shrink_to_fit();
    m_nPcmBytes = 0;
    PublishFormat();
}
