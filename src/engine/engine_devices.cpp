// The engine's sound devices going and coming back, and the choice of input.
//
// Threads: everything here runs on the interface thread. A loss seen by a
// sound-server callback arrives as a device notice through the owner's queue,
// and the panel's timer drives the retries.
#include <algorithm>
#include <string>

#include "engine/sound_engine.h"
#include "platform/ui_language.h"
#include "sound/key_tone.h"

namespace {

std::string LostText() {
    switch (UiLanguage()) {
        case UiLang::Chinese:
            return "声音设备已断开。设备恢复后会自动继续监听。";
        case UiLang::Japanese:
            return "サウンドデバイスが失われました。デバイスが戻ると自動的に入力を再開します。";
        default:
            return "The sound device was lost. Listening resumes by itself when it returns.";
    }
}

// The capture is retried every RETRY_TICKS timer ticks (500 ms each) while lost,
// and a chosen input that was missing is looked for every CHOICE_TICKS ticks.
constexpr int RETRY_TICKS = 2;
constexpr int CHOICE_TICKS = 4;

}  // namespace

MMRESULT CSoundEngine::OpenCapture() {
    m_bInputFallback = false;
    m_hWaveIn = AudioBackend().CreateWaveIn();
    m_hWaveIn->SetDeviceName(m_strInputDevice);
    MMRESULT code = m_hWaveIn->Open(m_wfx, m_pNotifyWnd);
    if (code != MMSYSERR_NOERROR && !m_strInputDevice.empty()) {
        // A chosen input that is not there: the default serves until it appears.
        m_hWaveIn = AudioBackend().CreateWaveIn();
        code = m_hWaveIn->Open(m_wfx, m_pNotifyWnd);
        if (code == MMSYSERR_NOERROR) m_bInputFallback = true;
    }
    if (code != MMSYSERR_NOERROR) {
        m_hWaveIn.reset();
        return code;
    }
    // The pieces over the two block buffers, the first piece first.
    m_nNextPiece = 0;
    WAVEHDR* const pHeaders = CaptureHeaders();
    const int nHeaders = CaptureHeaderCount();
    for (int i = 0; i < nHeaders && code == MMSYSERR_NOERROR; ++i) {
        pHeaders[i].dwFlags = 0;
        code = m_hWaveIn->PrepareHeader(&pHeaders[i]);
        if (code == MMSYSERR_NOERROR) code = m_hWaveIn->AddBuffer(&pHeaders[i]);
    }
    if (code == MMSYSERR_NOERROR) code = m_hWaveIn->Start();
    if (code != MMSYSERR_NOERROR) {
        // The device opened but will not run: give it back.
        m_hWaveIn->Reset();
        for (int i = 0; i < nHeaders; ++i) m_hWaveIn->UnprepareHeader(&pHeaders[i]);
        m_hWaveIn->Close();
        m_hWaveIn.reset();
        return code;
    }
    m_bCapturing = true;
    return MMSYSERR_NOERROR;
}

void CSoundEngine::CloseCapture() {
    if (m_bCapturing) {
        m_hWaveIn->Reset();
        for (int i = 0; i < CaptureHeaderCount(); ++i)
            m_hWaveIn->UnprepareHeader(&CaptureHeaders()[i]);
        m_hWaveIn->Close();
        m_bCapturing = false;
    }
}

void CSoundEngine::OnDeviceLost() {
    // Everything stops and closes; nothing here waits on the server.
    if (m_bPlaying) StopOutput();
    theKeyTone.Stop();
    CloseCapture();
    m_bInputLost = true;
    m_nRetryTicks = 0;
    if (m_pNotifyWnd) m_pNotifyWnd->OnAudioStateChanged();
    // One message however many devices went; set first, as the box lets
    // further notices in while it is up.
    if (!m_bLossReported) {
        m_bLossReported = true;
        if (m_pNotifyWnd) m_pNotifyWnd->ShowMessageBox(LostText(), false);
    }
}

void CSoundEngine::RetryLostDevices() {
    ++m_nRetryTicks;
    if (m_bInputLost) {
        if (m_nRetryTicks % RETRY_TICKS != 0) return;
        if (OpenCapture() != MMSYSERR_NOERROR) return;
        m_bInputLost = false;
        m_bLossReported = false;
        if (m_pNotifyWnd) m_pNotifyWnd->OnAudioStateChanged();
        return;
    }
    if (m_bCapturing && m_bInputFallback && m_nRetryTicks % CHOICE_TICKS == 0) {
        const auto inputs = AudioBackend().ListInputDevices();
        const bool bBack = std::any_of(inputs.begin(), inputs.end(),
                                       [&](const AudioDeviceInfo& d) { return d.strName == m_strInputDevice; });
        if (bBack) SetInputDevice(m_strInputDevice);
    }
}

void CSoundEngine::SetInputDevice(const std::string& strName) {
    m_strInputDevice = strName;
    if (m_bInputLost) return;  // the next retry opens the new choice
    CloseCapture();
    const MMRESULT code = OpenCapture();
    if (code != MMSYSERR_NOERROR) {
        m_bInputLost = true;
        m_bLossReported = true;
        m_nRetryTicks = 0;
        if (m_pNotifyWnd) m_pNotifyWnd->OnAudioStateChanged();
        ShowWaveInError(code);
    }
}
