// The loaders' fuzz entry point and the checks it makes on every input; the
// saved corpus runs through the same checks as an ordinary test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CLoaderRun {
    bool bWavLoaded = false;
    bool bMp3Loaded = false;
    std::string strViolation;  // empty when every promise of the loaders held
};

// Runs the bytes through the WAV and the MP3 loader and the file feed.
CLoaderRun RunLoadersOnBytes(const uint8_t* pData, size_t nSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);
