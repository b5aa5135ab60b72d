// The parameter set against a private store: defaults, load limits, the A4
// tenths rule both ways, the reset, and the spectrum view's own two values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <functional>
#include <random>

#include "app/parameter_set.h"
#include "engine/sound_engine.h"
#include "gui/common/view_settings.h"
#include "gui/display/graph_view.h"
#include "gui_test_support.h"
#include "platform/ui_language.h"
#include "sound/note_scale.h"
#include "sound/record_store.h"

namespace {

class ParamSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearTestStore();
        // Values that differ from every default, so a load that skips a value shows.
        theDoreme.m_dFreqOfA4 = 437.3;
        theDoreme.BuildNoteTable();
        theDoreme.m_nShiftKey = 5;
        theEngine.m_nTempo = 77;
        theEngine.m_nRhythm = 4;
        theEngine.m_nOpenStringOffset = -3;
        theEngine.m_nRecTimeIndex = 7;
        theEngine.m_bRecRepeating = false;
    }
    static void Store(const char* key, const QVariant& v) {
        QSettings s("Velkorin", "Selvane");
        s.setValue(QString("Setting/") + key, v);
        s.sync();
    }
    static QVariant Stored(const char* key) {
        QSettings s("Velkorin", "Selvane");
        return s.value(QString("Setting/") + key);
    }
};

TEST_F(ParamSetTest, EmptyStoreGivesTheDefaults) {
    LoadParameterSet();
    EXPECT_DOUBLE_EQ(theDoreme.m_dFreqOfA4, 440.0);
    EXPECT_DOUBLE_EQ(g_NoteTable[NOTE_A4].freq, 440.0);
    EXPECT_EQ(theEngine.m_nTempo, 120);
    EXPECT_EQ(theEngine.m_nRhythm, 0);
    EXPECT_EQ(theEngine.m_nOpenStringOffset, 0);
    EXPECT_EQ(theDoreme.m_nShiftKey, 0);
    EXPECT_EQ(theEngine.m_nRecTimeIndex, 1);
    EXPECT_TRUE(theEngine.m_bRecRepeating);
    EXPECT_EQ(CGraphView::StoredMusicKey(), 0);
    EXPECT_EQ(CGraphView::StoredVerticalRatio(), 3);
}

TEST_F(ParamSetTest, FreqOfA4IsReadInTenthsAndKeptWithin435To445) {
    const struct {
        int nStored;
        double dHz;
    } cases[] = {{4300, 435.0}, {4500, 445.0}, {4450, 445.0}, {4349, 435.0}, {4421, 442.1},
                 {4350, 435.0}, {4449, 444.9}, {4400, 440.0}, {-5, 435.0}};
    for (const auto& c : cases) {
        Store("FreqOfA4", c.nStored);
        LoadParameterSet();
        EXPECT_NEAR(theDoreme.m_dFreqOfA4, c.dHz, 1e-9) << "stored " << c.nStored;
        // The note table follows the loaded A4 at once.
        EXPECT_NEAR(g_NoteTable[NOTE_A4].freq, c.dHz, 1e-9) << "stored " << c.nStored;
        EXPECT_NEAR(g_NoteTable[NOTE_A4 + 12].freq, 2 * c.dHz, 1e-6) << "stored " << c.nStored;
    }
}

TEST_F(ParamSetTest, IntegerValuesAreLimitedOnLoad) {
    const struct {
        const char* key;
        int nStored;
        int nLoaded;
    } cases[] = {
        {"Tempo", 0, 30},    {"Tempo", 30, 30},  {"Tempo", 31, 31},   {"Tempo", 299, 299},
        {"Tempo", 1000, 300}, {"Rhythm", -3, 0}, {"Rhythm", 3, 3},    {"Rhythm", 9, 6},
        {"Rhythm", 6, 6},    {"OpenStringOffset", 20, 12},           {"OpenStringOffset", -20, -12},
        {"OpenStringOffset", 12, 12},            {"OpenStringOffset", -7, -7},
        // within the lists the dialog offers: 14 lengths, 12 keys
        {"RecTimeIndex", 40, 13},                {"RecTimeIndex", -2, 0},
        {"RecTimeIndex", 1000, 13},              {"RecTimeIndex", 13, 13},
        {"ShiftKey", 25, 11},                    {"ShiftKey", 99999, 11},
        {"ShiftKey", -1, 0},                     {"ShiftKey", 11, 11},
    };
    for (const auto& c : cases) {
        ClearTestStore();
        Store(c.key, c.nStored);
        LoadParameterSet();
        const int nLoaded = std::string(c.key) == "Tempo"              ? theEngine.m_nTempo
                            : std::string(c.key) == "Rhythm"           ? theEngine.m_nRhythm
                            : std::string(c.key) == "OpenStringOffset" ? theEngine.m_nOpenStringOffset
                            : std::string(c.key) == "RecTimeIndex"     ? theEngine.m_nRecTimeIndex
                                                                       : theDoreme.m_nShiftKey;
        EXPECT_EQ(nLoaded, c.nLoaded) << c.key << " stored " << c.nStored;
    }
}

TEST_F(ParamSetTest, ValuesThatAreNotNumbersCountAsAbsent) {
    Store("FreqOfA4", "loud");
    Store("Tempo", "");
    Store("Rhythm", "3.5");
    Store("OpenStringOffset", "0x05");
    Store("RecTimeIndex", "99999999999");
    Store("RecRepeating", "yes");
    LoadParameterSet();
    EXPECT_DOUBLE_EQ(theDoreme.m_dFreqOfA4, 440.0);
    EXPECT_EQ(theEngine.m_nTempo, 120);
    EXPECT_EQ(theEngine.m_nRhythm, 0);
    EXPECT_EQ(theEngine.m_nOpenStringOffset, 0);
    EXPECT_EQ(theEngine.m_nRecTimeIndex, 1);
    EXPECT_TRUE(theEngine.m_bRecRepeating);
}

TEST_F(ParamSetTest, PrecisePitchIsOnUnlessStoredOffAndNotWrittenAtExit) {
    const struct {
        QVariant stored;  // invalid: absent
        bool bOn;
    } cases[] = {{QVariant(), true}, {0, false}, {1, true}, {2, true}, {"yes", true}};
    for (const auto& c : cases) {
        ClearTestStore();
        theEngine.m_bPrecisePitch = !c.bOn;
        if (c.stored.isValid()) Store("PrecisePitch", c.stored);
        LoadParameterSet();
        EXPECT_EQ(theEngine.m_bPrecisePitch.load(), c.bOn) << c.stored.toString().toStdString();
    }
    // The menu writes it when chosen; the exit's save leaves it alone.
    ClearTestStore();
    theEngine.m_bPrecisePitch = true;
    SaveParameterSet();
    EXPECT_FALSE(Stored("PrecisePitch").isValid());
    theEngine.m_bPrecisePitch = false;
}

TEST_F(ParamSetTest, FastReadingsAreReadWithTheirLimitsAndNotWrittenAtExit) {
    const struct {
        QVariant stored;  // invalid: absent
        bool bOn;
    } cases[] = {{QVariant(), false}, {0, false},  {1, true},
                 {7, true},           {-3, false}, {"fast", false}};
    for (const auto& c : cases) {
        ClearTestStore();
        theEngine.m_bFastReadings = !c.bOn;  // no capture runs here
        if (c.stored.isValid()) Store("FastReadings", c.stored);
        LoadParameterSet();
        EXPECT_EQ(theEngine.IsFastReadings(), c.bOn) << c.stored.toString().toStdString();
    }
    ClearTestStore();
    theEngine.m_bFastReadings = true;
    SaveParameterSet();
    EXPECT_FALSE(Stored("FastReadings").isValid());
    theEngine.m_bFastReadings = false;
}

TEST_F(ParamSetTest, SaveWritesTenthsRoundedAndEverythingElseAsItIs) {
    const struct {
        double dHz;
        int nWritten;
    } cases[] = {{441.96, 4420}, {440.0, 4400}, {442.5, 4425}, {442.54, 4425}, {435.0, 4350}};
    for (const auto& c : cases) {
        theDoreme.m_dFreqOfA4 = c.dHz;
        SaveParameterSet();
        EXPECT_EQ(Stored("FreqOfA4").toInt(), c.nWritten) << c.dHz;
    }
    // Saving does not clamp: an index only the recording code limits goes back as it was.
    theEngine.m_nRecTimeIndex = 40;
    theEngine.m_nTempo = 1000;
    theEngine.m_bRecRepeating = false;
    theDoreme.m_nShiftKey = 5;
    SaveParameterSet();
    EXPECT_EQ(Stored("RecTimeIndex").toInt(), 40);
    EXPECT_EQ(Stored("Tempo").toInt(), 1000);
    EXPECT_EQ(Stored("RecRepeating").toInt(), 0);
    EXPECT_EQ(Stored("ShiftKey").toInt(), 5);
    EXPECT_EQ(Stored("Rhythm").toInt(), 4);
    EXPECT_EQ(Stored("OpenStringOffset").toInt(), -3);
}

TEST_F(ParamSetTest, SaveThenLoadGivesTheSameValues) {
    theDoreme.m_dFreqOfA4 = 443.7;
    SaveParameterSet();
    theDoreme.m_dFreqOfA4 = 440.0;
    theEngine.m_nTempo = 120;
    theEngine.m_nRhythm = 0;
    theEngine.m_nOpenStringOffset = 0;
    theEngine.m_nRecTimeIndex = 1;
    theEngine.m_bRecRepeating = true;
    LoadParameterSet();
    EXPECT_NEAR(theDoreme.m_dFreqOfA4, 443.7, 1e-9);
    EXPECT_EQ(theEngine.m_nTempo, 77);
    EXPECT_EQ(theEngine.m_nRhythm, 4);
    EXPECT_EQ(theEngine.m_nOpenStringOffset, -3);
    EXPECT_EQ(theEngine.m_nRecTimeIndex, 7);
    EXPECT_FALSE(theEngine.m_bRecRepeating);
    EXPECT_EQ(theDoreme.m_nShiftKey, 5);
}

TEST_F(ParamSetTest, ResetRestoresDefaultsInMemoryOnlyAndResizesTheRecording) {
    WriteViewSetting("MusicKey", 7);
    ASSERT_TRUE(theRecordStore.Resize(RecCapacityBlocks(7)));
    ResetParameterSet();
    EXPECT_DOUBLE_EQ(theDoreme.m_dFreqOfA4, 440.0);
    EXPECT_DOUBLE_EQ(g_NoteTable[NOTE_A4].freq, 440.0);
    EXPECT_EQ(theEngine.m_nTempo, 120);
    EXPECT_EQ(theEngine.m_nRhythm, 0);
    EXPECT_EQ(theEngine.m_nOpenStringOffset, 0);
    EXPECT_EQ(theDoreme.m_nShiftKey, 0);
    EXPECT_EQ(theEngine.m_nRecTimeIndex, 1);
    EXPECT_TRUE(theEngine.m_bRecRepeating);
    // The changed length re-allocated the recording for one minute.
    EXPECT_EQ(theRecordStore.m_nCapacity, RecCapacityBlocks(1));
    // Nothing reached the store, and the view's key is not part of the set.
    EXPECT_FALSE(Stored("Tempo").isValid());
    EXPECT_EQ(CGraphView::StoredMusicKey(), 7);
}

TEST_F(ParamSetTest, ResetWithTheDefaultLengthKeepsTheRecording) {
    theEngine.m_nRecTimeIndex = 1;
    ASSERT_TRUE(theRecordStore.Resize(RecCapacityBlocks(1)));
    const int16_t block[BLOCK_SAMPLES] = {1234};
    theRecordStore.AppendBlock(block);
    const int nCount = theRecordStore.m_nCount;
    ASSERT_GT(nCount, 0);
    ResetParameterSet();
    EXPECT_EQ(theRecordStore.m_nCount, nCount);
}

TEST_F(ParamSetTest, ViewValuesAreLimitedOnRead) {
    const struct {
        const char* key;
        QVariant stored;
        int nRead;
    } cases[] = {{"MusicKey", 12, 12},         {"MusicKey", -1, 0},        {"MusicKey", -3, 0},
                 {"MusicKey", 40, 12},         {"MusicKey", 7, 7},         {"MusicKey", "G", 0},
                 {"VerticalRatioKey", 6, 6},   {"VerticalRatioKey", 0, 0}, {"VerticalRatioKey", 9, 6},
                 {"VerticalRatioKey", -4, 0},  {"VerticalRatioKey", "x", 3}};
    for (const auto& c : cases) {
        ClearTestStore();
        Store(c.key, c.stored);
        const int nRead =
            std::string(c.key) == "MusicKey" ? CGraphView::StoredMusicKey() : CGraphView::StoredVerticalRatio();
        EXPECT_EQ(nRead, c.nRead) << c.key << " " << c.stored.toString().toStdString();
    }
}

TEST_F(ParamSetTest, ViewValuesAreWrittenAtOnce) {
    WriteViewSetting("VerticalRatioKey", 6);
    WriteViewSetting("MusicKey", 7);
    // A fresh reader (a later run) sees them without any save of the set.
    QSettings s("Velkorin", "Selvane");
    EXPECT_EQ(s.value("Setting/VerticalRatioKey").toInt(), 6);
    EXPECT_EQ(s.value("Setting/MusicKey").toInt(), 7);
    EXPECT_FALSE(s.contains("Setting/Tempo"));
}

}  // namespace

// ---- the store itself cannot be read or kept ---------------------------------------

namespace {

QString StorePath() { return QSettings("Velkorin", "Selvane").fileName(); }

// The moved-aside settings files, oldest first.
QStringList AsideFiles() {
    const QFileInfo info(StorePath());
    QStringList files = QDir(info.absolutePath())
                            .entryList({"Selvane.conf.unreadable-*"},
                                       QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    files.sort();
    return files;
}

}  // namespace

// A file that cannot be read is said once, and the load goes on with the defaults.
TEST_F(ParamSetTest, AnUnreadableFileIsSaidOnceAndTheDefaultsUsed) {
    const QString strPath = StorePath();
    QFile::remove(strPath);
    ASSERT_TRUE(QDir().mkpath(strPath));  // a folder where the file should be
    LoadParameterSet();
    EXPECT_EQ(theEngine.m_nTempo, 120);
    EXPECT_EQ(TakeSettingsProblems(),
              QStringList{"The settings could not be read.\n" + strPath + ": Is a directory"});
    EXPECT_TRUE(TakeSettingsProblems().isEmpty());  // once
    // in the interface language
    for (const auto& [pszLocale, pszText] : {std::pair{"zh_CN", "无法读取设置。\n%1：Is a directory"},
                                             std::pair{"ja_JP", "設定を読み込めませんでした。\n%1：Is a directory"}}) {
        SetSystemLocaleName(pszLocale);
        LoadParameterSet();
        const QStringList problems = TakeSettingsProblems();
        ASSERT_EQ(problems.size(), 1) << pszLocale;
        // the system's own words for the error may be translated too
        const QString strExpected = QString::fromUtf8(pszText).arg(strPath);
        EXPECT_EQ(problems[0].left(strExpected.indexOf(QStringLiteral("Is a"))),
                  strExpected.left(strExpected.indexOf(QStringLiteral("Is a"))))
            << problems[0].toStdString();
    }
    SetSystemLocaleName("");
    ASSERT_TRUE(QDir(strPath).removeRecursively());
}

// A folder where the file cannot be written is said at the load, naming it.
TEST_F(ParamSetTest, AFolderWhereTheSettingsCannotBeKeptIsSaid) {
    const QString strPath = StorePath();
    const QString strDir = QFileInfo(strPath).absolutePath();
    ASSERT_TRUE(QDir(strDir).removeRecursively());
    {  // a plain file where the folder should be
        QFile f(strDir);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    LoadParameterSet();
    EXPECT_EQ(theEngine.m_nTempo, 120);
    const QStringList problems = TakeSettingsProblems();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].startsWith("The settings cannot be kept.\n" + strDir + ": "))
        << problems[0].toStdString();
    ASSERT_TRUE(QFile::remove(strDir));

    // A folder without write permission (which the superuser ignores).
    if (::geteuid() != 0) {
        ASSERT_TRUE(QDir().mkpath(strDir));
        QFile::setPermissions(strDir, QFile::ReadOwner | QFile::ExeOwner);
        LoadParameterSet();
        EXPECT_EQ(TakeSettingsProblems(),
                  QStringList{"The settings cannot be kept.\n" + strDir + ": Permission denied"});
        QFile::setPermissions(strDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// A file that is not settings text is moved aside whole, a fresh one written,
// and that said once; the values that could not be read take their defaults.
TEST_F(ParamSetTest, AnUnparsableFileIsMovedAsideAndAFreshOneWritten) {
    const QString strPath = StorePath();
    QByteArray junk(20 * 1024, 0);
    std::mt19937 gen(7);
    for (char& c : junk) c = static_cast<char>(gen());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(strPath).absolutePath()));
    {
        QFile f(strPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    LoadParameterSet();
    EXPECT_EQ(theEngine.m_nTempo, 120);
    const QStringList asides = AsideFiles();
    ASSERT_EQ(asides.size(), 1);
    const QString strAside = QFileInfo(strPath).absolutePath() + "/" + asides[0];
    EXPECT_TRUE(asides[0].startsWith("Selvane.conf.unreadable-" +
                                     QDate::currentDate().toString("yyyy-MM-dd") + "-"));
    EXPECT_EQ(TakeSettingsProblems(),
              QStringList{"The settings could not be read and were moved aside; a fresh "
                          "settings file has been written.\n" +
                          strPath + " is now " + strAside + " (it is not settings text)"});
    QFile aside(strAside);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), junk);  // nothing of the original lost
    EXPECT_EQ(Stored("FreqOfA4").toInt(), 4400);  // the fresh file
    EXPECT_EQ(Stored("Tempo").toInt(), 120);

    // The next start finds the fresh file and says nothing.
    LoadParameterSet();
    EXPECT_TRUE(TakeSettingsProblems().isEmpty());
    QFile::remove(strAside);
}

// What is in the settings file's place and cannot be settings is moved aside
// (never read whole, never followed), said once with the reason, and a fresh
// file written; what a link pointed to stays as it was.
TEST_F(ParamSetTest, BadSettingsFilesAreMovedAsideWithTheReason) {
    const QString strPath = StorePath();
    const QString strDir = QFileInfo(strPath).absolutePath();
    const QString strOutside = strDir + "/../outside-passwd";
    const QByteArray outside = "root:x:0:0:root:/root:/bin/bash\n";
    struct Case {
        const char* name;
        std::function<void()> make;
        QString reason;
    } cases[] = {
        {"over 1 MB of settings text",
         [&] {
             QFile f(strPath);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[Setting]\nTempo=88\n");
             f.write(QByteArray(3 << 20, 'x'));
         },
         "it holds 3 MB, settings never take more than 1 MB"},
        {"a link to a file outside", [&] { ASSERT_TRUE(QFile::link(strOutside, strPath)); },
         "it is a symbolic link, which is not followed"},
        {"a link to /dev/zero", [&] { ASSERT_TRUE(QFile::link("/dev/zero", strPath)); },
         "it is a symbolic link, which is not followed"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(strPath).constData(), 0600), 0); },
         "it is a FIFO (named pipe)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(strDir).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(strDir));
        {
            QFile f(strOutside);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(outside);
        }
        c.make();
        theEngine.m_nTempo = 77;
        LoadParameterSet();
        EXPECT_EQ(theEngine.m_nTempo, 120);
        const QStringList asides = AsideFiles();
        ASSERT_EQ(asides.size(), 1);
        EXPECT_EQ(
            TakeSettingsProblems(),
            QStringList{"The settings could not be read and were moved aside; a fresh "
                        "settings file has been written.\n" +
                        strPath + " is now " + strDir + "/" + asides[0] + " (" + c.reason + ")"});
        theEngine.m_nTempo = 90;
        SaveParameterSet();
        EXPECT_FALSE(QFileInfo(strPath).isSymLink());
        EXPECT_EQ(Stored("Tempo").toInt(), 90);
        QFile f(strOutside);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), outside);
        QFile::remove(strOutside);
    }
}

// Moved aside many times over, even within one second: every file keeps its
// own name, and only the newest five stay.
TEST_F(ParamSetTest, AtMostFiveMovedAsideFilesAreKeptUnderTheirOwnNames) {
    const QString strPath = StorePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(strPath).absolutePath()));
    for (int i = 0; i < 8; ++i) {
        QFile f(strPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1, '\0') + QByteArray::number(i));
        f.close();
        LoadParameterSet();
        ASSERT_EQ(TakeSettingsProblems().size(), 1);
    }
    const QStringList asides = AsideFiles();
    ASSERT_EQ(asides.size(), 5);
    // the newest five: the contents of runs 3 to 7, in order
    for (int i = 0; i < 5; ++i) {
        QFile f(QFileInfo(strPath).absolutePath() + "/" + asides[i]);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(1, '\0') + QByteArray::number(i + 3));
    }
}

// A link put in the file's place while the program runs is not written through.
TEST_F(ParamSetTest, ASaveNeverWritesThroughALink) {
    const QString strPath = StorePath();
    const QString strOutside = QFileInfo(strPath).absolutePath() + "/../outside";
    LoadParameterSet();
    ASSERT_TRUE(TakeSettingsProblems().isEmpty());
    SaveParameterSet();
    {
        QFile f(strOutside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep\n");
    }
    ASSERT_TRUE(QFile::remove(strPath));
    ASSERT_TRUE(QFile::link(strOutside, strPath));
    SaveParameterSet();
    WriteViewSetting("MusicKey", 3);
    QFile f(strOutside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep\n");
    EXPECT_TRUE(QFileInfo(strPath).isSymLink());
    // and no copy of ours is left beside it
    const QStringList left = QDir(QFileInfo(strPath).absolutePath())
                                 .entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_EQ(left, QStringList{"Selvane.conf"});
    QFile::remove(strOutside);
}
