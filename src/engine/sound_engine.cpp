// The engine's capture side: each captured piece (capture_pieces.cpp) is handed
// to the analysis thread, which runs the pitch track on every piece and the
// spectrum and the block reading on the newest window when one is due.
//
// Threads: the interface thread runs everything here but AnalysisThreadProc,
// MakeReading and OnTrackFrame (the analysis thread, at the end of the file).
// Sound-server callbacks never enter: they only mark a capture buffer done and
// post a notice, which reaches OnWimData on the interface thread. The two meet at
// the track's feed and g_CaptureWindow (both under g_hWindowMutex) and
// g_hBlockEvent; the results go out as CPitchReading's atomics and the published
// arrays and track frames (published_results.h).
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

// The pieces on their way to the pitch track, under g_hWindowMutex: the interface
// thread appends, the analysis thread takes what it has not taken yet. Counts are
// of samples since the start.
double g_TrackFeed[TRACK_FEED_SAMPLES];
uint64_t g_nTrackFed = 0;
// Per piece of the feed (by its number, samples / CAPTURE_PIECE_SAMPLES): whether it
// heard the program's own sound.
constexpr int TRACK_FEED_PIECES = TRACK_FEED_SAMPLES / CAPTURE_PIECE_SAMPLES;
bool g_bOwnSoundPiece[TRACK_FEED_PIECES];
bool g_bSpectrumDue = false;  // g_CaptureWindow holds a window not yet analysed
// The analysis thread's side: what it has taken.
uint64_t g_nTrackTaken = 0;
double g_TrackIn[TRACK_FEED_SAMPLES];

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
    for (int i = 0; i < 2; ++i) m_whdrOut[i].dwLoops = 1;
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
    for (int i = 0; i < 2; ++i) FillHeader(m_whdrOut[i], g_OutBlocks[i]);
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
        if (!m_pTrack) m_pTrack = std::make_unique<CPitchTrack>();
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
    OnPiecesDone();
}

void CSoundEngine::HandOverPiece(const double* pPiece, bool bOwnSound, bool bSpectrumDue) {
    {
        std::lock_guard<std::mutex> lock(g_hWindowMutex);
        for (int i = 0; i < CAPTURE_PIECE_SAMPLES; ++i)
            g_TrackFeed[(g_nTrackFed + i) % TRACK_FEED_SAMPLES] = pPiece[i];
        g_bOwnSoundPiece[(g_nTrackFed / CAPTURE_PIECE_SAMPLES) % TRACK_FEED_PIECES] = bOwnSound;
        g_nTrackFed += CAPTURE_PIECE_SAMPLES;
        if (bSpectrumDue) {
            // The ring of the latest block in order, oldest first.
            const int nOld = BLOCK_SAMPLES - m_nBlockWrite;
            std::memcpy(g_CaptureWindow, g_BlockSamples + m_nBlockWrite, sizeof(double) * nOld);
            std::memcpy(g_CaptureWindow + nOld, g_BlockSamples, sizeof(double) * m_nBlockWrite);
            g_bSpectrumDue = true;
        }
    }
    // The analysis thread is woken once a notice (OnPiecesDone), not once a piece:
    // the sound server hands over several pieces at a time.
    if (!m_bInNotice) g_hBlockEvent.Set();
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
        // One wake-up stands for any number of pieces: the track reads them all,
        // the spectrum only the newest window.
        if (!g_hBlockEvent.Wait(BLOCK_WAIT)) continue;

        int nNew = 0;
        bool bSpectrum = false;
        {
            std::lock_guard<std::mutex> lock(g_hWindowMutex);
            if (g_nTrackFed - g_nTrackTaken > TRACK_FEED_SAMPLES)
                g_nTrackTaken = g_nTrackFed - TRACK_FEED_SAMPLES;
            nNew = static_cast<int>(g_nTrackFed - g_nTrackTaken);
            for (int i = 0; i < nNew; ++i)
                g_TrackIn[i] = g_TrackFeed[(g_nTrackTaken + i) % TRACK_FEED_SAMPLES];
            for (uint64_t n = g_nTrackTaken / CAPTURE_PIECE_SAMPLES;
                 n < g_nTrackFed / CAPTURE_PIECE_SAMPLES; ++n)
                m_bOwnSoundPiece[n % OWN_SOUND_PIECES] = g_bOwnSoundPiece[n % TRACK_FEED_PIECES];
            g_nTrackTaken = g_nTrackFed;
            bSpectrum = g_bSpectrumDue;
            g_bSpectrumDue = false;
            if (bSpectrum) std::memcpy(g_AnalysisFrame, g_CaptureWindow, sizeof g_AnalysisFrame);
        }
        if (nNew > 0 && m_pTrack) {
            // Samples lost to a long wait make the feed's count run ahead of the track's.
            m_nTrackFedTotal += nNew;
            m_nFeedOffset = static_cast<int64_t>(g_nTrackTaken) - m_nTrackFedTotal;
            const auto pTable = theDoreme.Snapshot();
            if (pTable->dFreqOfA4 != m_pTrack->NoteTable().dFreqOfA4) m_pTrack->SetNoteTable(*pTable);
            m_pTrack->Feed(g_TrackIn, nNew, [this](const CTrackFrame& f) { OnTrackFrame(f); });
        }
        if (!bSpectrum) continue;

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
    double dHz = 0;
    bool bPitched = false;
    if (m_bPrecisePitch.load()) {
        // The precise mode reads the pitch track, many times a block (OnTrackFrame);
        // the block adds the track's newest frame to the block history.
        const CTrackFrame* pFrame = m_pTrack ? &m_pTrack->LastFrame() : nullptr;
        bPitched = pFrame && pFrame->bHasReading;
        dHz = bPitched ? pFrame->dHz : 0.0;
        PushPitchHistory(dHz);
        PublishHistory();
    } else {
        // A block too quiet to read gives no reading.
        const auto pTable = theDoreme.Snapshot();
        if (!PassesQuietGate(g_AnalysisFrame, BLOCK_SAMPLES)) {
            RecordNoReading(m_Pass);
        } else {
            dHz = EstimatePitch(*pTable, m_Pass);
            RecordPitch(*pTable, dHz, m_Pass);
            bPitched = dHz > 0;
        }
        PublishReading(m_Pass, *this);
    }
    m_nReadingCount.fetch_add(1);
    if (IReadingObserver* pObserver = m_pReadingObserver.load())
        pObserver->OnReading(ReadingOfPass(m_Pass, dHz, bPitched, m_nReadingHop.load()));
}

void CSoundEngine::OnTrackFrame(const CTrackFrame& frame) {
    // A frame whose window reaches back into a piece that heard the program's own
    // sound is not the player's: the report and "Follow the Note" pass it by.
    const int nWindow = frame.bLongWindow ? TRACK_LONG_WINDOW_SAMPLES : TRACK_WINDOW_SAMPLES;
    const int64_t nEnd = frame.nEndSample + m_nFeedOffset;  // in the feed's samples
    bool bOwnSound = false;
    for (int64_t n = std::max<int64_t>(0, (nEnd - nWindow) / CAPTURE_PIECE_SAMPLES);
         n < nEnd / CAPTURE_PIECE_SAMPLES; ++n)
        bOwnSound = bOwnSound || m_bOwnSoundPiece[n % OWN_SOUND_PIECES];
    // The note going on passes over our own sound as over a gap in the readings.
    if (!bOwnSound) m_NoteTrack.Push(frame);
    PublishTrackFrame(frame, bOwnSound, m_NoteTrack.Current());
    // In the precise mode the meter follows the track, frame by frame; the
    // program's own sound leaves it as it was. A frame too quiet is no reading; a
    // loud one without a clear period (a bow change, a crossing's first
    // milliseconds) leaves the last note standing.
    if (m_bPrecisePitch.load() && !bOwnSound) {
        if (frame.bHasReading) {
            m_dCents = frame.dCents;
            m_nNoteIndex = frame.nNoteIndex;
            m_dHz = frame.dHz;
            m_bHasReading = true;
        } else if (!frame.bLoudEnough) {
            m_bHasReading = false;
        }
        ++m_nReadingSerial;
    }
    m_nTrackFrameCount.fetch_add(1);
    if (IReadingObserver* pObserver = m_pReadingObserver.load())
        pObserver->OnTrackFrame(frame, bOwnSound);

    // SELVANE_REPORT_READINGS=1 prints each frame with the monotonic clock's time,
    // which other processes share, for measuring how soon a change is read.
    static const bool bReport = [] {
        const char* szValue = std::getenv("SELVANE_REPORT_READINGS");
        return szValue && std::strcmp(szValue, "1") == 0;
    }();
    if (bReport) {
        const double dNow =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        if (frame.bHasReading)
            std::fprintf(stderr, "reading: %.6f note %d cents %+.2f hz %.3f\n", dNow,
                         frame.nNoteIndex, frame.dCents, frame.dHz);
        else
            std::fprintf(stderr, "reading: %.6f none\n", dNow);
    }
}
