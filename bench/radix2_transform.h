// The radix-2 transform the analysis used before FFTW, kept only to compare
// against in the benchmarks: the frame's real-input path (a half-length complex
// transform split into the real frame's spectrum) and the general complex one.
#pragma once

namespace radix2 {

// The transform of pFrame (8192 real samples) zero-padded to 32768 points:
// bins 0..16384 into pRe / pIm.
void RealFrameTransform(const double* pFrame, double* pRe, double* pIm);
// In place over nSize complex points (8192, 16384 or 32768), no scaling.
void ComplexTransform(double* pRe, double* pIm, int nSize);

}  // namespace radix2
