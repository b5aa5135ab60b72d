#include "notation/note_labels.h"

#include <algorithm>
#include <cstdio>

const char* const g_NotationNames[3][12] = {
    {"6", ":", "7", "1", ":", "2", ":", "3", "4", ":", "5", ":"},
    {"la", ":", "si", "do", ":", "re", ":", "mi", "fa", ":", "so", ":"},
    {"a", ":", "b", "c", ":", "d", ":", "e", "f", ":", "g", ":"},
};

const int g_FullScalePercent[7] = {100, 50, 20, 10, 5, 2, 1};

namespace {

const char* const kShortLetter[12] = {"A", "#", "B", "C", "#", "D", "#", "E", "F", "#", "G", "#"};
const char* const kLongLetter[12] = {"A",     "#A/bB", "B", "C", "#C/bD", "D",
                                     "#D/bE", "E",     "F", "#F/bG", "G", "#G/bA"};

const char* const kKeyNames[12] = {"1 = C", "1 = Db",    "1 = D", "1 = bE", "1 = E",  "1 = F",
                                   "1 = #F/bG", "1 = G", "1 = bA", "1 = A",  "1 = bB", "1 = B"};

int OctaveOf(int nNote) { return (nNote + 9) / 12; }

}  // namespace

std::string DegreeLabel(int nNote, int nKey, int nNotation) {
    const int nColumn = ((nNote + 12 - std::clamp(nKey, 0, 12) % 12) % 12 + 12) % 12;
    return g_NotationNames[std::clamp(nNotation, 0, 2)][nColumn];
}

std::string RaisedDegreeLabel(int nNote, int nKey, int nNotation) {
    std::string strLabel = DegreeLabel(nNote, nKey, nNotation);
    if (strLabel != ":") return strLabel;
    // every note outside the scale has a degree a semitone below it
    std::string strRaised = "#";
    strRaised += DegreeLabel(nNote - 1, nKey, nNotation);
    return strRaised;
}

std::string KeyName(int nKey) { return kKeyNames[std::clamp(nKey, 0, 12) % 12]; }

std::string NoteShortName(int nNote) {
    if (nNote < 0 || nNote > 87) return "?";
    const int n = nNote;
    if (kShortLetter[n % 12][0] == '#') return "#";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%s%d", kShortLetter[n % 12], OctaveOf(n));
    return buf;
}

std::string NoteLongName(int nNote) {
    if (nNote < 0 || nNote > 87) return "?";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%d", kLongLetter[nNote % 12], OctaveOf(nNote));
    return buf;
}

std::string NoteNameText(int nNote) {
    if (nNote < 0) return "#G0";
    if (nNote > 87) return "#C8";
    return NoteLongName(nNote);
}

std::string ReadoutText(int nCents) {
    char buf[32];
    std::snprintf(buf, sizeof buf, nCents > 0 ? "+%d(cent)" : "%d(cent)", nCents);
    return buf;
}

std::string FrequencyText(double dHz) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f HZ", dHz);
    return buf;
}

std::string PercentLabel(int nStep, int j) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5.1f%%", g_FullScalePercent[std::clamp(nStep, 0, 6)] / 10.0 * (10 - j));
    return buf;
}
