// The WAV reader alone: the RIFF walk, the format checks and the conversions.
#include "fuzz_loaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    AbortOnViolation(RunWavOnBytes(pData, nSize).strViolation);
    return 0;
}
