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
        // The player offers the whole block at its play position, ten times a
        // second: the newest is the spectrum's window. The track reads the file as
        // one stream: it reads a block on to its end, then goes on in the newest one
        // from where that holds the samples it read last (a block starts where the
        // play position was, so the newest holds them), and only a new file or a
        // seek, whose block does not hold them, starts afresh at a block's start.
        // Switching at each renewal instead would skip or repeat a few samples ten
        // times a second, which reads as a vibrato that was never played.
        double piece[CAPTURE_PIECE_SAMPLES];
        {
            std::lock_guard<std::mutex> lock(g_hFileFeedMutex);
            ConvertSamples(g_FileFeedBlock, g_BlockSamples, BLOCK_SAMPLES);
            if (m_nFeedNext + CAPTURE_PIECE_SAMPLES > BLOCK_SAMPLES &&
                std::memcmp(m_LastFeedBlock, g_FileFeedBlock, sizeof m_LastFeedBlock) != 0) {
                constexpr int TAIL = 128;
                const int16_t* pTail = m_LastFeedBlock + m_nFeedNext - TAIL;
                int nNext = 0;
                for (int o = TAIL; o + CAPTURE_PIECE_SAMPLES <= BLOCK_SAMPLES; ++o) {
                    if (std::memcmp(g_FileFeedBlock + o - TAIL, pTail, TAIL * sizeof(int16_t)) == 0) {
                        nNext = o;
                        break;
                    }
                }
                std::memcpy(m_LastFeedBlock, g_FileFeedBlock, sizeof m_LastFeedBlock);
                m_nFeedNext = nNext;
            }
        }
        m_nBlockWrite = 0;  // the block is in order
        if (m_nFeedNext + CAPTURE_PIECE_SAMPLES <= BLOCK_SAMPLES) {
            ConvertSamples(m_LastFeedBlock + m_nFeedNext, piece, CAPTURE_PIECE_SAMPLES);
            m_nFeedNext += CAPTURE_PIECE_SAMPLES;
        } else {
            // No newer block (paused, or the file has ended): nothing new is heard.
            std::fill(std::begin(piece), std::end(piece), 0.0);
        }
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
