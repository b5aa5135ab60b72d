// What the engine needs from the windows, kept small so engine tests can use a fake.
#pragma once

#include <functional>
#include <string>

#include "platform/wave_io.h"

// The control panel: receives the capture and engine-output notices (on its own
// thread, where it calls OnWimData / OnWomDone) and does the few things the
// engine asks of the interface.
class IEngineHost : public INoticeTarget {
public:
    // A modal message box with an OK button, with or without the warning icon.
    virtual void ShowMessageBox(const std::string& strText, bool bWarningIcon) = 0;
    // The REC button's look follows m_bRecording: repaint it, erasing its background.
    virtual void RepaintRecButton() = 0;
    // The save-file dialog for a WAV file; false when the user cancels.
    virtual bool AskSavePath(std::string& strPath) = 0;
    // Runs fn on the interface thread, from any thread.
    virtual void PostToUiThread(std::function<void()> fn) = 0;
    // The sound devices were lost or came back: the output buttons and the
    // meter show the new state.
    virtual void OnAudioStateChanged() {}
    // A save is running on a worker thread from here until OnSaveFinished (its
    // progress: CSoundEngine::SaveProgress, to stop it: CancelSave).
    virtual void OnSaveStarted() {}
    // It has ended, written, failed or stopped; a failure's message follows.
    virtual void OnSaveFinished() {}
    // The file has been written whole (called just before OnSaveFinished).
    virtual void OnRecordingSaved() {}
};

// The spectrum view as the analysis thread sees it.
class ISpectrumView {
public:
    virtual ~ISpectrumView() = default;
    // On the interface thread: a new spectrum is ready (the view only schedules a repaint).
    virtual void OnSpectrumReady() = 0;
};
