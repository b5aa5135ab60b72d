// The recording commands: REC, STOP, PLAY, SAVE and the store's size.
//
// Threads: everything here runs on the interface thread except SaveWorker
// (the save's worker thread, marked below), which writes the file
// from a snapshot of the recording (so capture and recording go on meanwhile)
// and hands its result back through the host's PostToUiThread. Sound-server
// callbacks never enter.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/sound_engine.h"
#include "platform/ui_language.h"
#include "sound/record_store.h"
#include "sound/unfinished_save.h"
#include "sound/wav_writer.h"

namespace {

void ShowWarning(IEngineHost* pHost, const std::string& strText) {
    if (pHost != nullptr) {
        pHost->ShowMessageBox(strText, true);
    } else {
        std::fprintf(stderr, "%s\n", strText.c_str());
    }
}

std::string NoMemoryText() {
    switch (UiLanguage()) {
        case UiLang::Chinese:
            return "没有足够的录音用内存,请你把录音时间缩短。";
        case UiLang::Japanese:
            return "録音用のメモリ容量が足りないので、録音時間を短くしてください。";
        default:
            return "No enough memory space for redording. \nPlease set the recording time shorter.";
    }
}

std::string NoDataText() {
    switch (UiLanguage()) {
        case UiLang::Chinese:
            return "没有录音数据。";
        case UiLang::Japanese:
            return "録音データはありません。";
        default:
            return "No data recored.";
    }
}

}  // namespace

// --- interface thread ---

void CSoundEngine::SetRecordTime() {
    if (!theRecordStore.Resize(RecCapacityBlocks(m_nRecTimeIndex))) {
        ShowWarning(m_pNotifyWnd, NoMemoryText());
    }
}

void CSoundEngine::StartRecording() {
    if (m_bPlaying) StopOutput();
    m_dTonePhase = 0;
    m_bRecording = true;
    if (m_pNotifyWnd != nullptr) m_pNotifyWnd->RepaintRecButton();
    theRecordStore.Reset();
}

void CSoundEngine::StopRecording() {
    m_bRecording = false;
    if (m_pNotifyWnd != nullptr) m_pNotifyWnd->RepaintRecButton();
    if (m_bPlaying) StopOutput();
    m_dTonePhase = 0;
}

void CSoundEngine::PlayRecording() {
    StopRecording();
    m_nOutputMode = MODE_PLAYBACK;
    m_bPlayRange = false;
    {
        std::lock_guard<std::mutex> lock(theRecordStore.m_hMutex);
        if (theRecordStore.m_pBlocks) theRecordStore.m_nPlayPos = 0;
    }
    StartOutput();
}

bool CSoundEngine::PlayRecordingRange(int64_t nFrom, int64_t nTo, bool bLoop) {
    StopRecording();
    const int64_t nTotal = theRecordStore.Samples();
    nFrom = std::clamp<int64_t>(nFrom, 0, nTotal);
    nTo = std::clamp<int64_t>(nTo, nFrom, nTotal);
    if (nTo <= nFrom) return false;
    m_nOutputMode = MODE_PLAYBACK;
    m_bPlayRange = true;
    m_nRangeFrom = m_nRangeNext = nFrom;
    m_nRangeTo = nTo;
    m_bRangeLoop = bLoop;
    m_bRangeTail = false;
    StartOutput();
    return m_bPlaying;
}

int64_t CSoundEngine::RecordingRangePosition() {
    if (!IsPlayingRecordingRange() || !m_hWaveOut) return -1;
    const int64_t nHeard = static_cast<int64_t>(m_hWaveOut->GetPositionBytes() / 2);
    const int64_t nLength = m_nRangeTo - m_nRangeFrom;
    if (nLength <= 0) return m_nRangeFrom;
    // A loop goes round without a gap; a single pass ends in silence.
    return m_bRangeLoop ? m_nRangeFrom + nHeard % nLength : std::min(m_nRangeFrom + nHeard, m_nRangeTo);
}

// --- SAVE: the interface thread starts a worker and takes its report ---

namespace {

struct CSaveJob {
    std::shared_ptr<CRecordSnapshot> pSnapshot;
    std::string strPath;
    IEngineHost* pHost = nullptr;
    SaveChunkHook fnHook;
    std::atomic<int> nWritten{0};
    std::atomic<bool> bCancel{false};
    std::thread worker;
    // Set by the worker before it posts its report.
    int nError = 0;
    std::string strError;
};

std::shared_ptr<CSaveJob> g_pSave;  // the running save; interface thread only

std::mutex g_hHookMutex;
SaveChunkHook g_fnSaveChunkHook;

std::string SaveFailedText(const CSaveJob& job, bool bStillInMemory) {
    std::string strText =
        "The recording could not be saved to\n" + job.strPath + "\n" + job.strError + ".";
    // The user must not believe a recording is safe when it is not; it stays in
    // memory so that it can be saved again elsewhere, unless REC or a new
    // record time has replaced it meanwhile.
    if (bStillInMemory) strText += "\nIt is still in memory: please save it again.";
    return strText;
}

// --- save worker thread ---

void SaveWorker(const std::shared_ptr<CSaveJob>& pJob) {
    CSaveJob& job = *pJob;
    std::vector<int16_t> chunk(WAVE_CHUNK_BYTES / sizeof(int16_t));
    auto fnSource = [&job, &chunk](size_t, size_t cb, const void*& pChunk) -> int {
        if (job.fnHook) job.fnHook(job.nWritten.load(), job.bCancel);
        if (job.bCancel) return ECANCELED;
        const int nBlocks = static_cast<int>(cb / BLOCK_BYTES);
        if (job.pSnapshot->ReadBlocks(chunk.data(), nBlocks) != nBlocks) return ENOMEM;
        job.nWritten += nBlocks;
        pChunk = chunk.data();
        return 0;
    };
    WAVEFORMATEX wfx;  // PCM, mono, 44100 Hz, 16 bits
    const uint32_t cbData = static_cast<uint32_t>(job.pSnapshot->Blocks()) * BLOCK_BYTES;
    job.nError =
        SaveWaveFileFrom(job.strPath, wfx, cbData, fnSource, job.strError, UnfinishedSaveDir());
    job.pHost->PostToUiThread([pJob] {
        // Already taken by CancelSave when it is no longer the running save.
        if (g_pSave != pJob) return;
        g_pSave.reset();
        pJob->worker.join();
        const bool bStillInMemory = !pJob->pSnapshot->StoreLostIt();
        pJob->pSnapshot->Release();
        if (pJob->nError == 0) pJob->pHost->OnRecordingSaved();
        pJob->pHost->OnSaveFinished();
        if (pJob->nError != 0 && pJob->nError != ECANCELED)
            ShowWarning(pJob->pHost, SaveFailedText(*pJob, bStillInMemory));
    });
}

// --- interface thread ---

// Ends the running save at its next piece and waits for the worker; its
// temporary file is removed, the target left as it was.
std::shared_ptr<CSaveJob> StopSaveWorker() {
    std::shared_ptr<CSaveJob> pJob = std::move(g_pSave);
    g_pSave.reset();
    if (!pJob) return nullptr;
    pJob->bCancel = true;
    if (pJob->worker.joinable()) pJob->worker.join();
    pJob->pSnapshot->Release();
    return pJob;
}

// A process that ends during a save stops the worker before the store it reads
// from is destroyed: registered at the first save, so it runs before every
// static destructor.
void StopSaveAtExit() { StopSaveWorker(); }

}  // namespace

void SetSaveChunkHook(SaveChunkHook fn) {
    std::lock_guard<std::mutex> lock(g_hHookMutex);
    g_fnSaveChunkHook = std::move(fn);
}

void CSoundEngine::SaveRecording() {
    // One save at a time (the progress dialog keeps the window from a second
    // SAVE; only its first half second is left): the running one reports.
    if (g_pSave) return;
    StopRecording();
    if (!theRecordStore.Linearize()) {
        ShowWarning(m_pNotifyWnd, NoDataText());
        return;
    }
    std::string strPath;
    if (m_pNotifyWnd == nullptr || !m_pNotifyWnd->AskSavePath(strPath)) return;

    auto pJob = std::make_shared<CSaveJob>();
    pJob->strPath = strPath;
    pJob->pHost = m_pNotifyWnd;
    pJob->pSnapshot = theRecordStore.TakeSnapshot();
    if (!pJob->pSnapshot) {
        // Linearize found a recording, so only memory can be missing here.
        pJob->strError = std::strerror(ENOMEM);
        ShowWarning(m_pNotifyWnd, SaveFailedText(*pJob, true));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_hHookMutex);
        pJob->fnHook = g_fnSaveChunkHook;
    }
    static const bool bAtExit = (std::atexit(StopSaveAtExit), true);
    (void)bAtExit;
    g_pSave = pJob;
    m_pNotifyWnd->OnSaveStarted();
    try {
        pJob->worker = std::thread(SaveWorker, pJob);
    } catch (const std::system_error& e) {
        g_pSave.reset();
        pJob->pSnapshot->Release();
        m_pNotifyWnd->OnSaveFinished();
        pJob->strError = e.code().message();
        ShowWarning(m_pNotifyWnd, SaveFailedText(*pJob, true));
    }
}

bool CSoundEngine::IsSaving() const { return g_pSave != nullptr; }

void CSoundEngine::SaveProgress(int& nBlocksWritten, int& nBlocksTotal) const {
    nBlocksWritten = g_pSave ? g_pSave->nWritten.load() : 0;
    nBlocksTotal = g_pSave ? g_pSave->pSnapshot->Blocks() : 0;
}

void CSoundEngine::CancelSave() {
    // A failure that the worker reported just before is not shown: the user
    // (or the closing window) asked for no file.
    if (std::shared_ptr<CSaveJob> pJob = StopSaveWorker()) pJob->pHost->OnSaveFinished();
}

void CSoundEngine::OnRecordStoreFull() {
    m_bRecording = false;
    if (m_pNotifyWnd != nullptr) m_pNotifyWnd->RepaintRecButton();
}
