// The parameter set: the user settings kept between runs in the per-user store
// (QSettings "Velkorin"/"Selvane", group "Setting"), held in memory by
// theDoreme and theEngine.
#pragma once

#include <QStringList>
#include <string>

// Reads FreqOfA4, Tempo, Rhythm, OpenStringOffset, ShiftKey, RecTimeIndex and
// RecRepeating in that order, with their defaults and load limits; the note
// table is rebuilt right after A4 is known.
void LoadParameterSet();
// Problems the last load met with the store (a file that could not be read, or
// that could not be understood, is over 1 MB or is not a regular file and was
// moved aside to "<file>.unreadable-<date and time>", at most five such kept,
// with a fresh one written; a folder where the settings cannot be kept): each
// already said on stderr, handed over once for a message box.
QStringList TakeSettingsProblems();
// Writes the same seven values; A4 as whole tenths of a hertz, nothing clamped.
// Every write of the store (here and below) goes to a copy beside the file,
// which is synced and renamed over it; a link in the file's place is never
// written through.
void SaveParameterSet();
// The parameter dialog's "Default": back to the defaults in memory only (the
// store gets them at exit); a changed recording length re-allocates the store.
void ResetParameterSet();

// The daily home-page check: compares today's date, "%04d/%02d/%02d", with
// "today" of group "User" ("----/--/--" when absent); when they differ the new
// date is stored and true returned.
struct SelvaneDate {
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
};
bool DailyHomePageCheck(const SelvaneDate& today);
// The local date now (all zero when it cannot be determined).
SelvaneDate LocalDateToday();
