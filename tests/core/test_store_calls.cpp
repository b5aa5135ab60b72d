// The system calls the stores are built on (sys::), and the stores through
// them, on both systems: this file runs on Linux and, cross-built, under Wine.
// Folder and file names are not ASCII, so the UTF-16 paths are tried too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_calls.h"
#include "report/intonation_counter.h"
#include "report/intonation_log.h"
#include "sound/unfinished_save.h"
#include "sound/wav_writer.h"

namespace fs = std::filesystem;

namespace {

// No system hands out this id: Linux's highest is 2^22, Windows' are multiples of 4.
constexpr long NO_SUCH_PROCESS = 2147483646;

std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

uint32_t Le32(const std::string& s, size_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + n);
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The start of a WAV as the writer leaves it when killed: the sizes still
// claim the whole recording; nData bytes of 16-bit mono samples follow.
std::string UnfinishedWav(size_t nData) {
    std::string h =
        "RIFF\xff\xff\xff\xff"
        "WAVEfmt ";
    auto put32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto put16 = [&h](uint16_t v) {
        h.push_back(static_cast<char>(v));
        h.push_back(static_cast<char>(v >> 8));
    };
    put32(18);
    put16(1);
    put16(1);
    put32(44100);
    put32(88200);
    put16(2);
    put16(16);
    put16(0);
    h += "data";
    put32(0xffffffffu);
    return h + std::string(nData, '\x22');
}

CSessionSummary OneNoteSession(std::time_t tStart, int nMillis) {
    CSessionSummary s;
    s.tStart = tStart;
    s.nStartMillis = nMillis;
    s.dCountedSeconds = 12;
    CNoteStats n;
    n.nNoteIndex = 41;
    n.nHeldNotes = 3;
    n.dSeconds = 12;
    n.dMeanCents = -4;
    n.dSpreadCents = 6;
    n.dInTuneShare = 0.75;
    s.notes.push_back(n);
    return s;
}

class StoreCalls : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                sys::Path("store_calls_\xe4\xbe\x8b_" + std::to_string(sys::ProcessId()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string In(const std::string& strName) const {
        return sys::Utf8(m_dir / sys::Path(strName));
    }

    fs::path m_dir;
};

TEST_F(StoreCalls, LStatTellsFilesFoldersAndWhatIsMissing) {
    WriteText(sys::Path(In("\xc3\xa9t\xc3\xa9.csv")), "12345");
    struct stat st {};
    ASSERT_EQ(sys::LStat(In("\xc3\xa9t\xc3\xa9.csv"), st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(sys::LStat(sys::Utf8(m_dir), st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(sys::LStat(In("nowhere"), st), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(StoreCalls, NoFollowOpensOnlyWhatIsThereItself) {
    const std::string strFile = In("\xe6\x97\xa5\xe8\xaa\x8c.csv");
    int fd = sys::Open(strFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    // created only once
    EXPECT_EQ(sys::Open(strFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    // appends go to the end
    fd = sys::Open(strFile, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "de", 2), 2);
    ::close(fd);
    EXPECT_EQ(FileText(sys::Path(strFile)), "abcde");
    // a folder is no file to write
    EXPECT_EQ(sys::Open(sys::Utf8(m_dir), O_RDWR | O_NOFOLLOW | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EISDIR);
}

// A link (on Windows any reparse point) is neither followed nor written through.
TEST_F(StoreCalls, NoFollowRefusesALink) {
    const std::string strFile = In("\xe6\x97\xa5\xe8\xaa\x8c.csv");
    WriteText(sys::Path(strFile), "abcde");
    std::error_code ec;
    const fs::path link = m_dir / "link.csv";
    fs::create_symlink(sys::Path(strFile), link, ec);
    if (ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    struct stat st {};
    ASSERT_EQ(sys::LStat(sys::Utf8(link), st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(sys::Open(sys::Utf8(link), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(FileText(sys::Path(strFile)), "abcde");
}

TEST_F(StoreCalls, WritesAtOffsetsAndCutsBack) {
    const std::string strFile = In("part");
    WriteText(sys::Path(strFile), "hello world");
    const int fd = sys::Open(strFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(sys::PWrite(fd, "J", 1, 0), 1);
    char buf[5] = {};
    EXPECT_EQ(sys::PRead(fd, buf, 5, 6), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(sys::Truncate(fd, 5), 0);
    EXPECT_EQ(sys::Sync(fd), 0);
    ::close(fd);
    EXPECT_EQ(FileText(sys::Path(strFile)), "Jello");
}

TEST_F(StoreCalls, RenameNeverReplacesAnExistingFile) {
    WriteText(sys::Path(In("a")), "A");
    WriteText(sys::Path(In("b")), "B");
    EXPECT_EQ(sys::RenameNoReplace(In("a"), In("b")), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(FileText(sys::Path(In("a"))), "A");
    EXPECT_EQ(FileText(sys::Path(In("b"))), "B");
    EXPECT_EQ(sys::RenameNoReplace(In("a"), In("\xc3\xa7")), 0);
    EXPECT_FALSE(fs::exists(sys::Path(In("a"))));
    EXPECT_EQ(FileText(sys::Path(In("\xc3\xa7"))), "A");
}

TEST_F(StoreCalls, TheLockKeepsWritersApartButNotReaders) {
    const std::string strFile = In("log");
    WriteText(sys::Path(strFile), "abc");
    const int fdHolder = sys::Open(strFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    const int fdReader = sys::Open(strFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int fdWaiter = sys::Open(strFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_TRUE(fdHolder >= 0 && fdReader >= 0 && fdWaiter >= 0);
    ASSERT_EQ(sys::LockExclusive(fdHolder), 0) << std::strerror(errno);
    char buf[3] = {};
    EXPECT_EQ(sys::PRead(fdReader, buf, 3, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    std::atomic<bool> bGot{false};
    std::thread waiter([&] {
        while (sys::LockExclusive(fdWaiter) != 0 && errno == EINTR) {
        }
        bGot = true;
        sys::Unlock(fdWaiter);
    });
    // A lock that did not hold would be taken well within this; a slow start
    // of the thread can only let the check pass, never fail it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(bGot);
    sys::Unlock(fdHolder);
    waiter.join();
    EXPECT_TRUE(bGot);
    ::close(fdHolder);
    ::close(fdReader);
    ::close(fdWaiter);
}

TEST_F(StoreCalls, ARunningProcessIsToldFromOneThatIsNot) {
    EXPECT_TRUE(sys::ProcessAlive(sys::ProcessId()));
    EXPECT_FALSE(sys::ProcessAlive(NO_SUCH_PROCESS));
}

TEST_F(StoreCalls, TheLogKeepsTwoSessionsApartAndRefusesAFolder) {
    const std::string strLog = In("\xe7\xbb\x83\xe4\xb9\xa0/intonation-log.csv");
    std::string strError;
    ASSERT_TRUE(AppendSessionToLog(strLog, OneNoteSession(1767225600, 5), strError)) << strError;
    ASSERT_TRUE(AppendSessionToLog(strLog, OneNoteSession(1767225600, 6), strError)) << strError;
    const CLogContents log = ReadIntonationLog(strLog);
    EXPECT_TRUE(log.strRefused.empty()) << log.strRefused;
    EXPECT_EQ(log.nDamagedLines, 0);
    ASSERT_EQ(log.sessions.size(), 2u);
    EXPECT_NE(log.sessions[0].strKey, log.sessions[1].strKey);
    for (const CLoggedSession& s : log.sessions) {
        ASSERT_EQ(s.notes.size(), 1u);
        EXPECT_EQ(s.notes[0].nHeldNotes, 3);
        EXPECT_EQ(s.strKey.substr(s.strKey.find('#') + 1), std::to_string(sys::ProcessId()));
    }

    fs::create_directories(sys::Path(In("folder.csv")));
    const CLogContents refused = ReadIntonationLog(In("folder.csv"));
    EXPECT_TRUE(refused.sessions.empty());
    EXPECT_FALSE(refused.bMissing);
    EXPECT_EQ(refused.strRefused, "it is a folder");
    EXPECT_FALSE(AppendSessionToLog(In("folder.csv"), OneNoteSession(1767225600, 7), strError));
    EXPECT_TRUE(ReadIntonationLog(In("none.csv")).bMissing);
}

TEST_F(StoreCalls, AnExportReplacesAnEarlierOne) {
    const std::string strCsv = In("\xe5\xaf\xbc\xe5\x87\xba.csv");
    std::string strError;
    ASSERT_TRUE(ExportSessionsCsv(strCsv, {OneNoteSession(1767225600, 1)}, strError)) << strError;
    ASSERT_TRUE(ExportSessionsCsv(
        strCsv, {OneNoteSession(1767225600, 1), OneNoteSession(1767229200, 2)}, strError))
        << strError;
    EXPECT_EQ(ReadIntonationLog(strCsv).sessions.size(), 2u);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// A save that ended half way in a copy no longer running (here: this one, which
// never counts as still saving) is found through its note and kept beside the
// file that took its name meanwhile, as a WAV of the samples it holds.
TEST_F(StoreCalls, AnUnfinishedSaveIsKeptUnderAFreeName) {
    const std::string strNotes = In("notes");
    const std::string strTarget = In("take \xe4\xb8\x80.wav");
    const std::string strPart =
        In(".take \xe4\xb8\x80.wav." + std::to_string(sys::ProcessId()) + ".0.part");
    WriteText(sys::Path(strPart), UnfinishedWav(1001));
    WriteText(sys::Path(strTarget), "saved later");
    const std::string strNote = WriteSaveNote(strNotes, strPart, strTarget);
    ASSERT_FALSE(strNote.empty());

    const std::vector<CUnfinishedSave> saves = FindUnfinishedSaves(strNotes);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].bReadable) << saves[0].strWhy;
    EXPECT_EQ(saves[0].cbData, 1000u);
    EXPECT_EQ(saves[0].strKeepAs, In("take \xe4\xb8\x80 (recovered).wav"));

    std::string strKept, strError;
    ASSERT_TRUE(KeepUnfinishedSave(saves[0], strKept, strError)) << strError;
    EXPECT_EQ(strKept, In("take \xe4\xb8\x80 (recovered).wav"));
    const std::string wav = FileText(sys::Path(strKept));
    ASSERT_EQ(wav.size(), WAV_HEADER_BYTES + 1000);
    EXPECT_EQ(Le32(wav, 4), 38u + 1000u);
    EXPECT_EQ(Le32(wav, 42), 1000u);
    EXPECT_EQ(FileText(sys::Path(strTarget)), "saved later");
    EXPECT_FALSE(fs::exists(sys::Path(strPart)));
    EXPECT_FALSE(fs::exists(sys::Path(strNote)));
    EXPECT_TRUE(FindUnfinishedSaves(strNotes).empty());
}

TEST_F(StoreCalls, ALaterSaveRemovesThePartsOfCopiesThatAreGone) {
    const std::string strNotes = In("notes");
    const std::string strTarget = In("take.wav");
    const std::string strGone = In(".take.wav." + std::to_string(NO_SUCH_PROCESS) + ".3.part");
    const std::string strOther = In(".other.wav." + std::to_string(NO_SUCH_PROCESS) + ".3.part");
    WriteText(sys::Path(strGone), UnfinishedWav(10));
    WriteText(sys::Path(strOther), UnfinishedWav(10));
    ASSERT_FALSE(WriteSaveNote(strNotes, strGone, strTarget).empty());
    RemoveStaleParts(strTarget, strNotes);
    EXPECT_FALSE(fs::exists(sys::Path(strGone)));
    EXPECT_TRUE(fs::exists(sys::Path(strOther)));  // another name's
    std::vector<std::string> names;
    ASSERT_TRUE(sys::ListFolder(strNotes, names));
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(),
                      [](const std::string& s) { return s.find(".note") != std::string::npos; }),
        0);
}

}  // namespace
