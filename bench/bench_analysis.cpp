// One analysis pass as the analysis thread runs it, and beside it the literal
// form (cos/sin at every group of the transform, three trigonometric calls per
// sample in the refinement) to show what the precomputation buys, and the radix-2
// transform the pass used before FFTW.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <thread>

#include "analysis/fundamental.h"
#include "sound/note_scale.h"
#include "analysis/pitch_analysis.h"
#include "engine/sound_engine.h"
#include "radix2_transform.h"

namespace {

// A bowed D4 with six harmonics, slight vibrato and bow noise.
const double* RealisticBlock() {
    static double block[BLOCK_SAMPLES];
    static bool bMade = false;
    if (!bMade) {
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0.0, 40.0);
        const double amp[] = {1.0, 0.62, 0.45, 0.30, 0.18, 0.10};
        double phase = 0;
        for (int n = 0; n < BLOCK_SAMPLES; ++n) {
            const double hz = 293.66 * (1 + 0.006 * std::sin(2 * std::numbers::pi * 5.5 * n / 44100.0));
            phase += 2 * std::numbers::pi * hz / 44100.0;
            double v = 0;
            for (int h = 0; h < 6; ++h) v += amp[h] * std::sin((h + 1) * phase);
            block[n] = std::trunc(v * 6000 + noise(rng));
        }
        bMade = true;
    }
    return block;
}

void LiteralFft(double dAngleStep) {
    int half = FFT_SIZE / 2;
    double theta = dAngleStep;
    while (half >= 1) {
        for (int i = 0; i < half; ++i) {
            const double c = std::cos(i * theta), s = std::sin(i * theta);
            for (int idx = i; idx < FFT_SIZE; idx += 2 * half) {
                const double ar = g_FftRe[idx], ai = g_FftIm[idx];
                const double br = g_FftRe[idx + half], bi = g_FftIm[idx + half];
                g_FftRe[idx] = ar + br;
                g_FftIm[idx] = ai + bi;
                const double dr = ar - br, di = ai - bi;
                g_FftRe[idx + half] = dr * c - di * s;
                g_FftIm[idx + half] = dr * s + di * c;
            }
        }
        theta *= 2;
        half /= 2;
    }
    for (int i = 1; i < FFT_SIZE - 1; ++i) {
        int r = 0;
        for (int b = 0; b < 15; ++b) r |= ((i >> b) & 1) << (14 - b);
        if (i < r) {
            std::swap(g_FftRe[i], g_FftRe[r]);
            std::swap(g_FftIm[i], g_FftIm[r]);
        }
    }
}

double LiteralRefine(double dFreq) {
    double best = 0, result = dFreq;
    for (int k = -40; k <= 40; ++k) {
        const double f = dFreq + k * 0.1;
        const double w = 2 * std::numbers::pi * f / 44100;
        double re = 0, im = 0;
        for (int n = 0; n < BLOCK_SAMPLES; ++n) {
            const double win = std::sin(std::numbers::pi * n / BLOCK_SAMPLES);
            re += std::cos(w * n) * g_AnalysisFrame[n] * win;
            im += std::sin(w * n) * g_AnalysisFrame[n] * win;
        }
        if (re * re + im * im > best) {
            best = re * re + im * im;
            result = f;
        }
    }
    return result;
}

// The analysis thread's copy of the window.
void CopyFrame() { std::memcpy(g_AnalysisFrame, RealisticBlock(), sizeof g_AnalysisFrame); }

void BM_AnalysisPass(benchmark::State& state) {
    for (auto _ : state) {
        CopyFrame();
        ComputeSpectrum();
        PublishSpectrum();
        const auto pTable = theDoreme.Snapshot();
        const double f = EstimatePitch(*pTable, theEngine.m_Pass);
        RecordPitch(*pTable, f, theEngine.m_Pass);
        PublishReading(theEngine.m_Pass, theEngine);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_AnalysisPass)->Unit(benchmark::kMillisecond);

void BM_AnalysisPassLiteral(benchmark::State& state) {
    for (auto _ : state) {
        std::memset(g_FftRe, 0, sizeof g_FftRe);
        std::memset(g_FftIm, 0, sizeof g_FftIm);
        std::memcpy(g_FftRe, RealisticBlock(), sizeof(double) * BLOCK_SAMPLES);
        LiteralFft(-2 * std::numbers::pi / FFT_SIZE);
        for (int k = 0; k < SPECTRUM_BINS; ++k)
            g_Spectrum[k] = std::sqrt(g_FftRe[k] * g_FftRe[k] + g_FftIm[k] * g_FftIm[k]) / 4096;
        const int p = FindMaxBin(81, 3110);
        benchmark::DoNotOptimize(LiteralRefine(p * 44100.0 / 32768));
    }
}
BENCHMARK(BM_AnalysisPassLiteral)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FftOnly(benchmark::State& state) {
    for (auto _ : state) {
        CopyFrame();
        ComputeSpectrum();
    }
}
BENCHMARK(BM_FftOnly)->Unit(benchmark::kMicrosecond);

// The same spectrum through the radix-2 transform the pass used before FFTW.
void BM_FftOnlyRadix2(benchmark::State& state) {
    for (auto _ : state) {
        CopyFrame();
        radix2::RealFrameTransform(g_AnalysisFrame, g_FftRe, g_FftIm);
        for (int k = 0; k < SPECTRUM_BINS; ++k)
            g_Spectrum[k] = std::sqrt(g_FftRe[k] * g_FftRe[k] + g_FftIm[k] * g_FftIm[k]) / 4096;
        benchmark::DoNotOptimize(g_Spectrum[100]);
    }
}
BENCHMARK(BM_FftOnlyRadix2)->Unit(benchmark::kMicrosecond);

// The choice of planning: the frame's transform alone, planned by estimate (as
// the program does) and by measurement, and what each planning costs once.
template <unsigned kFlags>
void BM_TransformPlanned(benchmark::State& state) {
    double* pIn = fftw_alloc_real(FFT_SIZE);
    fftw_complex* pOut = fftw_alloc_complex(SPECTRUM_BINS + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(FFT_SIZE, pIn, pOut, kFlags);
    std::memset(pIn, 0, sizeof(double) * FFT_SIZE);
    std::memcpy(pIn, RealisticBlock(), sizeof(double) * BLOCK_SAMPLES);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(pOut[100][0]);
    }
    fftw_destroy_plan(plan);
    fftw_free(pIn);
    fftw_free(pOut);
}
BENCHMARK(BM_TransformPlanned<FFTW_ESTIMATE>)
    ->Name("BM_TransformEstimated")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformPlanned<FFTW_MEASURE>)
    ->Name("BM_TransformMeasured")
    ->Unit(benchmark::kMicrosecond);

template <unsigned kFlags>
void BM_Planning(benchmark::State& state) {
    double* pIn = fftw_alloc_real(FFT_SIZE);
    fftw_complex* pOut = fftw_alloc_complex(SPECTRUM_BINS + 1);
    double* pLagIn = fftw_alloc_real(FFT_SIZE / 2);
    fftw_complex* pLagOut = fftw_alloc_complex(FFT_SIZE / 4 + 1);
    for (auto _ : state) {
        fftw_forget_wisdom();  // each round plans from nothing, as a first start does
        fftw_plan a = fftw_plan_dft_r2c_1d(FFT_SIZE, pIn, pOut, kFlags);
        fftw_plan b = fftw_plan_dft_r2c_1d(FFT_SIZE / 2, pLagIn, pLagOut, kFlags);
        fftw_destroy_plan(a);
        fftw_destroy_plan(b);
    }
    fftw_free(pIn);
    fftw_free(pOut);
    fftw_free(pLagIn);
    fftw_free(pLagOut);
}
BENCHMARK(BM_Planning<FFTW_ESTIMATE>)->Name("BM_PlanningEstimated")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Planning<FFTW_MEASURE>)
    ->Name("BM_PlanningMeasured")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_RefineOnly(benchmark::State& state) {
    CopyFrame();
    for (auto _ : state) benchmark::DoNotOptimize(RefinePeakFrequency(293.0));
}
BENCHMARK(BM_RefineOnly)->Unit(benchmark::kMicrosecond);

// The pass with the precise mode on: the fundamental takes the place of the
// strongest-partial estimate.
void BM_AnalysisPassPrecise(benchmark::State& state) {
    for (auto _ : state) {
        CopyFrame();
        ComputeSpectrum();
        PublishSpectrum();
        const auto pTable = theDoreme.Snapshot();
        const FundamentalResult r = EstimateFundamental(*pTable);
        RecordFundamental(*pTable, r, theEngine.m_Pass);
        PublishReading(theEngine.m_Pass, theEngine);
        benchmark::DoNotOptimize(r.dHz);
    }
}
BENCHMARK(BM_AnalysisPassPrecise)->Unit(benchmark::kMillisecond);

// What the precise mode adds to a pass, on the spectrum the pass has made.
void BM_FundamentalOnly(benchmark::State& state) {
    CopyFrame();
    ComputeSpectrum();
    const auto pTable = theDoreme.Snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(EstimateFundamental(*pTable).dHz);
}
BENCHMARK(BM_FundamentalOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
