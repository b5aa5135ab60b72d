#include "analysis/note_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "notation/note_labels.h"

double NoteTableData::CentsFromA4(double f) const {
    return 1200.0 * std::log(f / dFreqOfA4) / std::log(2.0);
}

double NoteTableData::CentsFromNote(double f, int i) const {
    return 1200.0 * std::log(f / notes[i].freq) / std::log(2.0);
}

NoteTableData BuildNoteTableData(double dFreqOfA4) {
    NoteTableData table{};
    table.dFreqOfA4 = dFreqOfA4;
    for (int i = 0; i < NOTE_COUNT; ++i) {
        NoteInfo& note = table.notes[i];
        note.freq = std::pow(2.0, (i - 48) / 12.0) * dFreqOfA4;
        std::snprintf(note.name, sizeof note.name, "%s", NoteShortName(i).c_str());
        std::snprintf(note.longName, sizeof note.longName, "%s", NoteLongName(i).c_str());
    }
    return table;
}

int NoteIndexFromCents(double c) {
    // A frequency of 0 or below gives infinite or undefined cents; keep the
    // conversion to an integer defined, far outside the table either way.
    if (std::isnan(c)) c = -1e7;
    c = std::clamp(c, -1e7, 1e7);
    c += (c >= 0) ? 49.5 : -49.5;
    // Truncate toward zero twice: to whole cents, then to whole semitones.
    const long t = static_cast<long>(c);
    return NOTE_A4 + static_cast<int>(t / 100);
}
