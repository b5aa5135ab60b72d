// Shared set-up for the window tests: one QApplication per test program, made on
// first use with the offscreen platform and a private settings folder, so no
// test touches the user's real store or needs a display.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "engine/sound_engine.h"

// After the last test: the analysis thread a test may have started ends before
// the static objects it uses go away.
class CEngineTeardown : public ::testing::Environment {
public:
    void TearDown() override { theEngine.StopAnalysis(); }
};

inline QTemporaryDir& TestConfigDir() {
    static QTemporaryDir dir(QDir::tempPath() + "/selvane-gui-test-XXXXXX");
    return dir;
}

inline QApplication& TestApp() {
    static QApplication* pApp = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", TestConfigDir().path().toLocal8Bit().constData(), 1);
        // The practice log too.
        setenv("XDG_DATA_HOME", (TestConfigDir().path() + "/data").toLocal8Bit().constData(), 1);
        // The single-instance lock and socket live here: tests never meet a running copy.
        const QString strRuntime = TestConfigDir().path() + "/runtime";
        QDir().mkpath(strRuntime);
        QFile::setPermissions(strRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv("XDG_RUNTIME_DIR", strRuntime.toLocal8Bit().constData(), 1);
        static int argc = 1;
        static char arg0[] = "selvane-gui-test";
        static char* argv[] = {arg0, nullptr};
        ::testing::AddGlobalTestEnvironment(new CEngineTeardown);
        auto* pApp = new QApplication(argc, argv);
        Q_INIT_RESOURCE(selvane);
        return pApp;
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
