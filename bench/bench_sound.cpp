// The metronome's rendering and the interface thread's part of saving a
// recording: both must stay short.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound_engine.h"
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

// A wrapped ring of nBlocks blocks, saved through a fake host to szDir/take.wav.
bool PrepareWrappedRing(benchmark::State& state, CFakeHost& host, char* szDir, int nBlocks) {
    if (::mkdtemp(szDir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return false;
    }
    host.m_bSaveAnswer = true;
    host.m_strSavePath = std::string(szDir) + "/take.wav";
    theEngine.m_pNotifyWnd = &host;
    if (!theRecordStore.Resize(nBlocks)) {
        state.SkipWithError("no memory for the store");
        return false;
    }
    std::vector<int16_t> block(BLOCK_SAMPLES);
    theEngine.m_bRecRepeating = true;
    theEngine.m_bRecording = true;
    for (int k = 0; k < nBlocks + 5; ++k) {
        for (int i = 0; i < BLOCK_SAMPLES; ++i) block[i] = static_cast<int16_t>(k * 31 + i);
        theRecordStore.AppendBlock(block.data());
    }
    return true;
}

// SAVE of a full one-minute ring (328 blocks, wrapped), from the button to the
// worker's report: putting it in order and writing the 5.4 MB file to the
// disk, flushed.
void BM_SaveOneMinuteRecording(benchmark::State& state) {
    char szDir[] = "/tmp/selvane-bench-XXXXXX";
    CFakeHost host;
    if (!PrepareWrappedRing(state, host, szDir, RecCapacityBlocks(1))) return;
    for (auto _ : state) {
        state.PauseTiming();
        theRecordStore.m_nStart = theRecordStore.m_nWrite = 5;  // wrapped again
        state.ResumeTiming();
        theEngine.SaveRecording();
        host.PumpUntil([] { return !theEngine.IsSaving(); }, std::chrono::seconds(60));
    }
    state.counters["blocks"] = theRecordStore.m_nCount;
    state.counters["errors"] = static_cast<double>(host.MessageBoxes().size());
    theEngine.m_pNotifyWnd = nullptr;
    std::filesystem::remove_all(szDir);
}
BENCHMARK(BM_SaveOneMinuteRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

// What SAVE of the largest store (30 minutes, 9695 blocks, wrapped) holds the
// interface thread for: putting the ring in order, the snapshot and starting
// the worker. The write itself runs on the worker and is stopped untimed.
void BM_SaveThirtyMinutesInterfaceThread(benchmark::State& state) {
    char szDir[] = "/tmp/selvane-bench-XXXXXX";
    CFakeHost host;
    if (!PrepareWrappedRing(state, host, szDir, RecCapacityBlocks(13))) return;
    for (auto _ : state) {
        state.PauseTiming();
        theRecordStore.m_nStart = theRecordStore.m_nWrite = 5;  // wrapped again
        state.ResumeTiming();
        theEngine.SaveRecording();
        state.PauseTiming();
        theEngine.CancelSave();
        host.Pump();
        state.ResumeTiming();
    }
    state.counters["blocks"] = theRecordStore.m_nCount;
    theEngine.m_pNotifyWnd = nullptr;
    theRecordStore.Resize(1);
    std::filesystem::remove_all(szDir);
}
BENCHMARK(BM_SaveThirtyMinutesInterfaceThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// One captured block recorded while a save of the 30-minute store runs and
// the ring records over blocks the worker has not reached yet: the block is
// copied aside first (the worst case, on the interface thread).
void BM_RecordBlockOverAnUnsavedBlock(benchmark::State& state) {
    char szDir[] = "/tmp/selvane-bench-XXXXXX";
    CFakeHost host;
    const int nBlocks = RecCapacityBlocks(13);
    if (!PrepareWrappedRing(state, host, szDir, nBlocks)) return;
    std::atomic<bool> bRelease{false};
    SetSaveChunkHook([&bRelease](int, const std::atomic<bool>& bStop) {
        while (!bRelease && !bStop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    theEngine.SaveRecording();  // held before its first piece
    theEngine.StartRecording();
    std::vector<int16_t> block(BLOCK_SAMPLES, 3);
    int nAppended = 0;
    for (auto _ : state) {
        if (nAppended == nBlocks) {
            state.SkipWithError("ran past the store");
            break;
        }
        theRecordStore.AppendBlock(block.data());
        ++nAppended;
    }
    bRelease = true;
    theEngine.CancelSave();
    host.Pump();
    SetSaveChunkHook(nullptr);
    theEngine.m_pNotifyWnd = nullptr;
    theRecordStore.Resize(1);
    std::filesystem::remove_all(szDir);
}
BENCHMARK(BM_RecordBlockOverAnUnsavedBlock)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
