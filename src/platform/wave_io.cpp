#include "platform/wave_io.h"

#include <atomic>

// Defined by the PortAudio backend.
IAudioBackend& PortAudioBackend();

namespace {
std::atomic<IAudioBackend*> g_pBackendOverride{nullptr};
}

IAudioBackend& AudioBackend() {
    IAudioBackend* p = g_pBackendOverride.load();
    return p ? *p : PortAudioBackend();
}

void SetAudioBackend(IAudioBackend* pBackend) { g_pBackendOverride.store(pBackend); }
