// The report by string and finger from the command line, on rendered scales in
// 1=D and 1=G with a known deviation on each note.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/report_fixture.h"

namespace {

struct RunResult {
    int nStatus = -1;
    std::string strOut, strErr;
};

RunResult RunAnalyzer(const std::string& strArgs) {
    const std::string errPath =
        (std::filesystem::temp_directory_path() / ("fingers_err_" + std::to_string(::getpid())))
            .string();
    const std::string cmd = std::string(SELVANE_ANALYZE_EXE) + " " + strArgs + " 2>" + errPath;
    RunResult r;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.strOut.append(buf.data(), n);
    const int status = ::pclose(pipe);
    r.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath);
    r.strErr.assign(std::istreambuf_iterator<char>(err), {});
    std::filesystem::remove(errPath);
    return r;
}

struct Played {
    int nNote;
    double dCents;
    const char* pszString;  // where the books put it in first position
    int nFinger;
};

std::string RenderPhrase(const std::string& strName, const std::vector<Played>& phrase,
                         int nExtraNote = -1) {
    using namespace report_fixture;
    Take take;
    take.Silence(2);
    for (const Played& p : phrase) {
        // Each note twice, with a rest between, so it counts as two held notes.
        for (int i = 0; i < 2; ++i) {
            take.Tone(p.nNote, NOTE_BLOCKS, [&p](double) { return p.dCents; });
            take.Silence(2);
        }
    }
    if (nExtraNote >= 0) {
        take.Tone(nExtraNote, NOTE_BLOCKS, [](double) { return 0.0; });
        take.Silence(2);
    }
    return take.Write(std::to_string(::getpid()) + "_" + strName);
}

struct Row {
    std::string strString, strNote;
    int nFinger = -1, nIndex = -1, nHeld = -1;
    double dSeconds = 0, dMean = 0;
};

std::vector<Row> ParseCsv(const std::string& csv) {
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "string,finger,note,note_index,held_notes,seconds,mean_cents");
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        Row r;
        char szString[16] = {}, szNote[16] = {};
        EXPECT_EQ(std::sscanf(line.c_str(), "%15[^,],%d,%15[^,],%d,%d,%lf,%lf", szString,
                              &r.nFinger, szNote, &r.nIndex, &r.nHeld, &r.dSeconds, &r.dMean),
                  7)
            << line;
        r.strString = szString;
        r.strNote = szNote;
        rows.push_back(r);
    }
    return rows;
}

constexpr int D4 = 41, E4 = 43, Fs4 = 45, G4 = 46, Gs4 = 47, A4 = 48, B4 = 50, C5 = 51, Cs5 = 52,
              D5 = 53, E5 = 55, Fs5 = 57;

struct Phrase {
    const char* pszKey;
    std::vector<Played> notes;  // in the order the CSV lists them
};

const Phrase kPhrases[] = {
    {"\"1 = D\"",
     {{D4, 8, "inner", 0},
      {E4, -6, "inner", 1},
      {Fs4, 12, "inner", 2},
      {G4, -10, "inner", 3},
      {Gs4, 5, "inner", 3},  // #4 leans on the 3rd finger
      {A4, 3, "outer", 0},
      {B4, -14, "outer", 1},
      {Cs5, 9, "outer", 2},
      {D5, -4, "outer", 3},
      {E5, 6, "outer", 4}}},
    {"Bb",  // a short form; the 1=bB "37弦" layout
     {{D4, 8, "inner", 0},
      {E4 - 1, -6, "inner", 1},
      {E4 + 1, 12, "inner", 2},
      {G4, -10, "inner", 3},
      {A4, 3, "outer", 0},
      {B4 - 1, -14, "outer", 1},
      {C5, 9, "outer", 2},
      {D5, -4, "outer", 3},
      {D5 + 1, 6, "outer", 4}}},
    {"G",
     {{D4, 8, "inner", 0},
      {E4, -6, "inner", 1},
      {Fs4, 12, "inner", 2},
      {G4, -10, "inner", 3},
      {A4, 3, "outer", 0},
      {B4, -14, "outer", 1},
      {C5, 9, "outer", 2},    // the outer 2nd finger plays C5 in 1=G
      {Cs5, -7, "outer", 2},  // #4, the 2nd finger raised
      {D5, -4, "outer", 3},
      {E5, 6, "outer", 4}}},
};

TEST(FingersCli, EveryNoteOfAScaleUnderItsStringAndFingerInFirstPosition) {
    // Two notes' steady parts: all of each but its attack and release.
    const double dHeldSeconds = 2 * report_fixture::NOTE_BLOCKS * 8192.0 / 44100;
    for (const Phrase& phrase : kPhrases) {
        SCOPED_TRACE(phrase.pszKey);
        const std::string path = RenderPhrase("fingers_phrase.wav", phrase.notes, Fs5);
        for (const char* pszMode : {"--precise", ""}) {
            SCOPED_TRACE(pszMode);
            const RunResult r =
                RunAnalyzer(std::string("--report --fingers --key ") + phrase.pszKey +
                            " --position 1 --csv " + pszMode + " " + path);
            ASSERT_EQ(r.nStatus, 0) << r.strErr;
            const std::vector<Row> rows = ParseCsv(r.strOut);
            ASSERT_EQ(rows.size(), phrase.notes.size()) << r.strOut;
            for (size_t i = 0; i < rows.size(); ++i) {
                const Played& p = phrase.notes[i];
                SCOPED_TRACE(rows[i].strNote);
                EXPECT_EQ(rows[i].nIndex, p.nNote);
                EXPECT_EQ(rows[i].strString, p.pszString);
                EXPECT_EQ(rows[i].nFinger, p.nFinger);
                EXPECT_EQ(rows[i].nHeld, 2);
                EXPECT_LE(rows[i].dSeconds, dHeldSeconds);
                EXPECT_GT(rows[i].dSeconds, dHeldSeconds - 2 * 0.05);
                EXPECT_NEAR(rows[i].dMean, p.dCents, 2.0);
            }
            // F#5 is beyond first position: left out of the rows and named.
            EXPECT_NE(r.strErr.find("not in position 1: #F/bG5"), std::string::npos) << r.strErr;
        }
        std::filesystem::remove(path);
    }
}

TEST(FingersCli, HigherPositionsMoveTheNotesToOtherFingers) {
    // 1=D second position: A4 on the inner 2nd finger, D5 on the outer 1st; E4 outside.
    const std::string path =
        RenderPhrase("fingers_second.wav", {{E4, 0, "", 0}, {A4, 4, "", 0}, {D5, -3, "", 0}});
    const RunResult r =
        RunAnalyzer("--report --fingers --key \"1 = D\" --position 2 --csv --precise " + path);
    ASSERT_EQ(r.nStatus, 0) << r.strErr;
    const std::vector<Row> rows = ParseCsv(r.strOut);
    ASSERT_EQ(rows.size(), 2u) << r.strOut;
    EXPECT_EQ(rows[0].strString + std::to_string(rows[0].nFinger), "inner2");
    EXPECT_EQ(rows[0].nIndex, A4);
    EXPECT_EQ(rows[1].strString + std::to_string(rows[1].nFinger), "outer1");
    EXPECT_EQ(rows[1].nIndex, D5);
    EXPECT_NE(r.strErr.find("not in position 2: E4"), std::string::npos) << r.strErr;
    // The zhonghu, G3-D4, in 1=G first position: A4 is its outer 4th finger.
    const RunResult z =
        RunAnalyzer("--report --fingers --key G --tuning zhonghu --csv --precise " + path);
    ASSERT_EQ(z.nStatus, 0) << z.strErr;
    const std::vector<Row> zrows = ParseCsv(z.strOut);
    ASSERT_EQ(zrows.size(), 2u) << z.strOut;
    EXPECT_EQ(zrows[0].strString + std::to_string(zrows[0].nFinger) + zrows[0].strNote, "outer1E4");
    EXPECT_EQ(zrows[1].strString + std::to_string(zrows[1].nFinger) + zrows[1].strNote, "outer4A4");
    std::filesystem::remove(path);
}

TEST(FingersCli, WrongArgumentsAreRefusedWithTheirReason) {
    struct Case {
        const char* pszArgs;
        const char* pszReason;
    };
    const Case cases[] = {
        {"--report --fingers x.wav", "needs the key"},
        {"--report --fingers --key H x.wav", "--key H: not a key"},
        {"--report --fingers --key D --position 4 x.wav", "the position is 1, 2 or 3"},
        {"--report --fingers --key D --tuning viola x.wav", "the tuning is erhu, zhonghu"},
        {"--report --fingers --key D --tuning 13 x.wav", "the tuning is erhu, zhonghu"},
        {"--fingers --key D x.wav", "give --report too"},
        {"--report --key D x.wav", "go with --fingers"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunAnalyzer(c.pszArgs);
        EXPECT_EQ(r.nStatus, 2) << c.pszArgs;
        EXPECT_NE(r.strErr.find(c.pszReason), std::string::npos) << c.pszArgs << ": " << r.strErr;
        EXPECT_TRUE(r.strOut.empty()) << c.pszArgs;
    }
}

}  // namespace
