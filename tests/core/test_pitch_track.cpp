// The pitch track on rendered phrases: steady tones, changes of note, vibrato,
// rests and notes below the short window's reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/pitch_track.h"
#include "core/track_fixture.h"

namespace {

double CentsBetween(double dHz, double dRefHz) { return 1200 * std::log2(dHz / dRefHz); }

TEST(PitchTrack, SteadyTonesFromG3ToA6ReadToATenthOfACent) {
    std::vector<double> errors;
    for (int n = 34; n <= 81; ++n) {
        SCOPED_TRACE("note " + std::to_string(n));
        const double hz = NoteHz(n) * std::exp2(7.0 / 1200);
        const RenderedPhrase phrase = RenderPhrase({{0.6, hz}}, n);
        for (const CTrackFrame& f : TrackOf(phrase.samples)) {
            if (f.nEndSample < 4096) continue;  // the window still holds the start
            ASSERT_TRUE(f.bHasReading) << "at sample " << f.nEndSample;
            EXPECT_FALSE(f.bLongWindow);
            EXPECT_EQ(f.nNoteIndex, n);
            EXPECT_NEAR(f.dCents, 7.0, 0.5);
            errors.push_back(std::fabs(CentsBetween(f.dHz, hz)));
        }
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_LE(errors[errors.size() / 2], 0.1);
    EXPECT_LE(errors.back(), 0.5);
}

// A change of note at every offset against the hop: the first frame naming the new
// note ends within 60 ms of the change, and no frame names a note neither played.
TEST(PitchTrack, ChangesOfNoteReadWithin60msAndNameNoOtherNote) {
    struct Step {
        const char* szWhat;
        int nFrom, nTo;
    };
    const Step steps[] = {
        {"open strings D4 to A4", 41, 48}, {"open strings A4 to D4", 48, 41},
        {"fourth G3 to D4", 34, 41},       {"fourth D4 to G3", 41, 34},
        {"fifth A5 to E6", 60, 67},        {"fifth E6 to B6", 67, 74},
        {"fifth B6 to E6", 74, 67},        {"whole tone E4 to #F4", 43, 45},
    };
    for (const Step& s : steps) {
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(std::string(s.szWhat) + ", offset " + std::to_string(k));
            const RenderedPhrase phrase =
                RenderPhrase({{0.5 + k * 64.0 / 44100, NoteHz(s.nFrom)}, {0.4, NoteHz(s.nTo)}}, k);
            const int64_t nChange = phrase.partStart[1];
            double dLatency = -1;
            for (const CTrackFrame& f : TrackOf(phrase.samples)) {
                if (!f.bHasReading || f.nEndSample < 4096) continue;
                EXPECT_TRUE(f.nNoteIndex == s.nFrom || f.nNoteIndex == s.nTo)
                    << "note " << f.nNoteIndex << " at " << (f.nEndSample - nChange) / 44.1
                    << " ms from the change";
                if (f.nNoteIndex == s.nTo && f.nEndSample > nChange && dLatency < 0)
                    dLatency = (f.nEndSample - nChange) / 44100.0;
            }
            EXPECT_GT(dLatency, 0);
            EXPECT_LE(dLatency, 0.060);
        }
    }
}

// Vibrato of the widest and fastest kind is followed on every frame, around its note.
TEST(PitchTrack, VibratoIsFollowedOnEveryFrame) {
    for (int n : {34, 48, 62, 74}) {
        SCOPED_TRACE("note " + std::to_string(n));
        const RenderedPhrase phrase = RenderPhrase({{1.0, NoteHz(n), 0, 45, 7.5}}, n);
        double dLow = 1e9, dHigh = -1e9;
        for (const CTrackFrame& f : TrackOf(phrase.samples)) {
            if (f.nEndSample < 4096) continue;
            ASSERT_TRUE(f.bHasReading) << "at sample " << f.nEndSample;
            const double c = CentsBetween(f.dHz, NoteHz(n));
            dLow = std::min(dLow, c);
            dHigh = std::max(dHigh, c);
        }
        // The window's mean narrows a 7.5 Hz swing by about 18 %.
        EXPECT_GT(dHigh, 0.75 * 45);
        EXPECT_LT(dLow, -0.75 * 45);
        EXPECT_LT(dHigh, 46);
        EXPECT_GT(dLow, -46);
    }
}

TEST(PitchTrack, RestsAndSilenceGiveNoReading) {
    const RenderedPhrase phrase =
        RenderPhrase({{0.4, NoteHz(48)}, {0.1, 0}, {0.4, NoteHz(48)}, {0.3, 0}});
    int nInRest = 0, nRestFrames = 0;
    for (const CTrackFrame& f : TrackOf(phrase.samples)) {
        const int64_t nStart = f.nEndSample - TRACK_HOP_SAMPLES;
        const bool bInFirstRest = nStart >= phrase.partStart[1] + 200 && f.nEndSample <= phrase.partStart[2];
        const bool bInLastRest = nStart >= phrase.partStart[3] + 200;
        if (bInFirstRest || bInLastRest) {
            ++nRestFrames;
            if (f.bHasReading) ++nInRest;
            EXPECT_FALSE(f.bLoudEnough);
        }
    }
    EXPECT_GT(nRestFrames, 20);
    EXPECT_EQ(nInRest, 0);
}

// Below F3 the short window holds too few periods: the long window reads the note,
// and its octave is right.
TEST(PitchTrack, NotesBelowF3ComeFromTheLongWindow) {
    for (int n : {24, 27, 31}) {
        SCOPED_TRACE("note " + std::to_string(n));
        const RenderedPhrase phrase = RenderPhrase({{1.0, NoteHz(n) * std::exp2(-4.0 / 1200)}}, n);
        int nRead = 0;
        for (const CTrackFrame& f : TrackOf(phrase.samples)) {
            if (f.nEndSample < TRACK_LONG_WINDOW_SAMPLES || !f.bHasReading) continue;
            ++nRead;
            EXPECT_TRUE(f.bLongWindow);
            EXPECT_EQ(f.nNoteIndex, n);
            EXPECT_NEAR(f.dCents, -4.0, 0.5);
        }
        EXPECT_GT(nRead, 40);
    }
}

TEST(PitchTrack, FramesComeEveryHopWhateverTheFeedsSize) {
    const RenderedPhrase phrase = RenderPhrase({{0.3, NoteHz(48)}});
    std::vector<double> x(phrase.samples.begin(), phrase.samples.end());
    CPitchTrack track(256);
    std::vector<CTrackFrame> frames;
    size_t i = 0;
    for (int nPiece : {1, 100, 255, 256, 257, 1000, 4096}) {
        const int n = static_cast<int>(std::min<size_t>(nPiece, x.size() - i));
        track.Feed(x.data() + i, n, [&](const CTrackFrame& f) { frames.push_back(f); });
        i += n;
    }
    ASSERT_EQ(frames.size(), i / 256);
    for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k].nEndSample, 256 * (k + 1));
    const std::vector<CTrackFrame> whole = TrackOf(
        std::vector<int16_t>(phrase.samples.begin(), phrase.samples.begin() + i), 256);
    ASSERT_EQ(whole.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(whole[k].dHz, frames[k].dHz);
}

}  // namespace
