#include "notation/scale_degrees.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

constexpr int C4 = 39;

// A note's place in the key: semitones above the tonic, 0..11.
int Chroma(int nNote, int nKey) { return ((nNote - 3 - KeyTonic(nKey)) % 12 + 12) % 12; }

// Out-of-key notes by the names numbered notation gives them: #1, b3, #4, #5, b7.
// Degree (1..7) and sign of each chroma.
struct Degree {
    int nDegree;
    int nSign;
};
constexpr Degree kDegrees[12] = {{1, 0}, {1, 1}, {2, 0}, {3, -1}, {3, 0},  {4, 0},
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

bool InScale(int nNote, int nKey) { return kDegrees[Chroma(nNote, nKey)].nSign == 0; }

int DegreeSign(int nNote, int nKey) { return kDegrees[Chroma(nNote, nKey)].nSign; }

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
