// Saves killed on the way: their temporary file is found again through its
// note, kept as a complete WAV or deleted, and a later save to the same name
// leaves nothing of them behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "sound/unfinished_save.h"
#include "sound/wav_writer.h"

namespace fs = std::filesystem;

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class UnfinishedSave : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("unfinished_save_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "music");
        m_notes = (m_dir / "notes").string();
        m_target = (m_dir / "music" / "take.wav").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A save of 4 MB of samples in a child that dies after writing nChunks
    // pieces, as a killed program does.
    void SaveKilledAfter(int nChunks) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<uint8_t> chunk(WAVE_CHUNK_BYTES, 0x11);
            int nGiven = 0;
            std::string strError;
            SaveWaveFileFrom(
                m_target, WAVEFORMATEX{}, 4 * WAVE_CHUNK_BYTES,
                [&](size_t, size_t, const void*& p) {
                    if (nGiven++ == nChunks) ::_exit(0);
                    p = chunk.data();
                    return 0;
                },
                strError, m_notes);
            ::_exit(1);
        }
        int nStatus = 0;
        ::waitpid(pid, &nStatus, 0);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    }

    std::vector<fs::path> PartFiles() const {
        std::vector<fs::path> parts;
        for (const auto& e : fs::directory_iterator(m_dir / "music"))
            if (e.path().extension() == ".part") parts.push_back(e.path());
        return parts;
    }

    fs::path m_dir;
    std::string m_notes, m_target;
};

TEST_F(UnfinishedSave, AKilledSaveIsFoundAndKeptAsACompleteWav) {
    SaveKilledAfter(2);
    ASSERT_EQ(PartFiles().size(), 1u);
    EXPECT_FALSE(fs::exists(m_target));
    const std::vector<CUnfinishedSave> saves = FindUnfinishedSaves(m_notes);
    ASSERT_EQ(saves.size(), 1u);
    const CUnfinishedSave& s = saves[0];
    EXPECT_TRUE(s.bReadable);
    EXPECT_EQ(s.cbData, 2 * WAVE_CHUNK_BYTES);
    EXPECT_EQ(s.strTarget, m_target);
    EXPECT_EQ(s.strKeepAs, m_target);
    EXPECT_NEAR(static_cast<double>(s.tWritten), static_cast<double>(std::time(nullptr)), 60);

    std::string strKept, strError;
    ASSERT_TRUE(KeepUnfinishedSave(s, strKept, strError)) << strError;
    EXPECT_EQ(strKept, m_target);
    const std::vector<uint8_t> wav = ReadFile(m_target);
    ASSERT_EQ(wav.size(), WAV_HEADER_BYTES + 2 * WAVE_CHUNK_BYTES);
    EXPECT_EQ(Le32(wav.data() + 4), 38 + 2 * WAVE_CHUNK_BYTES);  // the sizes fit what is there
    EXPECT_EQ(Le32(wav.data() + 42), 2 * WAVE_CHUNK_BYTES);
    EXPECT_EQ(wav.back(), 0x11);
    EXPECT_TRUE(PartFiles().empty());
    EXPECT_TRUE(FindUnfinishedSaves(m_notes).empty());
    EXPECT_TRUE(fs::is_empty(m_notes));
}

TEST_F(UnfinishedSave, AnExistingFileOfTheNameIsNeverReplaced) {
    std::ofstream(m_target) << "the old take";
    SaveKilledAfter(1);
    const std::vector<CUnfinishedSave> saves = FindUnfinishedSaves(m_notes);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].strKeepAs, (m_dir / "music" / "take (recovered).wav").string());
    std::string strKept, strError;
    ASSERT_TRUE(KeepUnfinishedSave(saves[0], strKept, strError)) << strError;
    EXPECT_EQ(strKept, saves[0].strKeepAs);
    const std::vector<uint8_t> old = ReadFile(m_target);
    EXPECT_EQ(std::string(old.begin(), old.end()), "the old take");
    EXPECT_EQ(ReadFile(strKept).size(), WAV_HEADER_BYTES + WAVE_CHUNK_BYTES);
}

TEST_F(UnfinishedSave, WhatIsNotAReadableWavIsSaidAndDeleted) {
    struct Case {
        const char* name;
        int nChunks;  // -1: garbage instead of a save
        const char* why;
    } cases[] = {
        {"killed before any sample", 0, "it holds no sound"},
        {"garbage", -1, "it does not begin as a WAV file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nChunks >= 0) {
            SaveKilledAfter(c.nChunks);
        } else {
            SaveKilledAfter(1);
            std::ofstream(PartFiles().at(0), std::ios::binary) << std::string(100, 'x');
        }
        const std::vector<CUnfinishedSave> saves = FindUnfinishedSaves(m_notes);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_FALSE(saves[0].bReadable);
        EXPECT_EQ(saves[0].strWhy, c.why);
        std::string strKept, strError;
        EXPECT_FALSE(KeepUnfinishedSave(saves[0], strKept, strError));
        DeleteUnfinishedSave(saves[0]);
        EXPECT_TRUE(PartFiles().empty());
        EXPECT_TRUE(FindUnfinishedSaves(m_notes).empty());
        EXPECT_FALSE(fs::exists(m_target));
    }
}

TEST_F(UnfinishedSave, ALaterSaveToTheSameNameLeavesNoneBehind) {
    SaveKilledAfter(1);
    SaveKilledAfter(3);
    // one of an older program that wrote no note
    std::ofstream(m_dir / "music" / ".take.wav.999999999.0.part") << "old";
    // and one for another name, which stays
    std::ofstream(m_dir / "music" / ".other.wav.999999999.0.part") << "other";
    ASSERT_EQ(PartFiles().size(), 4u);
    std::vector<uint8_t> data(16384, 7);
    std::string strError;
    ASSERT_EQ(SaveWaveFileFrom(
                  m_target, WAVEFORMATEX{}, static_cast<uint32_t>(data.size()),
                  [&](size_t, size_t, const void*& p) {
                      p = data.data();
                      return 0;
                  },
                  strError, m_notes),
              0);
    const std::vector<fs::path> parts = PartFiles();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].filename(), ".other.wav.999999999.0.part");
    EXPECT_TRUE(FindUnfinishedSaves(m_notes).empty());
    EXPECT_EQ(ReadFile(m_target).size(), WAV_HEADER_BYTES + data.size());
}

TEST_F(UnfinishedSave, TheSaveOfACopyStillRunningIsLeftAlone) {
    // a running process's note, as a copy saving right now has
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    fs::create_directories(m_notes);
    const std::string strPart = (m_dir / "music" / ".take.wav.1.0.part").string();
    std::ofstream(strPart) << "writing";
    std::ofstream(m_notes + "/save-" + std::to_string(pid) + "-0.note") << strPart << "\n"
                                                                        << m_target << "\n";
    EXPECT_TRUE(FindUnfinishedSaves(m_notes).empty());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // once it is gone, its save is offered
    EXPECT_EQ(FindUnfinishedSaves(m_notes).size(), 1u);
}

TEST_F(UnfinishedSave, ANoteNamingAFileThatIsNotAPartBesideItsTargetIsDropped) {
    fs::create_directories(m_notes);
    const std::string strOutside = (m_dir / "precious.wav").string();
    std::ofstream(strOutside) << "keep";
    std::ofstream(m_notes + "/save-999999999-0.note") << strOutside << "\n" << m_target << "\n";
    EXPECT_TRUE(FindUnfinishedSaves(m_notes).empty());
    EXPECT_TRUE(fs::exists(strOutside));
    EXPECT_TRUE(fs::is_empty(m_notes));
}

}  // namespace
