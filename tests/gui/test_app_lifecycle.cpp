// The application from start to exit, in process with the fake sound devices:
// load before the window, a second copy refused and the first raised, the save,
// the daily page and the lock released at exit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "app/main_frame.h"
#include "app/open_url.h"
#include "app/selvane_app.h"
#include "app/single_instance.h"
#include "app/window_controller.h"
#include "core/file_loader_fixtures.h"
#include "gui/display/graph_view.h"
#include "gui/display/large_tuner.h"
#include "gui/player/dlg_player.h"
#include "gui/report/dlg_report.h"
#include "gui_test_support.h"
#include "platform/fake_audio.h"

namespace {

TEST(AppLifecycle, StartSecondCopyAndExit) {
    TestApp();
    ClearTestStore();
    CScopedFakeAudio fake;
    QTemporaryDir lockDir;
    QStringList opened;
    SetAddressOpener([&opened](const QString& s) { opened << s; });
    {
        QSettings s("Velkorin", "Selvane");
        s.setValue("Setting/FreqOfA4", 4421);
        s.setValue("Setting/Tempo", 88);
        s.sync();
    }

    CSelvaneApp app(lockDir.path());
    app.m_fnToday = [] { return SelvaneDate{2024, 3, 7}; };
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* pFrame = app.MainFrame();
    ASSERT_NE(pFrame, nullptr);
    // Loaded before the window: the engine and the note table run with the stored values.
    EXPECT_NEAR(g_NoteTable[NOTE_A4].freq, 442.1, 1e-9);
    EXPECT_EQ(theEngine.m_nTempo, 88);
    EXPECT_TRUE(pFrame->isVisible());
    EXPECT_EQ(pFrame->frameGeometry().height(), CMainFrame::FRAME_HEIGHT);
    EXPECT_EQ(fake->OpenInputCount(), 1);

    // A second copy: refused, nothing shown, store and page untouched, the first raised.
    pFrame->showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(pFrame->isMinimized());
    theEngine.m_nTempo = 150;
    {
        CSelvaneApp second(lockDir.path());
        second.m_fnToday = [] { return SelvaneDate{2024, 3, 7}; };
        EXPECT_FALSE(second.InitInstance());
        EXPECT_EQ(second.MainFrame(), nullptr);
        EXPECT_FALSE(second.StoreOpened());
        EXPECT_EQ(second.ExitInstance(), 0);
    }
    EXPECT_EQ(QSettings("Velkorin", "Selvane").value("Setting/Tempo").toInt(), 88);
    EXPECT_TRUE(opened.isEmpty());
    for (int i = 0; i < 100 && pFrame->isMinimized(); ++i) QTest::qWait(10);
    EXPECT_FALSE(pFrame->isMinimized());
    EXPECT_TRUE(pFrame->isVisible());

    // Exit: the window goes (sound input closed), then the save, the daily page, the lock.
    app.DestroyMainFrame();
    EXPECT_EQ(app.MainFrame(), nullptr);
    EXPECT_EQ(fake->OpenInputCount(), 0);
    EXPECT_EQ(app.ExitInstance(), 0);
    QSettings s("Velkorin", "Selvane");
    EXPECT_EQ(s.value("Setting/Tempo").toInt(), 150);
    EXPECT_EQ(s.value("Setting/FreqOfA4").toInt(), 4421);
    EXPECT_EQ(s.value("User/today").toString(), "2024/03/07");
    EXPECT_EQ(opened, QStringList{HomePageAddress()});
    CSingleInstance after(lockDir.path());
    EXPECT_TRUE(after.Acquire());
    after.Release();

    // A second exit the same day does not open the page again.
    opened.clear();
    {
        CSelvaneApp again(lockDir.path());
        again.m_fnToday = [] { return SelvaneDate{2024, 3, 7}; };
        ASSERT_TRUE(again.InitInstance());
        again.DestroyMainFrame();
        again.ExitInstance();
    }
    EXPECT_TRUE(opened.isEmpty());
    SetAddressOpener(nullptr);
}

// A settings file that could not be read is said once, over the window just shown.
TEST(AppLifecycle, ASettingsProblemIsSaidOnceAfterTheWindowShows) {
    TestApp();
    ClearTestStore();
    CScopedFakeAudio fake;
    QTemporaryDir lockDir;
    SetAddressOpener([](const QString&) {});
    const QString strPath = QSettings("Velkorin", "Selvane").fileName();
    QFile::remove(strPath);
    ASSERT_TRUE(QDir().mkpath(strPath));  // unreadable: a folder in the file's place

    struct CShown {
        QString strText;
        bool bWindowVisible;
    };
    std::vector<CShown> shown;
    CSelvaneApp app(lockDir.path());
    app.m_fnToday = [] { return SelvaneDate{2024, 3, 7}; };
    app.m_fnSettingsMessage = [&shown](QWidget* pParent, const QString& strText) {
        shown.push_back({strText, pParent && pParent->isVisible()});
    };
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(shown.empty());  // not before the window is up
    for (int i = 0; i < 50 && shown.empty(); ++i) QTest::qWait(10);
    QTest::qWait(50);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].strText, "The settings could not be read.\n" + strPath + ": Is a directory");
    EXPECT_TRUE(shown[0].bWindowVisible);
    EXPECT_EQ(theEngine.m_nTempo, 120);  // the program goes on with the defaults
    app.DestroyMainFrame();
    app.ExitInstance();
    EXPECT_TRUE(QDir(strPath).removeRecursively());
    SetAddressOpener(nullptr);
}

// The windows open at exit open again at the next start, the player with its
// file loaded and stopped; windows closed stay closed, and a file gone since is
// forgotten without a word.
TEST(AppLifecycle, WindowsOpenAtExitOpenAgainThePlayerStoppedOnItsFile) {
    using namespace loader_fixtures;
    TestApp();
    ClearTestStore();
    CScopedFakeAudio fake;
    QTemporaryDir lockDir;
    SetAddressOpener([](const QString&) {});
    CTempDir dir;
    WriteFile(dir / "tune.wav", Wav(FmtFields{}, Samples16(SinePcm({440}, 44100, 2.0))));
    const QByteArray path = QFile::encodeName(QString::fromStdString((dir / "tune.wav").string()));
    auto waitFor = [](const std::function<bool()>& pred) {
        for (int i = 0; i < 500 && !pred(); ++i) QTest::qWait(10);
        return pred();
    };

    struct Open {
        bool bPlayer, bReport, bTuner;
    };
    // Runs the program once: checks what opened by itself, then leaves `leave` open.
    auto run = [&](Open expected, QByteArray expectedFile, Open leave, bool bLoadTheFile) {
        CSelvaneApp app(lockDir.path());
        app.m_fnToday = [] { return SelvaneDate{2024, 3, 7}; };
        EXPECT_TRUE(app.InitInstance());
        CMainFrame* pFrame = app.MainFrame();
        if (!pFrame) return;
        CWindowController& c = *pFrame->Controller();
        CGraphView& view = *pFrame->View();
        QTest::qWait(50);  // the windows come back once the event loop runs
        QStringList messages;
        if (c.m_pDlgPlayer) c.m_pDlgPlayer->m_fnMessageBox = [&messages](const QString& t) { messages << t; };
        EXPECT_EQ(view.m_bPlayerShown && c.m_pDlgPlayer && c.m_pDlgPlayer->isVisible(), expected.bPlayer);
        EXPECT_EQ(view.m_bReportShown && c.m_pDlgReport && c.m_pDlgReport->isVisible(), expected.bReport);
        EXPECT_EQ(c.m_pLargeTuner && c.m_pLargeTuner->isVisible(), expected.bTuner);
        if (!expectedFile.isEmpty()) {
            EXPECT_TRUE(waitFor([&] { return c.m_pDlgPlayer && c.m_pDlgPlayer->LoadedPath() == expectedFile; }));
            EXPECT_EQ(c.m_pDlgPlayer->PlayState(), 0) << "loaded, not playing";
            EXPECT_EQ(c.m_pDlgPlayer->SliderPosition(), 0);
        } else if (c.m_pDlgPlayer) {
            QTest::qWait(100);
            EXPECT_TRUE(c.m_pDlgPlayer->LoadedPath().isEmpty());
        }
        EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();

        if (leave.bPlayer != view.m_bPlayerShown) view.OnCommand(ID_SHOW_PLAYER);
        if (leave.bReport != view.m_bReportShown) view.OnCommand(ID_SHOW_REPORT);
        if (leave.bTuner) view.OnCommand(ID_LARGE_TUNER);
        else if (c.m_pLargeTuner) c.m_pLargeTuner->close();
        if (bLoadTheFile) {
            ASSERT_NE(c.m_pDlgPlayer, nullptr);
            c.m_pDlgPlayer->SendFileToThread(path);
            EXPECT_TRUE(waitFor([&] { return c.m_pDlgPlayer->LoadedPath() == path; }));
        }
        pFrame->close();  // as the user closes it
        app.DestroyMainFrame();
        app.ExitInstance();
    };

    run({false, false, false}, {}, {true, true, true}, true);
    run({true, true, true}, path, {true, false, false}, false);
    run({true, false, false}, path, {false, false, true}, false);
    run({false, false, true}, {}, {true, false, false}, false);
    // the player left open on a file that is gone by the next start
    run({true, false, false}, {}, {true, false, false}, true);
    QFile::remove(QFile::decodeName(path));
    run({true, false, false}, {}, {false, false, false}, false);
    SetAddressOpener(nullptr);
}

// A file handed over by the desktop plays, whatever the last run left in the player.
TEST(AppLifecycle, AFileFromTheDesktopWinsOverThePlayersLastFile) {
    using namespace loader_fixtures;
    TestApp();
    ClearTestStore();
    CScopedFakeAudio fake;
    QTemporaryDir lockDir;
    SetAddressOpener([](const QString&) {});
    CTempDir dir;
    WriteFile(dir / "old.wav", Wav(FmtFields{}, Samples16(SinePcm({440}, 44100, 2.0))));
    WriteFile(dir / "new.wav", Wav(FmtFields{}, Samples16(SinePcm({330}, 44100, 2.0))));
    const QByteArray oldPath = QFile::encodeName(QString::fromStdString((dir / "old.wav").string()));
    const QByteArray newPath = QFile::encodeName(QString::fromStdString((dir / "new.wav").string()));
    {
        QSettings s("Velkorin", "Selvane");
        s.setValue("Setting/PlayerOpen", 1);
        s.setValue("Setting/PlayerFile", oldPath);
    }
    CSelvaneApp app(lockDir.path());
    app.m_fnToday = [] { return SelvaneDate{2024, 3, 7}; };
    app.SetFilesToOpen({newPath});
    ASSERT_TRUE(app.InitInstance());
    CWindowController& c = *app.MainFrame()->Controller();
    for (int i = 0; i < 300 && !(c.m_pDlgPlayer && c.m_pDlgPlayer->LoadedPath() == newPath &&
                                 c.m_pDlgPlayer->PlayState() == 1);
         ++i)
        QTest::qWait(10);
    ASSERT_NE(c.m_pDlgPlayer, nullptr);
    EXPECT_EQ(c.m_pDlgPlayer->LoadedPath(), newPath);
    EXPECT_EQ(c.m_pDlgPlayer->PlayState(), 1) << "the desktop's file plays";
    QTest::qWait(100);  // nothing comes after to take its place
    EXPECT_EQ(c.m_pDlgPlayer->LoadedPath(), newPath);
    c.m_pDlgPlayer->OnStop();
    app.MainFrame()->close();
    app.DestroyMainFrame();
    app.ExitInstance();
    SetAddressOpener(nullptr);
}

}  // namespace
