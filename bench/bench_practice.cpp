// Practice playback's stretcher: the share of one core it takes to render a
// stereo 44.1 kHz recording at 75 % speed and at +300 cents, for each of the
// library's two engines, and how long one short output buffer takes to render.
// The share is the CPU time per second of sound heard (the CPU column of
// BM_PracticeSecond, in ms per 1000 ms): wall time on a shared machine says little.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "player/practice_stretch.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr size_t BLOCK = 1024;  // the playback thread's buffer, in frames

// Twenty seconds of a bowed-like phrase with vibrato, 16-bit stereo.
const std::vector<uint8_t>& Phrase() {
    static const std::vector<uint8_t> s_pcm = [] {
        const size_t nFrames = 20 * RATE;
        const double notes[] = {293.66, 329.63, 369.99, 392.00, 440.00, 493.88, 554.37, 587.33};
        std::vector<uint8_t> pcm(nFrames * 4);
        double dPhase = 0;
        for (size_t i = 0; i < nFrames; ++i) {
            const double f = notes[(i / (RATE / 2)) % 8] * (1 + 0.004 * std::sin(2 * M_PI * 5.5 * i / RATE));
            dPhase += 2 * M_PI * f / RATE;
            const double v = 6000 * std::sin(dPhase) + 2500 * std::sin(2 * dPhase) +
                             1200 * std::sin(3 * dPhase) + 500 * std::sin(5 * dPhase);
            const auto l = static_cast<int16_t>(v), r = static_cast<int16_t>(0.8 * v);
            pcm[4 * i] = static_cast<uint8_t>(l & 0xff);
            pcm[4 * i + 1] = static_cast<uint8_t>((l >> 8) & 0xff);
            pcm[4 * i + 2] = static_cast<uint8_t>(r & 0xff);
            pcm[4 * i + 3] = static_cast<uint8_t>((r >> 8) & 0xff);
        }
        return pcm;
    }();
    return s_pcm;
}

const char* Name(StretchEngine engine) {
    switch (engine) {
        case StretchEngine::Faster:
            return "R2 faster";
        case StretchEngine::Finer:
            return "R3 finer";
        case StretchEngine::FinerShort:
            return "R3 finer, short window";
    }
    return "";
}

WAVEFORMATEX Stereo() {
    WAVEFORMATEX f;
    f.nChannels = 2;
    f.nSamplesPerSec = RATE;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = RATE * 4;
    return f;
}

// One second of sound heard per iteration; real time per iteration is the core share.
void BM_PracticeSecond(benchmark::State& state) {
    const auto engine = static_cast<StretchEngine>(state.range(0));
    const int nSpeed = static_cast<int>(state.range(1));
    const int nCents = static_cast<int>(state.range(2));
    const auto& pcm = Phrase();
    CPracticeRender render(pcm.data(), static_cast<uint32_t>(pcm.size()), Stereo(), engine);
    render.Start(0, nSpeed, nCents);
    std::vector<uint8_t> out(BLOCK * 4);
    for (auto _ : state) {
        size_t nDone = 0;
        while (nDone < RATE) {
            size_t n = render.Render(out.data(), BLOCK);
            if (n == 0) {
                state.PauseTiming();
                render.Start(0, nSpeed, nCents);
                state.ResumeTiming();
                continue;
            }
            nDone += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(Name(engine));
}
// (engine: 0 R2 faster / 1 R3 finer / 2 R3 short window, speed %, cents)
BENCHMARK(BM_PracticeSecond)
    ->ArgsProduct({{0, 1, 2}, {75}, {0}})
    ->ArgsProduct({{0, 1, 2}, {100}, {300}})
    ->Unit(benchmark::kMillisecond);

// Latency: a start at a position (the stretcher built and primed, its delay
// dropped) and the first buffer rendered, as after a seek.
void BM_PracticeFirstBuffer(benchmark::State& state) {
    const auto engine = static_cast<StretchEngine>(state.range(0));
    const auto& pcm = Phrase();
    CPracticeRender render(pcm.data(), static_cast<uint32_t>(pcm.size()), Stereo(), engine);
    std::vector<uint8_t> out(BLOCK * 4);
    for (auto _ : state) {
        render.Start(5 * RATE, 75, 300);
        benchmark::DoNotOptimize(render.Render(out.data(), BLOCK));
    }
    // The stretcher's own delay, taken out at the start, in milliseconds.
    state.counters["delay_ms"] = 1000.0 * static_cast<double>(render.StartDelayFrames()) / RATE;
    state.SetLabel(Name(engine));
}
BENCHMARK(BM_PracticeFirstBuffer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// One buffer of the running render (75 %, +300 c): its time is what a refill costs.
void BM_PracticeOneBuffer(benchmark::State& state) {
    const auto engine = static_cast<StretchEngine>(state.range(0));
    const auto& pcm = Phrase();
    CPracticeRender render(pcm.data(), static_cast<uint32_t>(pcm.size()), Stereo(), engine);
    render.Start(0, 75, 300);
    std::vector<uint8_t> out(BLOCK * 4);
    for (auto _ : state) {
        if (render.Render(out.data(), BLOCK) == 0) {
            state.PauseTiming();
            render.Start(0, 75, 300);
            state.ResumeTiming();
        }
    }
    state.SetLabel(Name(engine));
}
BENCHMARK(BM_PracticeOneBuffer)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
