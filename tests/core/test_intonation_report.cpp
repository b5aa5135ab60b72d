// The intonation report's counts, the analyser's report of a rendered take,
// and the practice log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/report_fixture.h"
#include "report/intonation_counter.h"
#include "report/intonation_log.h"

namespace {

CAnalysisReading Reading(int nNote, double dCents, bool bLoud = true, bool bPitched = true) {
    CAnalysisReading r;
    r.nNoteIndex = nNote;
    r.dCents = dCents;
    r.dHz = bPitched ? 440 : 0;
    r.bLoudEnough = bLoud;
    r.bPitched = bPitched;
    r.nSamples = 8192;
    return r;
}

const CNoteStats* FindNote(const CSessionSummary& s, int nNote) {
    for (const CNoteStats& n : s.notes)
        if (n.nNoteIndex == nNote) return &n;
    return nullptr;
}

// --- counting rules --------------------------------------------------------------

TEST(IntonationCounter, HeldNotesLeaveOutTheAttackAndShortRuns) {
    const CAnalysisReading quiet = Reading(41, 0, false);
    const CAnalysisReading unpitched = Reading(41, 0, true, false);
    struct Case {
        const char* name;
        std::vector<CAnalysisReading> readings;
        int nHeld, nReadings;
        double dMean, dSpread, dShare;
    };
    const std::vector<Case> cases = {
        {"attack left out",
         {Reading(41, 40), Reading(41, 10), Reading(41, 10), Reading(41, 10)},
         1,
         3,
         10,
         0,
         1},
        {"one reading after the attack is too short",
         {Reading(41, 40), Reading(41, 10)},
         0,
         0,
         0,
         0,
         0},
        {"a quiet reading ends the run",
         {Reading(41, 0), Reading(41, 10), quiet, Reading(41, 10), Reading(41, 10)},
         0,
         0,
         0,
         0,
         0},
        {"a reading without pitch ends the run",
         {Reading(41, 0), Reading(41, 10), Reading(41, 20), unpitched, Reading(41, 0),
          Reading(41, 10), Reading(41, 20)},
         2,
         4,
         15,
         5,
         0.5},
        {"another note starts a new held note",
         {Reading(41, 0), Reading(41, -10), Reading(41, -30), Reading(43, 0), Reading(41, 0),
          Reading(41, -10), Reading(41, -30)},
         2,
         4,
         -20,
         10,
         0.5},
        {"quiet and unpitched readings alone count nothing",
         {quiet, quiet, unpitched, unpitched},
         0,
         0,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIntonationCounter counter(0);
        for (const CAnalysisReading& r : c.readings) counter.Add(r);
        const CSessionSummary s = counter.Summary();
        const CNoteStats* pD4 = FindNote(s, 41);
        if (c.nHeld == 0) {
            EXPECT_EQ(pD4, nullptr);
            EXPECT_EQ(s.dCountedSeconds, 0);
            continue;
        }
        ASSERT_NE(pD4, nullptr);
        EXPECT_EQ(pD4->nHeldNotes, c.nHeld);
        EXPECT_EQ(pD4->nReadings, c.nReadings);
        EXPECT_NEAR(pD4->dSeconds, c.nReadings * 8192.0 / 44100, 1e-9);
        EXPECT_NEAR(pD4->dMeanCents, c.dMean, 1e-9);
        EXPECT_NEAR(pD4->dSpreadCents, c.dSpread, 1e-9);
        EXPECT_NEAR(pD4->dInTuneShare, c.dShare, 1e-9);
    }
}

TEST(IntonationCounter, SessionFiguresAndNewSession) {
    CIntonationCounter counter(100);
    for (double c : {0.0, 10.0, 10.0}) counter.Add(Reading(41, c));  // D4: +10, +10
    for (double c : {0.0, -20.0, -40.0, -30.0})
        counter.Add(Reading(43, c));  // E4: -20 -40 -30, the run still going
    const CSessionSummary s = counter.Summary();
    ASSERT_EQ(s.notes.size(), 2u);
    EXPECT_EQ(s.notes[0].nNoteIndex, 41);  // ascending
    EXPECT_EQ(s.notes[1].nNoteIndex, 43);
    EXPECT_EQ(s.nReadings, 5);
    EXPECT_NEAR(s.dInTuneShare, 2.0 / 5, 1e-12);
    EXPECT_NEAR(s.dMeanAbsCents, (10 + 10 + 20 + 40 + 30) / 5.0, 1e-12);
    EXPECT_NEAR(s.dCountedSeconds, 5 * 8192.0 / 44100, 1e-9);
    EXPECT_EQ(s.tStart, 100);

    counter.Reset(200);
    // The run going at the reset is gone too: one more E4 reading is an attack.
    counter.Add(Reading(43, -30));
    counter.Add(Reading(43, -30));
    EXPECT_TRUE(counter.Summary().notes.empty());
    EXPECT_EQ(counter.Summary().tStart, 200);
}

// --- the analyser's report of a rendered take -------------------------------------

std::string RunAnalyzer(const std::string& strArgs, int& nStatus) {
    const std::string cmd = std::string(SELVANE_ANALYZE_EXE) + " " + strArgs + " 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    std::string out;
    if (!pipe) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int status = ::pclose(pipe);
    nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

struct Row {
    std::string note;
    int nIndex, nHeld;
    double dSeconds, dMean, dSpread, dShare;
};

std::vector<Row> ParseReportCsv(const std::string& csv) {
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "note,note_index,held_notes,seconds,mean_cents,spread_cents,in_tune_share");
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        Row r;
        char note[16] = {};
        EXPECT_EQ(std::sscanf(line.c_str(), "%15[^,],%d,%d,%lf,%lf,%lf,%lf", note, &r.nIndex,
                              &r.nHeld, &r.dSeconds, &r.dMean, &r.dSpread, &r.dShare),
                  7)
            << line;
        r.note = note;
        rows.push_back(r);
    }
    return rows;
}

TEST(IntonationReportCli, KnownTakeInThePreciseMode) {
    using namespace report_fixture;
    const std::string path = WriteKnownTake("intonation_known_take.wav");
    int nStatus = -1;
    const std::string out = RunAnalyzer("--report --precise --csv " + path, nStatus);
    ASSERT_EQ(nStatus, 0) << out;
    const std::vector<Row> rows = ParseReportCsv(out);
    ASSERT_EQ(rows.size(), 3u) << out;
    const double dReading = 8192.0 / 44100;
    struct Expected {
        const char* note;
        int nIndex, nHeld, nReadings;
        double dMean;
    };
    const Expected expected[] = {
        {"D4", D4, 3, 15, 10}, {"E4", E4, 2, 10, -20}, {"A4", A4, 1, 11, 5}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].note);
        EXPECT_EQ(rows[i].note, expected[i].note);
        EXPECT_EQ(rows[i].nIndex, expected[i].nIndex);
        EXPECT_EQ(rows[i].nHeld, expected[i].nHeld);
        EXPECT_NEAR(rows[i].dSeconds, expected[i].nReadings * dReading, 0.006);
        EXPECT_NEAR(rows[i].dMean, expected[i].dMean, 1.0);
    }
    // Steady notes: no spread; all D4 readings in tune, no E4 reading.
    EXPECT_LT(rows[0].dSpread, 1.0);
    EXPECT_EQ(rows[0].dShare, 1.0);
    EXPECT_EQ(rows[1].dShare, 0.0);
    std::filesystem::remove(path);
}

TEST(IntonationReportCli, SilenceAndNoiseCountNothing) {
    const std::string path = report_fixture::WriteNoTones("intonation_no_tones.wav");
    for (const char* mode : {"--precise", ""}) {
        SCOPED_TRACE(mode);
        int nStatus = -1;
        const std::string out =
            RunAnalyzer(std::string("--report --csv ") + mode + " " + path, nStatus);
        EXPECT_EQ(nStatus, 0);
        EXPECT_EQ(out,
                  "note,note_index,held_notes,seconds,mean_cents,spread_cents,in_tune_share\n");
    }
    std::filesystem::remove(path);
}

// --- the practice log --------------------------------------------------------------

CSessionSummary MinuteSession(std::time_t tStart, double dD4Cents) {
    CIntonationCounter counter(tStart);
    // 330 readings of 8192 samples: a little over a minute on D4, and one E4.
    for (int i = 0; i < 331; ++i) counter.Add(Reading(41, i == 0 ? 0 : dD4Cents));
    for (int i = 0; i < 4; ++i) counter.Add(Reading(43, -20));
    return counter.Summary();
}

TEST(IntonationLog, WrittenReadBackDamagedLinesSkipped) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("intonation_log_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string path = (dir / "Velkorin" / "Selvane" / "intonation-log.csv").string();
    CIntonationLog log(path);

    EXPECT_EQ(log.EndSession(MinuteSession(1'700'000'000, 12)), "");
    {
        // A line of rubbish, and a line cut off by a crash (no newline).
        std::ofstream f(path, std::ios::app);
        f << "2026-12-15T20:43:46+00:00,61.00,D4,x,1,2,3,0.5\n";
        f << "2026-12-15T20:43:46+00:00,61.00,D";
    }
    EXPECT_EQ(log.EndSession(MinuteSession(1'700'100'000, -8)), "");
    // Under a minute: not logged.
    CIntonationCounter shortOne(1'700'200'000);
    for (int i = 0; i < 20; ++i) shortOne.Add(Reading(41, 3));
    EXPECT_EQ(log.EndSession(shortOne.Summary()), "");

    const CLogContents contents = log.Read();
    EXPECT_EQ(contents.nDamagedLines, 2);
    ASSERT_EQ(contents.sessions.size(), 2u);
    const CLoggedSession& first = contents.sessions[0];
    EXPECT_EQ(first.strStart, IsoLocalTimeMillis(1'700'000'000, 0));
    EXPECT_NEAR(first.dSessionSeconds, 333 * 8192.0 / 44100, 0.01);
    ASSERT_EQ(first.notes.size(), 2u);
    EXPECT_EQ(first.notes[0].strNote, "D4");
    EXPECT_EQ(first.notes[0].nHeldNotes, 1);
    EXPECT_NEAR(first.notes[0].dMeanCents, 12, 1e-9);
    EXPECT_NEAR(first.notes[0].dInTuneShare, 1, 1e-9);
    EXPECT_EQ(first.notes[1].strNote, "E4");
    EXPECT_NEAR(first.notes[1].dMeanCents, -20, 1e-9);
    ASSERT_NE(contents.sessions[1].Find(41), nullptr);
    EXPECT_NEAR(contents.sessions[1].Find(41)->dMeanCents, -8, 1e-9);
    std::filesystem::remove_all(dir);
}

TEST(IntonationLog, UnwritableLogReportedOnceAndSessionsKept) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("intonation_ro_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // The log's path is taken by a folder: no file can be written there.
    const auto path = dir / "intonation-log.csv";
    std::filesystem::create_directories(path);
    CIntonationLog log(path.string());
    const std::string first = log.EndSession(MinuteSession(1'700'000'000, 5));
    EXPECT_NE(first.find("could not be written"), std::string::npos) << first;
    EXPECT_EQ(log.EndSession(MinuteSession(1'700'100'000, 6)), "");
    const CLogContents contents = log.Read();
    ASSERT_EQ(contents.sessions.size(), 2u);
    EXPECT_NEAR(contents.sessions[1].Find(41)->dMeanCents, 6, 1e-9);
    std::filesystem::remove_all(dir);
}

}  // namespace
