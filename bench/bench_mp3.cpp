// Decoding a whole 60-second MP3 as the player does when a file is opened. The
// "x_realtime" counter is seconds of music decoded per second of wall-clock time.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/file_loader_fixtures.h"
#include "player/file_loader.h"

namespace {

constexpr double MUSIC_SECONDS = 60.0;

// A stereo phrase of bowed-like tones (a few harmonics, changing pitch every
// half second), encoded once at 128 kbit/s.
const loader_fixtures::Bytes& SixtySecondMp3() {
    static const loader_fixtures::Bytes s_mp3 = [] {
        const uint32_t nRate = 44100;
        const size_t nFrames = static_cast<size_t>(MUSIC_SECONDS * nRate);
        const double notes[] = {293.66, 329.63, 369.99, 392.00, 440.00, 493.88, 554.37, 587.33};
        std::vector<int16_t> pcm(nFrames * 2);
        double dPhase = 0;
        for (size_t i = 0; i < nFrames; ++i) {
            const double dHz = notes[(i / (nRate / 2)) % 8];
            dPhase += 2 * M_PI * dHz / nRate;
            const double v = 6000 * std::sin(dPhase) + 2500 * std::sin(2 * dPhase) +
                             1200 * std::sin(3 * dPhase) + 500 * std::sin(5 * dPhase);
            pcm[2 * i] = static_cast<int16_t>(v);
            pcm[2 * i + 1] = static_cast<int16_t>(0.8 * v + 800 * std::sin(7 * dPhase));
        }
        return loader_fixtures::EncodeMp3(pcm, nRate, 2, 128);
    }();
    return s_mp3;
}

void BM_DecodeSixtySecondMp3(benchmark::State& state) {
    const auto& mp3 = SixtySecondMp3();
    size_t nPcmBytes = 0;
    for (auto _ : state) {
        CLoadedAudio audio;
        if (!LoadMp3FromMemory(mp3.data(), mp3.size(), audio, nullptr)) {
            state.SkipWithError("the MP3 did not load");
            break;
        }
        nPcmBytes = audio.pcm.size();
        benchmark::DoNotOptimize(audio.pcm.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(
        MUSIC_SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pcm_MB"] = static_cast<double>(nPcmBytes) / 1e6;
}
BENCHMARK(BM_DecodeSixtySecondMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
