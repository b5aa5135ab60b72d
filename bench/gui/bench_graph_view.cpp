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
#include <time.h>
#include <vector>

#include "sound/note_scale.h"
#include "analysis/pitch_analysis.h"
#include "gui/display/graph_view.h"
#include "engine/sound_engine.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// What the analysis thread would publish while an A4 is bowed: the spectrum of
// one block and a history of 20 estimates wavering by up to 40 cents, so the
// trace shows all three of its colours. Reading n > 0 is the block a quarter
// block later than reading n - 1 (as with fast readings) and adds one estimate
// to the history. False when the analysis did not find the tone.
bool PublishBowedA4(int nReading = 0) {
    std::mt19937 rng(7 + nReading);
    std::normal_distribution<double> noise(0.0, 40.0);
    const double amp[] = {1.0, 0.62, 0.45, 0.30, 0.18, 0.10};
    std::fill(std::begin(g_FftRe), std::end(g_FftRe), 0.0);
    std::fill(std::begin(g_FftIm), std::end(g_FftIm), 0.0);
    double phase = 0;
    for (int n = 0; n < BLOCK_SAMPLES; ++n) {
        const double t = double(n + nReading * BLOCK_SAMPLES / 4) / SAMPLE_RATE;
        const double hz = 440.0 * (1 + 0.006 * std::sin(2 * std::numbers::pi * 5.5 * t));
        phase += 2 * std::numbers::pi * hz / SAMPLE_RATE;
        double v = 0;
        for (int h = 0; h < 6; ++h) v += amp[h] * std::sin((h + 1) * phase);
        g_FftRe[n] = std::trunc(v * 6000 + noise(rng));
    }
    std::copy(g_FftRe, g_FftRe + BLOCK_SAMPLES, g_AnalysisFrame);
    ComputeSpectrum();
    PublishSpectrum();
    const auto pTable = theDoreme.Snapshot();
    const double dFreq = EstimatePitch(*pTable, theEngine.m_Pass);
    for (int j = nReading ? nReading : 0; j < (nReading ? nReading + 1 : PITCH_HISTORY); ++j)
        RecordPitch(*pTable, dFreq * std::exp2(40.0 * std::sin(0.9 * j) / 1200), theEngine.m_Pass);
    PublishReading(theEngine.m_Pass, theEngine);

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

// The frame composed after each reading, at a device pixel ratio; bCopy adds
// what a paint then does: the changed parts copied into the window's backing
// image (here as wide as the whole canvas, the widest pane). Each frame shows
// a new reading of the bowed note (made outside the timing): its spectrum
// changes and its trace moves on by one.
// bWhole composes every frame whole, as the view did before it kept track of
// what changed: a white canvas, the outline, the AND of the whole canvas, and
// a paint copying the whole canvas; the comparison.
void BM_GraphViewFrame(benchmark::State& state, bool bCopy, qreal dRatio, bool bWhole) {
    if (!PublishBowedA4()) {
        state.SkipWithError("the analysis did not find the 440 Hz tone");
        return;
    }
    CGraphView& view = View();
    view.MakeLayers(dRatio);
    view.ComposeFrame();  // draws and caches the background
    view.ComposeFrame();  // and from here on only what changes
    QImage screen(view.m_dcFrame.size(), QImage::Format_RGB32);
    screen.setDevicePixelRatio(dRatio);
    int nReading = 0;
    qint64 nChanged = 0;
    for (auto _ : state) {
        PublishBowedA4(1 + nReading++ % 64);
        if (bWhole) view.m_dcFrame.bits();  // drawn on from outside: composed whole
        const double dStart = ThreadCpuSeconds();
        view.ComposeFrame();
        for (const QRect& rc : view.LastFrameChange()) nChanged += qint64(rc.width()) * rc.height();
        if (bCopy) {
            QPainter p(&screen);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& rc : view.LastFrameChange())
                p.drawImage(QRectF(rc), view.m_dcFrame,
                            QRectF(rc.x() * dRatio, rc.y() * dRatio, rc.width() * dRatio, rc.height() * dRatio));
        }
        benchmark::DoNotOptimize(screen.constBits());
        benchmark::DoNotOptimize(view.m_dcFrame.constBits());
        state.SetIterationTime(ThreadCpuSeconds() - dStart);
    }
    // Canvas pixels redone per frame, of 1821 x 381.
    state.counters["changed_px"] = benchmark::Counter(double(nChanged), benchmark::Counter::kAvgIterations);
    const bool bWasWhole = view.LastFrameChange().boundingRect() == QRect(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT) &&
                           view.LastFrameChange().rectCount() == 1;
    if (bWasWhole != bWhole) state.SkipWithError(bWhole ? "the frame was not composed whole" : "the frame was composed whole");
    view.MakeLayers(1);
}
// The time given is this thread's processor time for the frame alone (the
// reading is made outside it). The frame no longer fills or copies whole
// layers, which Qt would have handed to worker threads of its own.
BENCHMARK_CAPTURE(BM_GraphViewFrame, compose, false, 1.0, false)->UseManualTime();
BENCHMARK_CAPTURE(BM_GraphViewFrame, compose_and_copy, true, 1.0, false)->UseManualTime();
BENCHMARK_CAPTURE(BM_GraphViewFrame, compose_and_copy_whole, true, 1.0, true)->UseManualTime();
BENCHMARK_CAPTURE(BM_GraphViewFrame, compose_and_copy_ratio2, true, 2.0, false)->UseManualTime();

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
