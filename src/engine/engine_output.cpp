// The engine output: one device with two rotating buffers that plays an
// open-string tone, the metronome loop or the recording, one at a time.
//
// Threads: all of it runs on the interface thread. Sound-server callbacks only
// mark an output buffer done and post a notice, which reaches OnWomDone here;
// the refill happens on the interface thread, never in the callback.
#include <algorithm>
#include <cstring>

#include "engine/sound_engine.h"
#include "sound/metronome.h"
#include "sound/record_store.h"
#include "sound/tone.h"

void CSoundEngine::FillOutputBuffer(int i) {
    if (!m_bPlaying) return;
    int16_t* pOut = g_OutBlocks[i];
    switch (m_nOutputMode) {
        case MODE_INNER_STRING:
        case MODE_OUTER_STRING: {
            // Read once per buffer: an offset change is heard from the next buffer on.
            double dFreq = ToneFrequencyOfNote(m_nOutputMode + m_nOpenStringOffset);
            SynthesizeTone(pOut, BLOCK_SAMPLES, dFreq, m_dTonePhase, m_dToneLevel);
            break;
        }
        case MODE_METRONOME:
            if (m_pMetronome) {
                FillFromLoop(m_pMetronome.get(), m_nMetronomeLength, m_nMetronomePos, pOut,
                             BLOCK_SAMPLES);
            } else {
                std::memset(pOut, 0, BLOCK_BYTES);
            }
            break;
        case MODE_PLAYBACK:
            m_nPlaybackBuffer = i;
            if (!(m_bPlayRange ? FillRangeBlock(pOut) : theRecordStore.ReadNextBlock(pOut)))
                StopOutput();
            break;
        default:
            std::memset(pOut, 0, BLOCK_BYTES);
            break;
    }
}

bool CSoundEngine::FillRangeBlock(int16_t* pOut) {
    int nDone = 0;
    while (nDone < BLOCK_SAMPLES) {
        if (m_nRangeNext >= m_nRangeTo) {
            if (!m_bRangeLoop || m_nRangeTo <= m_nRangeFrom) break;
            m_nRangeNext = m_nRangeFrom;
        }
        const int nWant = static_cast<int>(std::min<int64_t>(BLOCK_SAMPLES - nDone, m_nRangeTo - m_nRangeNext));
        const int n = theRecordStore.ReadSamples(m_nRangeNext, pOut + nDone, nWant);
        if (n <= 0) break;  // the recording is shorter now
        nDone += n;
        m_nRangeNext += n;
    }
    if (nDone == 0) {
        // One block of silence first: the stop that follows cuts that off
        // instead of the stretch's last sound, still queued.
        if (m_bRangeTail) return false;
        m_bRangeTail = true;
    }
    // The stretch's last block ends in silence.
    std::memset(pOut + nDone, 0, static_cast<size_t>(BLOCK_SAMPLES - nDone) * sizeof(int16_t));
    return true;
}

void CSoundEngine::StartOutput() {
    if (m_bPlaying) return;
    m_bPlaying = true;
    m_hWaveOut = AudioBackend().CreateWaveOut();
    MMRESULT code = m_hWaveOut ? m_hWaveOut->Open(m_wfx, m_pNotifyWnd) : MMSYSERR_NODRIVER;
    if (code != MMSYSERR_NOERROR) {
        m_hWaveOut.reset();
        m_bPlaying = false;
        ShowWaveOutError(code);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        // The headers always describe our own buffers, whatever set them up.
        m_whdrOut[i].lpData = g_OutBlocks[i];
        m_whdrOut[i].dwBufferLength = BLOCK_BYTES;
    }
    FillOutputBuffer(0);
    FillOutputBuffer(1);
    for (int i = 0; i < 2 && m_bPlaying; ++i) {
        // An empty recording stops the output during the fills: then nothing is queued.
        m_whdrOut[i].dwFlags = 0;
        m_hWaveOut->PrepareHeader(&m_whdrOut[i]);
        if (m_hWaveOut->Write(&m_whdrOut[i]) != MMSYSERR_NOERROR) {
            OnDeviceLost();  // a device that refuses a buffer plays no more
            return;
        }
    }
}

void CSoundEngine::StopOutput() {
    if (m_bPlaying) {
        // The closed device is kept until the next start: late notices may still
        // name it, and it holds nothing once closed.
        m_hWaveOut->Reset();
        m_hWaveOut->UnprepareHeader(&m_whdrOut[0]);
        m_hWaveOut->UnprepareHeader(&m_whdrOut[1]);
        m_hWaveOut->Close();
        m_bPlaying = false;
    }
    m_dTonePhase = 0;
}

void CSoundEngine::OnWomDone() {
    if (!m_bPlaying) return;
    // One buffer per notice; a notice left over from a reset finds none done.
    for (int i = 0; i < 2; ++i) {
        if (m_whdrOut[i].dwFlags & WHDR_DONE) {
            FillOutputBuffer(i);
            if (m_bPlaying) {
                m_hWaveOut->UnprepareHeader(&m_whdrOut[i]);
                m_hWaveOut->PrepareHeader(&m_whdrOut[i]);
                if (m_hWaveOut->Write(&m_whdrOut[i]) != MMSYSERR_NOERROR) OnDeviceLost();
            }
            return;
        }
    }
}

void CSoundEngine::ToggleOutput(int nMode) {
    if (m_bPlaying) {
        bool bSame = (m_nOutputMode == nMode);
        StopOutput();
        if (bSame) return;  // the same button again switches its sound off
    }
    m_nOutputMode = nMode;
    m_dToneLevel = 0;
    if (nMode == MODE_METRONOME) m_nMetronomePos = 0;
    m_nMetronomeStart = m_nMetronomePos;
    StartOutput();
}

void CSoundEngine::OnKeyToneStarting() {
    if (m_bPlaying) StopOutput();
}

void CSoundEngine::RenderMetronome() {
    if (!m_pMetronome) return;
    m_nTempo = std::clamp(m_nTempo, 30, 300);
    m_nMetronomeLength = RenderMetronomeLoop(m_pMetronome.get(), METRONOME_CAPACITY, m_nTempo, m_nRhythm);
    // Where the loop sounds, for telling the player's notes from the clicks.
    m_vecClicks.clear();
    for (int i = 0; i < m_nMetronomeLength;) {
        if (m_pMetronome[i] == 0) {
            ++i;
            continue;
        }
        // A click rings down through zero crossings: it ends after 10 ms of silence.
        int j = i + 1, nSilent = 0;
        while (j < m_nMetronomeLength && nSilent < SAMPLE_RATE / 100) {
            nSilent = m_pMetronome[j] == 0 ? nSilent + 1 : 0;
            ++j;
        }
        m_vecClicks.emplace_back(i, j - nSilent);
        i = j;
    }
    if (m_nMetronomePos >= m_nMetronomeLength - BLOCK_SAMPLES) m_nMetronomePos = 0;
}

bool CSoundEngine::MetronomeSoundsWithin(int64_t nFrom, int64_t nTo) const {
    if (m_nMetronomeLength <= 0 || nTo <= nFrom) return false;
    if (nTo - nFrom >= m_nMetronomeLength) return !m_vecClicks.empty();
    const int64_t a = ((nFrom % m_nMetronomeLength) + m_nMetronomeLength) % m_nMetronomeLength;
    const int64_t b = a + (nTo - nFrom);
    for (const auto& [nStart, nEnd] : m_vecClicks) {
        // The range may wrap past the loop's end: try the click there too.
        for (int64_t nShift : {int64_t{0}, static_cast<int64_t>(m_nMetronomeLength)})
            if (nStart + nShift < b && nEnd + nShift > a) return true;
    }
    return false;
}
