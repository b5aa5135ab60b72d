// How the program writes notes: scale degrees in the three notations, letter
// names, frequencies and the spectrum's percent scale. Plain text (ASCII), no
// toolkit: the windows, the report and the analyser all write the same.
#pragma once

#include <string>

// Rows: numbered notation, syllables, letters; columns: semitones above the key's
// tonic, (note + 12 - key) mod 12. A note outside the scale has ":".
extern const char* const g_NotationNames[3][12];
// Full scale of the spectrum plot in percent for each zoom step.
extern const int g_FullScalePercent[7];

// The degree of a note (index in the 88-note table) in a key (0..12, 0 = C) and
// a notation style (0..2), as the key strip writes it (":" outside the scale).
std::string DegreeLabel(int nNote, int nKey, int nNotation);
// The same, with a note outside the scale written as the degree below, raised ("#4").
std::string RaisedDegreeLabel(int nNote, int nKey, int nNotation);
// The key as the key menu names it: "1 = C" .. "1 = B" for 0..11 (12 acts as 0).
std::string KeyName(int nKey);
// The letter names the note table gives: short ("A4", black keys only "#")
// and long ("#A/bB4"); "?" outside 0..87.
std::string NoteShortName(int nNote);
std::string NoteLongName(int nNote);
// The meter's note name for any index: beyond the table "#G0" and "#C8".
std::string NoteNameText(int nNote);
// The meter's readout for whole cents: "+17(cent)", "0(cent)", "-12(cent)".
std::string ReadoutText(int nCents);
// A frequency as the key strip's tooltip gives it: "440.00 HZ".
std::string FrequencyText(double dHz);
// The plot's j-th scale label from the top (0..10) at a zoom step (0..6): "100.0%".
std::string PercentLabel(int nStep, int j);
