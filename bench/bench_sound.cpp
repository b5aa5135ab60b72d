// The metronome's rendering and the saving of a recording: both run on the
// interface thread, so they must stay short.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "analysis/sound_engine.h"
#include "core/fake_host.h"
#include "sound/record_store.h"

namespace {

// The longest loop: 6 beats at 30 per minute fill all 12 seconds.
void BM_RenderMetronomeLongestLoop(benchmark::State& state) {
    theEngine.m_pMetronome = std::make_unique<int16_t[]>(METRONOME_CAPACITY);
    theEngine.m_nTempo = 30;
    theEngine.m_nRhythm = 6;
    for (auto _ : state) {
        theEngine.RenderMetronome();
        benchmark::DoNotOptimize(theEngine.m_pMetronome.get());
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = theEngine.m_nMetronomeLength;
    theEngine.m_pMetronome.reset();
}
BENCHMARK(BM_RenderMetronomeLongestLoop)->Unit(benchmark::kMillisecond);

// SAVE of a full one-minute ring (328 blocks, wrapped): putting it in order and
// writing the 5.4 MB file to the disk, flushed.
void BM_SaveOneMinuteRecording(benchmark::State& state) {
    char szDir[] = "/tmp/selvane-bench-XXXXXX";
    if (::mkdtemp(szDir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    CFakeHost host;
    host.m_bSaveAnswer = true;
    host.m_strSavePath = std::string(szDir) + "/take.wav";
    theEngine.m_pNotifyWnd = &host;
    const int nBlocks = RecCapacityBlocks(1);
    theRecordStore.Resize(nBlocks);
    std::vector<int16_t> block(BLOCK_SAMPLES);
    theEngine.m_bRecRepeating = true;
    theEngine.m_bRecording = true;
    for (int k = 0; k < nBlocks + 5; ++k) {
        for (int i = 0; i < BLOCK_SAMPLES; ++i) block[i] = static_cast<int16_t>(k * 31 + i);
        theRecordStore.AppendBlock(block.data());
    }
    for (auto _ : state) {
        state.PauseTiming();
        theRecordStore.m_nStart = theRecordStore.m_nWrite = 5;  // wrapped again
        state.ResumeTiming();
        theEngine.SaveRecording();
    }
    state.counters["blocks"] = theRecordStore.m_nCount;
    state.counters["errors"] = static_cast<double>(host.MessageBoxes().size());
    theEngine.m_pNotifyWnd = nullptr;
    std::filesystem::remove_all(szDir);
}
BENCHMARK(BM_SaveOneMinuteRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
