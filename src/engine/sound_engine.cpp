// The engine's capture side: each captured block is converted on the interface
// thread, recorded, and handed to the analysis thread, which computes the
// spectrum and the pitch of the newest block.
//
// Threads: the interface thread runs everything here but AnalysisThreadProc
// (the analysis thread, at the end of the file). Sound-server callbacks never
// enter: they only mark a capture buffer done and post a notice, which reaches
// OnWimData on the interface thread. The two meet at g_CaptureWindow (under
// g_hWindowMutex) and g_hBlockEvent; the results go out as CPitchReading's
// atomics and the published arrays.
#include "engine/sound_engine.h"


#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/fundamental.h"
#include "platform/os_calls.h"
#include "sound/note_scale.h"

int16_t g_InBlocks[2][BLOCK_SAMPLES];
int16_t g_OutBlocks[2][BLOCK_SAMPLES];
double g_BlockSamples[BLOCK_SAMPLES];
double g_CaptureWindow[BLOCK_SAMPLES];
std::mutex g_hWindowMutex;
CAutoResetEvent g_hBlockEvent;
std::atomic<uint8_t> g_bAnalysisRunning{0};

std::atomic<int> g_bFileFeed{0};
std::mutex g_hFileFeedMutex;
int16_t g_FileFeedBlock[BLOCK_SAMPLES];

namespace {

constexpr auto ANALYSIS_WAIT = std::chrono::milliseconds(10);
// Blocks set the event and the stop interrupts it, so this wait need not poll
// (idle wake-ups cost more than the analysis itself on small machines); the
// limit is only a safety net.
constexpr auto BLOCK_WAIT = std::chrono::seconds(60);
constexpr auto ANALYSIS_STOP_TIMEOUT = std::chrono::milliseconds(5000);

// The analysis thread and the signal that its procedure has returned, so that
// StopAnalysis can wait with a time limit (std::thread has no timed join).
std::thread g_hAnalysisThread;
std::mutex g_hExitMutex;
std::condition_variable g_ExitCv;
bool g_bAnalysisExited = true;

// The panel the analysis thread may post to. CloseAudio clears it under the
// lock: the panel can be destroyed right after, while the view (and so the
// analysis thread's wish to notify it) lives on a little longer.
std::mutex g_hPostMutex;
IEngineHost* g_pPostTarget = nullptr;

// Stops the analysis thread before any static object it reads is destroyed:
// registered once the thread runs, so it runs before every static destructor.
void StopAnalysisAtExit() { theEngine.StopAnalysis(); }

void FillHeader(WAVEHDR& hdr, int16_t* pData) {
    hdr.lpData = pData;
    hdr.dwBufferLength = BLOCK_BYTES;
    hdr.dwBytesRecorded = 0;
    hdr.dwUser = 0;
    hdr.dwFlags = 0;
    hdr.dwLoops = 1;
}

void ConvertBlock(const int16_t* pIn, double* pOut) {
    for (int i = 0; i < BLOCK_SAMPLES; ++i) pOut[i] = pIn[i];
}

// The analysis must never take time from the interface or the sound callbacks.
void LowerThisThreadPriority() { sys::LowerThreadPriority(); }

void ShowDeviceError(IEngineHost* pHost, MMRESULT code) {
    std::string strText = AudioBackend().ErrorText(code);
    if (strText.size() > 255) strText.resize(255);
    char szMessage[320];
    std::snprintf(szMessage, sizeof szMessage, "Error = 0x%08x, : %s", static_cast<unsigned>(code),
                  strText.c_str());
    if (pHost)
        pHost->ShowMessageBox(szMessage, false);
    else
        std::fprintf(stderr, "%s\n", szMessage);
}

}  // namespace

// The engine is defined after the thread objects it stops in its destructor and
// after the store and the key tone it hands itself to, so it is destroyed first.
CRecordStore theRecordStore;
CKeyTonePlayer theKeyTone;
CSoundEngine theEngine;

CSoundEngine::CSoundEngine() {
    for (int i = 0; i < 2; ++i) {
        m_whdrIn[i].dwLoops = 1;
        m_whdrOut[i].dwLoops = 1;
    }
    std::fill(std::begin(g_PitchHistory), std::end(g_PitchHistory), 0.0);
    theRecordStore.m_pOwner = this;
    theKeyTone.m_pOwner = this;
}

CSoundEngine::~CSoundEngine() {
    m_pMetronome.reset();
    StopAnalysis();
}

// --- interface thread ---

void CSoundEngine::Init(IEngineHost* pNotifyWnd) {
    m_pNotifyWnd = pNotifyWnd;
    {
        std::lock_guard<std::mutex> lock(g_hPostMutex);
        g_pPostTarget = pNotifyWnd;
    }
    m_wfx = WAVEFORMATEX{};  // PCM, mono, 44100 Hz, 88200 bytes/s, align 2, 16 bits
    for (int i = 0; i < 2; ++i) {
        FillHeader(m_whdrIn[i], g_InBlocks[i]);
        FillHeader(m_whdrOut[i], g_OutBlocks[i]);
    }
    PrepareCaptureHeaders();
    std::memset(g_OutBlocks, 0, sizeof g_OutBlocks);
    m_dTonePhase = 0;

    if (!m_pMetronome) m_pMetronome = std::make_unique<int16_t[]>(METRONOME_CAPACITY);
    RenderMetronome();

    // Allocates the store for m_nRecTimeIndex and warns when memory is short.
    SetRecordTime();

    g_hBlockEvent.Reset();
    if (!g_hAnalysisThread.joinable()) {
        // Planned here, before the thread that uses them exists.
        PrepareTransforms();
        g_bAnalysisRunning = 1;
        {
            std::lock_guard<std::mutex> lock(g_hExitMutex);
            g_bAnalysisExited = false;
        }
        static const bool bAtExit = (std::atexit(StopAnalysisAtExit), true);
        (void)bAtExit;
        g_hAnalysisThread = std::thread([this] {
            AnalysisThreadProc();
            std::lock_guard<std::mutex> lock(g_hExitMutex);
            g_bAnalysisExited = true;
            g_ExitCv.notify_all();
        });
    }

    ClearPublishedResults();
}

void CSoundEngine::StartCapture() {
    if (m_bCapturing) return;
    const MMRESULT code = OpenCapture();
    if (code != MMSYSERR_NOERROR) {
        ShowWaveInError(code);
        // Said once; the capture is tried again by itself.
        m_bInputLost = true;
        m_bLossReported = true;
        m_nRetryTicks = 0;
    }
}

void CSoundEngine::OnWimData() {
    if (!m_bCapturing) return;
    if (m_bCaptureInPieces) {
        OnPiecesDone();
        return;
    }
    // A notice is not tied to one buffer: handle every finished one in the
    // order they were queued (after a single block, buffer 1 fills before 0).
    for (int n = 0; n < 2; ++n) {
        const int i = m_nNextPiece;
        if (!(m_whdrIn[i].dwFlags.load() & WHDR_DONE)) return;
        m_nNextPiece = (m_nNextPiece + 1) % 2;
        ProcessInputBlock(i);
        // A device that refuses its buffer records no more.
        if (m_hWaveIn->AddBuffer(&m_whdrIn[i]) != MMSYSERR_NOERROR) {
            OnDeviceLost();
            return;
        }
    }
}

void CSoundEngine::ProcessInputBlock(int nBuffer) {
    if (g_bFileFeed.load() != 0) {
        std::lock_guard<std::mutex> lock(g_hFileFeedMutex);
        ConvertBlock(g_FileFeedBlock, g_BlockSamples);
    } else if (m_bPlaying && m_nOutputMode == MODE_PLAYBACK) {
        ConvertBlock(g_OutBlocks[m_nPlaybackBuffer], g_BlockSamples);
    } else {
        ConvertBlock(g_InBlocks[nBuffer], g_BlockSamples);
    }

    // The recording always takes the microphone, whatever is analysed.
    if (m_bRecording) theRecordStore.AppendBlock(g_InBlocks[nBuffer]);

    {
        std::lock_guard<std::mutex> lock(g_hWindowMutex);
        std::memcpy(g_CaptureWindow, g_BlockSamples, sizeof g_CaptureWindow);
    }
    g_hBlockEvent.Set();
}

void CSoundEngine::StopAnalysis() {
    g_bAnalysisRunning = 0;
    g_hBlockEvent.Interrupt();
    if (g_hAnalysisThread.joinable()) {
        bool bExited;
        {
            std::unique_lock<std::mutex> lock(g_hExitMutex);
            bExited =
                g_ExitCv.wait_for(lock, ANALYSIS_STOP_TIMEOUT, [] { return g_bAnalysisExited; });
        }
        if (bExited) {
            g_hAnalysisThread.join();
        } else {
            // A std::thread cannot be terminated: let it go. It only touches
            // static arrays and ends with the process.
            g_hAnalysisThread.detach();
        }
    }
    g_hBlockEvent.Reset();
}

void CSoundEngine::CloseAudio() {
    // The window is going: a save still running stops and leaves no file.
    CancelSave();
    {
        std::lock_guard<std::mutex> lock(g_hPostMutex);
        g_pPostTarget = nullptr;
    }
    if (m_bPlaying) StopOutput();
    m_dTonePhase = 0;
    CloseCapture();
}

void CSoundEngine::ShowWaveInError(MMRESULT code) { ShowDeviceError(m_pNotifyWnd, code); }

void CSoundEngine::ShowWaveOutError(MMRESULT code) { ShowDeviceError(m_pNotifyWnd, code); }

// --- analysis thread ---

void CSoundEngine::AnalysisThreadProc() {
    LowerThisThreadPriority();
    while (g_bAnalysisRunning.load() != 0) {
        // One wake-up stands for any number of blocks: only the newest is analysed.
        if (!g_hBlockEvent.Wait(BLOCK_WAIT)) continue;

        {
            std::lock_guard<std::mutex> lock(g_hWindowMutex);
            std::memcpy(g_AnalysisFrame, g_CaptureWindow, sizeof g_AnalysisFrame);
        }

        ComputeSpectrum();
        PublishSpectrum();

        // Tell the view on its own thread and wait until it has been told,
        // but give up as soon as the engine is shutting down: the interface
        // thread may be the one waiting for us.
        struct Handshake {
            std::mutex mutex;
            std::condition_variable cv;
            bool bDone = false;
        };
        std::shared_ptr<Handshake> pShake;
        {
            std::lock_guard<std::mutex> lock(g_hPostMutex);
            if (m_pGraphView.load() && g_pPostTarget) {
                pShake = std::make_shared<Handshake>();
                g_pPostTarget->PostToUiThread([this, pShake] {
                    // Looked up here, on the interface thread: a view that has gone
                    // since the post has also unregistered itself.
                    if (ISpectrumView* pView = m_pGraphView.load()) pView->OnSpectrumReady();
                    std::lock_guard<std::mutex> lock(pShake->mutex);
                    pShake->bDone = true;
                    pShake->cv.notify_all();
                });
            }
        }
        if (pShake) {
            std::unique_lock<std::mutex> lock(pShake->mutex);
            while (!pShake->bDone && g_bAnalysisRunning.load() != 0)
                pShake->cv.wait_for(lock, ANALYSIS_WAIT);
            if (!pShake->bDone) break;
        }

        MakeReading();
    }
}

void CSoundEngine::MakeReading() {
    // The precise mode replaces the estimate: its note and deviation must not
    // be overwritten by the strongest partial's.
    // A block too quiet to read gives no reading in any mode.
    double dHz = 0;
    bool bPitched = false;
    const auto pTable = theDoreme.Snapshot();
    if (!PassesQuietGate(g_AnalysisFrame, BLOCK_SAMPLES)) {
        RecordNoReading(m_Pass);
    } else if (m_bPrecisePitch.load()) {
        const FundamentalResult result = EstimateFundamental(*pTable);
        RecordFundamental(*pTable, result, m_Pass);
        dHz = result.dHz;
        bPitched = result.bConfident;
    } else {
        dHz = EstimatePitch(*pTable, m_Pass);
        RecordPitch(*pTable, dHz, m_Pass);
        bPitched = dHz > 0;
    }
    PublishReading(m_Pass, *this);
    m_nReadingCount.fetch_add(1);
    if (IReadingObserver* pObserver = m_pReadingObserver.load())
        pObserver->OnReading(ReadingOfPass(m_Pass, dHz, bPitched, m_nReadingHop.load()));

    // SELVANE_REPORT_READINGS=1 prints each reading with the monotonic clock's time,
    // which other processes share, for measuring how soon a change is read.
    static const bool bReport = [] {
        const char* szValue = std::getenv("SELVANE_REPORT_READINGS");
        return szValue && std::strcmp(szValue, "1") == 0;
    }();
    if (bReport) {
        const double dNow =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        std::fprintf(stderr, "reading: %.6f note %d cents %+.2f hz %.3f\n", dNow,
                     m_nNoteIndex.load(), m_dCents.load(), dHz);
    }
}
