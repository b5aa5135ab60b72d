// The windows' own values in the per-user store (QSettings "Velkorin"/"Selvane",
// group "Setting"), each read when needed and written at once.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <functional>
#include <string>

// The store itself, and a stored value that is missing or cannot be read as a
// 32-bit number counting as absent.
QSettings SelvaneStore();
int ReadStoredInt(QSettings& s, const char* key, int def);

// Where the store keeps its file, told without opening it (a QSettings reads
// its file as it is made, and a FIFO there would hold it for good).
QString SelvaneStorePath();
// More than settings text could ever hold: treated as unreadable, never read whole.
constexpr qint64 MAX_SETTINGS_BYTES = 1 << 20;
// Every write of the store goes through here: the current file is copied
// beside it under a name of our own, changed there, synced and renamed over
// it, so the file is always whole. A link, FIFO or device in the file's place
// is never written through. A failure is said once on stderr (unless the load
// has said the store cannot be kept). Returns whether the file holds the change.
bool ChangeSelvaneStore(const std::function<void(QSettings&)>& fnChange);
void SetStoreWriteProblemSaid(bool bSaid);
// Reads the settings file without following a link and without waiting on a
// FIFO, at most MAX_SETTINGS_BYTES + 1 bytes; nSize is the file's size. Returns
// 0 or errno; strKind says what it is when it is not a regular file.
int ReadSettingsFileBytes(const std::string& strFile, QByteArray& bytes, QString& strKind,
                          qint64& nSize);
// "it is a symbolic link, which is not followed", "it is a FIFO (named pipe)", ...
QString NonRegularFileKind(unsigned int mode);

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
