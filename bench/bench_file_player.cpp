// The file player's thread: opening a five-minute MP3 from disk as an open
// request does (read, decode, hand over), and one position report with the feed
// block it fills, while a file plays on a fake device.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/file_loader_fixtures.h"
#include "platform/fake_audio.h"
#include "player/file_play_thread.h"

namespace {

class CNullOwner : public IFilePlayOwner {
public:
    void PostReport(int, uint32_t, uint32_t) override {}
    void PostLoadMessage(const std::string&) override {}
};

// Five minutes of 44.1 kHz stereo at 128 kbit/s: a phrase of bowed-like tones.
const std::filesystem::path& FiveMinuteMp3() {
    static loader_fixtures::CTempDir s_dir;
    static const std::filesystem::path s_path = [] {
        const uint32_t nRate = 44100;
        const size_t nFrames = static_cast<size_t>(300.0 * nRate);
        const double notes[] = {293.66, 329.63, 369.99, 392.00, 440.00, 493.88, 554.37, 587.33};
        std::vector<int16_t> pcm(nFrames * 2);
        double dPhase = 0;
        for (size_t i = 0; i < nFrames; ++i) {
            dPhase += 2 * M_PI * notes[(i / (nRate / 2)) % 8] / nRate;
            const double v =
                6000 * std::sin(dPhase) + 2500 * std::sin(2 * dPhase) + 1200 * std::sin(3 * dPhase);
            pcm[2 * i] = static_cast<int16_t>(v);
            pcm[2 * i + 1] = static_cast<int16_t>(0.8 * v);
        }
        const auto path = s_dir / "five.mp3";
        loader_fixtures::WriteFile(path, loader_fixtures::EncodeMp3(pcm, nRate, 2, 128));
        return path;
    }();
    return s_path;
}

void BM_OpenFiveMinuteMp3(benchmark::State& state) {
    const std::string strPath = FiveMinuteMp3().string();
    CNullOwner owner;
    CFilePlayThread thread;
    for (auto _ : state) {
        thread.OnOpenFile(strPath, &owner);
        if (thread.FileKind() != FILE_MP3) {
            state.SkipWithError("the MP3 did not load");
            break;
        }
    }
    state.counters["pcm_MB"] = thread.PcmBytes() / 1e6;
}
BENCHMARK(BM_OpenFiveMinuteMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PositionReport(benchmark::State& state) {
    loader_fixtures::CTempDir dir;
    loader_fixtures::FmtFields f;
    f.nChannels = 2;
    loader_fixtures::WriteFile(
        dir / "tone.wav",
        loader_fixtures::Wav(
            f, loader_fixtures::Samples16(loader_fixtures::SinePcm({440, 660}, 44100, 60.0))));
    CScopedFakeAudio fake;
    CNullOwner owner;
    CFilePlayThread thread;
    thread.OnOpenFile((dir / "tone.wav").string(), &owner);
    thread.OnPlayFrom(0);
    fake->PlayOutputBytes(fake->OpenOutput(), 20 * 44100 * 4);
    for (auto _ : state) thread.OnReportPosition();
    thread.OnStopPlay(true);
}
BENCHMARK(BM_PositionReport)->Unit(benchmark::kMicrosecond);

}  // namespace
