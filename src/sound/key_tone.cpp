/*
 * Plays a steady tone through two buffers that take turns on one output device. Start opens the
 * device and queues both; after that OnWomDone refills and requeues whichever has finished, until
 * Stop. Init has to come before Start, since it sets the format and the target of the notices.
 * m_dPhase and m_dLevel carry the wave from one buffer to the next, so the buffers must be filled
 * in playing order.
 */
#include "sound/key_tone.h"

#include <cstring>

#include "sound/tone.h"

void CKeyTonePlayer::Init(INoticeTarget* pView) {
    m_pView = pView;
    m_wfx = WAVEFORMATEX();
    for (int i = 0; i < 2; ++i) {
        m_whdr[i].lpData = m_samples[i];
        m_whdr[i].dwBufferLength = BLOCK_SAMPLES * 2;
        m_whdr[i].dwBytesRecorded = 0;
        m_whdr[i].dwUser = 0;
        m_whdr[i].dwFlags = 0;
        m_whdr[i].dwLoops = 1;
    }
    std::memset(m_samples, 0, sizeof(m_samples));
}

void CKeyTonePlayer::Start() {
    if (m_bPlaying) return;
    m_dPhase = 0;
    m_dLevel = 0;
    // Set before the buffers are filled, because FillBuffer does nothing while this is false; a
    // failed open takes it back.
    m_bPlaying = true;
    m_hWaveOut = AudioBackend().CreateWaveOut();
    MMRESULT code = m_hWaveOut ? m_hWaveOut->Open(m_wfx, m_pView) : MMSYSERR_NODRIVER;
    if (code != MMSYSERR_NOERROR) {
        m_hWaveOut.reset();
        m_bPlaying = false;
        if (m_pOwner) m_pOwner->ShowWaveOutError(code);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        m_whdr[i].lpData = m_samples[i];
        m_whdr[i].dwBufferLength = BLOCK_SAMPLES * 2;
    }
    FillBuffer(0);
    FillBuffer(1);
    for (int i = 0; i < 2; ++i) {
        m_whdr[i].dwFlags = 0;
        m_hWaveOut->PrepareHeader(&m_whdr[i]);
        if (m_hWaveOut->Write(&m_whdr[i]) != MMSYSERR_NOERROR) {
            if (m_pOwner) m_pOwner->OnDeviceLost();
            return;
        }
    }
}

void CKeyTonePlayer::FillBuffer(int i) {
    if (!m_bPlaying) return;
    // The note is read once per buffer: a move to another key is heard from the
    // next buffer, without a new attack or phase.
    SynthesizeTone(m_samples[i], BLOCK_SAMPLES, ToneFrequencyOfNote(m_nNote), m_dPhase, m_dLevel);
}

void CKeyTonePlayer::OnWomDone() {
    // A notice that arrives after Stop is ignored, as the device has been closed by then.
    if (!m_bPlaying) return;
    for (int i = 0; i < 2; ++i) {
        if (m_whdr[i].dwFlags & WHDR_DONE) {
            FillBuffer(i);
            m_hWaveOut->UnprepareHeader(&m_whdr[i]);
            m_hWaveOut->PrepareHeader(&m_whdr[i]);
            if (m_hWaveOut->Write(&m_whdr[i]) != MMSYSERR_NOERROR && m_pOwner)
                m_pOwner->OnDeviceLost();
            return;
        }
    }
}

void CKeyTonePlayer::Stop() {
    if (m_bPlaying) {
        // Reset makes the device give back the buffers still queued; a header that is still in the
        // queue cannot be unprepared.
        m_hWaveOut->Reset();
        m_hWaveOut->UnprepareHeader(&m_whdr[0]);
        m_hWaveOut->UnprepareHeader(&m_whdr[1]);
        m_hWaveOut->Close();
        m_bPlaying = false;
    }
    m_dPhase = 0;
}
