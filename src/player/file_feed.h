// The file feed: the sound at the play position, offered to the pitch analysis
// in the microphone's format (mono, 16-bit, 44100 Hz) whatever the file's format.
#pragma once

#include <cstdint>

#include "analysis/pitch_analysis.h"  // SAMPLE_RATE and BLOCK_SAMPLES only
#include "platform/wave_io.h"

// Fills the BLOCK_SAMPLES samples of pBlock from byte position nPosition of the
// PCM data. Frames are picked nearest-lower, without interpolation: sample i
// comes from frame floor(i * rate / 44100) after the frame at or before
// nPosition. Two channels are averaged (truncating toward zero), other counts
// use the first channel; 8-bit samples become (byte - 128) * 256, sizes other
// than 8 and 16 bits give 0. Where the data ends, or the last frame is cut
// short, the rest of the block keeps its previous contents.
void FillFeedBlock(uint64_t nPosition, const WAVEFORMATEX& fmt, const uint8_t* pPcm,
                   uint32_t nPcmBytes, int16_t* pBlock);

// The byte position in the PCM data of the file frame that plays at frame
// nFrame44100 of a 44100 Hz clock: nBlockAlign * floor(nFrame44100 * rate / 44100).
// A block filled from FeedPositionForFrame(b * BLOCK_SAMPLES) starts where block
// b of a 44100 Hz timeline starts; within it, frames may differ by one from an
// exact resampling of the whole timeline, as they do during playback.
uint64_t FeedPositionForFrame(uint64_t nFrame44100, const WAVEFORMATEX& fmt);
