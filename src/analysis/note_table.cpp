/*
 * Builds the 88-note table from the current A4 and converts between frequencies, cents and note
 * indices. A rebuild fills a fresh table and swaps it in atomically, so a reader holding a
 * snapshot keeps its old one intact. Changing m_dFreqOfA4 alters no table until BuildNoteTable
 * runs.
 */
#include "analysis/note_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char* const kShortLetter[12] = {"A", "#", "B", "C", "#", "D", "#", "E", "F", "#", "G", "#"};
const char* const kLongLetter[12] = {"A",     "#A/bB", "B", "C", "#C/bD", "D",
                                     "#D/bE", "E",     "F", "#F/bG", "G", "#G/bA"};

}  // namespace

CDoreme theDoreme;
const CNoteTableRef g_NoteTable{};

double NoteTableData::CentsFromA4(double f) const {
    return 1200.0 * std::log(f / dFreqOfA4) / std::log(2.0);
}

double NoteTableData::CentsFromNote(double f, int i) const {
    return 1200.0 * std::log(f / notes[i].freq) / std::log(2.0);
}

// Returns by value because the temporary snapshot may be the table's last owner; i must be 0..87.
NoteInfo CNoteTableRef::operator[](int i) const { return theDoreme.Snapshot()->notes[i]; }

std::shared_ptr<const NoteTableData> CNoteTableRef::Snapshot() const {
    return theDoreme.Snapshot();
}

CDoreme::CDoreme() : m_nShiftKey(0), m_bRedrawBackground(true), m_dFreqOfA4(440.0) {
    BuildNoteTable();
}

CDoreme::~CDoreme() = default;

void CDoreme::BuildNoteTable() {
    auto pTable = std::make_shared<NoteTableData>();
    pTable->dFreqOfA4 = m_dFreqOfA4;
    for (int i = 0; i < NOTE_COUNT; ++i) {
        NoteInfo& note = pTable->notes[i];
        note.freq = std::pow(2.0, (i - 48) / 12.0) * m_dFreqOfA4;
        // The octave number steps at C, not at A: i = 2 (B) gives 11 / 12 = 0, i = 3 (C) gives 12
        // / 12 = 1.
        const int octave = (i + 9) / 12;
        std::snprintf(note.name, sizeof note.name, "%s%d", kShortLetter[i % 12], octave);
        if (note.name[0] == '#') note.name[1] = '\0';
        std::snprintf(note.longName, sizeof note.longName, "%s%d", kLongLetter[i % 12], octave);
    }
    m_pTable.store(std::move(pTable));
}

double CDoreme::CentsFromA4(double f) const { return 1200.0 * std::log(f / m_dFreqOfA4) / std::log(2.0); }

int CDoreme::NoteIndexFromCents(double c) {
    // A frequency of 0 or below gives infinite or undefined cents; keep the
    // conversion to an integer defined, far outside the table either way.
    if (std::isnan(c)) c = -1e7;
    c = std::clamp(c, -1e7, 1e7);
    // Rounds to the nearest semitone: 50 cents becomes 99.5, then 99, and stays on A4; 51 becomes
    // 100.5 and moves up one.
    c += (c >= 0) ? 49.5 : -49.5;
    // Truncate toward zero twice: to whole cents, then to whole semitones.
    const long t = static_cast<long>(c);
    return NOTE_A4 + static_cast<int>(t / 100);
}

double CDoreme::CentsFromNote(double f, int i) const {
    return 1200.0 * std::log(f / g_NoteTable[i].freq) / std::log(2.0);
}
