// One paint of the pitch meter (redrawn after every captured block) and of an
// image button (the REC button every 500 ms while recording), at the panel's sizes,
// at device pixel ratio 1 and 2 (the argument).
#include <benchmark/benchmark.h>

#include <QImage>

#include "engine/sound_engine.h"
#include "gui/panel/meter.h"
#include "gui/common/ratio_picture.h"
#include "gui/panel/btn_image.h"

namespace {

void BM_MeterPaint(benchmark::State& state) {
    CMeter meter;
    meter.resize(204, 61);
    QImage screen = RatioImage(QSize(204, 61), static_cast<qreal>(state.range(0)), QImage::Format_RGB32);
    theEngine.m_nNoteIndex = 40;  // the longest name, #C/bD4
    double dCents = -23.0;
    for (auto _ : state) {
        theEngine.m_dCents = dCents;
        dCents = dCents > 40 ? -40 : dCents + 7;
        meter.DrawItem(screen);
        benchmark::DoNotOptimize(screen.constBits());
    }
    theEngine.m_nNoteIndex = 48;
    theEngine.m_dCents = 0.0;
}
BENCHMARK(BM_MeterPaint)->Arg(1)->Arg(2);

void BM_ButtonPaint(benchmark::State& state, const char* text, bool bCaption) {
    const bool bRecording = theEngine.m_bRecording;
    theEngine.m_bRecording = true;
    CBtnImage btn(QString::fromLatin1(text));
    btn.resize(55, 54);
    btn.m_bCaption = bCaption;
    for (auto _ : state) {
        QImage img = btn.RenderForTest(false, true, static_cast<qreal>(state.range(0)));
        benchmark::DoNotOptimize(img.constBits());
    }
    theEngine.m_bRecording = bRecording;
}
BENCHMARK_CAPTURE(BM_ButtonPaint, rec_blinking, "REC", false)->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(BM_ButtonPaint, d4_with_caption, "D4", true)->Arg(1)->Arg(2);

}  // namespace
