#include "report/fingering.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "analysis/note_table.h"
#include "notation/note_labels.h"

namespace {

// Semitones of the major scale's degrees above the tonic.
constexpr int kScale[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int C4 = 39;

// A note's place in the key: semitones above the tonic, 0..11.
int Chroma(int nNote, int nKey) { return ((nNote - 3 - KeyTonic(nKey)) % 12 + 12) % 12; }

// Out-of-key notes by the names numbered notation gives them: #1, b3, #4, #5, b7.
// Degree (1..7) and sign of each chroma.
struct Degree {
    int nDegree;
    int nSign;
};
constexpr Degree kDegrees[12] = {{1, 0}, {1, 1}, {2, 0}, {3, -1}, {3, 0}, {4, 0},
                                 {4, 1}, {5, 0}, {5, 1}, {6, 0},  {7, -1}, {7, 0}};

const char* const kKeyMenuNames[12] = {"1 = C",  "1 = Db", "1 = D",     "1 = bE",
                                       "1 = E",  "1 = F",  "1 = #F/bG", "1 = G",
                                       "1 = bA", "1 = A",  "1 = bB",    "1 = B"};
// The tonic's letter per key, as the menu spells it (#F/bG as F#).
constexpr char kTonicLetter[12] = {'C', 'D', 'D', 'E', 'E', 'F', 'F', 'G', 'A', 'A', 'B', 'B'};
constexpr int kLetterSemitone[7] = {0, 2, 4, 5, 7, 9, 11};  // C D E F G A B

int LetterIndex(char c) {
    static const char kLetters[] = "CDEFGAB";
    for (int i = 0; i < 7; ++i)
        if (kLetters[i] == c) return i;
    return 0;
}

}  // namespace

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
    const int nAnchor = !InKey(nOpen[STRING_INNER]) && InKey(nOpen[STRING_OUTER]) ? STRING_OUTER
                                                                                   : STRING_INNER;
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

bool CFingering::InKey(int nNote) const {
    const int c = Chroma(nNote, m_nKey);
    return std::find(std::begin(kScale), std::end(kScale), c) != std::end(kScale);
}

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
    const int nSign = kDegrees[Chroma(nNote, m_nKey)].nSign;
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

std::string DegreeName(int nNote, int nKey) {
    const Degree& d = kDegrees[Chroma(nNote, nKey)];
    std::string s = d.nSign > 0 ? "#" : d.nSign < 0 ? "b" : "";
    return s + static_cast<char>('0' + d.nDegree);
}

int DegreeOctave(int nNote, int nKey) {
    // The degree's own note decides the octave, so b7 sits with 7.
    const int nTonic = C4 + KeyTonic(nKey);
    const int nBase = nNote - kDegrees[Chroma(nNote, nKey)].nSign;
    const int d = nBase - nTonic;
    return d >= 0 ? d / 12 : -((-d + 11) / 12);
}

std::string DegreeText(int nNote, int nKey) {
    std::string s = DegreeName(nNote, nKey);
    const int nOctave = DegreeOctave(nNote, nKey);
    // U+0307 combining dot above, U+0323 combining dot below, one per octave.
    for (int i = 0; i < std::abs(nOctave); ++i) s += nOctave > 0 ? "\xCC\x87" : "\xCC\xA3";
    return s;
}

std::string SpeltNoteName(int nNote, int nKey) {
    const int k = KeyTonic(nKey);
    const Degree& d = kDegrees[Chroma(nNote, k)];
    const int nLetter = (LetterIndex(kTonicLetter[k]) + d.nDegree - 1) % 7;
    // The letter's natural note nearest below or at the note, then the sign.
    const int nPitchClass = ((nNote - 3) % 12 + 12) % 12;  // C = 0
    int nAlter = nPitchClass - kLetterSemitone[nLetter];
    if (nAlter > 6) nAlter -= 12;
    if (nAlter < -6) nAlter += 12;
    const int nNatural = nNote - nAlter;
    std::string s(1, "CDEFGAB"[nLetter]);
    for (int i = 0; i < std::abs(nAlter); ++i) s += nAlter > 0 ? '#' : 'b';
    const int nOctave = (nNatural + 9) / 12;
    return s + std::to_string(nOctave);
}

std::string StringNames(int nKey, int nOpenStringOffset) {
    const std::string strInner = DegreeName(INNER_OPEN_NOTE + nOpenStringOffset, nKey);
    const std::string strOuter = DegreeName(OUTER_OPEN_NOTE + nOpenStringOffset, nKey);
    const bool bSigned = strInner.size() > 1 || strOuter.size() > 1;
    return strInner + (bSigned ? " " : "") + strOuter + "\xE5\xBC\xA6";  // 弦
}

std::vector<int> CommonErhuKeys() { return {2, 7, 5, 0, 10, 9, 4}; }

const char* KeyMenuName(int nKey) { return kKeyMenuNames[KeyTonic(nKey)]; }

bool ParseKeyName(const std::string& strText, int& nKey) {
    std::string s;
    for (char c : strText)
        if (!std::isspace(static_cast<unsigned char>(c))) s += c;
    if (s.rfind("1=", 0) == 0) s.erase(0, 2);
    for (int k = 0; k < 12; ++k) {
        std::string strMenu;
        for (const char* p = kKeyMenuNames[k] + 4; *p; ++p) strMenu += *p;  // after "1 = "
        auto same = [](const std::string& a, const std::string& b) {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(a[i])) !=
                    std::tolower(static_cast<unsigned char>(b[i])))
                    return false;
            return true;
        };
        if (same(s, strMenu)) {
            nKey = k;
            return true;
        }
    }
    // A letter with its sign before or after: "Bb", "bB", "F#", "#F".
    auto letter = [](char c) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u >= 'A' && u <= 'G' ? u : '\0';
    };
    auto sign = [](char c) { return c == '#' ? 1 : c == 'b' ? -1 : 0; };
    char cLetter = 0;
    int nSign = 0;
    if (s.size() == 1) {
        cLetter = letter(s[0]);
    } else if (s.size() == 2 && sign(s[0]) && letter(s[1])) {
        cLetter = letter(s[1]);
        nSign = sign(s[0]);
    } else if (s.size() == 2 && letter(s[0]) && sign(s[1])) {
        cLetter = letter(s[0]);
        nSign = sign(s[1]);
    }
    if (!cLetter) return false;
    nKey = ((kLetterSemitone[LetterIndex(cLetter)] + nSign) % 12 + 12) % 12;
    return true;
}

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
                      StringCsvName(r.place.nString), r.place.nFinger,
                      NoteLongName(n).c_str(), n, r.nHeldNotes,
                      r.dSeconds, r.dMeanCents);
        out += line;
    }
    return out;
}

std::string FormatFingersTable(const CFingering& fingering, const std::vector<CFingerRow>& rows) {
    std::string out;
    char line[200];
    std::snprintf(line, sizeof line, "%s, %s, position %d\n", KeyMenuName(fingering.Key()),
                  StringNames(fingering.Key(), fingering.OpenNote(STRING_INNER) - INNER_OPEN_NOTE)
                      .c_str(),
                  fingering.Position());
    out += line;
    std::snprintf(line, sizeof line, "%-6s %-6s %-6s %-6s %5s %9s %8s\n", "string", "finger",
                  "degree", "note", "held", "seconds", "mean");
    out += line;
    for (const CFingerRow& r : rows) {
        const std::string strFinger =
            std::to_string(r.place.nFinger) + (r.place.nLean > 0 ? " up" : r.place.nLean < 0 ? " back" : "");
        std::snprintf(line, sizeof line, "%-6s %-6s %-6s %-6s %5d %9.2f %+8.2f\n",
                      StringCsvName(r.place.nString), strFinger.c_str(),
                      DegreeName(r.place.nNoteIndex, fingering.Key()).c_str(),
                      SpeltNoteName(r.place.nNoteIndex, fingering.Key()).c_str(), r.nHeldNotes,
                      r.dSeconds, r.dMeanCents);
        out += line;
    }
    return out;
}
