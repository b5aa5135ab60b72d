// Fast readings: the capture arrives in pieces of FAST_HOP_SAMPLES (a quarter of a
// block) over the same two capture buffers, and the analysis window slides over
// them, so each piece gives a reading of the latest BLOCK_SAMPLES samples, about
// 21.5 readings a second instead of 5.4. The recording still takes whole blocks,
// and the analysis thread's hand-over is the one the whole blocks use.
//
// Threads: everything here runs on the interface thread, as the rest of the
// capture does.
#include <cstring>

#include "engine/sound_engine.h"

namespace {

void ConvertSamples(const int16_t* pIn, double* pOut, int nCount) {
    for (int i = 0; i < nCount; ++i) pOut[i] = pIn[i];
}

}  // namespace

void CSoundEngine::PrepareCaptureHeaders() {
    for (int i = 0; i < FAST_PIECES; ++i) {
        WAVEHDR& hdr = m_whdrPiece[i];
        hdr.lpData =
            g_InBlocks[i / FAST_PIECES_PER_BLOCK] + (i % FAST_PIECES_PER_BLOCK) * FAST_HOP_SAMPLES;
        hdr.dwBufferLength = FAST_HOP_SAMPLES * 2;
        hdr.dwBytesRecorded = 0;
        hdr.dwUser = 0;
        hdr.dwFlags = 0;
        hdr.dwLoops = 1;
    }
}

void CSoundEngine::SetFastReadings(bool bOn) {
    if (bOn == m_bFastReadings) return;
    m_bFastReadings = bOn;
    m_nReadingHop = bOn ? FAST_HOP_SAMPLES : BLOCK_SAMPLES;
    // A running capture changes its layout now; a lost one takes it when it returns.
    if (m_bCapturing) {
        CloseCapture();
        StartCapture();
    }
}

void CSoundEngine::OnPiecesDone() {
    // The pieces finish in the order they were queued: handle each finished one.
    for (int n = 0; n < FAST_PIECES; ++n) {
        WAVEHDR& hdr = m_whdrPiece[m_nNextPiece];
        if (!(hdr.dwFlags.load() & WHDR_DONE)) return;
        const int nPiece = m_nNextPiece;
        m_nNextPiece = (m_nNextPiece + 1) % FAST_PIECES;
        ProcessInputPiece(nPiece);
        // A device that refuses its buffer records no more.
        if (m_hWaveIn->AddBuffer(&hdr) != MMSYSERR_NOERROR) {
            OnDeviceLost();
            return;
        }
    }
}

void CSoundEngine::ProcessInputPiece(int nPiece) {
    const int nBlock = nPiece / FAST_PIECES_PER_BLOCK;
    const int nOffset = (nPiece % FAST_PIECES_PER_BLOCK) * FAST_HOP_SAMPLES;
    if (g_bFileFeed.load() != 0) {
        // The player offers the whole block at its play position: it is the window.
        std::lock_guard<std::mutex> lock(g_hFileFeedMutex);
        ConvertSamples(g_FileFeedBlock, g_BlockSamples, BLOCK_SAMPLES);
    } else {
        // The microphone's piece slides in, or the playback's next quarter: output
        // and capture run at the same rate, so a new playback block starts at its first.
        const int16_t* pPiece = g_InBlocks[nBlock] + nOffset;
        if (m_bPlaying && m_nOutputMode == MODE_PLAYBACK) {
            if (m_nPlaybackPieceBuffer != m_nPlaybackBuffer) {
                m_nPlaybackPieceBuffer = m_nPlaybackBuffer;
                m_nPlaybackPiece = 0;
            } else if (m_nPlaybackPiece < FAST_PIECES_PER_BLOCK - 1) {
                ++m_nPlaybackPiece;
            }
            pPiece = g_OutBlocks[m_nPlaybackBuffer] + m_nPlaybackPiece * FAST_HOP_SAMPLES;
        } else {
            m_nPlaybackPieceBuffer = -1;
        }
        std::memmove(g_BlockSamples, g_BlockSamples + FAST_HOP_SAMPLES,
                     sizeof(double) * (BLOCK_SAMPLES - FAST_HOP_SAMPLES));
        ConvertSamples(pPiece, g_BlockSamples + (BLOCK_SAMPLES - FAST_HOP_SAMPLES),
                       FAST_HOP_SAMPLES);
    }

    // The recording always takes the microphone, a whole block at a time.
    if (nPiece % FAST_PIECES_PER_BLOCK == FAST_PIECES_PER_BLOCK - 1 && m_bRecording)
        theRecordStore.AppendBlock(g_InBlocks[nBlock]);

    {
        std::lock_guard<std::mutex> lock(g_hWindowMutex);
        std::memcpy(g_CaptureWindow, g_BlockSamples, sizeof g_CaptureWindow);
    }
    g_hBlockEvent.Set();
}
