// The application from start to exit, in process with the fake sound devices:
// load before the window, a second copy refused and the first raised, the save,
// the daily page and the lock released at exit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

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
#include "engine/sound_engine.h"
#include "gui_test_support.h"
#include "platform/fake_audio.h"
#include "report/intonation_session.h"
#include "sound/note_scale.h"
#include "sound/wav_writer.h"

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

// A save killed half way, found at the next start: offered back over the
// window, kept as a whole WAV or deleted as the user says; one that is not a
// readable WAV is removed with a word.
TEST(AppLifecycle, AnUnfinishedSaveIsOfferedAtTheStart) {
    TestApp();
    ClearTestStore();
    CScopedFakeAudio fake;
    QTemporaryDir lockDir, music, notes;
    SetAddressOpener([](const QString&) {});
    const QString strTarget = music.path() + "/take.wav";
    auto leaveKilledSave = [&](int nPid, const QByteArray& bytes) {
        const QString strPart = music.path() + QStringLiteral("/.take.wav.%1.0.part").arg(nPid);
        QFile part(strPart);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(bytes);
        part.close();
        QFile note(notes.path() + QStringLiteral("/save-%1-0.note").arg(nPid));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write((strPart + "\n" + strTarget + "\n").toUtf8());
    };
    // the header our writer puts first (for 3 blocks), and 2 blocks of samples
    QByteArray wav(46, '\0');
    {
        uint8_t h[WAV_HEADER_BYTES];
        BuildWaveHeader(WAVEFORMATEX{}, 3 * 16384, h);
        wav = QByteArray(reinterpret_cast<const char*>(h), sizeof h) + QByteArray(2 * 16384, 'x');
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        int nChoice;
        bool bKept;
    } cases[] = {
        {"kept", wav, CSelvaneApp::UNFINISHED_KEEP, true},
        {"deleted", wav, CSelvaneApp::UNFINISHED_DELETE, false},
        {"not a WAV", QByteArray(300, 'z'), -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(strTarget);
        leaveKilledSave(999999990, c.bytes);
        CSelvaneApp app(lockDir.path());
        app.m_strUnfinishedSaveDir = notes.path();
        app.m_fnToday = [] { return SelvaneDate{2024, 3, 7}; };
        QStringList asked, told;
        bool bWindowUp = false;
        app.m_fnUnfinishedSaveChoice = [&](const QString& strText, const QString& strName) {
            asked << strText + " / " + strName;
            bWindowUp = app.MainFrame() && app.MainFrame()->isVisible();
            return c.nChoice;
        };
        app.m_fnNotice = [&](const QString& strText) { told << strText; };
        ASSERT_TRUE(app.InitInstance());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty() || !told.isEmpty(); }, 3000));
        if (c.nChoice >= 0) {
            ASSERT_EQ(asked.size(), 1);
            EXPECT_TRUE(
                QRegularExpression("^A recording from \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d was "
                                   "not saved completely\\. / take\\.wav$")
                    .match(asked[0])
                    .hasMatch())
                << asked[0].toStdString();
            EXPECT_TRUE(bWindowUp);
            EXPECT_TRUE(told.isEmpty());
        } else {
            EXPECT_TRUE(asked.isEmpty());
            ASSERT_EQ(told.size(), 1);
            EXPECT_TRUE(told[0].contains("it does not begin as a WAV file"))
                << told[0].toStdString();
        }
        EXPECT_EQ(QFile::exists(strTarget), c.bKept);
        if (c.bKept) {
            QFile kept(strTarget);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.size(), 46 + 2 * 16384);
        }
        // nothing left behind either way, and nothing offered at the next start
        EXPECT_TRUE(QDir(music.path()).entryList({"*.part"}, QDir::Hidden | QDir::Files).isEmpty());
        EXPECT_TRUE(QDir(notes.path()).entryList(QDir::Files).isEmpty());
        app.DestroyMainFrame();
        app.ExitInstance();
    }
}

// A session the practice log cannot take at exit is not lost unseen: the
// user is asked, before the program ends, to export it as CSV or discard it.
TEST(AppLifecycle, AnUnwrittenSessionIsExportedOrDiscardedAtExit) {
    TestApp();
    ClearTestStore();
    CScopedFakeAudio fake;
    QTemporaryDir lockDir, out;
    SetAddressOpener([](const QString&) {});
    // the log's place is taken by a FIFO
    const std::string strLog = IntonationLog().Path();
    std::filesystem::create_directories(std::filesystem::path(strLog).parent_path());
    std::filesystem::remove(strLog);
    ASSERT_EQ(::mkfifo(strLog.c_str(), 0600), 0);
    for (int nChoice : {CSelvaneApp::UNWRITTEN_EXPORT, CSelvaneApp::UNWRITTEN_DISCARD}) {
        SCOPED_TRACE(nChoice);
        CSelvaneApp app(lockDir.path());
        app.m_fnToday = [] { return SelvaneDate{2024, 3, 7}; };
        ASSERT_TRUE(app.InitInstance());
        theIntonation.Reset(1'700'000'000, 250);
        CNote note;  // a minute on D4
        note.nNoteIndex = 41;
        note.dMeanCents = 7;
        note.frameCents.assign(331 * 16, 7.0);
        note.dEndSeconds = 331 * 8192.0 / 44100;
        theIntonation.AddNote(note);
        QStringList asked;
        const QString strCsv = out.path() + QStringLiteral("/kept-%1.csv").arg(nChoice);
        int nAskedPath = 0;
        app.m_fnUnwrittenChoice = [&](const QString& strText) {
            asked << strText;
            return nChoice;
        };
        app.m_fnAskExportPath = [&](const QString&) {
            // the first time the dialog is cancelled: the question comes again
            return nAskedPath++ == 0 ? QString() : strCsv;
        };
        app.DestroyMainFrame();
        app.ExitInstance();
        ASSERT_GE(asked.size(), 1);
        EXPECT_TRUE(asked[0].contains(QString::fromStdString(strLog))) << asked[0].toStdString();
        EXPECT_TRUE(asked[0].contains("it is a FIFO")) << asked[0].toStdString();
        EXPECT_TRUE(asked[0].endsWith(
            "The practice session of this run is not kept. Export as CSV, or discard?"))
            << asked[0].toStdString();
        if (nChoice == CSelvaneApp::UNWRITTEN_EXPORT) {
            EXPECT_EQ(asked.size(), 2);
            const CLogContents contents = ReadIntonationLog(strCsv.toStdString());
            ASSERT_EQ(contents.sessions.size(), 1u);
            EXPECT_NEAR(contents.sessions[0].Find(41)->dMeanCents, 7, 1e-9);
        } else {
            EXPECT_EQ(asked.size(), 1);
            EXPECT_FALSE(QFile::exists(strCsv));
        }
        EXPECT_TRUE(IntonationLog().Unwritten().empty());
    }
    std::filesystem::remove(strLog);
}

}  // namespace
