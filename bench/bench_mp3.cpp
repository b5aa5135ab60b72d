// Decoding a whole 60-second MP3 as the player does when a file is opened. The
// "x_realtime" counter is seconds of music decoded per second of wall-clock time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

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

// Peak resident memory since the last reset, in bytes (the kernel's high-water mark).
uint64_t PeakResidentBytes() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

uint64_t ResidentBytes() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

bool ResetPeakResident() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    return static_cast<bool>(f.flush());
}

// A long, low-rate MP3 file as people keep whole concerts or lessons: one minute
// at 32 kbit/s, 22050 Hz stereo, repeated for the argument's minutes (120: two
// hours, 28.8 MB), loaded from disk as the player loads it. "peak_over_pcm" is
// the load's peak resident memory (above what the process held before) over the
// decoded size: the file and the PCM buffer, sized once, and nothing more.
void BM_LoadLongMp3PeakMemory(benchmark::State& state) {
    const auto nMinutes = static_cast<int>(state.range(0));
    const uint32_t nRate = 22050;
    std::vector<int16_t> pcm(size_t{nRate} * 60 * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double dHz = 293.66 * std::pow(2.0, static_cast<double>((i / (nRate / 2)) % 8) / 12);
        const double v = 6000 * std::sin(2 * M_PI * dHz * static_cast<double>(i) / nRate);
        pcm[2 * i] = static_cast<int16_t>(v);
        pcm[2 * i + 1] = static_cast<int16_t>(0.8 * v);
    }
    const auto minute = loader_fixtures::EncodeMp3(pcm, nRate, 2, 32, {"-t"});
    loader_fixtures::CTempDir dir;
    const auto path = dir / "long.mp3";
    {
        std::ofstream f(path, std::ios::binary);
        for (int i = 0; i < nMinutes; ++i)
            f.write(reinterpret_cast<const char*>(minute.data()),
                    static_cast<std::streamsize>(minute.size()));
    }
    double dPeakOverPcm = 0, dPeakMb = 0, dPcmMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t nBefore = ResidentBytes();
        if (!ResetPeakResident()) {
            state.SkipWithError("cannot reset the peak resident memory");
            break;
        }
        state.ResumeTiming();
        CLoadedAudio audio;
        if (!LoadMp3(path.string(), audio, nullptr)) {
            state.SkipWithError("the MP3 did not load");
            break;
        }
        state.PauseTiming();
        const uint64_t nPeak = PeakResidentBytes() - std::min(nBefore, PeakResidentBytes());
        dPcmMb = static_cast<double>(audio.pcm.size()) / 1e6;
        dPeakMb = static_cast<double>(nPeak) / 1e6;
        dPeakOverPcm = static_cast<double>(nPeak) / static_cast<double>(audio.pcm.size());
        audio.Clear();
        state.ResumeTiming();
    }
    state.counters["pcm_MB"] = dPcmMb;
    state.counters["peak_MB"] = dPeakMb;
    state.counters["peak_over_pcm"] = dPeakOverPcm;
}
BENCHMARK(BM_LoadLongMp3PeakMemory)->Arg(120)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
