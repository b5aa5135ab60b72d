// The spectrum view's two drawing costs: the frame painted after every analysed
// block (background cached), and the background redraw that a change of key,
// zoom, notation, tuning or language asks for. The results drawn are those of
// the real analysis run on a bowed A4 with harmonics.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/note_table.h"
#include "analysis/pitch_analysis.h"
#include "display/graph_view.h"
#include "engine/sound_engine.h"

namespace {

// What the analysis thread would publish while an A4 is bowed: the spectrum of
// one block and a history of 20 estimates wavering by up to 40 cents, so the
// trace shows all three of its colours. False when the analysis did not find the tone.
bool PublishBowedA4() {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 40.0);
    const double amp[] = {1.0, 0.62, 0.45, 0.30, 0.18, 0.10};
    std::fill(std::begin(g_FftRe), std::end(g_FftRe), 0.0);
    std::fill(std::begin(g_FftIm), std::end(g_FftIm), 0.0);
    double phase = 0;
    for (int n = 0; n < BLOCK_SAMPLES; ++n) {
        const double hz =
            440.0 * (1 + 0.006 * std::sin(2 * std::numbers::pi * 5.5 * n / SAMPLE_RATE));
        phase += 2 * std::numbers::pi * hz / SAMPLE_RATE;
        double v = 0;
        for (int h = 0; h < 6; ++h) v += amp[h] * std::sin((h + 1) * phase);
        g_FftRe[n] = std::trunc(v * 6000 + noise(rng));
    }
    std::copy(g_FftRe, g_FftRe + BLOCK_SAMPLES, g_AnalysisFrame);
    ComputeSpectrum();
    const double dFreq = EstimatePitch(theEngine);
    for (int j = 0; j < PITCH_HISTORY; ++j)
        RecordPitch(dFreq * std::exp2(40.0 * std::sin(0.9 * j) / 1200), theEngine);

    std::vector<double> spectrum;
    ReadPublishedSpectrum(spectrum);
    const auto peak = std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin();
    const double dPeakHz = double(peak) * SAMPLE_RATE / FFT_SIZE;
    return std::abs(dPeakHz - 440.0) < 5.0 && std::abs(dFreq - 440.0) < 5.0;
}

// The view's layers are made once per process, so both benchmarks share one
// view. It is left alive on purpose: a widget must not outlive the application
// object, which ends before static objects are destroyed.
CGraphView& View() {
    static CGraphView* pView = [] {
        auto* p = new CGraphView;
        p->resize(1821, 381);
        p->OnInitialUpdate();
        return p;
    }();
    return *pView;
}

// bCopy adds what a paint does after composing: the frame copied into the
// window's backing image, here as wide as the whole canvas (the widest pane).
void BM_GraphViewFrame(benchmark::State& state, bool bCopy) {
    if (!PublishBowedA4()) {
        state.SkipWithError("the analysis did not find the 440 Hz tone");
        return;
    }
    CGraphView& view = View();
    theDoreme.m_bRedrawBackground = true;
    view.ComposeFrame();  // draws and caches the background
    QImage screen(CANVAS_WIDTH, CANVAS_HEIGHT, QImage::Format_RGB32);
    for (auto _ : state) {
        view.ComposeFrame();
        if (bCopy) {
            QPainter p(&screen);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, view.m_dcFrame);
        }
        benchmark::DoNotOptimize(screen.constBits());
        benchmark::DoNotOptimize(view.m_dcFrame.constBits());
    }
    if (theDoreme.m_bRedrawBackground.load())
        state.SkipWithError("something asked for a background redraw meanwhile");
}
// Qt hands large fills and copies to worker threads of its own, so the CPU
// column counts the whole process, not only this thread.
BENCHMARK_CAPTURE(BM_GraphViewFrame, compose, false)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_GraphViewFrame, compose_and_copy, true)->MeasureProcessCPUTime();

void BM_GraphViewBackground(benchmark::State& state) {
    CGraphView& view = View();
    view.DrawBackground();  // fonts and tiles are made on first use
    for (auto _ : state) {
        view.DrawBackground();
        benchmark::DoNotOptimize(view.m_dcBackground.constBits());
    }
}
BENCHMARK(BM_GraphViewBackground)->MeasureProcessCPUTime();

}  // namespace
