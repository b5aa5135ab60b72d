// The few winmm calls the Windows wave devices make, under names of their own:
// <mmsystem.h> defines WAVEHDR, WAVEFORMATEX and the MMSYSERR_ codes as well,
// so it stays inside winmm_api.cpp and never meets wave_io.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winmm {

using Code = uint32_t;  // winmm's MMRESULT: the same numbers as ours
using Handle = void*;
constexpr unsigned DEFAULT_DEVICE = 0xFFFFFFFFu;  // the system's choice (WAVE_MAPPER)

struct Pcm {
    uint16_t nChannels;
    uint32_t nRate;
    uint16_t nBits;
};

// A native header around the caller's memory.
struct Buffer;
Buffer* NewBuffer(void* pData, uint32_t nBytes);
void FreeBuffer(Buffer* p);
bool BufferDone(const Buffer* p);
uint32_t BytesRecorded(const Buffer* p);

// An auto-reset event: the devices signal it whenever a buffer is done.
Handle NewEvent();
void FreeEvent(Handle h);
void SignalEvent(Handle h);
void WaitEvent(Handle h, uint32_t nMilliseconds);

Code InOpen(Handle* ph, unsigned nDevice, const Pcm& pcm, Handle hEvent);
Code InPrepare(Handle h, Buffer* p);
Code InUnprepare(Handle h, Buffer* p);
Code InAdd(Handle h, Buffer* p);
Code InStart(Handle h);
Code InReset(Handle h);
Code InClose(Handle h);

Code OutOpen(Handle* ph, unsigned nDevice, const Pcm& pcm, Handle hEvent);
Code OutPrepare(Handle h, Buffer* p);
Code OutUnprepare(Handle h, Buffer* p);
Code OutWrite(Handle h, Buffer* p);
Code OutPause(Handle h);
Code OutRestart(Handle h);
Code OutReset(Handle h);
Code OutClose(Handle h);
// Bytes played since open or the last reset, as winmm counts them (32 bits).
Code OutPosition(Handle h, uint32_t* pBytes);

// The inputs' names in winmm's device order (UTF-8).
std::vector<std::string> InDeviceNames();
// winmm's own text for a code (UTF-8); empty when it has none.
std::string ErrorText(Code code);

}  // namespace winmm
