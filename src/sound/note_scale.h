// The note scale in force: theDoreme holds the table built from the chosen A4
// and publishes it whole, so the analysis and the output threads read one
// complete table while the interface builds the next.
#pragma once

#include <memory>
#include <mutex>

#include "analysis/note_table.h"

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
    static int NoteIndexFromCents(double c) { return ::NoteIndexFromCents(c); }
    double CentsFromNote(double f, int i) const;

    int m_nShiftKey;
    // Set by whoever changes what the spectrum view's background shows; the view
    // clears it when it has drawn it anew. Interface thread only.
    bool m_bRedrawBackground;
    double m_dFreqOfA4;  // written on the interface thread only; others use a snapshot

    std::shared_ptr<const NoteTableData> Snapshot() const;

private:
    // Held only for the pointer's copy or swap.
    mutable std::mutex m_TableMutex;
    std::shared_ptr<const NoteTableData> m_pTable;
};

extern CDoreme theDoreme;
