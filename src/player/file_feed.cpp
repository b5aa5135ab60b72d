#include "player/file_feed.h"

#include <cmath>

namespace {

int SampleAt(const uint8_t* p, int nBits) {
    if (nBits == 16) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    if (nBits == 8) return (static_cast<int>(p[0]) - 128) * 256;
    return 0;
}

}  // namespace

void FillFeedBlock(uint64_t nPosition, const WAVEFORMATEX& fmt, const uint8_t* pPcm,
                   uint32_t nPcmBytes, int16_t* pBlock) {
    const uint64_t nAlign = fmt.nBlockAlign;
    if (nAlign == 0 || pPcm == nullptr) return;
    const int nBits = fmt.wBitsPerSample;
    const uint64_t nSampleBytes = nBits == 16 ? 2 : nBits == 8 ? 1 : 0;
    const bool bStereo = fmt.nChannels == 2;
    const uint64_t nSecondOffset = nAlign / 2;
    // Bytes a frame must have to be read: a whole frame, and never fewer than the
    // samples read from it (a header's block align can be smaller than that).
    uint64_t nNeed = (bStereo ? nSecondOffset : 0) + nSampleBytes;
    if (nNeed < nAlign) nNeed = nAlign;

    const double dRatio = static_cast<double>(fmt.nSamplesPerSec) / SAMPLE_RATE;
    const uint64_t nBase = nAlign * (nPosition / nAlign);
    if (nBase >= nPcmBytes) return;  // also keeps the offsets below far from overflow
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        const uint64_t nOffset = nBase + nAlign * static_cast<uint64_t>(std::floor(i * dRatio));
        if (nOffset >= nPcmBytes || nPcmBytes - nOffset < nNeed) break;
        int nValue = SampleAt(pPcm + nOffset, nBits);
        if (bStereo) nValue = (nValue + SampleAt(pPcm + nOffset + nSecondOffset, nBits)) / 2;
        pBlock[i] = static_cast<int16_t>(nValue);
    }
}

uint64_t FeedPositionForFrame(uint64_t nFrame44100, const WAVEFORMATEX& fmt) {
    const unsigned __int128 nFrames =
        static_cast<unsigned __int128>(nFrame44100) * fmt.nSamplesPerSec / SAMPLE_RATE;
    return static_cast<uint64_t>(nFrames * fmt.nBlockAlign);
}
