// The meter's needle between readings, in tenths of a cent.
#pragma once

// One step of the needle's smoothing: a quarter of the way from the previous
// value to the deviation, rounded, so that a steady deviation settles on its own
// rounded value instead of short of it.
int SmoothTenths(int nPrevTenths, double dCents);
// Whole cents of a value in tenths, rounded half away from zero.
int WholeCents(int nTenths);
