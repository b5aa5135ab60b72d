#include "gui/common/view_settings.h"

#include <QString>
#include <QVariant>

QSettings SelvaneStore() { return QSettings(QStringLiteral("Velkorin"), QStringLiteral("Selvane")); }

int ReadStoredInt(QSettings& s, const char* key, int def) {
    const QVariant v = s.value(QLatin1String(key));
    if (!v.isValid()) return def;
    bool bOk = false;
    const int n = v.toString().trimmed().toInt(&bOk);
    return bOk ? n : def;
}

int ReadViewSetting(const char* key, int def) {
    QSettings s = SelvaneStore();
    s.beginGroup(QStringLiteral("Setting"));
    return ReadStoredInt(s, key, def);
}

void WriteViewSetting(const char* key, int value) {
    QSettings s = SelvaneStore();
    s.beginGroup(QStringLiteral("Setting"));
    s.setValue(QLatin1String(key), value);
    s.endGroup();
    s.sync();
}

std::string ReadViewText(const char* key) {
    QSettings s = SelvaneStore();
    s.beginGroup(QStringLiteral("Setting"));
    return s.value(QLatin1String(key)).toString().toStdString();
}

void WriteViewText(const char* key, const std::string& strValue) {
    QSettings s = SelvaneStore();
    s.beginGroup(QStringLiteral("Setting"));
    s.setValue(QLatin1String(key), QString::fromStdString(strValue));
    s.endGroup();
    s.sync();
}

void WriteInputDeviceSetting(const std::string& strName) {
    QSettings s = SelvaneStore();
    s.beginGroup(QStringLiteral("Setting"));
    s.setValue(QStringLiteral("InputDevice"), QString::fromStdString(strName));
    s.endGroup();
    s.sync();
}
