#include "report/intonation_counter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "report/intonation_log.h"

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

void CIntonationCounter::OnTrackFrame(const CTrackFrame& frame, bool bOwnSound) {
    // Our own sound is passed over like a gap in the readings: a click during a
    // held note neither ends it nor counts in it.
    if (bOwnSound) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const CNote& note : m_track.Push(frame)) Take(m_notes, note);
}

void CIntonationCounter::AddNote(const CNote& note) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Take(m_notes, note);
}

void CIntonationCounter::Take(std::array<Sums, NOTE_COUNT>& notes, const CNote& note) {
    if (!note.Counts() || note.nNoteIndex < 0 || note.nNoteIndex >= NOTE_COUNT) return;
    Sums& s = notes[note.nNoteIndex];
    ++s.nHeld;
    s.dSeconds += note.Seconds();
    for (double c : note.frameCents) {
        if (!std::isfinite(c)) continue;
        ++s.nReadings;
        if (std::fabs(c) < IN_TUNE_CENTS) ++s.nInTune;
        s.dSum += c;
        s.dSumSq += c * c;
        s.dSumAbs += std::fabs(c);
    }
    if (note.vibrato.dHz > 0) {
        s.dVibratoSeconds += note.Seconds();
        s.dVibratoCents += note.vibrato.dCents * note.Seconds();
        s.dVibratoHz += note.vibrato.dHz * note.Seconds();
    }
}

CNoteStats CIntonationCounter::StatsOf(int nNote, const Sums& s) {
    CNoteStats st;
    st.nNoteIndex = nNote;
    st.nHeldNotes = s.nHeld;
    st.nReadings = s.nReadings;
    st.dSeconds = s.dSeconds;
    if (s.nReadings > 0) {
        st.dMeanCents = s.dSum / s.nReadings;
        st.dSpreadCents =
            std::sqrt(std::max(0.0, s.dSumSq / s.nReadings - st.dMeanCents * st.dMeanCents));
        st.dInTuneShare = static_cast<double>(s.nInTune) / s.nReadings;
    }
    if (s.dVibratoSeconds > 0) {
        st.dVibratoCents = s.dVibratoCents / s.dVibratoSeconds;
        st.dVibratoHz = s.dVibratoHz / s.dVibratoSeconds;
    }
    return st;
}

CSessionSummary CIntonationCounter::Summary() const {
    std::array<Sums, NOTE_COUNT> notes;
    CSessionSummary summary;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        notes = m_notes;
        // The piece going on, ended on a copy: its notes so far count.
        CNoteTrack pending = m_track;
        for (const CNote& note : pending.Flush()) Take(notes, note);
        summary.tStart = m_tStart;
        summary.nStartMillis = m_nStartMillis;
    }
    int nInTune = 0;
    double dSumAbs = 0;
    for (int n = 0; n < NOTE_COUNT; ++n) {
        const Sums& s = notes[n];
        if (s.nHeld == 0) continue;
        summary.notes.push_back(StatsOf(n, s));
        summary.nReadings += s.nReadings;
        summary.dCountedSeconds += s.dSeconds;
        nInTune += s.nInTune;
        dSumAbs += s.dSumAbs;
    }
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
    m_track.Reset();
}

std::time_t CIntonationCounter::SessionStart() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tStart;
}

std::string FormatReportCsv(const CSessionSummary& summary, const std::string& strKey) {
    std::string out =
        "note,note_index,held_notes,seconds,mean_cents,spread_cents,in_tune_share,vibrato_cents,"
        "vibrato_hz,key,date\n";
    // a key name never holds a comma or a quote, but a field must not break the columns
    std::string strKeyField;
    for (char c : strKey)
        if (c != ',' && c != '"' && c != '\n' && c != '\r') strKeyField += c;
    const std::string strDate = summary.tStart != 0 ? IsoLocalTime(summary.tStart) : std::string();
    char line[200];
    for (const CNoteStats& s : summary.notes) {
        std::snprintf(line, sizeof line, "%s,%d,%d,%.2f,%.2f,%.2f,%.3f,%.2f,%.2f,",
                      NoteLongName(s.nNoteIndex).c_str(), s.nNoteIndex, s.nHeldNotes, s.dSeconds,
                      s.dMeanCents, s.dSpreadCents, s.dInTuneShare, s.dVibratoCents, s.dVibratoHz);
        out += line;
        out += strKeyField + ',' + strDate + '\n';
    }
    return out;
}

std::string FormatReportTable(const CSessionSummary& summary) {
    std::string out;
    char line[200];
    std::snprintf(line, sizeof line, "%-7s %5s %9s %8s %8s %9s  %s\n", "note", "held", "seconds",
                  "mean", "spread", "in tune", "vibrato");
    out += line;
    for (const CNoteStats& s : summary.notes) {
        char szVibrato[48] = "-";
        if (s.dVibratoHz > 0)
            std::snprintf(szVibrato, sizeof szVibrato, "+-%.1f cents at %.1f Hz", s.dVibratoCents,
                          s.dVibratoHz);
        std::snprintf(line, sizeof line, "%-7s %5d %9.2f %+8.2f %8.2f %8.1f%%  %s\n",
                      NoteLongName(s.nNoteIndex).c_str(), s.nHeldNotes, s.dSeconds, s.dMeanCents,
                      s.dSpreadCents, 100.0 * s.dInTuneShare, szVibrato);
        out += line;
    }
    std::snprintf(line, sizeof line,
                  "counted %.2f s, %zu notes, in tune %.1f%%, mean absolute deviation %.2f cents\n",
                  summary.dCountedSeconds, summary.notes.size(), 100.0 * summary.dInTuneShare,
                  summary.dMeanAbsCents);
    out += line;
    return out;
}
