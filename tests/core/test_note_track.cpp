// The note rules on rendered phrases: what counts as a note, where it starts and
// ends, its centre and its vibrato.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/note_track.h"
#include "core/track_fixture.h"

namespace {

std::vector<CNote> CountedNotes(const std::vector<PhrasePart>& parts, uint32_t nSeed = 5) {
    CNoteTrack notes;
    std::vector<CNote> out;
    for (const CTrackFrame& f : TrackOf(RenderPhrase(parts, nSeed).samples))
        for (const CNote& n : notes.Push(f))
            if (n.Counts()) out.push_back(n);
    for (const CNote& n : notes.Flush())
        if (n.Counts()) out.push_back(n);
    return out;
}

std::string Names(const std::vector<CNote>& notes) {
    std::string s;
    for (const CNote& n : notes) s += std::to_string(n.nNoteIndex) + " ";
    return s;
}

const double kCent = std::exp2(1.0 / 1200);

TEST(NoteTrack, CasesCountTheNotesPlayed) {
    struct Case {
        const char* szWhat;
        std::vector<PhrasePart> parts;
        std::vector<int> notes;
    };
    const Case cases[] = {
        {"an attack scooping up from 80 cents flat",
         {{0.1, 0}, {0.06, NoteHz(46) * std::pow(kCent, -80), NoteHz(46) * std::pow(kCent, 5)},
          {0.5, NoteHz(46) * std::pow(kCent, 5)}, {0.1, 0}},
         {46}},
        {"a slide of 300 ms up a fourth",
         {{0.1, 0}, {0.5, NoteHz(46)}, {0.3, NoteHz(46), NoteHz(51)}, {0.5, NoteHz(51)}, {0.1, 0}},
         {46, 51}},
        {"a slide of 400 ms up a major third",
         {{0.1, 0}, {0.5, NoteHz(46)}, {0.4, NoteHz(46), NoteHz(50)}, {0.5, NoteHz(50)}, {0.1, 0}},
         {46, 50}},
        {"a slide of 500 ms down a semitone",
         {{0.1, 0}, {0.5, NoteHz(53)}, {0.5, NoteHz(53), NoteHz(52)}, {0.5, NoteHz(52)}, {0.1, 0}},
         {53, 52}},
        {"a slide of 500 ms up a fifth",
         {{0.1, 0}, {0.5, NoteHz(41)}, {0.5, NoteHz(41), NoteHz(48)}, {0.5, NoteHz(48)}, {0.1, 0}},
         {41, 48}},
        {"a note with wide vibrato",
         {{0.1, 0}, {1.2, NoteHz(48), 0, 45, 4.5}, {0.1, 0}},
         {48}},
        {"the same note after a rest",
         {{0.1, 0}, {0.4, NoteHz(48)}, {0.06, 0}, {0.4, NoteHz(48)}, {0.1, 0}},
         {48, 48}},
        {"a grace note of 80 ms is no note",
         {{0.1, 0}, {0.4, NoteHz(48)}, {0.08, NoteHz(50)}, {0.4, NoteHz(48)}, {0.1, 0}},
         {48, 48}},
        {"open strings crossed without a break",
         {{0.1, 0}, {0.4, NoteHz(41)}, {0.4, NoteHz(48)}, {0.4, NoteHz(41)}, {0.1, 0}},
         {41, 48, 41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const std::vector<CNote> got = CountedNotes(c.parts);
        ASSERT_EQ(got.size(), c.notes.size()) << Names(got);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].nNoteIndex, c.notes[i]);
    }
}

TEST(NoteTrack, AttackIsLeftOutOfTheNotesCentre) {
    const std::vector<CNote> got = CountedNotes(
        {{0.1, 0}, {0.06, NoteHz(46) * std::pow(kCent, -80), NoteHz(46) * std::pow(kCent, 5)},
         {0.5, NoteHz(46) * std::pow(kCent, 5)}, {0.1, 0}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].dMeanCents, 5.0, 0.5);
    EXPECT_LT(got[0].dSpreadCents, 1.0);
    EXPECT_EQ(got[0].vibrato.dHz, 0.0);
    // The steady part starts once the scoop is over, not before it.
    EXPECT_GT(got[0].dStartSeconds, 0.1 + 0.04);
    EXPECT_GT(got[0].Seconds(), 0.35);
}

TEST(NoteTrack, FortyNotesOf400msAreFortyNotes) {
    const int scale[] = {41, 43, 45, 46, 48, 50, 52, 53};
    std::vector<PhrasePart> legato{{0.1, 0}}, detached{{0.1, 0}}, crossings{{0.1, 0}};
    std::vector<int> want, wantCrossings;
    for (int i = 0; i < 40; ++i) {
        legato.push_back({0.4, NoteHz(scale[i % 8])});
        detached.push_back({0.35, NoteHz(48)});
        detached.push_back({0.05, 0});
        crossings.push_back({0.4, NoteHz(i % 2 ? 48 : 41)});
        want.push_back(scale[i % 8]);
        wantCrossings.push_back(i % 2 ? 48 : 41);
    }
    legato.push_back({0.1, 0});
    const std::vector<CNote> a = CountedNotes(legato), b = CountedNotes(detached),
                             c = CountedNotes(crossings);
    ASSERT_EQ(a.size(), 40u) << Names(a);
    ASSERT_EQ(b.size(), 40u) << Names(b);
    ASSERT_EQ(c.size(), 40u) << Names(c);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(a[i].nNoteIndex, want[i]);
        EXPECT_EQ(b[i].nNoteIndex, 48);
        EXPECT_EQ(c[i].nNoteIndex, wantCrossings[i]);
        EXPECT_NEAR(a[i].dMeanCents, 0, 0.5);
        EXPECT_GT(a[i].Seconds(), 0.25);
    }
}

TEST(NoteTrack, VibratoWidthRateAndCentreAreMeasured) {
    for (int n : {34, 48, 60}) {
        for (double dWidth : {15.0, 30.0, 45.0}) {
            for (double dRate : {4.5, 6.0, 7.5}) {
                SCOPED_TRACE("note " + std::to_string(n) + " +-" + std::to_string(dWidth) +
                             " cents at " + std::to_string(dRate) + " Hz");
                const std::vector<CNote> got = CountedNotes(
                    {{0.1, 0}, {1.5, NoteHz(n) * std::pow(kCent, -12), 0, dWidth, dRate}, {0.1, 0}},
                    n);
                ASSERT_EQ(got.size(), 1u) << Names(got);
                EXPECT_EQ(got[0].nNoteIndex, n);
                EXPECT_NEAR(got[0].dMeanCents, -12, 2.0);
                EXPECT_NEAR(got[0].vibrato.dCents, dWidth, 0.15 * dWidth);
                EXPECT_NEAR(got[0].vibrato.dHz, dRate, 0.5);
            }
        }
    }
}

TEST(NoteTrack, CurrentNoteHoldsTheCentreUnderVibrato) {
    CNoteTrack notes;
    const RenderedPhrase phrase =
        RenderPhrase({{0.1, 0}, {1.6, NoteHz(48) * std::pow(kCent, 10), 0, 30, 5.5}});
    int nChecked = 0;
    for (const CTrackFrame& f : TrackOf(phrase.samples)) {
        notes.Push(f);
        if (f.nEndSample < 44100) continue;  // a second of the note
        const CCurrentNote cur = notes.Current();
        ASSERT_TRUE(cur.bActive);
        EXPECT_EQ(cur.nNoteIndex, 48);
        EXPECT_NEAR(cur.dCentreCents, 10, 3.0);
        EXPECT_NEAR(cur.vibrato.dCents, 30, 4.5);
        ++nChecked;
    }
    EXPECT_GT(nChecked, 40);
    // A rest ends it.
    for (int i = 0; i < 5; ++i) notes.Push(CTrackFrame{});
    EXPECT_FALSE(notes.Current().bActive);
}

TEST(NoteTrack, SteadyPitchHasNoVibrato) {
    std::vector<double> cents(200);
    uint32_t state = 3;
    for (double& c : cents) {
        state = state * 1664525u + 1013904223u;
        c = 7 + (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 4;  // +-2 cents of jitter
    }
    const CVibratoFit fit = MeasureVibrato(cents.data(), 200, TRACK_HOP_SAMPLES / 44100.0);
    EXPECT_EQ(fit.vibrato.dCents, 0.0);
    EXPECT_EQ(fit.vibrato.dHz, 0.0);
    EXPECT_EQ(fit.nCycleFrom, 0);
    EXPECT_EQ(fit.nCycleTo, 200);
}

}  // namespace
