// Shared set-up for the window tests: one QApplication per test program, made on
// first use with the offscreen platform and a private settings folder, so no
// test touches the user's real store or needs a display.
#pragma once

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

inline QTemporaryDir& TestConfigDir() {
    static QTemporaryDir dir(QDir::tempPath() + "/selvane-gui-test-XXXXXX");
    return dir;
}

inline QApplication& TestApp() {
    static QApplication* pApp = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", TestConfigDir().path().toLocal8Bit().constData(), 1);
        setenv("HOME", TestConfigDir().path().toLocal8Bit().constData(), 0);
        static int argc = 1;
        static char arg0[] = "selvane-gui-test";
        static char* argv[] = {arg0, nullptr};
        return new QApplication(argc, argv);
    }();
    return *pApp;
}

// Empties the program's store (both groups) so each test starts from a first run.
inline void ClearTestStore() {
    TestApp();
    QSettings s("Velkorin", "Selvane");
    s.clear();
    s.sync();
}
