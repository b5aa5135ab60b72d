#include "sound/note_scale.h"

#include <cmath>
#include <utility>

CDoreme theDoreme;
const CNoteTableRef g_NoteTable{};

NoteInfo CNoteTableRef::operator[](int i) const { return theDoreme.Snapshot()->notes[i]; }

std::shared_ptr<const NoteTableData> CNoteTableRef::Snapshot() const {
    return theDoreme.Snapshot();
}

CDoreme::CDoreme() : m_nShiftKey(0), m_bRedrawBackground(true), m_dFreqOfA4(440.0) {
    BuildNoteTable();
}

CDoreme::~CDoreme() = default;

void CDoreme::BuildNoteTable() {
    auto pTable = std::make_shared<const NoteTableData>(BuildNoteTableData(m_dFreqOfA4));
    std::lock_guard<std::mutex> lock(m_TableMutex);
    m_pTable = std::move(pTable);
}

std::shared_ptr<const NoteTableData> CDoreme::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_TableMutex);
    return m_pTable;
}

double CDoreme::CentsFromA4(double f) const { return 1200.0 * std::log(f / m_dFreqOfA4) / std::log(2.0); }

double CDoreme::CentsFromNote(double f, int i) const {
    return 1200.0 * std::log(f / g_NoteTable[i].freq) / std::log(2.0);
}
