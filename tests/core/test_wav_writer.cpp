#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "analysis/sound_engine.h"
#include "fake_host.h"
#include "sound/record_store.h"
#include "sound/ui_language.h"
#include "sound/wav_writer.h"

namespace fs = std::filesystem;

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Checks every field of the 46-byte header for nData bytes of mono 16-bit 44100 Hz.
void ExpectHeader(const uint8_t* h, uint32_t nData) {
    EXPECT_EQ(std::memcmp(h + 0, "RIFF", 4), 0);
    EXPECT_EQ(Le32(h + 4), 38 + nData);
    EXPECT_EQ(std::memcmp(h + 8, "WAVE", 4), 0);
    EXPECT_EQ(std::memcmp(h + 12, "fmt ", 4), 0);
    EXPECT_EQ(Le32(h + 16), 18u);
    EXPECT_EQ(Le16(h + 20), 1);
    EXPECT_EQ(Le16(h + 22), 1);
    EXPECT_EQ(Le32(h + 24), 44100u);
    EXPECT_EQ(Le32(h + 28), 88200u);
    EXPECT_EQ(Le16(h + 32), 2);
    EXPECT_EQ(Le16(h + 34), 16);
    EXPECT_EQ(Le16(h + 36), 0);
    EXPECT_EQ(std::memcmp(h + 38, "data", 4), 0);
    EXPECT_EQ(Le32(h + 42), nData);
}

TEST(WavHeader, FieldsForEveryRecordingSize) {
    for (uint32_t nData : {0u, 16384u, 16384u * 328, 16384u * 9695}) {
        uint8_t h[WAV_HEADER_BYTES];
        BuildWaveHeader(WAVEFORMATEX{}, nData, h);
        ExpectHeader(h, nData);
    }
}

TEST(WavHeader, WriteFailureIsReportedAndTheFileClosed) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WAVEFORMATEX wfx;
    int16_t samples[4] = {1, 2, 3, 4};
    EXPECT_EQ(WriteWaveFile(fd, &wfx, samples, sizeof samples), EBADF);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed all the same
}

// Block k of a test recording.
std::vector<int16_t> Block(int k) {
    std::vector<int16_t> v(BLOCK_SAMPLES);
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        v[i] = static_cast<int16_t>((k * 7919 + i * 31) & 0xffff);
    return v;
}

class SaveRecording : public ::testing::Test {
protected:
    void SetUp() override {
        char szTemplate[] = "/tmp/selvane-wav-XXXXXX";
        ASSERT_NE(::mkdtemp(szTemplate), nullptr);
        m_dir = szTemplate;
        theEngine.m_pNotifyWnd = &m_host;
        theEngine.m_bRecRepeating = true;
        theEngine.m_bRecording = true;
        SetSystemLocaleName("en_US");
        ASSERT_TRUE(theRecordStore.Resize(8));
    }
    void TearDown() override {
        theEngine.m_pNotifyWnd = nullptr;
        SetSystemLocaleName("");
        std::error_code ec;
        fs::permissions(m_dir, fs::perms::owner_all, ec);
        fs::remove_all(m_dir, ec);
    }
    static void Record(int nFirst, int nLast) {
        for (int k = nFirst; k <= nLast; ++k)
            if (theEngine.m_bRecording) theRecordStore.AppendBlock(Block(k).data());
    }
    // Saves through the engine, the dialog answering with path.
    void Save(const fs::path& path) {
        m_host.m_bSaveAnswer = true;
        m_host.m_strSavePath = path.string();
        theEngine.SaveRecording();
    }
    static std::vector<uint8_t> FileOf(int nFirst, int nLast) {
        uint32_t nData = (nLast - nFirst + 1) * 16384u;
        std::vector<uint8_t> v(WAV_HEADER_BYTES);
        BuildWaveHeader(WAVEFORMATEX{}, nData, v.data());
        for (int k = nFirst; k <= nLast; ++k) {
            std::vector<int16_t> b = Block(k);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data());
            v.insert(v.end(), p, p + 16384);
        }
        return v;
    }
    std::set<std::string> FilesInDir() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir)) names.insert(e.path().filename());
        return names;
    }

    fs::path m_dir;
    CFakeHost m_host;
};

TEST_F(SaveRecording, FileHoldsEveryBlockSinceTheStart) {
    for (int nBlocks : {1, 3, 8}) {
        theEngine.StartRecording();
        Record(1, nBlocks);
        fs::path path = m_dir / ("take" + std::to_string(nBlocks) + ".wav");
        Save(path);
        EXPECT_FALSE(theEngine.m_bRecording);
        std::vector<uint8_t> bytes = ReadFile(path);
        ASSERT_EQ(bytes.size(), 46u + 16384u * nBlocks);
        ExpectHeader(bytes.data(), 16384u * nBlocks);
        EXPECT_EQ(bytes, FileOf(1, nBlocks));
    }
    EXPECT_TRUE(m_host.MessageBoxes().empty());
}

TEST_F(SaveRecording, RingIsSavedOldestFirstAndTwiceTheSame) {
    Record(1, 8 + 5);
    Save(m_dir / "first.wav");
    Save(m_dir / "second.wav");
    std::vector<uint8_t> first = ReadFile(m_dir / "first.wav");
    EXPECT_EQ(first, FileOf(6, 13));
    EXPECT_EQ(ReadFile(m_dir / "second.wav"), first);
    EXPECT_EQ(m_host.m_nSaveAsks, 2);
    // Nothing but the two files is left in the folder.
    EXPECT_EQ(FilesInDir(), (std::set<std::string>{"first.wav", "second.wav"}));
}

TEST_F(SaveRecording, OverwritingKeepsTheFilesPermissionsAndFollowsLinks) {
    ::umask(022);
    Record(1, 2);
    Save(m_dir / "new.wav");
    EXPECT_EQ(fs::status(m_dir / "new.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    std::ofstream(m_dir / "old.wav") << "an older take";
    fs::permissions(m_dir / "old.wav", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(m_dir / "old.wav", m_dir / "link.wav");
    Save(m_dir / "link.wav");
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.wav"));
    EXPECT_EQ(ReadFile(m_dir / "old.wav"), FileOf(1, 2));
    EXPECT_EQ(fs::status(m_dir / "old.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SaveRecording, CancelledDialogWritesNothing) {
    Record(1, 8 + 2);
    m_host.m_bSaveAnswer = false;
    theEngine.SaveRecording();
    EXPECT_EQ(m_host.m_nSaveAsks, 1);
    EXPECT_TRUE(FilesInDir().empty());
    EXPECT_TRUE(m_host.MessageBoxes().empty());
    // Stopped and put in order, still all there.
    EXPECT_FALSE(theEngine.m_bRecording);
    EXPECT_EQ(theRecordStore.m_nStart, 0);
    EXPECT_EQ(theRecordStore.m_nCount, 8);
}

TEST_F(SaveRecording, NothingRecordedGivesTheNoDataMessage) {
    struct Case {
        const char* pszLocale;
        const char* pszText;
    } cases[] = {
        {"zh_CN.UTF-8", "没有录音数据。"},           {"zh_TW.UTF-8", "没有录音数据。"},
        {"ja_JP.UTF-8", "録音データはありません。"}, {"ko_KR.UTF-8", "No data recored."},
        {"en_US.UTF-8", "No data recored."},         {"C", "No data recored."},
    };
    for (const Case& c : cases) {
        SetSystemLocaleName(c.pszLocale);
        for (bool bWithMemory : {true, false}) {
            theRecordStore.Resize(bWithMemory ? 8 : 0);
            CFakeHost host;
            theEngine.m_pNotifyWnd = &host;
            host.m_bSaveAnswer = true;
            host.m_strSavePath = (m_dir / "x.wav").string();
            theEngine.SaveRecording();
            std::vector<CFakeHost::MessageBoxCall> boxes = host.MessageBoxes();
            ASSERT_EQ(boxes.size(), 1u) << c.pszLocale;
            EXPECT_EQ(boxes[0].strText, c.pszText) << c.pszLocale;
            EXPECT_TRUE(boxes[0].bWarningIcon);
            EXPECT_EQ(host.m_nSaveAsks, 0);
        }
    }
    theEngine.m_pNotifyWnd = &m_host;
    EXPECT_TRUE(FilesInDir().empty());
}

// A save that fails says so, with the path and the reason; the recording stays
// in memory, and a file already at the target is left as it was.
TEST_F(SaveRecording, FailedSaveWarnsAndKeepsEverything) {
    enum Kind { NO_FOLDER, TARGET_IS_FOLDER, DISK_FULL, READ_ONLY_FOLDER };
    struct Case {
        Kind kind;
        const char* pszReason;
    } cases[] = {
        {NO_FOLDER, "No such file or directory"},
        {TARGET_IS_FOLDER, "Is a directory"},
        {DISK_FULL, "File too large"},
        {READ_ONLY_FOLDER, "Permission denied"},
    };
    Record(1, 8 + 3);
    const std::vector<uint8_t> oldTake = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        if (c.kind == READ_ONLY_FOLDER && ::geteuid() == 0) continue;  // root writes anyway
        CFakeHost host;
        theEngine.m_pNotifyWnd = &host;
        fs::path sub = m_dir / ("case" + std::to_string(c.kind));
        fs::create_directory(sub);
        fs::path target = sub / "take.wav";
        if (c.kind == NO_FOLDER) target = sub / "missing" / "take.wav";
        if (c.kind == TARGET_IS_FOLDER) fs::create_directory(target);
        if (c.kind == DISK_FULL || c.kind == READ_ONLY_FOLDER) {
            std::ofstream(target, std::ios::binary).write("old", 3);
        }
        if (c.kind == READ_ONLY_FOLDER)
            fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_exec);

        rlimit oldLimit{};
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.kind == DISK_FULL) {
            ::getrlimit(RLIMIT_FSIZE, &oldLimit);
            rlimit small = oldLimit;
            small.rlim_cur = 100000;  // far less than the recording
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        host.m_bSaveAnswer = true;
        host.m_strSavePath = target.string();
        theEngine.SaveRecording();
        if (c.kind == DISK_FULL) ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);
        if (c.kind == READ_ONLY_FOLDER) fs::permissions(sub, fs::perms::owner_all);

        std::vector<CFakeHost::MessageBoxCall> boxes = host.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << c.pszReason;
        EXPECT_TRUE(boxes[0].bWarningIcon);
        EXPECT_NE(boxes[0].strText.find(target.string()), std::string::npos) << boxes[0].strText;
        EXPECT_NE(boxes[0].strText.find(c.pszReason), std::string::npos) << boxes[0].strText;

        // No half-written file anywhere; an earlier file untouched.
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(sub)) left.insert(e.path().filename());
        if (c.kind == NO_FOLDER) {
            EXPECT_TRUE(left.empty());
        }
        if (c.kind == TARGET_IS_FOLDER) {
            EXPECT_EQ(left, std::set<std::string>{"take.wav"});
            EXPECT_TRUE(fs::is_directory(target));
        }
        if (c.kind == DISK_FULL || c.kind == READ_ONLY_FOLDER) {
            EXPECT_EQ(left, std::set<std::string>{"take.wav"});
            EXPECT_EQ(ReadFile(target), oldTake);
        }
    }
    // The recording is still there: saved elsewhere it is complete.
    theEngine.m_pNotifyWnd = &m_host;
    Save(m_dir / "rescued.wav");
    EXPECT_EQ(ReadFile(m_dir / "rescued.wav"), FileOf(4, 11));
    EXPECT_TRUE(m_host.MessageBoxes().empty());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

size_t VirtualMemoryBytes() {
    std::ifstream in("/proc/self/status");
    std::string strKey;
    while (in >> strKey) {
        if (strKey == "VmSize:") {
            size_t nKb = 0;
            in >> nKb;
            return nKb * 1024;
        }
    }
    return 0;
}

TEST_F(SaveRecording, ShortMemoryGivesTheMemoryMessage) {
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << "the sanitizer reserves more address space than any limit";
    struct Case {
        const char* pszLocale;
        const char* pszText;
    } cases[] = {
        {"zh_HK", "没有足够的录音用内存,请你把录音时间缩短。"},
        {"ja_JP", "録音用のメモリ容量が足りないので、録音時間を短くしてください。"},
        {"en_GB", "No enough memory space for redording. \nPlease set the recording time shorter."},
        {"ko_KR", "No enough memory space for redording. \nPlease set the recording time shorter."},
    };
    theRecordStore.Resize(1);
    for (const Case& c : cases) {
        SetSystemLocaleName(c.pszLocale);
        CFakeHost host;
        theEngine.m_pNotifyWnd = &host;
        rlimit oldLimit{};
        ::getrlimit(RLIMIT_AS, &oldLimit);
        rlimit small = oldLimit;
        small.rlim_cur = VirtualMemoryBytes() + (150u << 20);  // the 30-minute store needs 317 MB
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &small), 0);
        theEngine.m_nRecTimeIndex = 13;
        theEngine.SetRecordTime();
        bool bLongFailed = theRecordStore.m_pBlocks == nullptr;
        theEngine.m_nRecTimeIndex = 0;
        theEngine.SetRecordTime();
        bool bShortWorked = theRecordStore.m_pBlocks != nullptr;
        ::setrlimit(RLIMIT_AS, &oldLimit);

        EXPECT_TRUE(bLongFailed);
        EXPECT_TRUE(bShortWorked);
        EXPECT_EQ(theRecordStore.m_nCapacity, 166);
        std::vector<CFakeHost::MessageBoxCall> boxes = host.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << c.pszLocale;
        EXPECT_EQ(boxes[0].strText, c.pszText);
        EXPECT_TRUE(boxes[0].bWarningIcon);
    }
    theEngine.m_pNotifyWnd = &m_host;
    theEngine.m_nRecTimeIndex = 1;
}

}  // namespace
