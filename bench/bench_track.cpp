// The pitch track's cost per frame (one hop of 512 samples): on a held note with
// vibrato, across changes of note (where the halves are asked more), on a note
// below F3 (the long window, read afresh every fourth frame) and on silence (the
// gate alone); and the note rules' cost per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/note_track.h"
#include "analysis/pitch_track.h"
#include "core/track_fixture.h"

namespace {

std::vector<double> Samples(const std::vector<PhrasePart>& parts) {
    const RenderedPhrase p = RenderPhrase(parts);
    return std::vector<double>(p.samples.begin(), p.samples.end());
}

void RunTrack(benchmark::State& state, const std::vector<double>& x) {
    CPitchTrack track;
    const int nHop = track.HopSamples();
    size_t i = 0;
    int nFrames = 0;
    for (auto _ : state) {
        if (i + nHop > x.size()) i = 0;
        track.Feed(x.data() + i, nHop, [&](const CTrackFrame& f) {
            benchmark::DoNotOptimize(f.dHz);
            ++nFrames;
        });
        i += nHop;
    }
    state.counters["frames"] = nFrames;
}

void BM_TrackHeldNoteWithVibrato(benchmark::State& state) {
    static const std::vector<double> x = Samples({{3.0, NoteHz(41), 0, 20, 5.5}});
    RunTrack(state, x);
}
BENCHMARK(BM_TrackHeldNoteWithVibrato);

void BM_TrackStringCrossings(benchmark::State& state) {
    std::vector<PhrasePart> parts;
    for (int i = 0; i < 12; ++i) parts.push_back({0.25, NoteHz(i % 2 ? 48 : 41)});
    static const std::vector<double> x = Samples(parts);
    RunTrack(state, x);
}
BENCHMARK(BM_TrackStringCrossings);

void BM_TrackLowNoteLongWindow(benchmark::State& state) {
    static const std::vector<double> x = Samples({{3.0, NoteHz(26)}});
    RunTrack(state, x);
}
BENCHMARK(BM_TrackLowNoteLongWindow);

void BM_TrackSilence(benchmark::State& state) {
    static const std::vector<double> x(44100, 0.0);
    RunTrack(state, x);
}
BENCHMARK(BM_TrackSilence);

void BM_NoteRulesPerFrame(benchmark::State& state) {
    std::vector<PhrasePart> parts;
    for (int i = 0; i < 20; ++i) parts.push_back({0.4, NoteHz(41 + i % 8), 0, 20, 5.5});
    parts.push_back({0.1, 0});
    static const std::vector<CTrackFrame> frames = TrackOf(RenderPhrase(parts).samples);
    CNoteTrack notes;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(notes.Push(frames[i]).size());
        if (++i == frames.size()) i = 0;
    }
}
BENCHMARK(BM_NoteRulesPerFrame);

// The note going on, as the engine publishes it after every frame.
void BM_CurrentNotePerFrame(benchmark::State& state) {
    static const std::vector<CTrackFrame> frames =
        TrackOf(RenderPhrase({{3.0, NoteHz(48), 0, 25, 5.5}}).samples);
    CNoteTrack notes;
    size_t i = 0;
    for (auto _ : state) {
        notes.Push(frames[i]);
        benchmark::DoNotOptimize(notes.Current().dCentreCents);
        if (++i == frames.size()) {
            i = 0;
            notes.Reset();
        }
    }
}
BENCHMARK(BM_CurrentNotePerFrame);

}  // namespace
