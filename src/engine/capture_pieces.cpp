// The capture in pieces: the input fills pieces of CAPTURE_PIECE_SAMPLES (one hop
// of the pitch track, 11.6 ms) over the two block buffers, and each piece goes to
// the track as soon as it is there. The spectrum's window slides over the pieces
// and is analysed once a block (5.4 times a second) or, with fast readings, every
// FAST_HOP_SAMPLES (21.5 times a second). The recording still takes whole blocks.
//
// Threads: everything here runs on the interface thread, as the rest of the
// capture does.
#include <algorithm>
#include <cstring>

#include "engine/sound_engine.h"

namespace {

void ConvertSamples(const int16_t* pIn, double* pOut, int nCount) {
    for (int i = 0; i < nCount; ++i) pOut[i] = pIn[i];
}

constexpr int OWN_SOUND_TAIL_PIECES =
    static_cast<int>(OWN_SOUND_TAIL_SECONDS * SAMPLE_RATE / CAPTURE_PIECE_SAMPLES + 0.999);

}  // namespace

void CSoundEngine::PrepareCaptureHeaders() {
    for (int i = 0; i < CAPTURE_PIECES; ++i) {
        WAVEHDR& hdr = m_whdrPiece[i];
        hdr.lpData = g_InBlocks[i / CAPTURE_PIECES_PER_BLOCK] +
                     (i % CAPTURE_PIECES_PER_BLOCK) * CAPTURE_PIECE_SAMPLES;
        hdr.dwBufferLength = CAPTURE_PIECE_SAMPLES * 2;
        hdr.dwBytesRecorded = 0;
        hdr.dwUser = 0;
        hdr.dwFlags = 0;
        hdr.dwLoops = 1;
    }
}

void CSoundEngine::SetFastReadings(bool bOn) {
    m_bFastReadings = bOn;
    m_nReadingHop = bOn ? FAST_HOP_SAMPLES : BLOCK_SAMPLES;
}

void CSoundEngine::OnPiecesDone() {
    // The pieces finish in the order they were queued: handle each finished one,
    // then wake the analysis once for all of them.
    m_bInNotice = true;
    int nHanded = 0;
    bool bLost = false;
    for (int n = 0; n < CAPTURE_PIECES; ++n) {
        WAVEHDR& hdr = m_whdrPiece[m_nNextPiece];
        if (!(hdr.dwFlags.load() & WHDR_DONE)) break;
        const int nPiece = m_nNextPiece;
        m_nNextPiece = (m_nNextPiece + 1) % CAPTURE_PIECES;
        ProcessInputPiece(nPiece);
        ++nHanded;
        // A device that refuses its buffer records no more.
        if (m_hWaveIn->AddBuffer(&hdr) != MMSYSERR_NOERROR) {
            bLost = true;
            break;
        }
    }
    m_bInNotice = false;
    if (nHanded > 0) g_hBlockEvent.Set();
    if (bLost) OnDeviceLost();
}

bool CSoundEngine::OwnSoundHeard() {
    bool bNow = theKeyTone.m_bPlaying;
    if (m_bPlaying && m_nOutputMode != MODE_PLAYBACK) {
        if (m_nOutputMode != MODE_METRONOME) {
            bNow = true;
        } else if (m_hWaveOut) {
            // The click being heard: the loop's sample at the output's played position,
            // and the piece just captured before it.
            const int64_t nHeard =
                m_nMetronomeStart + static_cast<int64_t>(m_hWaveOut->GetPositionBytes() / 2);
            bNow = bNow || MetronomeSoundsWithin(nHeard - 2 * CAPTURE_PIECE_SAMPLES,
                                                 nHeard + CAPTURE_PIECE_SAMPLES);
        }
    }
    if (bNow) {
        m_nOwnTailPieces = OWN_SOUND_TAIL_PIECES;
        return true;
    }
    if (m_nOwnTailPieces > 0) {
        --m_nOwnTailPieces;
        return true;
    }
    return false;
}

void CSoundEngine::ProcessInputPiece(int nPiece) {
    const int nBlock = nPiece / CAPTURE_PIECES_PER_BLOCK;
    const int nInBlock = nPiece % CAPTURE_PIECES_PER_BLOCK;
    const int16_t* pPiece = g_InBlocks[nBlock] + nInBlock * CAPTURE_PIECE_SAMPLES;
    if (g_bFileFeed.load() != 0) {
        // The player offers the whole block at its play position: it is the spectrum's
        // window, and its pieces, one after another from a new block on, are the track's.
        double piece[CAPTURE_PIECE_SAMPLES];
        {
            std::lock_guard<std::mutex> lock(g_hFileFeedMutex);
            if (std::memcmp(m_LastFeedBlock, g_FileFeedBlock, sizeof m_LastFeedBlock) != 0) {
                std::memcpy(m_LastFeedBlock, g_FileFeedBlock, sizeof m_LastFeedBlock);
                m_nFeedPiece = 0;
            } else if (m_nFeedPiece < CAPTURE_PIECES_PER_BLOCK - 1) {
                ++m_nFeedPiece;
            }
        }
        ConvertSamples(m_LastFeedBlock, g_BlockSamples, BLOCK_SAMPLES);
        m_nBlockWrite = 0;  // the block is in order
        ConvertSamples(m_LastFeedBlock + m_nFeedPiece * CAPTURE_PIECE_SAMPLES, piece,
                       CAPTURE_PIECE_SAMPLES);
        if (nInBlock == CAPTURE_PIECES_PER_BLOCK - 1 && m_bRecording)
            theRecordStore.AppendBlock(g_InBlocks[nBlock]);
        const int nSpectrumPieces =
            (m_bFastReadings ? FAST_HOP_SAMPLES : BLOCK_SAMPLES) / CAPTURE_PIECE_SAMPLES;
        HandOverPiece(piece, OwnSoundHeard(), (nInBlock + 1) % nSpectrumPieces == 0);
        return;
    }
    // The microphone's piece slides in, or the playback's next piece: output and
    // capture run at the same rate, so a new playback block starts at its first.
    if (m_bPlaying && m_nOutputMode == MODE_PLAYBACK) {
        if (m_nPlaybackPieceBuffer != m_nPlaybackBuffer) {
            m_nPlaybackPieceBuffer = m_nPlaybackBuffer;
            m_nPlaybackPiece = 0;
        } else if (m_nPlaybackPiece < CAPTURE_PIECES_PER_BLOCK - 1) {
            ++m_nPlaybackPiece;
        }
        pPiece = g_OutBlocks[m_nPlaybackBuffer] + m_nPlaybackPiece * CAPTURE_PIECE_SAMPLES;
    } else {
        m_nPlaybackPieceBuffer = -1;
    }
    // g_BlockSamples holds the latest block as a ring: the newest piece goes where
    // the oldest was, and the window is put in order only when a spectrum is due.
    double* const pNew = g_BlockSamples + m_nBlockWrite;
    ConvertSamples(pPiece, pNew, CAPTURE_PIECE_SAMPLES);
    m_nBlockWrite = (m_nBlockWrite + CAPTURE_PIECE_SAMPLES) % BLOCK_SAMPLES;

    // The recording always takes the microphone, a whole block at a time.
    if (nInBlock == CAPTURE_PIECES_PER_BLOCK - 1 && m_bRecording)
        theRecordStore.AppendBlock(g_InBlocks[nBlock]);

    // The spectrum once a block (at its end, where the whole-block capture read it),
    // or every FAST_HOP_SAMPLES.
    const int nSpectrumPieces =
        (m_bFastReadings ? FAST_HOP_SAMPLES : BLOCK_SAMPLES) / CAPTURE_PIECE_SAMPLES;
    HandOverPiece(pNew, OwnSoundHeard(), (nInBlock + 1) % nSpectrumPieces == 0);
}
