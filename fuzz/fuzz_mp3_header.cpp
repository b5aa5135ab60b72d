// The MP3 frame header and the ID3v2 skip, without decoding: fast enough to
// try every header and tag size.
#include "fuzz_loaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    AbortOnViolation(RunMp3HeaderOnBytes(pData, nSize));
    return 0;
}
