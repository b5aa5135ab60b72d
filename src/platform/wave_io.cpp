#include "platform/wave_io.h"

#include <atomic>

#ifdef _WIN32
// Defined by the winmm backend.
IAudioBackend& WinmmBackend();
#else
// Defined by the PortAudio and the sound-server backends.
IAudioBackend& PortAudioBackend();
IAudioBackend* PulseBackendIfAvailable();
#endif

namespace {
std::atomic<IAudioBackend*> g_pBackendOverride{nullptr};
}

IAudioBackend& AudioBackend() {
    IAudioBackend* p = g_pBackendOverride.load();
    if (p) return *p;
#ifdef _WIN32
    return WinmmBackend();
#else
    if (IAudioBackend* pPulse = PulseBackendIfAvailable()) return *pPulse;
    return PortAudioBackend();
#endif
}

void SetAudioBackend(IAudioBackend* pBackend) { g_pBackendOverride.store(pBackend); }
