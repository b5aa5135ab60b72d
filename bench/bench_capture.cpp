// The interface thread's work per captured block (its sixteen pieces): conversion
// to doubles, the recording copy and the hand-overs to the analysis thread.
// Budget: 50 µs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "engine/sound_engine.h"
#include "core/fake_host.h"
#include "platform/fake_audio.h"
#include "sound/record_store.h"

namespace {

void FillMicrophone() {
    for (int b = 0; b < 2; ++b)
        for (int i = 0; i < BLOCK_SAMPLES; ++i)
            g_InBlocks[b][i] = static_cast<int16_t>(8000 * std::sin(0.0627 * i + b));
}

// Recording into a full ring (the steady state after the first minute).
void BM_ProcessInputBlock_MicrophoneRecorded(benchmark::State& state) {
    FillMicrophone();
    theRecordStore.Resize(RecCapacityBlocks(1));
    for (int i = 0; i < theRecordStore.m_nCapacity; ++i) theRecordStore.AppendBlock(g_InBlocks[0]);
    theEngine.m_bRecording = true;
    theEngine.m_bRecRepeating = true;
    g_bFileFeed = 0;
    int n = 0;
    for (auto _ : state) {
        for (int nPiece = 0; nPiece < CAPTURE_PIECES_PER_BLOCK; ++nPiece)
            theEngine.ProcessInputPiece(n * CAPTURE_PIECES_PER_BLOCK + nPiece);
        n ^= 1;
        benchmark::ClobberMemory();
    }
    g_hBlockEvent.Reset();
}
BENCHMARK(BM_ProcessInputBlock_MicrophoneRecorded)->Unit(benchmark::kMicrosecond);

// A file playing: its block is analysed, the microphone still recorded.
void BM_ProcessInputBlock_FileFeed(benchmark::State& state) {
    FillMicrophone();
    std::memcpy(g_FileFeedBlock, g_InBlocks[1], sizeof g_FileFeedBlock);
    theRecordStore.Resize(RecCapacityBlocks(1));
    theEngine.m_bRecording = true;
    g_bFileFeed = 1;
    int n = 0;
    for (auto _ : state) {
        for (int nPiece = 0; nPiece < CAPTURE_PIECES_PER_BLOCK; ++nPiece)
            theEngine.ProcessInputPiece(n * CAPTURE_PIECES_PER_BLOCK + nPiece);
        n ^= 1;
        benchmark::ClobberMemory();
    }
    g_bFileFeed = 0;
    g_hBlockEvent.Reset();
}
BENCHMARK(BM_ProcessInputBlock_FileFeed)->Unit(benchmark::kMicrosecond);

// The whole notice as the control panel handles it, re-queueing included
// (fake device, so only our side is measured).
void BM_OnWimData_OneBlock(benchmark::State& state) {
    CScopedFakeAudio fake;
    CFakeHost host;
    theEngine.m_bRecording = true;
    theEngine.m_pNotifyWnd = &host;
    theEngine.m_wfx = WAVEFORMATEX{};
    theEngine.PrepareCaptureHeaders();
    theRecordStore.Resize(RecCapacityBlocks(1));
    theEngine.StartCapture();
    std::vector<int16_t> block(BLOCK_SAMPLES);
    for (int i = 0; i < BLOCK_SAMPLES; ++i) block[i] = static_cast<int16_t>(i * 7);
    for (auto _ : state) {
        state.PauseTiming();
        fake->FeedInput(block.data(), block.size());
        host.DropPending();
        state.ResumeTiming();
        theEngine.OnWimData();
    }
    theEngine.CloseAudio();
    host.DropPending();
    theEngine.m_pNotifyWnd = nullptr;
    g_hBlockEvent.Reset();
}
BENCHMARK(BM_OnWimData_OneBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
