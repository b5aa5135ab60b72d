// The analysis against its stored results: the readings of the example recording,
// rendered notes of the whole range and a glide, as the program gave them before
// its transform moved to FFTW. The default mode must give the same notes and peak
// bins and the same estimates and cents to 1e-6 relative; the precise mode the same
// notes and its fundamental to 1e-6 relative.
//
// With SELVANE_WRITE_ANALYSIS_REFERENCE=FILE set, the test writes the file instead
// of comparing (that is how the stored file was made).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/fundamental.h"
#include "sound/note_scale.h"
#include "analysis/pitch_analysis.h"
#include "player/file_feed.h"
#include "player/file_loader.h"

namespace {

struct Row {
    std::string strSource;
    int nBlock = 0;
    char cMode = 'd';  // 'd' default, 'p' precise
    double dEstimate = 0;
    int nNote = 0;
    double dCents = 0;
    int nPeakBin = 0;
};

using Block = std::vector<int16_t>;

// Notes with five partials and a little noise from a fixed generator, rounded to
// 16 bits as the capture delivers them.
Block RenderNote(double dHz, uint32_t nSeed) {
    Block block(BLOCK_SAMPLES);
    const double amp[] = {1.0, 0.55, 0.4, 0.25, 0.12};
    uint32_t state = nSeed;
    for (int n = 0; n < BLOCK_SAMPLES; ++n) {
        double v = 0;
        for (int h = 0; h < 5; ++h) {
            if ((h + 1) * dHz > 20000) break;
            v += amp[h] * std::sin(2 * std::numbers::pi * (h + 1) * dHz * n / SAMPLE_RATE);
        }
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 200;
        block[n] = static_cast<int16_t>(std::lround(v * 7000 + noise));
    }
    return block;
}

std::vector<std::pair<std::string, std::vector<Block>>> Sources() {
    std::vector<std::pair<std::string, std::vector<Block>>> sources;

    // The example recording, block by block as selvane-analyze reads it.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("reference_example_" + std::to_string(::getpid()) + ".wav"))
                                 .string();
    const std::string cmd = std::string(SELVANE_EXAMPLE_EXE) + " " + path;
    std::vector<Block> example;
    if (std::system(cmd.c_str()) == 0) {
        CLoadedAudio audio;
        if (LoadAudioFile(path, audio, [](const std::string&) {})) {
            for (uint64_t nFrame = 0;
                 (nFrame + BLOCK_SAMPLES) * audio.format.nBlockAlign <= audio.PcmBytes();
                 nFrame += BLOCK_SAMPLES) {
                Block b(BLOCK_SAMPLES);
                FillFeedBlock(FeedPositionForFrame(nFrame, audio.format), audio.format,
                              audio.pcm.data(), audio.PcmBytes(), b.data());
                example.push_back(std::move(b));
            }
        }
    }
    std::filesystem::remove(path);
    sources.emplace_back("example", std::move(example));

    // Every third semitone from A2 to C8, and a few between the notes.
    std::vector<Block> notes;
    for (int i = 24; i <= 87; i += 3)
        notes.push_back(RenderNote(440.0 * std::exp2((i - 48) / 12.0), i));
    for (double hz : {196.5, 293.66, 587.3, 1174.66, 3000.0})
        notes.push_back(RenderNote(hz, static_cast<uint32_t>(hz)));
    sources.emplace_back("notes", std::move(notes));

    // A glide from G3 to A5, one step a block.
    std::vector<Block> glide;
    for (int b = 0; b < 24; ++b)
        glide.push_back(RenderNote(196.0 * std::exp2(b * 2.0 / 12), 1000 + b));
    sources.emplace_back("glide", std::move(glide));
    return sources;
}

void LoadFrame(const Block& block) {
    std::memset(g_FftRe, 0, sizeof g_FftRe);
    std::memset(g_FftIm, 0, sizeof g_FftIm);
    for (int n = 0; n < BLOCK_SAMPLES; ++n) g_FftRe[n] = block[n];
    std::memcpy(g_AnalysisFrame, g_FftRe, sizeof g_AnalysisFrame);
}

std::vector<Row> Analyse() {
    std::vector<Row> rows;
    for (const auto& [strName, blocks] : Sources()) {
        CPitchResult normal, precise;
        const auto pTable = theDoreme.Snapshot();
        const NoteTableData& table = *pTable;
        for (size_t b = 0; b < blocks.size(); ++b) {
            LoadFrame(blocks[b]);
            ComputeSpectrum();
            const double dEstimate = EstimatePitch(table, normal);
            RecordPitch(table, dEstimate, normal);
            rows.push_back({strName, static_cast<int>(b), 'd', dEstimate, normal.m_nNoteIndex,
                            normal.m_dCents, LastPitchTrace().nP});
            LoadFrame(blocks[b]);
            ComputeSpectrum();
            const FundamentalResult r = EstimateFundamental(table);
            RecordFundamental(table, r, precise);
            rows.push_back({strName, static_cast<int>(b), 'p', r.dHz, precise.m_nNoteIndex,
                            precise.m_dCents, StrongestBinInRange(table)});
        }
    }
    return rows;
}

std::vector<Row> ReadStored(const std::string& path) {
    std::vector<Row> rows;
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        std::istringstream in(line);
        Row r;
        std::string field;
        std::getline(in, r.strSource, ',');
        std::getline(in, field, ',');
        r.nBlock = std::stoi(field);
        std::getline(in, field, ',');
        r.cMode = field.empty() ? '?' : field[0];
        std::getline(in, field, ',');
        r.dEstimate = std::stod(field);
        std::getline(in, field, ',');
        r.nNote = std::stoi(field);
        std::getline(in, field, ',');
        r.dCents = std::stod(field);
        std::getline(in, field, ',');
        r.nPeakBin = std::stoi(field);
        rows.push_back(r);
    }
    return rows;
}

bool CloseRelative(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max(std::fabs(b), 1e-3);
}

TEST(AnalysisReference, ReadingsEqualTheStoredOnes) {
    const std::vector<Row> rows = Analyse();
    if (const char* szOut = std::getenv("SELVANE_WRITE_ANALYSIS_REFERENCE")) {
        FILE* f = std::fopen(szOut, "w");
        ASSERT_NE(f, nullptr);
        std::fputs("source,block,mode,estimate_hz,note_index,cents,peak_bin\n", f);
        for (const Row& r : rows)
            std::fprintf(f, "%s,%d,%c,%.17g,%d,%.17g,%d\n", r.strSource.c_str(), r.nBlock, r.cMode,
                         r.dEstimate, r.nNote, r.dCents, r.nPeakBin);
        std::fclose(f);
        GTEST_SKIP() << "wrote " << szOut;
    }
    const std::vector<Row> stored =
        ReadStored(std::string(SELVANE_SOURCE_DIR) + "/tests/core/data/analysis_reference.csv");
    ASSERT_EQ(rows.size(), stored.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& got = rows[i];
        const Row& want = stored[i];
        SCOPED_TRACE(want.strSource + " block " + std::to_string(want.nBlock) + " mode " +
                     want.cMode);
        ASSERT_EQ(got.strSource, want.strSource);
        ASSERT_EQ(got.cMode, want.cMode);
        EXPECT_EQ(got.nNote, want.nNote);
        EXPECT_EQ(got.nPeakBin, want.nPeakBin);
        EXPECT_PRED2(CloseRelative, got.dEstimate, want.dEstimate);
        EXPECT_PRED2(CloseRelative, got.dCents, want.dCents);
    }
}

}  // namespace
