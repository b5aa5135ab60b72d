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
#include "core/track_fixture.h"
#include "report/intonation_counter.h"
#include "report/intonation_log.h"

namespace {

// A finished note as the note rules give it: nFrames steady frames at these
// deviations, one every track hop.
CNote Note(int nNote, std::vector<double> cents, double dVibratoCents = 0, double dVibratoHz = 0) {
    CNote n;
    n.nNoteIndex = nNote;
    n.frameCents = std::move(cents);
    n.dStartSeconds = 1.0;
    n.dEndSeconds = 1.0 + n.frameCents.size() * (TRACK_HOP_SAMPLES / 44100.0);
    n.vibrato.dCents = dVibratoCents;
    n.vibrato.dHz = dVibratoHz;
    double dSum = 0;
    for (double c : n.frameCents) dSum += c;
    n.dMeanCents = n.frameCents.empty() ? 0 : dSum / n.frameCents.size();
    return n;
}

std::vector<double> Steady(int nFrames, double dCents) { return std::vector<double>(nFrames, dCents); }

// The result points into the summary passed in, so keep that summary in a named variable while the
// pointer is used. Null means that the note has no entry at all.
const CNoteStats* FindNote(const CSessionSummary& s, int nNote) {
    for (const CNoteStats& n : s.notes)
        if (n.nNoteIndex == nNote) return &n;
    return nullptr;
}

constexpr double kHop = TRACK_HOP_SAMPLES / 44100.0;

// --- counting rules --------------------------------------------------------------

TEST(IntonationCounter, NotesCountWhenTheirSteadyPartLasts150ms) {
    struct Case {
        const char* name;
        std::vector<CNote> notes;
        int nHeld, nReadings;
        double dMean, dSpread, dShare, dVibratoCents, dVibratoHz;
    };
    const std::vector<Case> cases = {
        {"one note of 35 frames (0.41 s)", {Note(41, Steady(35, 10))}, 1, 35, 10, 0, 1, 0, 0},
        {"a note of 12 frames (0.14 s) is too short", {Note(41, Steady(12, 10))}, 0, 0, 0, 0, 0, 0, 0},
        {"13 frames (0.151 s) are enough", {Note(41, Steady(13, 10))}, 1, 13, 10, 0, 1, 0, 0},
        {"two held notes, spread and share over their frames",
         {Note(41, Steady(20, 10)), Note(41, Steady(20, 20))}, 2, 40, 15, 5, 0.5, 0, 0},
        {"another note is counted apart",
         {Note(41, Steady(20, 0)), Note(43, Steady(20, 50)), Note(41, Steady(20, -10))}, 2, 40, -5, 5, 1, 0, 0},
        {"vibrato over the notes that have it, weighted by their seconds",
         {Note(41, Steady(20, 0), 20, 5), Note(41, Steady(60, 0), 40, 6), Note(41, Steady(20, 0))},
         3, 100, 0, 0, 1, 35, 5.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIntonationCounter counter(0);
        for (const CNote& n : c.notes) counter.AddNote(n);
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
        EXPECT_NEAR(pD4->dSeconds, c.nReadings * kHop, 1e-9);
        EXPECT_NEAR(pD4->dMeanCents, c.dMean, 1e-9);
        EXPECT_NEAR(pD4->dSpreadCents, c.dSpread, 1e-9);
        EXPECT_NEAR(pD4->dInTuneShare, c.dShare, 1e-9);
        EXPECT_NEAR(pD4->dVibratoCents, c.dVibratoCents, 1e-9);
        EXPECT_NEAR(pD4->dVibratoHz, c.dVibratoHz, 1e-9);
    }
}

TEST(IntonationCounter, SessionFiguresAndNewSession) {
    CIntonationCounter counter(100);
    counter.AddNote(Note(41, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
    counter.AddNote(Note(43, {-20, -40, -30, -20, -40, -30, -20, -40, -30, -20, -40, -30, -30, -30}));
    const CSessionSummary s = counter.Summary();
    ASSERT_EQ(s.notes.size(), 2u);
    EXPECT_EQ(s.notes[0].nNoteIndex, 41);  // ascending
    EXPECT_EQ(s.notes[1].nNoteIndex, 43);
    EXPECT_EQ(s.nReadings, 28);
    EXPECT_NEAR(s.dInTuneShare, 14.0 / 28, 1e-12);
    EXPECT_NEAR(s.dMeanAbsCents, (14 * 10 + 4 * 20 + 4 * 40 + 6 * 30) / 28.0, 1e-12);
    EXPECT_NEAR(s.dCountedSeconds, 28 * kHop, 1e-9);
    EXPECT_EQ(s.tStart, 100);

    counter.Reset(200);
    EXPECT_TRUE(counter.Summary().notes.empty());
    EXPECT_EQ(counter.Summary().tStart, 200);
}

// From the track: the note going on counts in the summary before it ends, and
// frames that heard the program's own sound are passed over, so that a click in a
// held note neither counts as a note nor cuts the held note in two.
TEST(IntonationCounter, TrackFramesOfOwnSoundArePassedOver) {
    const RenderedPhrase phrase = RenderPhrase(
        {{0.1, 0}, {1.0, NoteHz(41)}, {0.06, NoteHz(86)}, {1.0, NoteHz(41)}, {0.1, 0}});
    const int64_t nClickFrom = phrase.partStart[2], nClickTo = phrase.partStart[3];
    for (bool bMarked : {true, false}) {
        SCOPED_TRACE(bMarked ? "own sound marked" : "not marked");
        CIntonationCounter counter(0);
        int nFrames = 0;
        for (const CTrackFrame& f : TrackOf(phrase.samples)) {
            const bool bOwn = f.nEndSample - TRACK_LONG_WINDOW_SAMPLES < nClickTo + 4410 &&
                              f.nEndSample > nClickFrom;
            counter.OnTrackFrame(f, bMarked && bOwn);
            // Half way through the first note it is already in the summary.
            if (++nFrames == 60) {
                ASSERT_NE(FindNote(counter.Summary(), 41), nullptr);
            }
        }
        const CSessionSummary s = counter.Summary();
        ASSERT_EQ(s.notes.size(), 1u);
        EXPECT_EQ(s.notes[0].nNoteIndex, 41);
        EXPECT_EQ(s.notes[0].nHeldNotes, bMarked ? 1 : 2);
        EXPECT_NEAR(s.notes[0].dMeanCents, 0, 0.5);
    }
}

// Each line names the key and the session's start, so exports can be put together.
TEST(IntonationCounter, CsvLinesCarryTheKeyAndTheSessionsStart) {
    const std::time_t tStart = 1767225600;  // 2026-01-01T00:00:00Z
    CIntonationCounter counter(tStart);
    counter.AddNote(Note(41, Steady(32, 10)));  // 0.37 s
    counter.AddNote(Note(46, Steady(32, -20)));
    const std::string strDate = IsoLocalTime(tStart);
    ASSERT_EQ(strDate.size(), 25u) << strDate;  // 2026-01-01T01:00:00+01:00 in any zone
    const std::string csv = FormatReportCsv(counter.Summary(), "1 = #F/bG");
    EXPECT_EQ(csv,
              "note,note_index,held_notes,seconds,mean_cents,spread_cents,in_tune_share,"
              "vibrato_cents,vibrato_hz,key,date\n"
              "D4,41,1,0.37,10.00,0.00,1.000,0.00,0.00,1 = #F/bG," + strDate + "\n"
              "G4,46,1,0.37,-20.00,0.00,0.000,0.00,0.00,1 = #F/bG," + strDate + "\n");
    // a name that would break the columns loses the characters that would
    EXPECT_NE(FormatReportCsv(counter.Summary(), "a,\"b").find(",ab," + strDate + "\n"), std::string::npos);
    // a session of unknown start leaves the date empty
    counter.Reset(0);
    counter.AddNote(Note(41, Steady(32, 5)));
    EXPECT_EQ(FormatReportCsv(counter.Summary(), std::string()),
              "note,note_index,held_notes,seconds,mean_cents,spread_cents,in_tune_share,"
              "vibrato_cents,vibrato_hz,key,date\n"
              "D4,41,1,0.37,5.00,0.00,1.000,0.00,0.00,,\n");
}

// --- the analyser's report of a rendered take -------------------------------------

std::string RunAnalyzer(const std::string& strArgs, int& nStatus) {
    // Error output is merged into the result, so it shows in failure messages and also breaks an
    // exact comparison of the CSV.
    const std::string cmd = std::string(SELVANE_ANALYZE_EXE) + " " + strArgs + " 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    std::string out;
    // nStatus is left untouched when the pipe cannot be opened; callers therefore start it at -1
    // so that this reads as a failure.
    if (!pipe) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    // pclose returns a wait status, not the exit code. A program ended by a signal has no exit
    // code and is reported as -1.
    const int status = ::pclose(pipe);
    nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

struct Row {
    std::string note;
    int nIndex, nHeld;
    double dSeconds, dMean, dSpread, dShare, dVibratoCents, dVibratoHz;
};

std::vector<Row> ParseReportCsv(const std::string& csv) {
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "note,note_index,held_notes,seconds,mean_cents,spread_cents,in_tune_share,"
              "vibrato_cents,vibrato_hz,key,date");
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        Row r;
        char note[16] = {};
        EXPECT_EQ(std::sscanf(line.c_str(), "%15[^,],%d,%d,%lf,%lf,%lf,%lf,%lf,%lf", note,
                              &r.nIndex, &r.nHeld, &r.dSeconds, &r.dMean, &r.dSpread, &r.dShare,
                              &r.dVibratoCents, &r.dVibratoHz),
                  9)
            << line;
        r.note = note;
        // a file analysed from the command line has neither key nor date
        EXPECT_TRUE(line.size() >= 2 && line.compare(line.size() - 2, 2, ",,") == 0) << line;
        rows.push_back(r);
    }
    return rows;
}

TEST(IntonationReportCli, KnownTake) {
    using namespace report_fixture;
    const std::string path = WriteKnownTake("intonation_known_take.wav");
    int nStatus = -1;
    const std::string out = RunAnalyzer("--report --csv " + path, nStatus);
    ASSERT_EQ(nStatus, 0) << out;
    const std::vector<Row> rows = ParseReportCsv(out);
    ASSERT_EQ(rows.size(), 3u) << out;
    const double dNote = NOTE_BLOCKS * 8192.0 / 44100;
    struct Expected {
        const char* note;
        int nIndex, nHeld;
        double dSeconds, dMean;
    };
    const Expected expected[] = {{"D4", D4, 3, 3 * dNote, 10},
                                 {"E4", E4, 2, 2 * dNote, -20},
                                 {"A4", A4, 1, VIBRATO_BLOCKS * 8192.0 / 44100, 5}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].note);
        EXPECT_EQ(rows[i].note, expected[i].note);
        EXPECT_EQ(rows[i].nIndex, expected[i].nIndex);
        EXPECT_EQ(rows[i].nHeld, expected[i].nHeld);
        // Each note's steady part: all of it but the attack and the release (under
        // vibrato up to half a cycle at each end).
        EXPECT_LE(rows[i].dSeconds, expected[i].dSeconds);
        EXPECT_GT(rows[i].dSeconds, expected[i].dSeconds - rows[i].nHeld * 0.2);
        EXPECT_NEAR(rows[i].dMean, expected[i].dMean, 0.5);
    }
    // Steady notes: no spread, no vibrato; all D4 frames in tune, no E4 frame.
    EXPECT_LT(rows[0].dSpread, 1.0);
    EXPECT_EQ(rows[0].dShare, 1.0);
    EXPECT_EQ(rows[1].dShare, 0.0);
    EXPECT_EQ(rows[0].dVibratoCents, 0.0);
    EXPECT_EQ(rows[0].dVibratoHz, 0.0);
    // The A4's vibrato of +-25 cents at 5.5 Hz: its spread is the swing's (25 / sqrt 2).
    EXPECT_NEAR(rows[2].dVibratoCents, 25, 25 * 0.15);
    EXPECT_NEAR(rows[2].dVibratoHz, 5.5, 0.5);
    EXPECT_NEAR(rows[2].dSpread, 25 / std::sqrt(2.0), 2.5);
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
                  "note,note_index,held_notes,seconds,mean_cents,spread_cents,in_tune_share,"
                  "vibrato_cents,vibrato_hz,key,date\n");
    }
    std::filesystem::remove(path);
}

// --- the practice log --------------------------------------------------------------

CSessionSummary MinuteSession(std::time_t tStart, double dD4Cents) {
    CIntonationCounter counter(tStart);
    // 5300 frames: a little over a minute on D4, and one E4.
    counter.AddNote(Note(41, Steady(5300, dD4Cents)));
    counter.AddNote(Note(43, Steady(20, -20)));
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
    for (int i = 0; i < 20; ++i) shortOne.AddNote(Note(41, Steady(100, 3)));
    EXPECT_EQ(log.EndSession(shortOne.Summary()), "");

    const CLogContents contents = log.Read();
    EXPECT_EQ(contents.nDamagedLines, 2);
    ASSERT_EQ(contents.sessions.size(), 2u);
    const CLoggedSession& first = contents.sessions[0];
    EXPECT_EQ(first.strStart, IsoLocalTimeMillis(1'700'000'000, 0));
    EXPECT_NEAR(first.dSessionSeconds, 5320 * kHop, 0.01);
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
    // An empty string normally means success; here the second write fails as well, but the failure
    // has already been reported.
    EXPECT_EQ(log.EndSession(MinuteSession(1'700'100'000, 6)), "");
    // Both sessions must come back although neither reached the disk, so the log object has to
    // hold on to what it could not write.
    const CLogContents contents = log.Read();
    ASSERT_EQ(contents.sessions.size(), 2u);
    EXPECT_NEAR(contents.sessions[1].Find(41)->dMeanCents, 6, 1e-9);
    std::filesystem::remove_all(dir);
}

// A log from before the vibrato was counted (its header and 8-field lines) reads
// on, and today's sessions append to it with their vibrato.
TEST(IntonationLog, LinesWithAndWithoutVibratoBothRead) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("intonation_vib_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "intonation-log.csv").string();
    {
        std::ofstream f(path);
        f << INTONATION_LOG_HEADER_BEFORE_VIBRATO << "\n"
          << "2026-12-15T20:43:46+00:00,61.00,D4,3,40.50,4.25,6.10,0.800\n"
          << "2026-12-15T20:43:46+00:00,61.00,A4,1,20.50,-2.00,3.00,0.950\n";
    }
    CIntonationLog log(path);
    CIntonationCounter counter(1'700'000'000);
    counter.AddNote(Note(41, Steady(5300, 7), 22.5, 5.75));
    EXPECT_EQ(log.EndSession(counter.Summary()), "");

    const CLogContents contents = log.Read();
    EXPECT_EQ(contents.nDamagedLines, 0);
    ASSERT_EQ(contents.sessions.size(), 2u);
    const CLoggedNote* pOld = contents.sessions[0].Find(41);
    ASSERT_NE(pOld, nullptr);
    EXPECT_EQ(pOld->nHeldNotes, 3);
    EXPECT_NEAR(pOld->dMeanCents, 4.25, 1e-9);
    EXPECT_EQ(pOld->dVibratoCents, 0.0);
    EXPECT_EQ(pOld->dVibratoHz, 0.0);
    const CLoggedNote* pNew = contents.sessions[1].Find(41);
    ASSERT_NE(pNew, nullptr);
    EXPECT_NEAR(pNew->dMeanCents, 7, 1e-9);
    EXPECT_NEAR(pNew->dVibratoCents, 22.5, 0.005);
    EXPECT_NEAR(pNew->dVibratoHz, 5.75, 0.005);
    // A line with a damaged vibrato field is skipped, not read as no vibrato.
    {
        std::ofstream f(path, std::ios::app);
        f << "2026-12-15T20:43:46+00:00,61.00,D4,3,40.50,4.25,6.10,0.800,x,5.5\n";
    }
    EXPECT_EQ(log.Read().nDamagedLines, 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
