// The recording commands: REC, STOP, PLAY, SAVE and the store's size.
#include <cstdio>
#include <mutex>
#include <string>

#include "analysis/sound_engine.h"
#include "sound/record_store.h"
#include "sound/ui_language.h"
#include "sound/wav_writer.h"

namespace {

void ShowWarning(IEngineHost* pHost, const std::string& strText) {
    // Without a host there is no window to show the message in, so it goes to the error stream.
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
    // Also stops output that is running, such as an earlier playback, and sets the tone phase to
    // zero, so playback begins from a stopped state.
    StopRecording();
    m_nOutputMode = MODE_PLAYBACK;
    {
        std::lock_guard<std::mutex> lock(theRecordStore.m_hMutex);
        // The rewind comes before StartOutput so that playback begins at the first block. The
        // inner scope frees the mutex first: it is not recursive, and locking it again on this
        // thread while it is held would not be allowed.
        if (theRecordStore.m_pBlocks) theRecordStore.m_nPlayPos = 0;
    }
    StartOutput();
}

void CSoundEngine::SaveRecording() {
    StopRecording();
    // Called before the path is asked for, so the user is not made to choose a file when there is
    // nothing to save. The save below reads one continuous stretch from the start of m_pBlocks.
    if (!theRecordStore.Linearize()) {
        ShowWarning(m_pNotifyWnd, NoDataText());
        return;
    }
    std::string strPath;
    // Without a host, or when no path is given, nothing is written and no warning is shown.
    if (m_pNotifyWnd == nullptr || !m_pNotifyWnd->AskSavePath(strPath)) return;

    WAVEFORMATEX wfx;  // PCM, mono, 44100 Hz, 16 bits
    std::string strError;
    bool bSaved;
    {
        std::lock_guard<std::mutex> lock(theRecordStore.m_hMutex);
        // Only the m_nCount blocks counted as recorded are written, not the store's whole
        // capacity.
        uint32_t cbData = static_cast<uint32_t>(theRecordStore.m_nCount) * BLOCK_BYTES;
        bSaved = SaveWaveFile(strPath, wfx, theRecordStore.m_pBlocks.get(), cbData, strError);
    }
    // The user must not believe a recording is safe when it is not; it stays in
    // memory so that it can be saved again elsewhere.
    if (!bSaved) {
        ShowWarning(m_pNotifyWnd, "The recording could not be saved to\n" + strPath + "\n" +
                                      strError + ".\nIt is still in memory: please save it again.");
    }
}
