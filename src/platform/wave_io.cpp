/*
 * Chooses the backend anew on each call, starting from an atomic pointer that is borrowed and not
 * deleted here, so an installed backend must outlive its use.
 */
#include "platform/wave_io.h"

#include <atomic>

// Defined by the PortAudio and the sound-server backends.
IAudioBackend& PortAudioBackend();
IAudioBackend* PulseBackendIfAvailable();

namespace {
std::atomic<IAudioBackend*> g_pBackendOverride{nullptr};
}

IAudioBackend& AudioBackend() {
    IAudioBackend* p = g_pBackendOverride.load();
    if (p) return *p;
    if (IAudioBackend* pPulse = PulseBackendIfAvailable()) return *pPulse;
    return PortAudioBackend();
}

void SetAudioBackend(IAudioBackend* pBackend) { g_pBackendOverride.store(pBackend); }
