// Writing the recording as a RIFF WAVE file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wave_io.h"

constexpr uint32_t WAV_HEADER_BYTES = 46;  // RIFF, an 18-byte "fmt " chunk, "data" header

// The 46 bytes in front of cbData bytes of samples in the given format.
void BuildWaveHeader(const WAVEFORMATEX& fmt, uint32_t cbData, uint8_t out[WAV_HEADER_BYTES]);

// Writes one RIFF WAVE file (header, then the data) to the open descriptor,
// flushes it to the disk and closes it, also on failure. Returns 0 or the
// errno of the first failure.
int WriteWaveFile(int fd, const WAVEFORMATEX* pFormat, const void* pData, uint32_t cbData);

// Saves a WAV file at strPath without ever leaving a partial file there: the
// file is written in full beside the target under a temporary name and renamed
// over it only when complete, so an existing file survives a failed save. On
// failure returns false with the reason (strerror text) in strError.
bool SaveWaveFile(const std::string& strPath, const WAVEFORMATEX& fmt, const void* pData,
                  uint32_t cbData, std::string& strError);
