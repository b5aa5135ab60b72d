// The one pitch grid of the program: 88 equal-tempered notes from A0 to C8,
// tuned from A4, and the formulas between frequencies, cents and note indices.
#pragma once

#include <array>
#include <atomic>
#include <memory>

constexpr int NOTE_COUNT = 88;
constexpr int NOTE_A4 = 48;

struct NoteInfo {
    double freq;       // Hz
    char name[8];      // "A4", "C5"; the black keys only "#"
    char longName[8];  // "A4", "#A/bB4"
};

// A complete table with the A4 it was built from. Tables are immutable once
// published, so the analysis thread can read one while the interface builds the next.
struct NoteTableData {
    double dFreqOfA4;
    std::array<NoteInfo, NOTE_COUNT> notes;

    double CentsFromA4(double f) const;
    double CentsFromNote(double f, int i) const;
};

// g_NoteTable[i] is a copy of entry i of the table in force; Snapshot() gives a
// whole table to read several entries consistently.
class CNoteTableRef {
public:
    NoteInfo operator[](int i) const;
    std::shared_ptr<const NoteTableData> Snapshot() const;
};
extern const CNoteTableRef g_NoteTable;

class CDoreme {
public:
    CDoreme();
    virtual ~CDoreme();

    // Rebuilds the table from m_dFreqOfA4 and publishes it whole.
    void BuildNoteTable();

    double CentsFromA4(double f) const;
    static int NoteIndexFromCents(double c);
    double CentsFromNote(double f, int i) const;

    int m_nShiftKey;
    std::atomic<bool> m_bRedrawBackground;
    double m_dFreqOfA4;  // written on the interface thread only; others use a snapshot

    std::shared_ptr<const NoteTableData> Snapshot() const { return m_pTable.load(); }

private:
    std::atomic<std::shared_ptr<const NoteTableData>> m_pTable;
};

extern CDoreme theDoreme;
