#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../fuzz/fuzz_loaders.h"
#include "file_loader_fixtures.h"

namespace fs = std::filesystem;

// Every saved input goes through the fuzz entry point (which aborts when a
// loader breaks a promise) and through the same checks with a readable report;
// the file's name says what it must load as.
TEST(FuzzCorpus, EverySavedInputBehaves) {
    const fs::path dir = fs::path(SELVANE_SOURCE_DIR) / "fuzz" / "corpus";
    int nFiles = 0, nWav = 0, nMp3 = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string strName = entry.path().filename().string();
        SCOPED_TRACE(strName);
        const auto bytes = loader_fixtures::ReadFile(entry.path());
        ++nFiles;

        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        const CLoaderRun run = RunLoadersOnBytes(bytes.data(), bytes.size());
        EXPECT_EQ(run.strViolation, "");
        EXPECT_EQ(RunMp3HeaderOnBytes(bytes.data(), bytes.size()), "");
        if (strName.rfind("wav_ok", 0) == 0) {
            EXPECT_TRUE(run.bWavLoaded);
            EXPECT_FALSE(run.bMp3Loaded);
            ++nWav;
        } else if (strName.rfind("mp3_ok", 0) == 0) {
            EXPECT_TRUE(run.bMp3Loaded);
            EXPECT_FALSE(run.bWavLoaded);
            ++nMp3;
        } else if (strName.rfind("bad_", 0) == 0) {
            EXPECT_FALSE(run.bWavLoaded);
            EXPECT_FALSE(run.bMp3Loaded);
        }
    }
    EXPECT_GE(nFiles, 10);
    EXPECT_GE(nWav, 2);
    EXPECT_GE(nMp3, 2);
}
