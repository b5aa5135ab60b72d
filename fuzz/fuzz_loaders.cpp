// The whole loader: every input through the WAV and the MP3 loader and the feed.
#include "fuzz_loaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    AbortOnViolation(RunLoadersOnBytes(pData, nSize).strViolation);
    return 0;
}
