#include "platform/winmm_api.h"

#include <windows.h>
#include <mmsystem.h>

namespace winmm {

struct Buffer {
    ::WAVEHDR hdr;
};

namespace {

std::string Utf8(const wchar_t* psz) {
    const int nWide = static_cast<int>(wcslen(psz));
    if (nWide == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, psz, nWide, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, psz, nWide, s.data(), n, nullptr, nullptr);
    return s;
}

::WAVEFORMATEX Format(const Pcm& pcm) {
    ::WAVEFORMATEX fmt{};
    fmt.wFormatTag = WAVE_FORMAT_PCM;
    fmt.nChannels = pcm.nChannels;
    fmt.nSamplesPerSec = pcm.nRate;
    fmt.wBitsPerSample = pcm.nBits;
    fmt.nBlockAlign = static_cast<WORD>(pcm.nChannels * pcm.nBits / 8);
    fmt.nAvgBytesPerSec = pcm.nRate * fmt.nBlockAlign;
    fmt.cbSize = 0;
    return fmt;
}

HWAVEIN In(Handle h) { return static_cast<HWAVEIN>(h); }
HWAVEOUT Out(Handle h) { return static_cast<HWAVEOUT>(h); }

}  // namespace

Buffer* NewBuffer(void* pData, uint32_t nBytes) {
    auto* p = new Buffer{};
    p->hdr.lpData = static_cast<LPSTR>(pData);
    p->hdr.dwBufferLength = nBytes;
    return p;
}
void FreeBuffer(Buffer* p) { delete p; }
bool BufferDone(const Buffer* p) {
    return (reinterpret_cast<const volatile DWORD&>(p->hdr.dwFlags) & WHDR_DONE) != 0;
}
uint32_t BytesRecorded(const Buffer* p) { return p->hdr.dwBytesRecorded; }

Handle NewEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }
void FreeEvent(Handle h) {
    if (h) CloseHandle(h);
}
void SignalEvent(Handle h) { SetEvent(h); }
void WaitEvent(Handle h, uint32_t nMilliseconds) { WaitForSingleObject(h, nMilliseconds); }

Code InOpen(Handle* ph, unsigned nDevice, const Pcm& pcm, Handle hEvent) {
    ::WAVEFORMATEX fmt = Format(pcm);
    HWAVEIN h = nullptr;
    const MMRESULT r = waveInOpen(&h, nDevice, &fmt, reinterpret_cast<DWORD_PTR>(hEvent), 0, CALLBACK_EVENT);
    *ph = r == MMSYSERR_NOERROR ? h : nullptr;
    return r;
}
Code InPrepare(Handle h, Buffer* p) { return waveInPrepareHeader(In(h), &p->hdr, sizeof(p->hdr)); }
Code InUnprepare(Handle h, Buffer* p) { return waveInUnprepareHeader(In(h), &p->hdr, sizeof(p->hdr)); }
Code InAdd(Handle h, Buffer* p) { return waveInAddBuffer(In(h), &p->hdr, sizeof(p->hdr)); }
Code InStart(Handle h) { return waveInStart(In(h)); }
Code InReset(Handle h) { return waveInReset(In(h)); }
Code InClose(Handle h) { return waveInClose(In(h)); }

Code OutOpen(Handle* ph, unsigned nDevice, const Pcm& pcm, Handle hEvent) {
    ::WAVEFORMATEX fmt = Format(pcm);
    HWAVEOUT h = nullptr;
    const MMRESULT r = waveOutOpen(&h, nDevice, &fmt, reinterpret_cast<DWORD_PTR>(hEvent), 0, CALLBACK_EVENT);
    *ph = r == MMSYSERR_NOERROR ? h : nullptr;
    return r;
}
Code OutPrepare(Handle h, Buffer* p) { return waveOutPrepareHeader(Out(h), &p->hdr, sizeof(p->hdr)); }
Code OutUnprepare(Handle h, Buffer* p) { return waveOutUnprepareHeader(Out(h), &p->hdr, sizeof(p->hdr)); }
Code OutWrite(Handle h, Buffer* p) { return waveOutWrite(Out(h), &p->hdr, sizeof(p->hdr)); }
Code OutPause(Handle h) { return waveOutPause(Out(h)); }
Code OutRestart(Handle h) { return waveOutRestart(Out(h)); }
Code OutReset(Handle h) { return waveOutReset(Out(h)); }
Code OutClose(Handle h) { return waveOutClose(Out(h)); }
Code OutPosition(Handle h, uint32_t* pBytes) {
    MMTIME t{};
    t.wType = TIME_BYTES;
    const MMRESULT r = waveOutGetPosition(Out(h), &t, sizeof(t));
    *pBytes = r == MMSYSERR_NOERROR && t.wType == TIME_BYTES ? t.u.cb : 0;
    return r;
}

std::vector<std::string> InDeviceNames() {
    std::vector<std::string> names;
    const UINT n = waveInGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        WAVEINCAPSW caps{};
        if (waveInGetDevCapsW(i, &caps, sizeof(caps)) != MMSYSERR_NOERROR) caps.szPname[0] = 0;
        names.push_back(Utf8(caps.szPname));
    }
    return names;
}

std::string ErrorText(Code code) {
    wchar_t sz[MAXERRORLENGTH] = {};
    if (waveInGetErrorTextW(code, sz, MAXERRORLENGTH) != MMSYSERR_NOERROR) return {};
    return Utf8(sz);
}

}  // namespace winmm
