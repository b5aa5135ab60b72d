// Writing the recording as a RIFF WAVE file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/wave_io.h"

constexpr uint32_t WAV_HEADER_BYTES = 46;  // RIFF, an 18-byte "fmt " chunk, "data" header

// The 46 bytes in front of cbData bytes of samples in the given format.
void BuildWaveHeader(const WAVEFORMATEX& fmt, uint32_t cbData, uint8_t out[WAV_HEADER_BYTES]);

// Writes one RIFF WAVE file (header, then the data) to the open descriptor,
// flushes it to the disk and closes it, also on failure. Returns 0 or the
// errno of the first failure.
int WriteWaveFile(int fd, const WAVEFORMATEX* pFormat, const void* pData, uint32_t cbData);

// Hands the writer the data bytes [nOffset, nOffset + cb) through pChunk (valid
// until the next call); returns 0 or an errno, ECANCELED to stop the save.
using WaveDataSource = std::function<int(size_t nOffset, size_t cb, const void*& pChunk)>;

// Bytes the writer asks a source for at a time (the last piece may be shorter).
constexpr size_t WAVE_CHUNK_BYTES = 1u << 20;

// As WriteWaveFile, the data coming piece by piece from fnSource. The data
// reaches the disk every few megabytes, so that neither a stop between two
// pieces nor the final flush waits for much.
int WriteWaveStream(int fd, const WAVEFORMATEX& fmt, uint32_t cbData,
                    const WaveDataSource& fnSource);

// As SaveWaveFile, the data coming from fnSource; returns 0 or the errno of
// the failure (ECANCELED when the source stopped it), the temporary file gone.
// With strNoteDir, a note of the save stays there while it runs (see
// unfinished_save.h), and a finished save removes what killed saves to the
// same name left behind.
int SaveWaveFileFrom(const std::string& strPath, const WAVEFORMATEX& fmt, uint32_t cbData,
                     const WaveDataSource& fnSource, std::string& strError,
                     const std::string& strNoteDir = {});

// Saves a WAV file at strPath without ever leaving a partial file there: the
// file is written in full beside the target under a temporary name and renamed
// over it only when complete, so an existing file survives a failed save. On
// failure returns false with the reason (strerror text) in strError.
bool SaveWaveFile(const std::string& strPath, const WAVEFORMATEX& fmt, const void* pData,
                  uint32_t cbData, std::string& strError);
