/*
 * Checks the table of 88 notes and the arithmetic between frequencies, cents and note indices.
 * BuildNoteTable computes a whole table from the A4 frequency, and readers take snapshots of it,
 * so a snapshot stays consistent while the tuning changes. The table is global: tests that retune
 * it must put 440 Hz back, either through ScopedA4 or by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "analysis_fixture.h"

namespace {

struct NoteCase {
    int nIndex;
    double dFreq;
    const char* szName;
    const char* szLongName;
};

// Indices count semitones from A0, with A4 at 48, so index 41 is 440 x 2^(-7/12) = 293.665 Hz.
// Raised notes share the short name "#" and can be told apart only by the long one.
TEST(NoteTable, EntriesAt440) {
    const NoteCase cases[] = {
        {0, 27.5, "A0", "A0"},           {3, 32.703196, "C1", "C1"},
        {24, 110.0, "A2", "A2"},         {39, 261.625565, "C4", "C4"},
        {41, 293.664768, "D4", "D4"},    {42, 311.126984, "#", "#D/bE4"},
        {48, 440.0, "A4", "A4"},         {49, 466.163762, "#", "#A/bB4"},
        {51, 523.251131, "C5", "C5"},    {59, 830.609395, "#", "#G/bA5"},
        {60, 880.0, "A5", "A5"},         {87, 4186.009045, "C8", "C8"},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.nIndex);
        const NoteInfo note = g_NoteTable[c.nIndex];
        EXPECT_NEAR(note.freq, c.dFreq, 1e-6);
        EXPECT_STREQ(note.name, c.szName);
        EXPECT_STREQ(note.longName, c.szLongName);
    }
}

TEST(NoteTable, LimitsOfA4ScaleEveryNoteAndKeepNames) {
    // This snapshot must keep its 440 Hz values while the loop retunes the table; otherwise the
    // ratios below would come out as 1.
    const auto base = theDoreme.Snapshot();
    for (double a4 : {435.0, 445.0}) {
        ScopedA4 tuning(a4);
        const auto table = theDoreme.Snapshot();
        EXPECT_EQ(table->dFreqOfA4, a4);
        EXPECT_DOUBLE_EQ(table->notes[NOTE_A4].freq, a4);
        for (int i = 0; i < NOTE_COUNT; ++i) {
            EXPECT_NEAR(table->notes[i].freq / base->notes[i].freq, a4 / 440.0, 1e-12) << i;
            EXPECT_STREQ(table->notes[i].name, base->notes[i].name);
            EXPECT_STREQ(table->notes[i].longName, base->notes[i].longName);
        }
    }
    // The scoped tuning has ended with the loop, so the global table must be back at 440.
    EXPECT_DOUBLE_EQ(g_NoteTable[NOTE_A4].freq, 440.0);
}

// The switch to the next note comes at 50.5 cents, not at 50: 50.49 still gives 48. Results are
// not clamped, so -5100 cents gives -3 and 4000 gives 88; check the range before using one as a
// table index.
TEST(NoteTable, NoteIndexFromCentsBoundaries) {
    const std::pair<double, int> cases[] = {
        {0.0, 48},     {50.49, 48},  {50.5, 49},   {-50.49, 48}, {-50.5, 47},
        {149.9, 49},   {150.5, 50},  {-149.5, 47}, {-150.5, 46}, {1200.0, 60},
        {-4800.0, 0},  {3900.0, 87}, {-5100.0, -3}, {4000.0, 88},
    };
    for (auto [cents, index] : cases)
        EXPECT_EQ(CDoreme::NoteIndexFromCents(cents), index) << cents;
}

// Converting an infinity or NaN to an integer is undefined in C++, so these inputs need a defined
// answer, and one outside 0 to 87.
TEST(NoteTable, NoteIndexFromCentsStaysDefinedForSilenceAndNonsense) {
    EXPECT_LT(CDoreme::NoteIndexFromCents(-INFINITY), 0);
    EXPECT_GT(CDoreme::NoteIndexFromCents(INFINITY), 87);
    EXPECT_LT(CDoreme::NoteIndexFromCents(NAN), 0);
}

TEST(NoteTable, CentFormulas) {
    EXPECT_NEAR(theDoreme.CentsFromA4(880.0), 1200.0, 1e-9);
    EXPECT_NEAR(theDoreme.CentsFromA4(220.0), -1200.0, 1e-9);
    for (int i : {0, 41, 48, 87}) EXPECT_NEAR(theDoreme.CentsFromNote(g_NoteTable[i].freq, i), 0.0, 1e-9);
    EXPECT_NEAR(theDoreme.CentsFromNote(440.0 * std::pow(2.0, 10.0 / 1200), NOTE_A4), 10.0, 1e-9);
}

// A reader on another thread always sees a whole table: A4 and every entry of one tuning.
TEST(NoteTable, ReaderNeverSeesAMixedTable) {
    std::atomic<bool> bStop{false};
    std::atomic<int> nMixed{0};
    std::atomic<int> nReads{0};
    std::thread reader([&] {
        while (!bStop) {
            const auto t = g_NoteTable.Snapshot();
            // Both checks use one snapshot. In a table of a single tuning C8 / A0 is 2^(87/12),
            // whatever A4 is; entries from two tunings would break that ratio.
            if (t->notes[NOTE_A4].freq != t->dFreqOfA4 ||
                std::fabs(t->notes[87].freq / t->notes[0].freq - std::pow(2.0, 87 / 12.0)) > 1e-9)
                ++nMixed;
            ++nReads;
        }
    });
    for (int k = 0; k < 2000; ++k) {
        // The new A4 is set before the rebuild. The reader looks only at snapshots, so it does not
        // see the moment in between.
        theDoreme.m_dFreqOfA4 = 435.0 + (k % 101) * 0.1;
        theDoreme.BuildNoteTable();
    }
    while (nReads < 100) std::this_thread::yield();
    // The reader must be stopped and joined before the tuning is restored and the final count is
    // read.
    bStop = true;
    reader.join();
    theDoreme.m_dFreqOfA4 = 440.0;
    theDoreme.BuildNoteTable();
    EXPECT_EQ(nMixed, 0);
}

}  // namespace
