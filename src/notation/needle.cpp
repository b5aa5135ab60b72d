#include "notation/needle.h"

#include <algorithm>
#include <cmath>

int NeedleTenths(int nPrevTenths, double dCents, double dSeconds, bool bSameNote) {
    if (!std::isfinite(dCents)) dCents = 0.0;
    dCents = std::clamp(dCents, -1e6, 1e6);
    const double dTarget = dCents * 10.0;
    if (!bSameNote) return static_cast<int>(std::lround(dTarget));
    if (!(dSeconds > 0.0)) return nPrevTenths;
    const double dKeep = std::exp(-std::min(dSeconds, 10.0) / NEEDLE_EASE_SECONDS);
    return static_cast<int>(std::lround(dTarget + (nPrevTenths - dTarget) * dKeep));
}

int WholeCents(int nTenths) { return static_cast<int>(std::lround(nTenths / 10.0)); }

int CNeedle::Follow(bool bLive, int nNote, double dCents, double dNowSeconds) {
    if (!bLive) {
        m_nTenths = 0;
        m_nNote = -1;
    } else {
        const bool bSame = nNote == m_nNote;
        m_nTenths = NeedleTenths(m_nTenths, dCents, dNowSeconds - m_dLastSeconds, bSame);
        m_nNote = nNote;
    }
    m_dLastSeconds = dNowSeconds;
    return m_nTenths;
}
