// All audio state of the program: capture and analysis hand-over, the engine
// output (open-string tones, metronome, recording playback) and the recording
// commands. One instance, theEngine, lives for the whole process.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/auto_reset_event.h"
#include "engine/engine_host.h"
#include "engine/published_results.h"
#include "analysis/note_track.h"
#include "analysis/pitch_track.h"
#include "engine/reading_observer.h"
#include "analysis/pitch_analysis.h"
#include "platform/wave_io.h"
#include "sound/key_tone.h"
#include "sound/record_store.h"
#include "sound/sound_owner.h"

// What the engine output plays.
constexpr int MODE_INNER_STRING = 41;
constexpr int MODE_OUTER_STRING = 48;
constexpr int MODE_METRONOME = 800;
constexpr int MODE_PLAYBACK = 801;

constexpr int METRONOME_CAPACITY = 529200;  // 12 s at 44100 Hz
constexpr int BLOCK_BYTES = BLOCK_SAMPLES * 2;

// The capture arrives in pieces of one track hop over the two block buffers: the
// pitch track reads every piece, the spectrum and the block reading the latest
// BLOCK_SAMPLES once a block, or with fast readings every FAST_HOP_SAMPLES.
constexpr int CAPTURE_PIECE_SAMPLES = TRACK_HOP_SAMPLES;
constexpr int CAPTURE_PIECES_PER_BLOCK = BLOCK_SAMPLES / CAPTURE_PIECE_SAMPLES;
constexpr int CAPTURE_PIECES = 2 * CAPTURE_PIECES_PER_BLOCK;
constexpr int FAST_HOP_SAMPLES = 2048;
constexpr int FAST_PIECES_PER_BLOCK = BLOCK_SAMPLES / FAST_HOP_SAMPLES;  // spectra a block
// After the program's own sound (a metronome click, an open-string tone, a key
// tone) the input still hears it for the output's latency and the room's ringing.
constexpr double OWN_SOUND_TAIL_SECONDS = 0.12;
// Samples on their way from the capture to the pitch track (370 ms): an analysis
// thread kept waiting longer than that loses the oldest.
constexpr int TRACK_FEED_SAMPLES = 16384;

class CSoundEngine : public CPitchReading, public ISoundOwner {
public:
    CSoundEngine();
    ~CSoundEngine();
    CSoundEngine(const CSoundEngine&) = delete;
    CSoundEngine& operator=(const CSoundEngine&) = delete;

    // --- capture and analysis (sound_engine.cpp) ---
    void Init(IEngineHost* pNotifyWnd);
    void StartCapture();
    void OnWimData();
    void AnalysisThreadProc();
    // One reading from the spectrum of the frame the pass took: the precise mode's
    // fundamental or the estimate, into the history and the reading. Analysis thread.
    void MakeReading();
    void StopAnalysis();
    void CloseAudio();
    void ShowWaveInError(MMRESULT code);
    void ShowWaveOutError(MMRESULT code) override;
    // A live reading: not under the quiet gate, and the input is there.
    bool HasLiveReading() const {
        return m_bHasReading.load(std::memory_order_relaxed) &&
               !m_bInputLost.load(std::memory_order_relaxed);
    }

    // --- output (engine_output.cpp) ---
    void StartOutput();
    void StopOutput();
    void OnWomDone();
    void FillOutputBuffer(int i);
    bool FillRangeBlock(int16_t* pOut);  // the next block of a recording's range
    void ToggleOutput(int nMode);
    // A key tone is about to start: the two outputs never sound together.
    void OnKeyToneStarting();

    // --- devices going and coming back, the input's choice (engine_devices.cpp) ---
    // A device notice said a device (or the server) has gone: all sound stops,
    // the user hears of it once, and the capture is retried.
    void OnDeviceLost() override;
    // From the interface's 500 ms timer: reopens a lost capture, and moves to a
    // chosen input that was missing once it is there.
    void RetryLostDevices();
    // The input by its stable name ("" = the system's default), used at once.
    void SetInputDevice(const std::string& strName);
    MMRESULT OpenCapture();
    void CloseCapture();
    std::atomic<bool> m_bInputLost{false};  // no input: the meter shows it
    bool m_bLossReported = false;
    bool m_bInputFallback = false;  // the chosen input is missing; the default serves
    std::string m_strInputDevice;
    int m_nRetryTicks = 0;

    // --- the capture in pieces, fast readings (capture_pieces.cpp, interface thread) ---
    // The spectrum and the block reading every FAST_HOP_SAMPLES instead of every
    // block; takes effect from the next piece.
    void SetFastReadings(bool bOn);
    bool IsFastReadings() const { return m_bFastReadings; }
    WAVEHDR* CaptureHeaders() { return m_whdrPiece; }
    int CaptureHeaderCount() const { return CAPTURE_PIECES; }
    void PrepareCaptureHeaders();
    void OnPiecesDone();
    void ProcessInputPiece(int nPiece);
    // Whether the input hears the program's own sound during the piece just captured.
    bool OwnSoundHeard();
    bool m_bFastReadings = false;  // the setting
    // The samples one block reading stands for, for whoever counts readings in time.
    std::atomic<int> m_nReadingHop{BLOCK_SAMPLES};
    int m_nNextPiece = 0;             // the piece the capture fills next
    int m_nPlaybackPieceBuffer = -1;  // the playback block whose pieces are being read
    int m_nPlaybackPiece = 0;         // and the piece read last
    // The file feed's block the track reads on, and where its next piece starts.
    int m_nFeedNext = BLOCK_SAMPLES;
    int m_nBlockWrite = 0;            // where the next piece goes in g_BlockSamples
    bool m_bInNotice = false;         // OnPiecesDone wakes the analysis once at its end
    int16_t m_LastFeedBlock[BLOCK_SAMPLES] = {};
    int m_nOwnTailPieces = 0;         // pieces still hearing the program's last own sound
    WAVEHDR m_whdrPiece[CAPTURE_PIECES];
    // Block readings (spectrum passes) made so far; the analysis thread counts each one.
    std::atomic<uint64_t> m_nReadingCount{0};
    // Track frames made so far.
    std::atomic<uint64_t> m_nTrackFrameCount{0};

    // --- the pitch track (sound_engine.cpp) ---
    // Interface thread: hands one piece to the track, marked when the program's own
    // sound is heard in it, and with the spectrum's window when a spectrum is due.
    void HandOverPiece(const double* pPiece, bool bOwnSound, bool bSpectrumDue);
    // Analysis thread: one frame of the track, published and told to the observer.
    void OnTrackFrame(const CTrackFrame& frame);
    std::unique_ptr<CPitchTrack> m_pTrack;  // made in Init, used on the analysis thread
    CNoteTrack m_NoteTrack;                 // the current note, on the analysis thread
    // Analysis thread: which of the latest pieces heard our own sound (by piece
    // number), the samples given to the track, and how far the feed's count runs
    // ahead of the track's.
    static constexpr int OWN_SOUND_PIECES = 2 * TRACK_LONG_WINDOW_SAMPLES / CAPTURE_PIECE_SAMPLES;
    bool m_bOwnSoundPiece[OWN_SOUND_PIECES] = {};
    int64_t m_nTrackFedTotal = 0;
    int64_t m_nFeedOffset = 0;

    // --- metronome (engine_output.cpp) ---
    void RenderMetronome();
    // Whether a click of the loop sounds within the given range of the loop's
    // samples (any length; it wraps), from the clicks' spans found when it was made.
    bool MetronomeSoundsWithin(int64_t nFrom, int64_t nTo) const;
    std::vector<std::pair<int, int>> m_vecClicks;  // [start, end) of each click in the loop
    int m_nMetronomeStart = 0;  // the loop's sample the output started from

    // --- recording (engine_record.cpp) ---
    bool IsRecRepeating() const override { return m_bRecRepeating; }
    void OnRecordStoreFull() override;
    void SetRecordTime();
    void StartRecording();
    void StopRecording();
    void PlayRecording();
    // A stretch of the recording in samples from its oldest, once or over and
    // over (the take window's notes and stretches); false when nothing of it is
    // recorded. Stops whatever the output played.
    bool PlayRecordingRange(int64_t nFrom, int64_t nTo, bool bLoop);
    // The sample heard now while such a stretch plays; -1 otherwise.
    int64_t RecordingRangePosition();
    bool IsPlayingRecordingRange() const { return m_bPlaying && m_bPlayRange; }
    int64_t m_nRangeFrom = 0, m_nRangeTo = 0, m_nRangeNext = 0;
    bool m_bRangeLoop = false;
    bool m_bRangeTail = false;  // the block of silence after the stretch is queued
    bool m_bPlayRange = false;  // MODE_PLAYBACK plays the range instead of the whole
    void SaveRecording();
    // SAVE writes the file on a worker thread; the interface thread can follow
    // it and stop it. A stopped save leaves no file behind.
    bool IsSaving() const;
    void SaveProgress(int& nBlocksWritten, int& nBlocksTotal) const;
    void CancelSave();  // returns once the worker has ended

    // Set on the interface thread (the panel, the parameter set); the output
    // and record code read them there too.
    std::atomic<ISpectrumView*> m_pGraphView{nullptr};
    double m_dToneLevel = 0;
    int m_nOpenStringOffset = 0;
    int m_nTempo = 120;
    int m_nRhythm = 0;
    int m_nMetronomePos = 0;
    int m_nMetronomeLength = 8192;
    int m_nRecTimeIndex = 1;
    bool m_bRecRepeating = true;
    bool m_bRecording = true;
    int m_nPlaybackBuffer = 0;
    // m_dCents and m_nNoteIndex: the reading, from CPitchReading. m_Pass is the
    // reading as the analysis thread makes it, published after each pass.
    CPitchResult m_Pass;
    IEngineHost* m_pNotifyWnd = nullptr;
    std::unique_ptr<WaveIn> m_hWaveIn;
    bool m_bCapturing = false;
    std::unique_ptr<WaveOut> m_hWaveOut;
    bool m_bPlaying = false;
    int m_nOutputMode = MODE_OUTER_STRING;
    double m_dTonePhase = 0;
    WAVEFORMATEX m_wfx;
    WAVEHDR m_whdrOut[2];
    std::unique_ptr<int16_t[]> m_pMetronome;

    // The precise mode: the meter and the trace follow the fundamental instead of
    // the strongest partial. Set on the interface thread, read by each analysis pass.
    std::atomic<bool> m_bPrecisePitch{false};

    // Told of every reading on the analysis thread (the intonation report);
    // set once at start-up, null for none.
    std::atomic<IReadingObserver*> m_pReadingObserver{nullptr};
};

// The process-wide objects, defined together so that they are made in this
// order and the engine, made last, is the first to go.
extern CRecordStore theRecordStore;
extern CKeyTonePlayer theKeyTone;
extern CSoundEngine theEngine;

// Capture buffers, engine output buffers, and the block on its way to the analysis
// (g_BlockSamples a ring of the latest pieces, g_CaptureWindow the window in order).
extern int16_t g_InBlocks[2][BLOCK_SAMPLES];
extern int16_t g_OutBlocks[2][BLOCK_SAMPLES];
extern double g_BlockSamples[BLOCK_SAMPLES];
extern double g_CaptureWindow[BLOCK_SAMPLES];
extern std::mutex g_hWindowMutex;
extern CAutoResetEvent g_hBlockEvent;
extern std::atomic<uint8_t> g_bAnalysisRunning;

// The file feed: while a file plays, the player offers the block at its play
// position here and the analysis follows it instead of the microphone.
extern std::atomic<int> g_bFileFeed;
extern std::mutex g_hFileFeedMutex;
extern int16_t g_FileFeedBlock[BLOCK_SAMPLES];

// For tests: runs on the save worker before each piece of the file is taken
// from the recording, with the blocks written so far and the flag that asks
// the save to stop (a hook that waits should give up when it is set). Empty
// removes it.
using SaveChunkHook = std::function<void(int nBlocksWritten, const std::atomic<bool>& bStop)>;
void SetSaveChunkHook(SaveChunkHook fn);
