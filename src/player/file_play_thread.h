// The file player's own thread: loads one audio file at a time and plays its
// PCM through one output buffer that runs from a start offset to the end. It
// is driven by requests posted to its queue by the player window and answers
// with reports to that window; while a file plays it offers the sound at the
// play position to the analysis in place of the microphone (the file feed).
//
// Threads:
// - Post, Quit and the Is/Format readers may be called from any thread (the
//   player window calls them on the interface thread).
// - Every handler (On*, StopPlayback, FillFileFeedBlock, ExitInstance) runs on
//   the playback thread, one at a time, in the order the requests arrived; tests
//   that never Start() the thread run them on their own thread by ProcessPending.
// - The output device's notices arrive on the sound library's thread and are
//   only queued (INoticeTarget).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_io.h"
#include "player/file_loader.h"
#include "player/practice_stretch.h"

constexpr int WM_APP = 0x8000;
// Reports to the player window.
constexpr int WM_PLAYER_OPEN_DONE =
    WM_APP + 27;  // (0, 0): an open request has ended, loaded or not
constexpr int WM_PLAYER_POSITION =
    WM_APP + 28;  // (byte position, PCM length); position 0 also ends playback
constexpr int WM_PLAYER_LENGTH = WM_APP + 29;  // (0, PCM length): a file has been loaded
constexpr int WM_PLAYER_LOADING = WM_APP + 36;  // (percent, 0): a load has begun or gone on
// Requests to the thread.
constexpr int WM_PLAYER_STOP = WM_APP + 30;       // (1: quietly, without the end report / 0, 0)
constexpr int WM_PLAYER_PAUSE = WM_APP + 31;      // (0, 0)
constexpr int WM_PLAYER_PLAY_FROM = WM_APP + 32;  // (byte offset, 0)
constexpr int WM_PLAYER_RESUME = WM_APP + 33;     // (0, 0)
constexpr int WM_PLAYER_OPEN = WM_APP + 34;       // path and owner travel with the request
constexpr int WM_PLAYER_REPORT = WM_APP + 35;     // (0, 0): report the position and fill the feed
constexpr int WM_PLAYER_PRACTICE = WM_APP + 36;   // (speed in percent, transposition in cents as int)
constexpr int WM_PLAYER_LOOP = WM_APP + 37;       // (A, B) as byte offsets; B <= A clears the loop
constexpr int WM_PLAYER_PLAY_RANGE = WM_APP + 38;  // (from, to) byte offsets: once, as recorded
constexpr int MM_WOM_DONE = 0x3BD;                // the output buffer has been played or returned
constexpr int WM_QUIT = 0x0012;

// The player window as the thread sees it. Both calls come on the playback
// thread and must only hand the report over to the window's own thread.
class IFilePlayOwner {
public:
    virtual ~IFilePlayOwner() = default;
    virtual void PostReport(int nMsg, uint32_t wParam, uint32_t lParam) = 0;
    // A load failed, or the output could not play the file: show the message
    // (warning icon, English).
    virtual void PostLoadMessage(const std::string& strMessage) = 0;
};

class CFilePlayThread : public INoticeTarget {
public:
    CFilePlayThread();
    ~CFilePlayThread() override;  // quits and joins if still running
    CFilePlayThread(const CFilePlayThread&) = delete;
    CFilePlayThread& operator=(const CFilePlayThread&) = delete;

    // --- any thread ---
    void Start();  // runs the message loop on a thread of its own
    void Post(int nMsg, uint32_t wParam = 0, uint32_t lParam = 0);
    // Loads the file; with bPlay it then plays from the start at once (a file
    // opened from the desktop), whatever else the window asked meanwhile.
    void PostOpen(const std::string& strPath, IFilePlayOwner* pOwner, bool bPlay = false);
    // Ends the thread before any request still queued; a load in progress gives
    // up at its next step and loads nothing. From the moment it returns the owner
    // is addressed no more; Join waits for the end.
    void Quit();
    void Join();

    // What the window reads to decide what to post and to show times.
    int FileKind() const { return m_nFileKind.load(); }
    bool IsPlaying() const { return m_bFilePlaying.load() != 0; }
    bool IsPaused() const { return m_bFilePaused.load() != 0; }
    uint32_t PcmBytes() const { return m_nPublishedPcmBytes.load(); }
    uint16_t BlockAlign() const { return m_nBlockAlign.load(); }
    uint32_t SamplesPerSec() const { return m_nSamplesPerSec.load(); }

    // --- the playback thread (or a test's thread that never called Start) ---
    // Handles every queued request; returns how many. WM_QUIT runs ExitInstance.
    int ProcessPending();

    // INoticeTarget, on the sound library's thread: queued for this thread.
    void PostInputData(WaveIn*, WAVEHDR*) override {}
    void PostOutputDone(WaveOut* pDevice, WAVEHDR* pHdr) override;
    void PostDeviceLost() override;

    // The handlers, public for tests that drive them directly.
    void OnOpenFile(const std::string& strPath, IFilePlayOwner* pOwner, bool bPlay = false);
    void OnPlayFrom(uint32_t nOffset);
    // A stretch of the file once, at its own speed and pitch (a note of the take
    // window): whatever played stops; the end reports the stretch's start.
    void OnPlayRange(uint32_t nFrom, uint32_t nTo);
    void StopPlayback();
    void OnStopPlay(bool bQuiet);
    void OnPausePlay();
    void OnResumePlay();
    void OnPlayDone(uint64_t nGeneration);
    // The played end: the end report (unless the stop was quiet), then stopped.
    void EndOfPlayback();
    void OnReportPosition();
    void FillFileFeedBlock();
    void ExitInstance();
    // Practice playback (file_play_practice.cpp): speed, transposition and the
    // loop; the values are kept across stops and files, the loop until a new file.
    void OnPractice(int nSpeed, int nCents);
    void OnLoop(uint32_t nA, uint32_t nB);
    bool IsStreaming() const { return m_bStreaming.load(); }  // any thread
    int Speed() const { return m_nSpeed.load(); }
    int Transpose() const { return m_nCents.load(); }

    // Bytes from the start of the PCM to what is being heard now (0 when idle).
    uint32_t PlayPosition();

    int m_bQuietStop = 0;
    std::atomic<int> m_nFileKind{FILE_NONE};
    std::unique_ptr<WaveOut> m_hPlayOut;
    WAVEHDR m_playHdr;
    uint32_t m_nPcmBytes = 0;
    std::vector<uint8_t> m_Pcm;  // the whole PCM data, owned here
    WAVEFORMATEX m_pcmFormat;    // its format, also the output's
    std::atomic<int> m_bFilePlaying{0};
    std::atomic<int> m_bFilePaused{0};
    uint32_t m_nStartOffset = 0;
    bool m_bPlayingRange = false;  // the output holds a stretch, not the rest of the file
    // Called on the playback thread at each step of a load, before it asks
    // whether to give up (tests hold a load there to quit in the middle of it).
    std::function<void()> m_onLoadStep;
    // The clock that times how long the output has played nothing (tests set it).
    std::function<std::chrono::steady_clock::time_point()> m_fnNow = [] {
        return std::chrono::steady_clock::now();
    };
    // An output that has played nothing this long after PLAY (or after a resume)
    // is taken as one that never will: playback ends with a message.
    static constexpr std::chrono::milliseconds SILENT_START_LIMIT{5000};

private:
    struct CRequest {
        int nMsg = 0;
        uint32_t wParam = 0;
        uint32_t lParam = 0;
        uint64_t nGeneration = 0;  // MM_WOM_DONE: which playback the buffer belonged to
        WAVEHDR* pHdr = nullptr;   // MM_WOM_DONE: which buffer
        std::string strPath;
        IFilePlayOwner* pOwner = nullptr;
    };

    void Enqueue(CRequest req);
    // Takes the oldest request (waiting for one with bWait) and handles it;
    // returns its message, 0 when there was none to take.
    int HandleNext(bool bWait);
    void Dispatch(const CRequest& req);
    void Run();
    // The feed's refresh period in samples while a file plays with fast readings; 0 otherwise.
    int FeedRefreshHop() const;
    void OnDeviceLost();
    void Report(int nMsg, uint32_t wParam, uint32_t lParam);
    void ShowMessage(const std::string& strMessage);
    // Playback could not go on: the message, then the stopped state as at an end.
    void GiveUpPlaying(const std::string& strMessage);
    void PublishFormat();

    // Practice playback: the sound is rendered into a few short buffers that
    // are refilled as they are heard, instead of one buffer for the whole file.
    static constexpr int STREAM_BUFFERS = 6;
    static constexpr uint32_t STREAM_FRAMES = 1024;
    bool PracticeWanted() const;
    bool StartStream(uint32_t nOffset);
    void RestartAsStream();
    void StopStream();
    void OnStreamBufferDone(WAVEHDR* pHdr, uint64_t nGeneration);
    bool FillStreamBuffer(int nIndex);
    uint32_t StreamPosition();
    void FillStreamFeed();
    std::atomic<int> m_nSpeed{PLAYER_SPEED_DEFAULT};
    std::atomic<int> m_nCents{PLAYER_TRANSPOSE_DEFAULT};
    uint64_t m_nLoopA = 0, m_nLoopB = 0;  // source frames; B <= A: no loop
    std::unique_ptr<CPracticeRender> m_pRender;
    std::atomic<bool> m_bStreaming{false};
    WAVEHDR m_StreamHdr[STREAM_BUFFERS];
    std::vector<uint8_t> m_StreamData[STREAM_BUFFERS];
    int m_nStreamOutstanding = 0;  // buffers with the device
    std::vector<uint8_t> m_History;  // the last rendered frames, for the feed

    std::mutex m_QueueMutex;
    std::condition_variable m_QueueCv;
    std::deque<CRequest> m_Queue;
    bool m_bQuitting = false;  // under m_QueueMutex: no request after WM_QUIT is taken
    std::atomic<bool> m_bCancelLoad{false};  // raised by Quit, never lowered
    std::thread m_hThread;

    // The owner may be cleared from another thread (Quit): every report is made
    // under this lock, and reports only post, so holding it is short.
    std::mutex m_OwnerMutex;
    IFilePlayOwner* m_pOwnerWnd = nullptr;
    bool m_bOwnerGone = false;

    // Which playback the buffer in flight belongs to: a notice for a buffer
    // returned by an earlier stop must not end a playback started since.
    std::atomic<uint64_t> m_nGeneration{0};
    // When the output last began (or resumed) playing from a position it had
    // not yet left.
    std::chrono::steady_clock::time_point m_tWaitingSince{};
    uint64_t m_nPlayedAtWait = 0;

    std::atomic<uint32_t> m_nPublishedPcmBytes{0};
    std::atomic<uint16_t> m_nBlockAlign{0};
    std::atomic<uint32_t> m_nSamplesPerSec{0};
};

// The running playback thread, or null (set and cleared by the player window).
extern CFilePlayThread* g_pFilePlayThread;
