// The playback thread's practice playback: speed, transposition and the loop,
// rendered into a few short buffers that are refilled as they are heard.
#include <algorithm>
#include <cstring>

#include "engine/sound_engine.h"
#include "player/file_feed.h"
#include "player/file_play_thread.h"

namespace {

constexpr uint32_t HISTORY_FRAMES = 1u << 16;  // more than a feed block at any rate, plus the queue

}  // namespace

bool CFilePlayThread::PracticeWanted() const {
    return m_nSpeed.load() != 100 || m_nCents.load() != 0 || m_nLoopB > m_nLoopA;
}

void CFilePlayThread::OnPractice(int nSpeed, int nCents) {
    m_nSpeed = ClampPlayerSpeed(nSpeed);
    m_nCents = ClampPlayerTranspose(nCents);
    if (m_pRender)
        m_pRender->SetRatios(m_nSpeed.load(), m_nCents.load());
    else if (m_bFilePlaying.load() && PracticeWanted())
        RestartAsStream();
}

void CFilePlayThread::OnLoop(uint32_t nA, uint32_t nB) {
    const uint32_t nAlign = std::max<uint32_t>(1, m_pcmFormat.nBlockAlign);
    if (nB <= nA || m_nPcmBytes == 0) {
        m_nLoopA = m_nLoopB = 0;
    } else {
        m_nLoopA = std::min(nA, m_nPcmBytes) / nAlign;
        m_nLoopB = std::min(nB, m_nPcmBytes) / nAlign;
    }
    if (m_pRender)
        m_pRender->SetLoop(m_nLoopA, m_nLoopB);
    else if (m_bFilePlaying.load() && PracticeWanted())
        RestartAsStream();
}

// Playing the whole file in one buffer: go on from what is heard now as a
// stream (the short gap of a new output is the price of leaving the plain path).
void CFilePlayThread::RestartAsStream() {
    const uint32_t nPosition = PlayPosition();
    const bool bPaused = m_bFilePaused.load() != 0;
    ++m_nGeneration;  // the returned whole-file buffer ends nothing
    StopPlayback();
    if (StartStream(nPosition) && bPaused) OnPausePlay();
}

bool CFilePlayThread::StartStream(uint32_t nOffset) {
    const uint32_t nAlign = m_pcmFormat.nBlockAlign;
    if (nAlign == 0) return false;
    auto pRender = std::make_unique<CPracticeRender>(m_Pcm.data(), m_nPcmBytes, m_pcmFormat);
    pRender->SetLoop(m_nLoopA, m_nLoopB);
    pRender->Start(nOffset / nAlign, m_nSpeed.load(), m_nCents.load());

    auto hOut = AudioBackend().CreateWaveOut();
    if (!hOut || hOut->Open(m_pcmFormat, this) != MMSYSERR_NOERROR) return false;
    m_nStartOffset = nOffset - nOffset % nAlign;
    m_pRender = std::move(pRender);
    m_bStreaming = true;
    m_History.assign(static_cast<size_t>(HISTORY_FRAMES) * nAlign, 0);
    m_hPlayOut = std::move(hOut);
    const uint64_t nGeneration = ++m_nGeneration;
    m_nStreamOutstanding = 0;
    for (int i = 0; i < STREAM_BUFFERS; ++i) {
        m_StreamData[i].assign(static_cast<size_t>(STREAM_FRAMES) * nAlign, 0);
        m_StreamHdr[i].dwUser = static_cast<uintptr_t>(nGeneration);
        m_StreamHdr[i].dwFlags = 0;
        m_StreamHdr[i].lpData = m_StreamData[i].data();
        m_StreamHdr[i].dwBufferLength = static_cast<uint32_t>(m_StreamData[i].size());
        m_hPlayOut->PrepareHeader(&m_StreamHdr[i]);
    }
    m_bFilePlaying = 1;
    m_bFilePaused = 0;
    g_bFileFeed = 1;
    for (int i = 0; i < STREAM_BUFFERS; ++i)
        if (!FillStreamBuffer(i)) break;
    if (m_nStreamOutstanding == 0) {
        // Nothing could be queued: as if it had all been played at once.
        StopPlayback();
        m_nStartOffset = 0;
        Report(WM_PLAYER_POSITION, 0, m_nPcmBytes);
        return false;
    }
    return true;
}

bool CFilePlayThread::FillStreamBuffer(int nIndex) {
    const uint32_t nAlign = m_pcmFormat.nBlockAlign;
    const uint64_t nFirst = m_pRender->OutputFrames();
    const size_t nFrames = m_pRender->Render(m_StreamData[nIndex].data(), STREAM_FRAMES);
    if (nFrames == 0) return false;
    // Kept for the feed: the analysis hears what the device plays.
    for (size_t i = 0; i < nFrames; ++i)
        std::memcpy(m_History.data() + ((nFirst + i) % HISTORY_FRAMES) * nAlign,
                    m_StreamData[nIndex].data() + i * nAlign, nAlign);
    WAVEHDR& hdr = m_StreamHdr[nIndex];
    hdr.dwBufferLength = static_cast<uint32_t>(nFrames * nAlign);
    hdr.dwFlags = hdr.dwFlags.load() & ~WHDR_DONE;
    if (m_hPlayOut->Write(&hdr) != MMSYSERR_NOERROR) return false;
    ++m_nStreamOutstanding;
    return true;
}

void CFilePlayThread::OnStreamBufferDone(WAVEHDR* pHdr, uint64_t nGeneration) {
    if (nGeneration != m_nGeneration.load() || m_nStreamOutstanding == 0) return;
    --m_nStreamOutstanding;
    if (m_bFilePlaying.load() && m_pRender && FillStreamBuffer(static_cast<int>(pHdr - m_StreamHdr)))
        return;
    if (m_nStreamOutstanding > 0) return;
    // The last buffer is back: the end of the data, or a stop.
    EndOfPlayback();
}

void CFilePlayThread::StopStream() {
    m_bFilePlaying = 0;
    m_bFilePaused = 0;
    if (m_hPlayOut) {
        m_hPlayOut->Pause();
        m_hPlayOut->Reset();  // returns the buffers: their notices follow
        for (auto& hdr : m_StreamHdr) m_hPlayOut->UnprepareHeader(&hdr);
        m_hPlayOut->Close();
        m_hPlayOut.reset();
    }
    m_pRender.reset();
    m_bStreaming = false;
}

uint32_t CFilePlayThread::StreamPosition() {
    const uint32_t nAlign = m_pcmFormat.nBlockAlign;
    const uint64_t nHeard = m_hPlayOut->GetPositionBytes() / nAlign;
    const uint64_t nPosition = m_pRender->SourceFrameAt(nHeard) * nAlign;
    return static_cast<uint32_t>(std::min<uint64_t>(nPosition, m_nPcmBytes));
}

void CFilePlayThread::FillStreamFeed() {
    if (!m_hPlayOut) return;
    const uint32_t nAlign = m_pcmFormat.nBlockAlign;
    const uint64_t nRendered = m_pRender->OutputFrames();
    const uint64_t nNeed =
        static_cast<uint64_t>(BLOCK_SAMPLES) * m_pcmFormat.nSamplesPerSec / SAMPLE_RATE + 2;
    // The block around what is heard now: from it on when that much is rendered,
    // else the newest frames there are.
    uint64_t nStart = std::min<uint64_t>(m_hPlayOut->GetPositionBytes() / nAlign, nRendered);
    if (nRendered - nStart < nNeed) nStart = nRendered > nNeed ? nRendered - nNeed : 0;
    const uint64_t nFrames = std::min<uint64_t>(nNeed, nRendered - nStart);
    std::vector<uint8_t> block(static_cast<size_t>(nFrames) * nAlign);
    for (uint64_t i = 0; i < nFrames; ++i)
        std::memcpy(block.data() + i * nAlign, m_History.data() + ((nStart + i) % HISTORY_FRAMES) * nAlign,
                    nAlign);
    FillFeedBlock(0, m_pcmFormat, block.data(), static_cast<uint32_t>(block.size()), g_FileFeedBlock);
}
