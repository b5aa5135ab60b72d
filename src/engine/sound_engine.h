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

#include "engine/auto_reset_event.h"
#include "engine/engine_host.h"
#include "engine/published_results.h"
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

// Fast readings: the capture arrives in pieces of FAST_HOP_SAMPLES over the same two
// buffers, and each piece gives a reading of the latest BLOCK_SAMPLES samples.
constexpr int FAST_HOP_SAMPLES = 2048;
constexpr int FAST_PIECES_PER_BLOCK = BLOCK_SAMPLES / FAST_HOP_SAMPLES;
constexpr int FAST_PIECES = 2 * FAST_PIECES_PER_BLOCK;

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
    void ProcessInputBlock(int nBuffer);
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

    // --- fast readings (fast_readings.cpp, interface thread) ---
    // Takes effect at once: a running capture is reopened in the new layout.
    void SetFastReadings(bool bOn);
    bool IsFastReadings() const { return m_bFastReadings; }
    // The capture's headers in the layout it was opened with.
    WAVEHDR* CaptureHeaders() { return m_bCaptureInPieces ? m_whdrPiece : m_whdrIn; }
    int CaptureHeaderCount() const { return m_bCaptureInPieces ? FAST_PIECES : 2; }
    void PrepareCaptureHeaders();
    void OnPiecesDone();
    void ProcessInputPiece(int nPiece);
    bool m_bFastReadings = false;     // the setting
    // The samples one reading stands for, for whoever counts readings in time.
    std::atomic<int> m_nReadingHop{BLOCK_SAMPLES};
    bool m_bCaptureInPieces = false;  // the layout of the open capture
    int m_nNextPiece = 0;             // the buffer (or piece) the capture fills next
    int m_nPlaybackPieceBuffer = -1;  // the playback block whose quarters are being read
    int m_nPlaybackPiece = 0;         // and the quarter read last
    WAVEHDR m_whdrPiece[FAST_PIECES];
    // Readings made so far; the analysis thread counts each one.
    std::atomic<uint64_t> m_nReadingCount{0};

    // --- metronome (engine_output.cpp) ---
    void RenderMetronome();

    // --- recording (engine_record.cpp) ---
    bool IsRecRepeating() const override { return m_bRecRepeating; }
    void OnRecordStoreFull() override;
    void SetRecordTime();
    void StartRecording();
    void StopRecording();
    void PlayRecording();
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
    WAVEHDR m_whdrIn[2];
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

// Capture buffers, engine output buffers, and the block on its way to the analysis.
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
