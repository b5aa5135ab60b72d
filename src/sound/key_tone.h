// The key tone: the note under the mouse on the view's key strip, on its own
// output device with two rotating buffers. Its notices go to the view.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/pitch_analysis.h"
#include "platform/wave_io.h"
#include "sound/sound_owner.h"

class CKeyTonePlayer {
public:
    CKeyTonePlayer() = default;
    ~CKeyTonePlayer() = default;
    CKeyTonePlayer(const CKeyTonePlayer&) = delete;
    CKeyTonePlayer& operator=(const CKeyTonePlayer&) = delete;

    void Init(INoticeTarget* pView);  // once, when the view is first shown
    void Start();                     // after m_nNote is set and the engine output stopped
    void Stop();
    void OnWomDone();  // the view's handler of an output notice
    void FillBuffer(int i);

    INoticeTarget* m_pView = nullptr;
    ISoundOwner* m_pOwner = nullptr;  // the engine, set when it is made
    std::unique_ptr<WaveOut> m_hWaveOut;
    bool m_bPlaying = false;
    WAVEFORMATEX m_wfx;
    WAVEHDR m_whdr[2];
    int16_t m_samples[2][BLOCK_SAMPLES] = {};
    int m_nNote = 48;  // written by the view; read once per buffer
    double m_dPhase = 0;
    double m_dLevel = 0;
};
