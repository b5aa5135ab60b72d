// The header bookkeeping both real backends share: preparing only marks a
// header (the stream reads the caller's memory directly), and a finished or
// returned header leaves the queue marked done.
#pragma once

#include "platform/wave_io.h"

inline void MarkDone(WAVEHDR* pHdr) {
    pHdr->dwFlags.fetch_and(~WHDR_INQUEUE);
    pHdr->dwFlags.fetch_or(WHDR_DONE);
}

inline MMRESULT MarkPrepared(bool bOpen, WAVEHDR* pHdr) {
    if (!bOpen) return MMSYSERR_INVALHANDLE;
    if (!pHdr || !pHdr->lpData) return MMSYSERR_INVALPARAM;
    pHdr->dwFlags.fetch_or(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

inline MMRESULT MarkUnprepared(bool bOpen, WAVEHDR* pHdr) {
    if (!bOpen) return MMSYSERR_INVALHANDLE;
    if (!pHdr) return MMSYSERR_INVALPARAM;
    if (pHdr->dwFlags.load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pHdr->dwFlags.fetch_and(~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}
