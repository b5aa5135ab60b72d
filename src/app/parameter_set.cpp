#include "app/parameter_set.h"

#include <QDate>
#include <QSettings>
#include <QString>

#include "analysis/note_table.h"
#include "engine/sound_engine.h"

namespace {

QSettings Store() { return QSettings(QStringLiteral("Velkorin"), QStringLiteral("Selvane")); }

// A stored value that is missing or cannot be read as a 32-bit number counts as absent.
int ReadInt(QSettings& s, const char* key, int def) {
    const QVariant v = s.value(QLatin1String(key));
    if (!v.isValid()) return def;
    bool bOk = false;
    const int n = v.toString().trimmed().toInt(&bOk);
    return bOk ? n : def;
}

}  // namespace

void LoadParameterSet() {
    QSettings s = Store();
    s.beginGroup(QStringLiteral("Setting"));

    double dFreq = ReadInt(s, "FreqOfA4", 4400) * 0.1;
    if (435.0 > dFreq)
        dFreq = 435.0;
    else if (dFreq >= 445.0)
        dFreq = 445.0;
    theDoreme.m_dFreqOfA4 = dFreq;
    theDoreme.BuildNoteTable();

    int nTempo = ReadInt(s, "Tempo", 120);
    if (nTempo <= 30) nTempo = 30;
    if (nTempo >= 300) nTempo = 300;
    theEngine.m_nTempo = nTempo;

    int nRhythm = ReadInt(s, "Rhythm", 0);
    if (nRhythm <= 0) nRhythm = 0;
    if (nRhythm >= 6) nRhythm = 6;
    theEngine.m_nRhythm = nRhythm;

    int nOffset = ReadInt(s, "OpenStringOffset", 0);
    if (nOffset > 12) nOffset = 12;
    if (nOffset < -12) nOffset = -12;
    theEngine.m_nOpenStringOffset = nOffset;

    theDoreme.m_nShiftKey = ReadInt(s, "ShiftKey", 0);
    // Not limited here: the recording code limits the index where it looks it up.
    theEngine.m_nRecTimeIndex = ReadInt(s, "RecTimeIndex", 1);
    theEngine.m_bRecRepeating = ReadInt(s, "RecRepeating", 1) != 0;
    // Written at once when chosen, so not among the values saved at exit.
    theEngine.m_strInputDevice = s.value(QStringLiteral("InputDevice")).toString().toStdString();
    // On for a new settings file: it names the bowed note where the strongest
    // partial misleads; a stored 0 (chosen in the menu) stays off.
    theEngine.m_bPrecisePitch = ReadInt(s, "PrecisePitch", 1) != 0;
}

void SaveParameterSet() {
    QSettings s = Store();
    s.beginGroup(QStringLiteral("Setting"));
    s.setValue(QStringLiteral("FreqOfA4"), static_cast<int>(theDoreme.m_dFreqOfA4 * 10.0 + 0.5));
    s.setValue(QStringLiteral("Tempo"), theEngine.m_nTempo);
    s.setValue(QStringLiteral("Rhythm"), theEngine.m_nRhythm);
    s.setValue(QStringLiteral("OpenStringOffset"), theEngine.m_nOpenStringOffset);
    s.setValue(QStringLiteral("ShiftKey"), theDoreme.m_nShiftKey);
    s.setValue(QStringLiteral("RecTimeIndex"), theEngine.m_nRecTimeIndex);
    s.setValue(QStringLiteral("RecRepeating"), theEngine.m_bRecRepeating ? 1 : 0);
    s.endGroup();
    s.sync();  // a failing store is ignored
}

void ResetParameterSet() {
    theDoreme.m_dFreqOfA4 = 440.0;
    theDoreme.BuildNoteTable();
    theEngine.m_nTempo = 120;
    theEngine.m_nRhythm = 0;
    theEngine.m_nOpenStringOffset = 0;
    theDoreme.m_nShiftKey = 0;
    const bool bRecTimeChanged = theEngine.m_nRecTimeIndex != 1;
    theEngine.m_nRecTimeIndex = 1;
    theEngine.m_bRecRepeating = true;
    if (bRecTimeChanged) theEngine.SetRecordTime();
}

int ReadViewSetting(const char* key, int def) {
    QSettings s = Store();
    s.beginGroup(QStringLiteral("Setting"));
    return ReadInt(s, key, def);
}

void WriteViewSetting(const char* key, int value) {
    QSettings s = Store();
    s.beginGroup(QStringLiteral("Setting"));
    s.setValue(QLatin1String(key), value);
    s.endGroup();
    s.sync();
}

std::string ReadViewText(const char* key) {
    QSettings s = Store();
    s.beginGroup(QStringLiteral("Setting"));
    return s.value(QLatin1String(key)).toString().toStdString();
}

void WriteViewText(const char* key, const std::string& strValue) {
    QSettings s = Store();
    s.beginGroup(QStringLiteral("Setting"));
    s.setValue(QLatin1String(key), QString::fromStdString(strValue));
    s.endGroup();
    s.sync();
}

SelvaneDate LocalDateToday() {
    const QDate d = QDate::currentDate();
    if (!d.isValid()) return SelvaneDate{};
    return SelvaneDate{d.year(), d.month(), d.day()};
}

bool DailyHomePageCheck(const SelvaneDate& today) {
    const QString strToday = QString::asprintf("%04d/%02d/%02d", today.nYear, today.nMonth, today.nDay);
    QSettings s = Store();
    s.beginGroup(QStringLiteral("User"));
    const QString strStored = s.value(QStringLiteral("today"), QStringLiteral("----/--/--")).toString();
    if (strStored == strToday) return false;
    s.setValue(QStringLiteral("today"), strToday);
    s.endGroup();
    s.sync();
    return true;
}

void WriteInputDeviceSetting(const std::string& strName) {
    QSettings s = Store();
    s.beginGroup(QStringLiteral("Setting"));
    s.setValue(QStringLiteral("InputDevice"), QString::fromStdString(strName));
    s.endGroup();
    s.sync();
}
