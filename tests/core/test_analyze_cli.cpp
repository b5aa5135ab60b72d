// The command-line analyser, run as a user runs it.
#include <gtest/gtest.h>

#include "core/file_loader_fixtures.h"
#include "core/track_fixture.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include <unistd.h>
#include <vector>

namespace {

struct RunResult {
    int nStatus;
    std::string strOut;
    std::string strErr;
};

RunResult RunAnalyzer(const std::string& strArgs) {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string errPath = (dir / ("analyze_err_" + std::to_string(::getpid()))).string();
    const std::string cmd = std::string(SELVANE_ANALYZE_EXE) + " " + strArgs + " 2>" + errPath;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    RunResult r{-1, {}, {}};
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

void PutLe(std::ofstream& f, uint32_t v, int nBytes) {
    for (int i = 0; i < nBytes; ++i) f.put(static_cast<char>(v >> (8 * i)));
}

// A mono 16-bit WAV of a steady sine.
std::string WriteSine(const std::string& strName, double dHz, double dSeconds, int nRate) {
    const std::string path = (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "_" + strName)).string();
    const uint32_t nFrames = static_cast<uint32_t>(dSeconds * nRate);
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    PutLe(f, 36 + nFrames * 2, 4);
    f.write("WAVEfmt ", 8);
    PutLe(f, 16, 4);
    PutLe(f, 1, 2);
    PutLe(f, 1, 2);
    PutLe(f, nRate, 4);
    PutLe(f, nRate * 2, 4);
    PutLe(f, 2, 2);
    PutLe(f, 16, 2);
    f.write("data", 4);
    PutLe(f, nFrames * 2, 4);
    for (uint32_t n = 0; n < nFrames; ++n)
        PutLe(f, static_cast<uint16_t>(static_cast<int16_t>(
                     std::trunc(12000 * std::sin(2 * std::numbers::pi * dHz * n / nRate)))),
              2);
    return path;
}

// A mono 16-bit 44100 Hz WAV of the given samples.
std::string WriteSamples(const std::string& strName, const std::vector<int16_t>& samples) {
    const std::string path = (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "_" + strName)).string();
    const uint32_t nBytes = static_cast<uint32_t>(samples.size() * 2);
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    PutLe(f, 36 + nBytes, 4);
    f.write("WAVEfmt ", 8);
    PutLe(f, 16, 4);
    PutLe(f, 1, 2);
    PutLe(f, 1, 2);
    PutLe(f, 44100, 4);
    PutLe(f, 88200, 4);
    PutLe(f, 2, 2);
    PutLe(f, 16, 2);
    f.write("data", 4);
    PutLe(f, nBytes, 4);
    for (int16_t v : samples) PutLe(f, static_cast<uint16_t>(v), 2);
    return path;
}

std::vector<std::vector<std::string>> CsvRows(const std::string& strOut) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(strOut);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream cellIn(line);
        std::string cell;
        while (std::getline(cellIn, cell, ',')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

TEST(AnalyzeCli, SteadyA4IsNote48OnEveryFullBlock) {
    // 3 s at 44100 Hz: 16 full blocks, the partial 17th is skipped.
    const std::string path = WriteSine("selvane_a440.wav", 440.0, 3.0, 44100);
    const RunResult r = RunAnalyzer("--csv " + path);
    ASSERT_EQ(r.nStatus, 0) << r.strErr;
    const auto rows = CsvRows(r.strOut);
    ASSERT_EQ(rows.size(), 1u + 132300 / 8192);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"block", "estimate_hz", "note_index", "cents", "peak_bin"}));
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 5u);
        EXPECT_EQ(rows[i][0], std::to_string(i - 1));
        EXPECT_EQ(rows[i][2], "48");
        EXPECT_NEAR(std::stod(rows[i][3]), 0.0, 0.5);
        EXPECT_EQ(rows[i][4], "327");
        EXPECT_EQ(rows[i][1].substr(rows[i][1].find('.') + 1).size(), 6u);
        EXPECT_EQ(rows[i][3].substr(rows[i][3].find('.') + 1).size(), 4u);
    }
    std::filesystem::remove(path);
}

TEST(AnalyzeCli, TuningAndResampledInput) {
    // A 48000 Hz file at 445 Hz analysed with A4 = 445: still A4, in tune.
    const std::string path = WriteSine("selvane_a445_48k.wav", 445.0, 1.0, 48000);
    const RunResult r = RunAnalyzer("--a4 445 --csv " + path);
    ASSERT_EQ(r.nStatus, 0) << r.strErr;
    const auto rows = CsvRows(r.strOut);
    ASSERT_GE(rows.size(), 5u);
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][2], "48");
        EXPECT_NEAR(std::stod(rows[i][3]), 0.0, 1.0);
    }
    // The readable table names the note.
    const RunResult table = RunAnalyzer(path);
    EXPECT_EQ(table.nStatus, 0);
    EXPECT_NE(table.strOut.find("A4"), std::string::npos);
    std::filesystem::remove(path);
}

TEST(AnalyzeCli, PreciseModeGivesTheFundamentalAndKeepsTheNoteThroughSilence) {
    // 1.5 s of a D4 whose third partial is strongest, 1 s of silence.
    std::vector<int16_t> samples(44100 * 5 / 2, 0);
    const double amps[] = {0.1, 0.35, 1.0, 0.4, 0.25};
    for (int n = 0; n < 44100 * 3 / 2; ++n) {
        double v = 0;
        for (int h = 0; h < 5; ++h) v += amps[h] * std::sin(2 * std::numbers::pi * 293.665 * (h + 1) * n / 44100 + h);
        samples[n] = static_cast<int16_t>(std::trunc(8000 * v));
    }
    const std::string path = WriteSamples("selvane_precise_d4.wav", samples);
    const RunResult precise = RunAnalyzer("--precise --csv " + path);
    const RunResult plain = RunAnalyzer("--csv " + path);
    ASSERT_EQ(precise.nStatus, 0) << precise.strErr;
    ASSERT_EQ(plain.nStatus, 0) << plain.strErr;
    const auto rows = CsvRows(precise.strOut);
    const auto plainRows = CsvRows(plain.strOut);
    ASSERT_EQ(rows.size(), 1u + samples.size() / 8192);
    ASSERT_EQ(plainRows.size(), rows.size());
    EXPECT_EQ(rows[0], plainRows[0]);
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 5u);
        const bool bSilent = (i - 1) * 8192 >= 44100 * 3 / 2;
        const bool bTone = (i * 8192) <= 44100 * 3 / 2;
        if (bTone) {
            EXPECT_NEAR(std::stod(rows[i][1]), 293.665, 0.05) << i;
            EXPECT_EQ(rows[i][2], "41") << i;
            EXPECT_NEAR(std::stod(rows[i][3]), 0.0, 0.3) << i;
        }
        if (bSilent) {
            // No pitch: the meter keeps D4 and its deviation.
            EXPECT_EQ(rows[i][1], "0.000000") << i;
            EXPECT_EQ(rows[i][2], "41") << i;
            EXPECT_EQ(rows[i][3], rows[i - 1][3]) << i;
        }
        // The strongest bin is the default mode's.
        EXPECT_EQ(rows[i][4], plainRows[i][4]) << i;
    }
    // The readable table says so.
    const RunResult table = RunAnalyzer("--precise " + path);
    EXPECT_NE(table.strOut.find("D4"), std::string::npos);
    EXPECT_NE(table.strOut.find("no pitch"), std::string::npos);
    std::filesystem::remove(path);
}

// A 24-bit file reads as the 16-bit one it was made from; a rate nothing can
// play is refused, saying why, instead of printing nothing.
TEST(AnalyzeCli, WiderSamplesAnalyseAsTheir16BitOriginalAndBadRatesAreRefused) {
    using namespace loader_fixtures;
    const std::vector<int16_t> sine = SinePcm({440.0}, 44100, 0.6);
    Bytes pcm24;
    for (int16_t v : sine) {
        const uint32_t n = static_cast<uint32_t>(v) << 8;
        pcm24.insert(pcm24.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(n >> 16)});
    }
    CTempDir dir;
    WriteFile(dir / "a16.wav", Wav({1, 1, 44100, 16}, Samples16(sine)));
    WriteFile(dir / "a24.wav", Wav({1, 1, 44100, 24}, pcm24));
    WriteFile(dir / "rate.wav", Wav({1, 1, 4000000000u, 16, 2, 0}, Samples16(sine)));
    const RunResult r16 = RunAnalyzer((dir / "a16.wav").string());
    const RunResult r24 = RunAnalyzer((dir / "a24.wav").string());
    ASSERT_EQ(r24.nStatus, 0) << r24.strErr;
    EXPECT_NE(r16.strOut.find("A4"), std::string::npos) << r16.strOut;
    EXPECT_EQ(r24.strOut, r16.strOut);

    const RunResult bad = RunAnalyzer((dir / "rate.wav").string());
    EXPECT_NE(bad.nStatus, 0);
    EXPECT_TRUE(bad.strOut.empty());
    EXPECT_NE(bad.strErr.find("Is not PCM format\n" + (dir / "rate.wav").string() +
                              ": sample rate 4000000000 Hz"),
              std::string::npos)
        << bad.strErr;
}

TEST(AnalyzeCli, HopGivesAReadingEveryHopSamples) {
    // D4 for a second, then A4 for a second.
    std::vector<int16_t> samples(88200);
    for (size_t n = 0; n < samples.size(); ++n) {
        const double hz = n < 44100 ? 293.66 : 440.0;
        samples[n] = static_cast<int16_t>(9000 * std::sin(2 * std::numbers::pi * hz * n / 44100) +
                                          4000 * std::sin(4 * std::numbers::pi * hz * n / 44100));
    }
    const std::string path = WriteSamples("selvane_hop_step.wav", samples);
    for (const char* mode : {"", "--precise "}) {
        const RunResult quick = RunAnalyzer(std::string(mode) + "--csv --hop 2048 " + path);
        const RunResult whole = RunAnalyzer(std::string(mode) + "--csv " + path);
        const RunResult stated = RunAnalyzer(std::string(mode) + "--hop 8192 --csv " + path);
        ASSERT_EQ(quick.nStatus, 0) << quick.strErr;
        ASSERT_EQ(whole.nStatus, 0) << whole.strErr;
        EXPECT_EQ(stated.strOut, whole.strOut) << mode;  // 8192 is the default
        const auto quickRows = CsvRows(quick.strOut), wholeRows = CsvRows(whole.strOut);
        // Every full window starting at a multiple of the hop.
        ASSERT_EQ(quickRows.size(), 1u + (88200 - 8192) / 2048 + 1) << mode;
        ASSERT_EQ(wholeRows.size(), 1u + 88200 / 8192) << mode;
        for (size_t i = 1; i < quickRows.size(); ++i)
            EXPECT_EQ(quickRows[i][0], std::to_string(i - 1));
        // A window every fourth reading is a whole block: the same reading but its number
        // (the precise mode's note carries over from the reading before, so it may differ).
        for (size_t k = 1; k < wholeRows.size(); ++k) {
            const auto& q = quickRows[1 + 4 * (k - 1)];
            EXPECT_EQ(q[1], wholeRows[k][1]) << mode << k;
            EXPECT_EQ(q[4], wholeRows[k][4]) << mode << k;
        }
        // The step at 1 s: A4 is named once the window reaches it, by the default
        // estimate while some D4 is still in the window; D4 and A4 together repeat at
        // D3's period, so the precise mode names A4 from the first window without D4.
        int nFirstA4 = -1;
        for (size_t i = 1; i < quickRows.size(); ++i)
            if (quickRows[i][2] == "48" && nFirstA4 < 0) nFirstA4 = static_cast<int>(i - 1);
        EXPECT_GE(nFirstA4 * 2048, 44100 - 8192) << mode;
        EXPECT_LE(nFirstA4 * 2048, *mode ? 44100 + 2048 : 44100) << mode;
    }
    for (const char* hop : {"255", "8193", "abc", "2048x", "0"}) {
        const RunResult r = RunAnalyzer(std::string("--hop ") + hop + " " + path);
        EXPECT_EQ(r.nStatus, 2) << hop;
        EXPECT_NE(r.strErr.find("256 to 8192"), std::string::npos) << hop;
        EXPECT_TRUE(r.strOut.empty()) << hop;
    }
    const RunResult missingHop = RunAnalyzer("--csv --hop");
    EXPECT_EQ(missingHop.nStatus, 2);
    EXPECT_NE(missingHop.strErr.find("256 to 8192"), std::string::npos);
    std::filesystem::remove(path);
}

TEST(AnalyzeCli, RefusesBadInput) {
    const std::string path = WriteSine("selvane_short.wav", 440.0, 0.5, 44100);
    for (const char* a4 : {"434.9", "445.1", "abc", "440x", "nan"}) {
        const RunResult r = RunAnalyzer(std::string("--a4 ") + a4 + " " + path);
        EXPECT_EQ(r.nStatus, 2) << a4;
        EXPECT_NE(r.strErr.find("435"), std::string::npos) << a4;
        EXPECT_TRUE(r.strOut.empty()) << a4;
    }
    const RunResult missing = RunAnalyzer("/nonexistent/dir/take.wav");
    EXPECT_NE(missing.nStatus, 0);
    EXPECT_NE(missing.strErr.find("Can not open file."), std::string::npos);

    const std::string bogus = (std::filesystem::temp_directory_path() / "selvane_bogus.wav").string();
    std::ofstream(bogus) << "not a riff file at all";
    const RunResult notWav = RunAnalyzer(bogus);
    EXPECT_NE(notWav.nStatus, 0);
    EXPECT_NE(notWav.strErr.find("Is not wav file."), std::string::npos);

    const RunResult help = RunAnalyzer("--help");
    EXPECT_EQ(help.nStatus, 0);
    EXPECT_NE(help.strOut.find("--a4"), std::string::npos);
    std::filesystem::remove(path);
    std::filesystem::remove(bogus);
}

// The track and the notes of a phrase: D4, a rest, A4 with vibrato.
TEST(AnalyzeCli, TrackAndNotesOfAPhrase) {
    const RenderedPhrase phrase = RenderPhrase(
        {{0.6, NoteHz(41)}, {0.1, 0}, {0.8, NoteHz(48) * std::exp2(-10.0 / 1200), 0, 25, 5.5}});
    const std::string path = WriteSamples("selvane_phrase.wav", phrase.samples);

    const RunResult track = RunAnalyzer("--track --csv " + path);
    ASSERT_EQ(track.nStatus, 0) << track.strErr;
    const auto rows = CsvRows(track.strOut);
    // The file's whole blocks, a frame every 512 samples.
    ASSERT_EQ(rows.size(), 1u + phrase.samples.size() / 8192 * 8192 / 512);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_s", "hz", "note_index", "cents"}));
    const double dA4Starts = static_cast<double>(phrase.partStart[2]) / 44100;
    double dFirstA4 = -1;
    int nInRest = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 4u);
        const double t = std::stod(rows[i][0]);
        EXPECT_NEAR(t, i * 512 / 44100.0, 1e-6);
        const int nNote = std::stoi(rows[i][2]);
        if (nNote == -1) {
            EXPECT_EQ(std::stod(rows[i][1]), 0.0);
        }
        if (t > 0.62 && t < 0.7 && nNote != -1) ++nInRest;
        if (nNote == 48 && dFirstA4 < 0) dFirstA4 = t;
        if (nNote != -1) {
            EXPECT_TRUE(nNote == 41 || nNote == 48) << t;
        }
    }
    EXPECT_EQ(nInRest, 0);
    EXPECT_GT(dFirstA4, dA4Starts);
    EXPECT_LT(dFirstA4, dA4Starts + 0.06);

    const RunResult notes = RunAnalyzer("--notes --csv " + path);
    ASSERT_EQ(notes.nStatus, 0) << notes.strErr;
    const auto noteRows = CsvRows(notes.strOut);
    ASSERT_EQ(noteRows.size(), 3u) << notes.strOut;
    EXPECT_EQ(noteRows[0], (std::vector<std::string>{"start_s", "end_s", "note", "note_index",
                                                     "mean_cents", "vibrato_cents", "vibrato_hz"}));
    EXPECT_EQ(noteRows[1][2], "D4");
    EXPECT_EQ(noteRows[1][3], "41");
    EXPECT_NEAR(std::stod(noteRows[1][4]), 0, 0.5);
    EXPECT_EQ(std::stod(noteRows[1][5]), 0.0);
    EXPECT_EQ(noteRows[2][2], "A4");
    EXPECT_NEAR(std::stod(noteRows[2][0]), dA4Starts, 0.15);
    EXPECT_NEAR(std::stod(noteRows[2][4]), -10, 2);
    EXPECT_NEAR(std::stod(noteRows[2][5]), 25, 25 * 0.15);
    EXPECT_NEAR(std::stod(noteRows[2][6]), 5.5, 0.5);

    const RunResult both = RunAnalyzer("--track --notes " + path);
    EXPECT_EQ(both.nStatus, 2);
    EXPECT_NE(both.strErr.find("one at a time"), std::string::npos);
    std::filesystem::remove(path);
}

}  // namespace
