// The fingering table against the method books' charts, the places of notes
// outside the key, the key names, and the rows gathered by finger.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/fingering.h"

namespace {

// "F#4" -> its index in the note table (A0 = 0).
int Note(const std::string& s) {
    static const int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int n = kSemitone[s[0] - 'A'];
    size_t i = 1;
    for (; i < s.size() && (s[i] == '#' || s[i] == 'b'); ++i) n += s[i] == '#' ? 1 : -1;
    return 12 * std::stoi(s.substr(i)) - 9 + n;
}

std::vector<int> Notes(const std::string& strList) {
    std::istringstream in(strList);
    std::vector<int> v;
    for (std::string s; in >> s;) v.push_back(Note(s));
    return v;
}

struct Chart {
    const char* pszKey;
    int nOffset;
    int nPosition;
    const char* pszStrings;
    const char* pszInner;  // open, then fingers 1-4
    const char* pszOuter;
};

// The charts of the method books: 一把 from the open strings up the scale, each
// higher position a third up (its 1st finger where the 3rd was).
const Chart kCharts[] = {
    {"1 = D", 0, 1, "15弦", "D4 E4 F#4 G4 A4", "A4 B4 C#5 D5 E5"},
    {"1 = D", 0, 2, "15弦", "D4 G4 A4 B4 C#5", "A4 D5 E5 F#5 G5"},
    {"1 = D", 0, 3, "15弦", "D4 B4 C#5 D5 E5", "A4 F#5 G5 A5 B5"},
    {"1 = G", 0, 1, "52弦", "D4 E4 F#4 G4 A4", "A4 B4 C5 D5 E5"},
    {"1 = G", 0, 2, "52弦", "D4 G4 A4 B4 C5", "A4 D5 E5 F#5 G5"},
    {"1 = G", 0, 3, "52弦", "D4 B4 C5 D5 E5", "A4 F#5 G5 A5 B5"},
    {"1 = F", 0, 1, "63弦", "D4 E4 F4 G4 A4", "A4 Bb4 C5 D5 E5"},
    {"1 = F", 0, 2, "63弦", "D4 G4 A4 Bb4 C5", "A4 D5 E5 F5 G5"},
    {"1 = F", 0, 3, "63弦", "D4 Bb4 C5 D5 E5", "A4 F5 G5 A5 Bb5"},
    {"1 = C", 0, 1, "26弦", "D4 E4 F4 G4 A4", "A4 B4 C5 D5 E5"},
    {"1 = C", 0, 2, "26弦", "D4 G4 A4 B4 C5", "A4 D5 E5 F5 G5"},
    {"1 = C", 0, 3, "26弦", "D4 B4 C5 D5 E5", "A4 F5 G5 A5 B5"},
    {"1 = bB", 0, 1, "37弦", "D4 Eb4 F4 G4 A4", "A4 Bb4 C5 D5 Eb5"},
    {"1 = bB", 0, 2, "37弦", "D4 G4 A4 Bb4 C5", "A4 D5 Eb5 F5 G5"},
    {"1 = bB", 0, 3, "37弦", "D4 Bb4 C5 D5 Eb5", "A4 F5 G5 A5 Bb5"},
    {"1 = A", 0, 1, "41弦", "D4 E4 F#4 G#4 A4", "A4 B4 C#5 D5 E5"},
    {"1 = A", 0, 2, "41弦", "D4 G#4 A4 B4 C#5", "A4 D5 E5 F#5 G#5"},
    {"1 = A", 0, 3, "41弦", "D4 B4 C#5 D5 E5", "A4 F#5 G#5 A5 B5"},
    // 1=E: the inner open string is outside the key; the hand follows the outer one.
    {"1 = E", 0, 1, "b7 4弦", "D4 E4 F#4 G#4 A4", "A4 B4 C#5 D#5 E5"},
    {"1 = E", 0, 2, "b7 4弦", "D4 G#4 A4 B4 C#5", "A4 D#5 E5 F#5 G#5"},
    {"1 = E", 0, 3, "b7 4弦", "D4 B4 C#5 D#5 E5", "A4 F#5 G#5 A5 B5"},
    // The zhonghu, G3-D4: the same names a fifth lower.
    {"1 = G", -7, 1, "15弦", "G3 A3 B3 C4 D4", "D4 E4 F#4 G4 A4"},
    {"1 = C", -7, 1, "52弦", "G3 A3 B3 C4 D4", "D4 E4 F4 G4 A4"},
    {"1 = C", -7, 2, "52弦", "G3 C4 D4 E4 F4", "D4 G4 A4 B4 C5"},
    {"1 = bB", -7, 1, "63弦", "G3 A3 Bb3 C4 D4", "D4 Eb4 F4 G4 A4"},
};

TEST(Fingering, EveryFingerOfTheChartsInEachKeyAndPosition) {
    for (const Chart& c : kCharts) {
        SCOPED_TRACE(std::string(c.pszKey) + " offset " + std::to_string(c.nOffset) + " position " +
                     std::to_string(c.nPosition));
        int nKey = -1;
        ASSERT_TRUE(ParseKeyName(c.pszKey, nKey));
        const CFingering f(nKey, c.nOffset, c.nPosition);
        EXPECT_EQ(StringNames(nKey, c.nOffset), c.pszStrings);
        const std::vector<int> inner = Notes(c.pszInner), outer = Notes(c.pszOuter);
        for (int finger = 0; finger <= FINGERS; ++finger) {
            EXPECT_EQ(f.FingerNote(STRING_INNER, finger), inner[finger]) << "inner " << finger;
            EXPECT_EQ(f.FingerNote(STRING_OUTER, finger), outer[finger]) << "outer " << finger;
            // Each of the key's notes there is placed on that finger, but for the
            // open outer string's note, which the inner string reaches too (below).
            for (int s = STRING_INNER; s <= STRING_OUTER; ++s) {
                const int n = (s == STRING_INNER ? inner : outer)[finger];
                if (n == outer[0]) continue;
                CFingerPlace place;
                ASSERT_TRUE(f.PlaceOf(n, place));
                EXPECT_EQ(place.nString, s);
                EXPECT_EQ(place.nFinger, finger);
                EXPECT_EQ(place.nLean, 0);
            }
        }
    }
}

TEST(Fingering, TheSharedFifthIsOpenInFirstPositionAndStoppedAbove) {
    int nKey = 0;
    ASSERT_TRUE(ParseKeyName("1 = D", nKey));
    struct Case {
        int nPosition;
        int nString, nFinger;            // the books' place of A4
        int nOtherString, nOtherFinger;  // the tooltip's
    };
    const Case cases[] = {{1, STRING_OUTER, 0, STRING_INNER, 4},
                          {2, STRING_INNER, 2, STRING_OUTER, 0}};
    for (const Case& c : cases) {
        const CFingering f(nKey, 0, c.nPosition);
        CFingerPlace place;
        ASSERT_TRUE(f.PlaceOf(Note("A4"), place));
        EXPECT_EQ(place.nString, c.nString) << c.nPosition;
        EXPECT_EQ(place.nFinger, c.nFinger) << c.nPosition;
        const std::vector<CFingerPlace> others = f.OtherPlacesOf(Note("A4"));
        ASSERT_EQ(others.size(), 1u);
        EXPECT_EQ(others[0].nString, c.nOtherString);
        EXPECT_EQ(others[0].nFinger, c.nOtherFinger);
    }
    // In third position A4 is only the open string, no other place.
    CFingerPlace place;
    ASSERT_TRUE(CFingering(nKey, 0, 3).PlaceOf(Note("A4"), place));
    EXPECT_EQ(place.nFinger, 0);
    EXPECT_TRUE(CFingering(nKey, 0, 3).OtherPlacesOf(Note("A4")).empty());
    EXPECT_TRUE(CFingering(nKey, 0, 1).OtherPlacesOf(Note("B4")).empty());
}

TEST(Fingering, NotesOutsideTheKeyLeanOnTheFingerTheyAlter) {
    struct Case {
        const char* pszKey;
        int nPosition;
        const char* pszNote;
        const char* pszDegree;
        int nString, nFinger, nLean;
    };
    const Case cases[] = {
        {"1 = D", 1, "G#4", "#4", STRING_INNER, 3, +1},  // a raised 3rd finger
        {"1 = D", 1, "F4", "b3", STRING_INNER, 2, -1},
        {"1 = D", 1, "C5", "b7", STRING_OUTER, 2, -1},
        {"1 = D", 1, "D#4", "#1", STRING_INNER, 1, -1},  // 1 is the open string: a low 1st finger
        {"1 = D", 1, "A#4", "#5", STRING_OUTER, 1, -1},  // 5 is open: a low 1st finger outside
        {"1 = D", 1, "D#5", "#1", STRING_OUTER, 3, +1},
        {"1 = G", 1, "C#5", "#4", STRING_OUTER, 2, +1},
        {"1 = G", 1, "F4", "b7", STRING_INNER, 2, -1},
        {"1 = D", 2, "C5", "b7", STRING_INNER, 4, -1},
        {"1 = E", 1, "D#4", "7", STRING_INNER, 1, -1},  // in the key, below the 1st finger
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszKey) + " " + c.pszNote);
        int nKey = 0;
        ASSERT_TRUE(ParseKeyName(c.pszKey, nKey));
        const CFingering f(nKey, 0, c.nPosition);
        EXPECT_EQ(f.InKey(Note(c.pszNote)), c.pszDegree[1] == '\0');
        EXPECT_EQ(DegreeName(Note(c.pszNote), nKey), c.pszDegree);
        CFingerPlace place;
        ASSERT_TRUE(f.PlaceOf(Note(c.pszNote), place));
        EXPECT_EQ(place.nString, c.nString);
        EXPECT_EQ(place.nFinger, c.nFinger);
        EXPECT_EQ(place.nLean, c.nLean);
        EXPECT_EQ(place.nNoteIndex, Note(c.pszNote));
    }
}

TEST(Fingering, NotesAPositionCannotReachHaveNoPlace) {
    int nKey = 0;
    ASSERT_TRUE(ParseKeyName("1 = D", nKey));
    CFingerPlace place;
    EXPECT_FALSE(CFingering(nKey, 0, 1).PlaceOf(Note("F#5"), place));  // above the 4th finger
    EXPECT_FALSE(CFingering(nKey, 0, 2).PlaceOf(Note("E4"), place));   // below the 1st finger
    EXPECT_FALSE(CFingering(nKey, 0, 1).PlaceOf(Note("C#4"), place));  // below the instrument
    EXPECT_FALSE(CFingering(nKey, 0, 1).PlaceOf(-1, place));
    EXPECT_FALSE(CFingering(nKey, 0, 1).PlaceOf(88, place));
}

TEST(Fingering, DegreesCarryTheirOctaveAndTheKeysSpelling) {
    struct Case {
        const char* pszKey;
        const char* pszNote;
        const char* pszText;
        const char* pszSpelt;
    };
    const Case cases[] = {
        {"1 = D", "D4", "1", "D4"},
        {"1 = D", "D5", "1\xCC\x87", "D5"},
        {"1 = G", "D4", "5\xCC\xA3", "D4"},
        {"1 = G", "C5", "4", "C5"},
        {"1 = bB", "D#4", "4\xCC\xA3", "Eb4"},
        {"1 = D", "G#4", "#4", "G#4"},
        {"1 = D", "C5", "b7", "C5"},
        {"1 = A", "D4", "4\xCC\xA3", "D4"},
        {"1 = #F/bG", "A#4", "3", "A#4"},
        {"1 = C", "B4", "7", "B4"},
        {"1 = D", "C#5", "7", "C#5"},
    };
    for (const Case& c : cases) {
        int nKey = 0;
        ASSERT_TRUE(ParseKeyName(c.pszKey, nKey));
        EXPECT_EQ(DegreeText(Note(c.pszNote), nKey), c.pszText) << c.pszKey << " " << c.pszNote;
        EXPECT_EQ(SpeltNoteName(Note(c.pszNote), nKey), c.pszSpelt) << c.pszKey << " " << c.pszNote;
    }
}

TEST(Fingering, KeysAreTakenByTheMenusNamesAndShortForms) {
    for (int k = 0; k < 12; ++k) {
        int nKey = -1;
        EXPECT_TRUE(ParseKeyName(KeyMenuName(k), nKey)) << KeyMenuName(k);
        EXPECT_EQ(nKey, k);
    }
    struct Case {
        const char* pszText;
        int nKey;  // -1: refused
    };
    const Case cases[] = {{"1=bB", 10},   {"bB", 10},  {"Bb", 10},  {"bb", 10},    {"1 = bb", 10},
                          {"#F", 6},      {"F#", 6},   {"Gb", 6},   {"#f/bg", 6},  {"d", 2},
                          {" 1 = D ", 2}, {"C#", 1},   {"Db", 1},   {"Eb", 3},     {"H", -1},
                          {"", -1},       {"1 =", -1}, {"Dbb", -1}, {"1 = X", -1}, {"D4", -1}};
    for (const Case& c : cases) {
        int nKey = -1;
        EXPECT_EQ(ParseKeyName(c.pszText, nKey), c.nKey >= 0) << c.pszText;
        if (c.nKey >= 0) {
            EXPECT_EQ(nKey, c.nKey) << c.pszText;
        }
    }
    EXPECT_EQ(CommonErhuKeys().size(), 7u);
}

TEST(Fingering, RowsGatherTheNotesByStringAndFinger) {
    int nKey = 0;
    ASSERT_TRUE(ParseKeyName("1 = G", nKey));
    const CFingering f(nKey, 0, 1);
    const std::vector<CFingerNoteFigures> notes = {
        {Note("C5"), 3, 1.5, -12.25}, {Note("D4"), 2, 1.0, 4.0},  {Note("G4"), 1, 0.5, 31.0},
        {Note("F#5"), 2, 1.0, 0.0},   {Note("F4"), 1, 0.4, -3.0}, {Note("A4"), 0, 0.0, 0.0}};
    const std::vector<CFingerRow> rows = FingerRows(f, notes);
    ASSERT_EQ(rows.size(), 4u);  // F#5 is out of first position; A4 was not played
    EXPECT_EQ(FormatFingersCsv(rows),
              "string,finger,note,note_index,held_notes,seconds,mean_cents\n"
              "inner,0,D4,41,2,1.00,4.00\n"
              "inner,2,F4,44,1,0.40,-3.00\n"
              "inner,3,G4,46,1,0.50,31.00\n"
              "outer,2,C5,51,3,1.50,-12.25\n");
    EXPECT_EQ(NotesOutside(f, notes), std::vector<int>{Note("F#5")});
}

TEST(Fingering, TheHistoryMeanIsWeightedBySeconds) {
    const std::vector<CFingerNoteFigures> merged =
        MergeFigures({{{41, 2, 1.0, 10.0}, {43, 1, 2.0, -4.0}}, {{41, 3, 3.0, -2.0}}});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].nNoteIndex, 41);
    EXPECT_EQ(merged[0].nHeldNotes, 5);
    EXPECT_DOUBLE_EQ(merged[0].dSeconds, 4.0);
    EXPECT_DOUBLE_EQ(merged[0].dMeanCents, (10.0 - 6.0) / 4.0);
    EXPECT_DOUBLE_EQ(merged[1].dMeanCents, -4.0);
}

}  // namespace
