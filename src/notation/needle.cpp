#include "notation/needle.h"

#include <algorithm>
#include <cmath>

int SmoothTenths(int nPrevTenths, double dCents) {
    // A non-finite or absurd deviation must not make the conversion undefined.
    if (!std::isfinite(dCents)) dCents = 0.0;
    dCents = std::clamp(dCents, -1e6, 1e6);
    const long nTarget = std::lround(dCents * 10.0);
    return static_cast<int>(std::lround((nTarget + 3.0 * nPrevTenths) / 4.0));
}

int WholeCents(int nTenths) { return static_cast<int>(std::lround(nTenths / 10.0)); }
