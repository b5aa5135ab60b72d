// A whole take analysed at once, as the take window does it: five minutes of a
// rendered melody (held notes, vibrato, slides, rests), the goal being 3 s or
// less (100 times real time). Reports the take's seconds per second of work and
// the memory the frames and notes hold.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/track_fixture.h"
#include "player/take_analysis.h"
#include "sound/note_scale.h"

namespace {

std::vector<int16_t> FiveMinutes() {
    std::vector<PhrasePart> parts;
    const int notes[] = {41, 43, 45, 46, 48, 50, 53, 51, 48, 46};
    double t = 0;
    for (int i = 0; t < 300; ++i) {
        const int n = notes[i % 10];
        if (i % 7 == 3) parts.push_back({0.2, 0});
        if (i % 5 == 2) parts.push_back({0.25, NoteHz(n - 2), NoteHz(n)});
        parts.push_back({0.6, NoteHz(n), 0, i % 3 == 0 ? 25.0 : 0.0, 5.5});
        t = 0;
        for (const PhrasePart& p : parts) t += p.dSeconds;
    }
    return RenderPhrase(parts).samples;
}

void BM_TakeFiveMinutes(benchmark::State& state) {
    static const std::vector<int16_t> x = FiveMinutes();
    const auto pTable = theDoreme.Snapshot();
    CTakeAnalysis take;
    for (auto _ : state) {
        take.AnalyseSamples(x.data(), x.size(), *pTable);
        benchmark::DoNotOptimize(take.Notes().size());
    }
    state.counters["take_s"] = x.size() / 44100.0;
    state.counters["notes"] = static_cast<double>(take.Notes().size());
    state.counters["MiB"] = take.MemoryBytes() / 1048576.0;
    state.counters["x_realtime"] =
        benchmark::Counter(x.size() / 44100.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TakeFiveMinutes)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
