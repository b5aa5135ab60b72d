// Where the hand goes: which string and finger play each note of a key on the
// erhu (or the zhonghu, or any pair of open strings a fifth apart) in the first
// three positions, and the player's figures gathered by those places.
//
// The table follows the charts of the standard erhu method books:
// - First position (一把): on each string the open string, then fingers 1 to 4
//   on the next four notes of the key's scale. 1=D "15弦": inner D4 open = 1,
//   1st E4 = 2, 2nd F#4 = 3, 3rd G4 = 4; outer A4 open = 5, 1st B4 = 6,
//   2nd C#5 = 7, 3rd D5 = 1, 4th E5 = 2. 1=G "52弦": inner D4 = 5, outer
//   A4 = 2, the outer 2nd finger on C5. The fifth above the inner string is
//   taken as the outer open string; the inner 4th finger is the other place.
// - Each higher position puts the 1st finger where the 3rd finger was in the
//   position below (二把位一指即一把位三指): two notes of the scale higher per
//   position. 1=D 二把: inner 4 5 6 7, outer 1 2 3 4 (upper octave); 三把:
//   inner 6 7 1 2, outer 3 4 5 6, the strings' octaves under the 3rd finger.
//   There the stopped note in position is taken, the open string is the other
//   place.
// - One hand covers both strings: the position is counted on the string whose
//   open note is in the key (the outer one in 1=E, "b7 4弦"), and the other
//   string's fingers start on the scale's note at the same distance from its
//   open string. A note of the key between an open string and its 1st finger
//   in first position (7 in 1=E) is the 1st finger pulled back.
// - A note outside the key leans on the finger of the note it alters, as the
//   books name them (#1, b3, #4, #5, b7): #4 under a raised 3rd finger in
//   1=D. Where that note is an open string, the finger on the other side is
//   pulled back or stretched (#1 in 1=D: a low 1st finger).
// The string names ("15弦") and the degrees follow numbered notation.
// Checked against the finger shapes the erhu lessons of zgmzyq.cn give for
// first position (1=G outer 1-2-2 semitones between the fingers, inner 2-1-2;
// 1=F inner 1-2-2, outer 2-2-2 from B-flat) and the names of the common
// tunings in the erhu tuning articles (二胡定弦: 15, 52, 63, 37, 26弦).
//
// Threads: none of its own; plain values.
#pragma once

#include <string>
#include <vector>

#include "notation/scale_degrees.h"

constexpr int STRING_INNER = 0;
constexpr int STRING_OUTER = 1;
constexpr int FINGER_POSITIONS = 3;  // 一把, 二把, 三把
constexpr int FINGERS = 4;
constexpr int INNER_OPEN_NOTE = 41;  // D4 with no open-string offset
constexpr int OUTER_OPEN_NOTE = 48;  // A4

struct CFingerPlace {
    int nString = STRING_INNER;
    int nFinger = 0;     // 0 open, 1-4
    int nNoteIndex = 0;  // the note played there
    int nLean = 0;       // 0 the key's own note; +1 the finger raised, -1 pulled back
};

class CFingering {
public:
    // nKey: the view's key, 0 = "1 = C" .. 11 = "1 = B" (12 counts as 0);
    // nOpenStringOffset: semitones above D4-A4 (-7 the zhonghu); nPosition 1..3.
    CFingering(int nKey, int nOpenStringOffset, int nPosition);

    int Key() const { return m_nKey; }
    int Position() const { return m_nPosition; }
    int OpenNote(int nString) const;
    // The key's note under the finger (0 open) in this position.
    int FingerNote(int nString, int nFinger) const;
    // Where the books play the note in this position; false when it has no place there.
    bool PlaceOf(int nNoteIndex, CFingerPlace& place) const;
    // The note's other place in this position, if any.
    std::vector<CFingerPlace> OtherPlacesOf(int nNoteIndex) const;
    bool InKey(int nNoteIndex) const;

private:
    bool ExactPlaces(int nNoteIndex, std::vector<CFingerPlace>& places) const;

    int m_nKey;
    int m_nOffset;
    int m_nPosition;
    int m_fingerNotes[2][FINGERS + 1];
};

// The key's string name from its open strings' degrees: "15弦", "52弦"; an
// open string outside the key keeps its sign ("b7 4弦").
std::string StringNames(int nKey, int nOpenStringOffset);
// The keys the method books chart, by their names: 1=D, G, F, C, bB, A, E.
std::vector<int> CommonErhuKeys();

// One note's figures, as the report counts it or the log keeps it.
struct CFingerNoteFigures {
    int nNoteIndex = 0;
    int nHeldNotes = 0;
    double dSeconds = 0;
    double dMeanCents = 0;
};

struct CFingerRow {
    CFingerPlace place;
    int nHeldNotes = 0;
    double dSeconds = 0;
    double dMeanCents = 0;
};

// One row per place played: inner string first, then by finger, then by note.
// Notes with no place in this position are left out (see NotesOutside).
std::vector<CFingerRow> FingerRows(const CFingering& fingering,
                                   const std::vector<CFingerNoteFigures>& notes);
// The notes played that this position has no place for, ascending.
std::vector<int> NotesOutside(const CFingering& fingering,
                              const std::vector<CFingerNoteFigures>& notes);
// Per note over several sessions: held notes and seconds added, the mean
// weighted by seconds.
std::vector<CFingerNoteFigures> MergeFigures(
    const std::vector<std::vector<CFingerNoteFigures>>& sessions);

const char* StringCsvName(int nString);  // "inner", "outer"
// string,finger,note,note_index,held_notes,seconds,mean_cents and one line per row.
std::string FormatFingersCsv(const std::vector<CFingerRow>& rows);
std::string FormatFingersTable(const CFingering& fingering, const std::vector<CFingerRow>& rows);
