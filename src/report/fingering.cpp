#include "report/fingering.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "analysis/note_table.h"
#include "notation/note_labels.h"

bool CFingering::ExactPlaces(int nNote, std::vector<CFingerPlace>& places) const {
    places.clear();
    for (int s = STRING_INNER; s <= STRING_OUTER; ++s)
        for (int f = 0; f <= FINGERS; ++f)
            if (m_fingerNotes[s][f] == nNote) places.push_back({s, f, nNote, 0});
    if (places.size() > 1) {
        // Two places: the open string in first position, the stopped note in position above it.
        std::stable_sort(places.begin(), places.end(),
                         [this](const CFingerPlace& a, const CFingerPlace& b) {
                             const bool bOpenA = a.nFinger == 0, bOpenB = b.nFinger == 0;
                             if (bOpenA == bOpenB) return false;
                             return m_nPosition == 1 ? bOpenA : bOpenB;
                         });
    }
    return !places.empty();
}

CFingering::CFingering(int nKey, int nOpenStringOffset, int nPosition)
    : m_nKey(KeyTonic(nKey)),
      m_nOffset(std::clamp(nOpenStringOffset, -12, 12)),
      m_nPosition(std::clamp(nPosition, 1, FINGER_POSITIONS)) {
    const int nOpen[2] = {INNER_OPEN_NOTE + m_nOffset, OUTER_OPEN_NOTE + m_nOffset};
    // The hand sits on the string whose open note is in the key (the inner one
    // but in keys like 1=E): its 1st finger on the (1 + 2 * (position - 1))th
    // note of the scale above the open string.
    const int nAnchor =
        !InKey(nOpen[STRING_INNER]) && InKey(nOpen[STRING_OUTER]) ? STRING_OUTER : STRING_INNER;
    auto fill = [this, &nOpen](int s, int nFirstNote) {
        m_fingerNotes[s][0] = nOpen[s];
        int nFinger = 1;
        for (int n = nFirstNote; nFinger <= FINGERS; ++n)
            if (InKey(n)) m_fingerNotes[s][nFinger++] = n;
    };
    int nStep = 0, nFirst = nOpen[nAnchor];
    while (nStep < 1 + 2 * (m_nPosition - 1))
        if (InKey(++nFirst)) ++nStep;
    fill(nAnchor, nFirst);
    // The other string under the same hand: the scale's note nearest the
    // anchor's 1st finger in distance from its open string (the lower of two).
    const int nOther = 1 - nAnchor;
    const int nReach = nFirst - nOpen[nAnchor];
    int nBest = -1;
    for (int n = nOpen[nOther] + 1; n <= nOpen[nOther] + nReach + 1; ++n)
        if (InKey(n) && (nBest < 0 || std::abs(n - nOpen[nOther] - nReach) <
                                          std::abs(nBest - nOpen[nOther] - nReach)))
            nBest = n;
    fill(nOther, nBest);
}

int CFingering::OpenNote(int nString) const { return m_fingerNotes[nString == STRING_OUTER][0]; }

int CFingering::FingerNote(int nString, int nFinger) const {
    return m_fingerNotes[nString == STRING_OUTER][std::clamp(nFinger, 0, FINGERS)];
}

bool CFingering::InKey(int nNote) const { return InScale(nNote, m_nKey); }

bool CFingering::PlaceOf(int nNote, CFingerPlace& place) const {
    if (nNote < 0 || nNote >= NOTE_COUNT) return false;
    std::vector<CFingerPlace> places;
    if (ExactPlaces(nNote, places)) {
        place = places.front();
        return true;
    }
    if (InKey(nNote)) {
        // In first position a note of the key between an open string and its 1st
        // finger (7 in 1=E) is the 1st finger pulled back; elsewhere it is outside.
        for (int s = STRING_INNER; s <= STRING_OUTER && m_nPosition == 1; ++s)
            if (nNote > m_fingerNotes[s][0] && nNote < m_fingerNotes[s][1]) {
                place = {s, 1, nNote, -1};
                return true;
            }
        return false;
    }
    // Out of the key: the finger of the note it alters, else the one on its other side.
    const int nSign = DegreeSign(nNote, m_nKey);
    const int nNeighbours[2] = {nNote - nSign, nNote + nSign};
    for (const bool bBooksPlace : {true, false}) {
        for (int nBase : nNeighbours) {
            if (!ExactPlaces(nBase, places)) continue;
            for (size_t i = 0; i < (bBooksPlace ? 1 : places.size()); ++i) {
                if (places[i].nFinger == 0) continue;  // an open string cannot be bent
                place = places[i];
                place.nNoteIndex = nNote;
                place.nLean = nNote > nBase ? 1 : -1;
                return true;
            }
        }
    }
    return false;
}

std::vector<CFingerPlace> CFingering::OtherPlacesOf(int nNote) const {
    std::vector<CFingerPlace> places;
    if (!ExactPlaces(nNote, places)) return {};
    places.erase(places.begin());
    return places;
}

std::string StringNames(int nKey, int nOpenStringOffset) {
    const std::string strInner = DegreeName(INNER_OPEN_NOTE + nOpenStringOffset, nKey);
    const std::string strOuter = DegreeName(OUTER_OPEN_NOTE + nOpenStringOffset, nKey);
    const bool bSigned = strInner.size() > 1 || strOuter.size() > 1;
    return strInner + (bSigned ? " " : "") + strOuter + "\xE5\xBC\xA6";  // 弦
}

std::vector<int> CommonErhuKeys() { return {2, 7, 5, 0, 10, 9, 4}; }

std::vector<CFingerRow> FingerRows(const CFingering& fingering,
                                   const std::vector<CFingerNoteFigures>& notes) {
    std::vector<CFingerRow> rows;
    for (const CFingerNoteFigures& n : notes) {
        CFingerRow row;
        if (n.nHeldNotes <= 0 && n.dSeconds <= 0) continue;
        if (!fingering.PlaceOf(n.nNoteIndex, row.place)) continue;
        row.nHeldNotes = n.nHeldNotes;
        row.dSeconds = n.dSeconds;
        row.dMeanCents = n.dMeanCents;
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const CFingerRow& a, const CFingerRow& b) {
        if (a.place.nString != b.place.nString) return a.place.nString < b.place.nString;
        if (a.place.nFinger != b.place.nFinger) return a.place.nFinger < b.place.nFinger;
        return a.place.nNoteIndex < b.place.nNoteIndex;
    });
    return rows;
}

std::vector<int> NotesOutside(const CFingering& fingering,
                              const std::vector<CFingerNoteFigures>& notes) {
    std::vector<int> outside;
    CFingerPlace place;
    for (const CFingerNoteFigures& n : notes)
        if ((n.nHeldNotes > 0 || n.dSeconds > 0) && !fingering.PlaceOf(n.nNoteIndex, place))
            outside.push_back(n.nNoteIndex);
    std::sort(outside.begin(), outside.end());
    outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
    return outside;
}

std::vector<CFingerNoteFigures> MergeFigures(
    const std::vector<std::vector<CFingerNoteFigures>>& sessions) {
    struct Sum {
        int nHeld = 0;
        double dSeconds = 0, dWeighted = 0;
    };
    std::map<int, Sum> sums;
    for (const auto& session : sessions)
        for (const CFingerNoteFigures& n : session) {
            Sum& s = sums[n.nNoteIndex];
            s.nHeld += n.nHeldNotes;
            s.dSeconds += n.dSeconds;
            s.dWeighted += n.dMeanCents * n.dSeconds;
        }
    std::vector<CFingerNoteFigures> merged;
    for (const auto& [nNote, s] : sums) {
        if (s.dSeconds <= 0) continue;
        merged.push_back({nNote, s.nHeld, s.dSeconds, s.dWeighted / s.dSeconds});
    }
    return merged;
}

const char* StringCsvName(int nString) { return nString == STRING_OUTER ? "outer" : "inner"; }

std::string FormatFingersCsv(const std::vector<CFingerRow>& rows) {
    std::string out = "string,finger,note,note_index,held_notes,seconds,mean_cents\n";
    char line[160];
    for (const CFingerRow& r : rows) {
        const int n = r.place.nNoteIndex;
        std::snprintf(line, sizeof line, "%s,%d,%s,%d,%d,%.2f,%.2f\n",
                      StringCsvName(r.place.nString), r.place.nFinger, NoteLongName(n).c_str(), n,
                      r.nHeldNotes, r.dSeconds, r.dMeanCents);
        out += line;
    }
    return out;
}

std::string FormatFingersTable(const CFingering& fingering, const std::vector<CFingerRow>& rows) {
    std::string out;
    char line[200];
    std::snprintf(
        line, sizeof line, "%s, %s, position %d\n", KeyMenuName(fingering.Key()),
        StringNames(fingering.Key(), fingering.OpenNote(STRING_INNER) - INNER_OPEN_NOTE).c_str(),
        fingering.Position());
    out += line;
    std::snprintf(line, sizeof line, "%-6s %-6s %-6s %-6s %5s %9s %8s\n", "string", "finger",
                  "degree", "note", "held", "seconds", "mean");
    out += line;
    for (const CFingerRow& r : rows) {
        const std::string strFinger =
            std::to_string(r.place.nFinger) + (r.place.nLean > 0   ? " up"
                                               : r.place.nLean < 0 ? " back"
                                                                   : "");
        std::snprintf(line, sizeof line, "%-6s %-6s %-6s %-6s %5d %9.2f %+8.2f\n",
                      StringCsvName(r.place.nString), strFinger.c_str(),
                      DegreeName(r.place.nNoteIndex, fingering.Key()).c_str(),
                      SpeltNoteName(r.place.nNoteIndex, fingering.Key()).c_str(), r.nHeldNotes,
                      r.dSeconds, r.dMeanCents);
        out += line;
    }
    return out;
}
