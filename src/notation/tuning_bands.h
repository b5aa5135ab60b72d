// How near a note is to its tempered pitch, in the colours every window uses:
// in tune within 15 cents, near within 30, far beyond.
#pragma once

#include <cmath>

constexpr double IN_TUNE_CENTS = 15.0;
constexpr double NEAR_TUNE_CENTS = 30.0;
// Tuning an open string: the zone a tuner marks for it.
constexpr double OPEN_STRING_TUNE_CENTS = 3.0;

enum class TuningBand { InTune, Near, Far };

// For a deviation in cents (either sign); not finite counts as far.
inline TuningBand BandOfCents(double dCents) {
    const double d = std::fabs(dCents);
    if (d < IN_TUNE_CENTS) return TuningBand::InTune;
    if (d < NEAR_TUNE_CENTS) return TuningBand::Near;
    return TuningBand::Far;
}
