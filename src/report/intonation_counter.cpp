#include "report/intonation_counter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

void NowToTheMillisecond(std::time_t& t, int& nMillis) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    t = static_cast<std::time_t>(ms / 1000);
    nMillis = static_cast<int>(ms % 1000);
}

}  // namespace

CIntonationCounter::CIntonationCounter() { NowToTheMillisecond(m_tStart, m_nStartMillis); }

CIntonationCounter::CIntonationCounter(std::time_t tStart, int nStartMillis)
    : m_tStart(tStart), m_nStartMillis(nStartMillis) {}

bool CIntonationCounter::Counts(const CAnalysisReading& r) {
    return r.bLoudEnough && r.bPitched && r.nNoteIndex >= 0 && r.nNoteIndex < NOTE_COUNT &&
           std::isfinite(r.dCents) && r.nSamples > 0;
}

void CIntonationCounter::Sums::Take(const Sums& run) {
    ++nHeld;
    nReadings += run.nReadings;
    nSamples += run.nSamples;
    nInTune += run.nInTune;
    dSum += run.dSum;
    dSumSq += run.dSumSq;
    dSumAbs += run.dSumAbs;
}

void CIntonationCounter::EndRun() {
    if (m_nRunNote >= 0 && m_run.nReadings >= HELD_NOTE_MIN_READINGS)
        m_notes[m_nRunNote].Take(m_run);
    m_nRunNote = -1;
    m_run = Sums{};
}

void CIntonationCounter::Add(const CAnalysisReading& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Counts(r)) {
        EndRun();
        return;
    }
    if (r.nNoteIndex != m_nRunNote) {
        // A new held note: its first reading is the attack and is left out.
        EndRun();
        m_nRunNote = r.nNoteIndex;
        return;
    }
    ++m_run.nReadings;
    m_run.nSamples += r.nSamples;
    if (std::fabs(r.dCents) < IN_TUNE_CENTS) ++m_run.nInTune;
    m_run.dSum += r.dCents;
    m_run.dSumSq += r.dCents * r.dCents;
    m_run.dSumAbs += std::fabs(r.dCents);
}

CNoteStats CIntonationCounter::StatsOf(int nNote, const Sums& s) {
    CNoteStats st;
    st.nNoteIndex = nNote;
    st.nHeldNotes = s.nHeld;
    st.nReadings = s.nReadings;
    st.dSeconds = static_cast<double>(s.nSamples) / SAMPLE_RATE;
    if (s.nReadings > 0) {
        st.dMeanCents = s.dSum / s.nReadings;
        st.dSpreadCents =
            std::sqrt(std::max(0.0, s.dSumSq / s.nReadings - st.dMeanCents * st.dMeanCents));
        st.dInTuneShare = static_cast<double>(s.nInTune) / s.nReadings;
    }
    return st;
}

CSessionSummary CIntonationCounter::Summary() const {
    std::array<Sums, NOTE_COUNT> notes;
    CSessionSummary summary;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        notes = m_notes;
        if (m_nRunNote >= 0 && m_run.nReadings >= HELD_NOTE_MIN_READINGS)
            notes[m_nRunNote].Take(m_run);
        summary.tStart = m_tStart;
        summary.nStartMillis = m_nStartMillis;
    }
    long long nSamples = 0;
    int nInTune = 0;
    double dSumAbs = 0;
    for (int n = 0; n < NOTE_COUNT; ++n) {
        const Sums& s = notes[n];
        if (s.nReadings == 0) continue;
        summary.notes.push_back(StatsOf(n, s));
        summary.nReadings += s.nReadings;
        nSamples += s.nSamples;
        nInTune += s.nInTune;
        dSumAbs += s.dSumAbs;
    }
    summary.dCountedSeconds = static_cast<double>(nSamples) / SAMPLE_RATE;
    if (summary.nReadings > 0) {
        summary.dInTuneShare = static_cast<double>(nInTune) / summary.nReadings;
        summary.dMeanAbsCents = dSumAbs / summary.nReadings;
    }
    return summary;
}

void CIntonationCounter::Reset() {
    std::time_t t;
    int nMillis;
    NowToTheMillisecond(t, nMillis);
    Reset(t, nMillis);
}

void CIntonationCounter::Reset(std::time_t tStart, int nStartMillis) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tStart = tStart;
    m_nStartMillis = nStartMillis;
    m_notes = {};
    m_nRunNote = -1;
    m_run = Sums{};
}

std::time_t CIntonationCounter::SessionStart() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tStart;
}

std::string FormatReportCsv(const CSessionSummary& summary) {
    std::string out = "note,note_index,held_notes,seconds,mean_cents,spread_cents,in_tune_share\n";
    char line[160];
    for (const CNoteStats& s : summary.notes) {
        std::snprintf(line, sizeof line, "%s,%d,%d,%.2f,%.2f,%.2f,%.3f\n",
                      NoteLongName(s.nNoteIndex).c_str(), s.nNoteIndex, s.nHeldNotes, s.dSeconds,
                      s.dMeanCents, s.dSpreadCents, s.dInTuneShare);
        out += line;
    }
    return out;
}

std::string FormatReportTable(const CSessionSummary& summary) {
    std::string out;
    char line[200];
    std::snprintf(line, sizeof line, "%-7s %5s %9s %8s %8s %9s\n", "note", "held", "seconds",
                  "mean", "spread", "in tune");
    out += line;
    for (const CNoteStats& s : summary.notes) {
        std::snprintf(line, sizeof line, "%-7s %5d %9.2f %+8.2f %8.2f %8.1f%%\n",
                      NoteLongName(s.nNoteIndex).c_str(), s.nHeldNotes, s.dSeconds, s.dMeanCents,
                      s.dSpreadCents, 100.0 * s.dInTuneShare);
        out += line;
    }
    std::snprintf(line, sizeof line,
                  "counted %.2f s, %zu notes, in tune %.1f%%, mean absolute deviation %.2f cents\n",
                  summary.dCountedSeconds, summary.notes.size(), 100.0 * summary.dInTuneShare,
                  summary.dMeanAbsCents);
    out += line;
    return out;
}
