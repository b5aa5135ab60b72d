// Scale degrees and keys as numbered notation writes them: the degree of any
// note in a key with the sign the method books give notes outside the scale
// (#1, b3, #4, #5, b7), numbered notation's octave dots, letter names spelt in
// the key, and the keys by the names the spectrum view's menu gives them.
// Plain text (UTF-8), no toolkit.
#pragma once

#include <string>

// The key's tonic as semitones above C.
inline int KeyTonic(int nKey) { return ((nKey % 12) + 12) % 12; }
// Whether the note is in the key's major scale; else the sign its degree is
// written with, +1 "#" or -1 "b" (0 in the scale).
bool InScale(int nNote, int nKey);
int DegreeSign(int nNote, int nKey);
// "1", "#4", "b7": the note's degree in the key, without octave.
std::string DegreeName(int nNoteIndex, int nKey);
// -1 below the middle octave (a dot under), 0 middle, +1 above (a dot over);
// the middle octave starts at the key's tonic from C4 up.
int DegreeOctave(int nNoteIndex, int nKey);
// The degree with numbered notation's dots as combining marks ("5̣", "1̇").
std::string DegreeText(int nNoteIndex, int nKey);
// The note spelt in the key: "F#4" in 1=D, "Eb4" in 1=bB; out-of-key notes as
// the degree names them ("G#4" for #4 in 1=D).
std::string SpeltNoteName(int nNoteIndex, int nKey);
// The view's menu names of the keys, "1 = C" .. "1 = B".
const char* KeyMenuName(int nKey);
// A key from its menu name or a short form: "1 = bB", "1=bB", "bB", "Bb",
// "#F/bG", "F#", "Gb"; case and spaces do not matter.
bool ParseKeyName(const std::string& strText, int& nKey);
