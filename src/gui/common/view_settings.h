// The windows' own values in the per-user store (QSettings "Velkorin"/"Selvane",
// group "Setting"), each read when needed and written at once.
#pragma once

#include <QSettings>
#include <string>

// The store itself, and a stored value that is missing or cannot be read as a
// 32-bit number counting as absent.
QSettings SelvaneStore();
int ReadStoredInt(QSettings& s, const char* key, int def);

// The precise pitch mode, key "PrecisePitch" (0 or 1) in group "Setting", and fast
// readings, key "FastReadings" (0 or 1, limited to them): read here with the set,
// written at once by the spectrum view's menu.
//
// The spectrum view's own values (MusicKey, VerticalRatioKey) in group "Setting":
// read with a default (also when the stored text is not a number), written at once.
int ReadViewSetting(const char* key, int def);
void WriteViewSetting(const char* key, int value);
// A window's text value in group "Setting" ("" when absent), written at once.
std::string ReadViewText(const char* key);
void WriteViewText(const char* key, const std::string& strValue);
// The chosen input's stable name ("" = the system's default), group "Setting",
// key "InputDevice": read with the parameter set, written at once when chosen.
void WriteInputDeviceSetting(const std::string& strName);
