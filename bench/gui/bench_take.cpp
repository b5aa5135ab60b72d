// The take window's curve drawn over a half-hour take: the whole take at once (a
// column of frames to the pixel) and a minute's view scrolled a tenth at a time,
// each frame of the drawing into a 1100 x 450 picture.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <memory>

#include "core/track_fixture.h"
#include "gui/report/dlg_take.h"
#include "sound/note_scale.h"

namespace {

std::shared_ptr<const CTakeData> HalfAnHour() {
    static std::shared_ptr<const CTakeData> s_pData = [] {
        std::vector<PhrasePart> parts;
        const int notes[] = {41, 43, 45, 46, 48, 50, 53, 51, 48, 46};
        for (int i = 0; i < 20; ++i) {
            if (i % 7 == 3) parts.push_back({0.2, 0});
            parts.push_back({0.6, NoteHz(notes[i % 10]), 0, i % 3 == 0 ? 25.0 : 0.0, 5.5});
        }
        const std::vector<int16_t> phrase = RenderPhrase(parts).samples;
        std::vector<int16_t> x;
        while (x.size() < 1800u * 44100) x.insert(x.end(), phrase.begin(), phrase.end());
        auto pData = std::make_shared<CTakeData>();
        pData->analysis.AnalyseSamples(x.data(), x.size(), *theDoreme.Snapshot());
        return pData;
    }();
    return s_pData;
}

void Draw(benchmark::State& state, bool bWhole) {
    CTakeCurve curve;
    curve.resize(1100, 450);
    curve.SetData(HalfAnHour());
    if (bWhole) curve.SetView(0, 1800.0 / 1000);  // the plot is about 1000 px wide
    QImage img(1100, 450, QImage::Format_RGB32);
    for (auto _ : state) {
        if (!bWhole) {
            curve.SetView(curve.ViewStart() + 6.0, curve.SecondsPerPixel());
            if (curve.ViewStart() > 1700) curve.SetView(0, curve.SecondsPerPixel());
        }
        QPainter p(&img);
        curve.Render(p, curve.size());
    }
    state.counters["notes"] = static_cast<double>(HalfAnHour()->analysis.Notes().size());
}

void BM_TakeCurveWholeHalfHour(benchmark::State& state) { Draw(state, true); }
BENCHMARK(BM_TakeCurveWholeHalfHour)->Unit(benchmark::kMillisecond);
void BM_TakeCurveScrollMinute(benchmark::State& state) { Draw(state, false); }
BENCHMARK(BM_TakeCurveScrollMinute)->Unit(benchmark::kMillisecond);

}  // namespace
