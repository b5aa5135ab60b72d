// The main window for tests that need the whole program's windows over fake
// sound devices: made once per test program, as in the application, because
// the engine starts once.
#pragma once

#include <QTest>

#include "app/main_frame.h"
#include "gui/gui_test_support.h"
#include "platform/fake_audio.h"

inline CScopedFakeAudio& FakeAudio() {
    static CScopedFakeAudio fake;
    return fake;
}

inline CMainFrame& Frame() {
    static CMainFrame* pFrame = [] {
        TestApp();
        ClearTestStore();
        FakeAudio();
        auto* p = new CMainFrame;
        p->showNormal();
        p->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(p));
        return p;
    }();
    return *pFrame;
}
