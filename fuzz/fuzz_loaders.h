// The loaders' fuzz targets share these runs and the checks they make on every
// input; the saved corpus runs through the same checks as an ordinary test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CLoaderRun {
    bool bWavLoaded = false;
    bool bMp3Loaded = false;
    std::string strViolation;  // empty when every promise of the loaders held
};

// The WAV reader and the feed on what it loaded.
CLoaderRun RunWavOnBytes(const uint8_t* pData, size_t nSize);
// The first frame header and the ID3v2 skip; returns the broken promise, if any.
std::string RunMp3HeaderOnBytes(const uint8_t* pData, size_t nSize);
// The WAV and the MP3 loader and the feed.
CLoaderRun RunLoadersOnBytes(const uint8_t* pData, size_t nSize);
// Ends the run (a finding for the fuzzer) when a check failed.
void AbortOnViolation(const std::string& strViolation);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);
