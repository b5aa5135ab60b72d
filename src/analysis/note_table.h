// The one pitch grid of the program: 88 equal-tempered notes from A0 to C8,
// tuned from A4, and the formulas between frequencies, cents and note indices.
// The table in force is held and published by theDoreme (sound/note_scale.h).
#pragma once

#include <array>

constexpr int NOTE_COUNT = 88;
constexpr int NOTE_A4 = 48;

struct NoteInfo {
    double freq;       // Hz
    char name[8];      // "A4", "C5"; the black keys only "#"
    char longName[8];  // "A4", "#A/bB4"
};

// A complete table with the A4 it was built from, immutable once built.
struct NoteTableData {
    double dFreqOfA4;
    std::array<NoteInfo, NOTE_COUNT> notes;

    double CentsFromA4(double f) const;
    double CentsFromNote(double f, int i) const;
};

NoteTableData BuildNoteTableData(double dFreqOfA4);
// The note nearest to a deviation from A4 in cents (far outside 0..87 for absurd input).
int NoteIndexFromCents(double c);
