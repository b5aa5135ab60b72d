// The practice log as a file: what is refused, what is read of a large one,
// appends that are whole or nothing, sessions that stay apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "report/intonation_counter.h"
#include "report/intonation_log.h"

namespace fs = std::filesystem;

namespace {

// A held note of nBlocks blocks' time (16 track frames each) at a steady deviation.
CNote HeldNote(int nNote, double dCents, int nBlocks, double dStart) {
    CNote note;
    note.nNoteIndex = nNote;
    note.dMeanCents = dCents;
    note.frameCents.assign(static_cast<size_t>(nBlocks) * 16, dCents);
    note.dStartSeconds = dStart;
    note.dEndSeconds = dStart + nBlocks * 8192.0 / 44100;
    return note;
}

// A little over a minute on D4, then one E4.
CSessionSummary MinuteSession(std::time_t tStart, double dD4Cents, int nMillis = 0) {
    CIntonationCounter counter(tStart, nMillis);
    counter.AddNote(HeldNote(41, dD4Cents, 330, 0.0));
    counter.AddNote(HeldNote(43, -20, 4, 62.0));
    return counter.Summary();
}

std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PracticeLogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("practice_log_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_log = m_dir / "intonation-log.csv";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir, m_log;
};

TEST_F(PracticeLogFiles, WhatIsNotARegularFileIsRefusedWithTheReason) {
    // the outside file a link points to: must stay as it is
    const fs::path outside = m_dir / "passwd-copy";
    std::ofstream(outside) << "root:x:0:0:root:/root:/bin/bash\n";
    const std::string strOutside = FileText(outside);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    } cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is a FIFO (named pipe)"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "it is a symbolic link, which is not followed"},
        {"link to a file outside", [&](const fs::path& p) { fs::create_symlink(outside, p); },
         "it is a symbolic link, which is not followed"},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(m_dir / "nowhere", p); },
         "it is a symbolic link, which is not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_log);
        c.make(m_log);
        const CLogContents contents = ReadIntonationLog(m_log.string());
        EXPECT_EQ(contents.strRefused, c.reason);
        EXPECT_FALSE(contents.bMissing);
        EXPECT_TRUE(contents.sessions.empty());
        std::string strError;
        EXPECT_FALSE(AppendSessionToLog(m_log.string(), MinuteSession(1'700'000'000, 3), strError));
        EXPECT_EQ(strError, c.reason);
        EXPECT_EQ(FileText(outside), strOutside);
        EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
    }
    // a device is refused by what it is (reading /dev/null's name directly)
    EXPECT_EQ(ReadIntonationLog("/dev/null").strRefused, "it is a device");
    std::string strError;
    EXPECT_FALSE(AppendSessionToLog("/dev/null", MinuteSession(1'700'000'000, 3), strError));
    EXPECT_EQ(strError, "it is a device");
}

TEST_F(PracticeLogFiles, GarbageIsCountedAsDamagedLines) {
    std::string garbage;
    for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
    garbage += "\n,,,,,,,\n\n2026-12-15T20:43:46+00:00,61.00,D4,1,1,2,3,0.5\n";
    std::ofstream(m_log, std::ios::binary) << garbage;
    const CLogContents contents = ReadIntonationLog(m_log.string());
    EXPECT_EQ(contents.strRefused, "");
    EXPECT_GT(contents.nDamagedLines, 1);
    ASSERT_EQ(contents.sessions.size(), 1u);  // the one good line is still read
    EXPECT_EQ(contents.sessions[0].strStart, "2026-12-15T20:43:46+00:00");
}

TEST_F(PracticeLogFiles, OfAHugeLogOnlyTheTailIsReadAndTheSkipSaid) {
    // 100 MB of old sessions (sparse: zero bytes make no lines of their own
    // but one damaged one), then two real sessions at the end
    {
        const int fd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
        ::close(fd);
    }
    {
        std::ofstream f(m_log, std::ios::app);
        f << "\n";
    }
    std::string strError;
    ASSERT_TRUE(AppendSessionToLog(m_log.string(), MinuteSession(1'700'000'000, 4), strError))
        << strError;
    ASSERT_TRUE(AppendSessionToLog(m_log.string(), MinuteSession(1'700'100'000, 5), strError));
    const CLogContents contents = ReadIntonationLog(m_log.string(), 1 << 20);
    const auto nSize = fs::file_size(m_log);
    EXPECT_GE(contents.nSkippedBytes, nSize - (1 << 20));
    EXPECT_LE(contents.nSkippedBytes, nSize);
    ASSERT_EQ(contents.sessions.size(), 2u);
    EXPECT_NEAR(contents.sessions[1].Find(41)->dMeanCents, 5, 1e-9);
    // a small log is read whole
    fs::remove(m_log);
    ASSERT_TRUE(AppendSessionToLog(m_log.string(), MinuteSession(1'700'000'000, 4), strError));
    EXPECT_EQ(ReadIntonationLog(m_log.string(), 1 << 20).nSkippedBytes, 0u);
}

TEST_F(PracticeLogFiles, ASessionCutByTheTailsStartIsLeftOut) {
    std::string strError;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AppendSessionToLog(
            m_log.string(), MinuteSession(1'700'000'000 + i * 100'000, 4 + i), strError));
    const std::string text = FileText(m_log);
    const size_t nSecond = text.find(IsoLocalTimeMillis(1'700'100'000, 0));
    ASSERT_NE(nSecond, std::string::npos);
    struct Case {
        const char* name;
        size_t nTail;
        std::vector<double> cents;  // the D4 means of the sessions read
    } cases[] = {
        {"inside the second session's first line", text.size() - nSecond - 10, {6}},
        {"inside the first session's last line", text.size() - nSecond + 10, {5, 6}},
        {"just at the second session", text.size() - nSecond, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CLogContents contents = ReadIntonationLog(m_log.string(), c.nTail);
        EXPECT_GT(contents.nSkippedBytes, 0u);
        ASSERT_EQ(contents.sessions.size(), c.cents.size());
        for (size_t i = 0; i < c.cents.size(); ++i) {
            EXPECT_EQ(contents.sessions[i].notes.size(), 2u);
            EXPECT_NEAR(contents.sessions[i].Find(41)->dMeanCents, c.cents[i], 1e-9);
        }
        EXPECT_EQ(contents.nDamagedLines, 0);
    }
}

// Runs fn in a child whose files may not grow past nLimit bytes (a full disk
// in small); returns the child's exit code.
int InChildWithFileSizeLimit(rlim_t nLimit, const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // the write then ends short with EFBIG
        struct rlimit rl = {nLimit, nLimit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
        ::_exit(fn());
    }
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

TEST_F(PracticeLogFiles, AnAppendThatDoesNotFitLeavesTheLogAsItWas) {
    std::string strError;
    ASSERT_TRUE(AppendSessionToLog(m_log.string(), MinuteSession(1'700'000'000, 4), strError));
    const std::string strBefore = FileText(m_log);
    const std::string strPath = m_log.string();
    // room for part of the next session only
    const int nExit = InChildWithFileSizeLimit(strBefore.size() + 60, [&strPath] {
        std::string strWhy;
        if (AppendSessionToLog(strPath, MinuteSession(1'700'100'000, 5), strWhy)) return 1;
        return strWhy == std::strerror(EFBIG) ? 0 : 2;
    });
    EXPECT_EQ(nExit, 0);
    EXPECT_EQ(FileText(m_log), strBefore);
    // and with room it goes in whole
    const int nExitRoom = InChildWithFileSizeLimit(1 << 20, [&strPath] {
        std::string strWhy;
        return AppendSessionToLog(strPath, MinuteSession(1'700'100'000, 5), strWhy) ? 0 : 1;
    });
    EXPECT_EQ(nExitRoom, 0);
    const CLogContents contents = ReadIntonationLog(strPath);
    ASSERT_EQ(contents.sessions.size(), 2u);
    EXPECT_EQ(contents.sessions[1].notes.size(), 2u);
    EXPECT_EQ(contents.nDamagedLines, 0);
}

TEST_F(PracticeLogFiles, SessionsOfTwoCopiesInTheSameSecondStayApart) {
    std::string strError;
    const std::string strPath = m_log.string();
    // the other copy: another process, the same second
    ASSERT_EQ(InChildWithFileSizeLimit(
                  RLIM_INFINITY,
                  [&strPath] {
                      std::string strWhy;
                      return AppendSessionToLog(strPath, MinuteSession(1'700'000'000, 4, 0), strWhy)
                                 ? 0
                                 : 1;
                  }),
              0);
    ASSERT_TRUE(AppendSessionToLog(strPath, MinuteSession(1'700'000'000, 6, 0), strError));
    // and one of ours a few milliseconds later in the same second
    ASSERT_TRUE(AppendSessionToLog(strPath, MinuteSession(1'700'000'000, 8, 5), strError));
    // an old line without milliseconds or process, right after: its own session
    std::ofstream(m_log, std::ios::app)
        << IsoLocalTime(1'700'000'000) << ",61.00,D4,1,61.00,2.00,3.00,0.500\n";
    const CLogContents contents = ReadIntonationLog(strPath);
    ASSERT_EQ(contents.sessions.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(contents.sessions[i].notes.size(), 2u) << i;
    EXPECT_NEAR(contents.sessions[0].Find(41)->dMeanCents, 4, 1e-9);
    EXPECT_NEAR(contents.sessions[1].Find(41)->dMeanCents, 6, 1e-9);
    EXPECT_NEAR(contents.sessions[2].Find(41)->dMeanCents, 8, 1e-9);
    EXPECT_EQ(contents.sessions[3].strStart, IsoLocalTime(1'700'000'000));
    EXPECT_EQ(contents.sessions[1].strStart, IsoLocalTimeMillis(1'700'000'000, 0));
    EXPECT_EQ(contents.sessions[2].strStart, IsoLocalTimeMillis(1'700'000'000, 5));
    EXPECT_NE(contents.sessions[0].strKey, contents.sessions[1].strKey);
}

TEST_F(PracticeLogFiles, AnUnwrittenSessionIsKeptAndWrittenLater) {
    // the log's place is taken by a FIFO for a while
    ASSERT_EQ(::mkfifo(m_log.c_str(), 0600), 0);
    CIntonationLog log(m_log.string());
    const std::string strFirst = log.EndSession(MinuteSession(1'700'000'000, 4));
    EXPECT_NE(strFirst.find("it is a FIFO"), std::string::npos) << strFirst;
    EXPECT_EQ(log.Unwritten().size(), 1u);
    EXPECT_EQ(log.RetryUnwritten().empty(), false);
    fs::remove(m_log);
    // the next session's end writes both, oldest first
    EXPECT_EQ(log.EndSession(MinuteSession(1'700'100'000, 5)), "");
    EXPECT_TRUE(log.Unwritten().empty());
    CLogContents contents = ReadIntonationLog(m_log.string());
    ASSERT_EQ(contents.sessions.size(), 2u);
    EXPECT_NEAR(contents.sessions[0].Find(41)->dMeanCents, 4, 1e-9);
    // a kept session alone is written by the retry at exit
    fs::remove(m_log);
    ASSERT_EQ(::mkfifo(m_log.c_str(), 0600), 0);
    EXPECT_EQ(log.EndSession(MinuteSession(1'700'200'000, 6)), "");  // said once already
    EXPECT_EQ(log.Read().sessions.size(), 1u);                       // shown from memory
    fs::remove(m_log);
    EXPECT_EQ(log.RetryUnwritten(), "");
    EXPECT_EQ(ReadIntonationLog(m_log.string()).sessions.size(), 1u);
}

TEST_F(PracticeLogFiles, UnwrittenSessionsExportAsTheLogsCsv) {
    const fs::path csv = m_dir / "kept.csv";
    std::string strError;
    ASSERT_TRUE(ExportSessionsCsv(
        csv.string(), {MinuteSession(1'700'000'000, 4), MinuteSession(1'700'100'000, 5)},
        strError));
    const CLogContents contents = ReadIntonationLog(csv.string());
    ASSERT_EQ(contents.sessions.size(), 2u);
    EXPECT_EQ(contents.nDamagedLines, 0);
    // over a link: the link is replaced, what it pointed to stays
    const fs::path outside = m_dir / "outside";
    std::ofstream(outside) << "keep\n";
    fs::remove(csv);
    fs::create_symlink(outside, csv);
    ASSERT_TRUE(ExportSessionsCsv(csv.string(), {MinuteSession(1'700'000'000, 4)}, strError));
    EXPECT_EQ(FileText(outside), "keep\n");
    EXPECT_FALSE(fs::is_symlink(csv));
    int nFiles = 0;
    for (const auto& e : fs::directory_iterator(m_dir)) nFiles += e.path() != m_log ? 1 : 0;
    EXPECT_EQ(nFiles, 2);  // no temporary file left
}

}  // namespace
