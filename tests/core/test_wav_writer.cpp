#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "engine/sound_engine.h"
#include "fake_host.h"
#include "save_gate.h"
#include "sound/record_store.h"
#include "platform/ui_language.h"
#include "sound/wav_writer.h"

namespace fs = std::filesystem;

namespace {

// The top byte is widened before the shift, because a value of 128 or more moved up by 24 would
// not fit a signed int. Bytes 44 AC 00 00 (hex) give 172 * 256 + 68 = 44100.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A file that cannot be opened reads as an empty vector, so comparing with an expected recording
// also fails when the file is missing.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Checks every field of the 46-byte header for nData bytes of mono 16-bit 44100 Hz.
void ExpectHeader(const uint8_t* h, uint32_t nData) {
    EXPECT_EQ(std::memcmp(h + 0, "RIFF", 4), 0);
    // The RIFF size leaves out its own tag and size field: 46 - 8 = 38 header bytes plus the data.
    // One block of 16384 bytes gives 16422.
    EXPECT_EQ(Le32(h + 4), 38 + nData);
    EXPECT_EQ(std::memcmp(h + 8, "WAVE", 4), 0);
    EXPECT_EQ(std::memcmp(h + 12, "fmt ", 4), 0);
    // The format chunk starts its content at 20 and is 18 bytes long, which puts the data tag at
    // 38. Its last two bytes, at 36, must be zero.
    EXPECT_EQ(Le32(h + 16), 18u);
    EXPECT_EQ(Le16(h + 20), 1);
    EXPECT_EQ(Le16(h + 22), 1);
    EXPECT_EQ(Le32(h + 24), 44100u);
    // Bytes per second: 44100 samples of 2 bytes each. It has to agree with the block alignment of
    // 2 checked next.
    EXPECT_EQ(Le32(h + 28), 88200u);
    EXPECT_EQ(Le16(h + 32), 2);
    EXPECT_EQ(Le16(h + 34), 16);
    EXPECT_EQ(Le16(h + 36), 0);
    EXPECT_EQ(std::memcmp(h + 38, "data", 4), 0);
    EXPECT_EQ(Le32(h + 42), nData);
}

// The sizes run from no data at all to 16384 * 9695 = 158842880 bytes, which is large enough to
// need all four bytes of the size fields. A default WAVEFORMATEX has to describe the mono 16-bit
// format by itself.
TEST(WavHeader, FieldsForEveryRecordingSize) {
    for (uint32_t nData : {0u, 16384u, 16384u * 328, 16384u * 9695}) {
        uint8_t h[WAV_HEADER_BYTES];
        BuildWaveHeader(WAVEFORMATEX{}, nData, h);
        ExpectHeader(h, nData);
    }
}

TEST(WavHeader, WriteFailureIsReportedAndTheFileClosed) {
    // A descriptor opened for reading refuses the write with EBADF, so the failure comes about
    // without filling a disk. The path itself is never written to.
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WAVEFORMATEX wfx;
    int16_t samples[4] = {1, 2, 3, 4};
    // The error comes back as the errno value itself. WriteWaveFile takes over the descriptor, so
    // a caller must not close it again, not even after a failure.
    EXPECT_EQ(WriteWaveFile(fd, &wfx, samples, sizeof samples), EBADF);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed all the same
}

// Block k of a test recording.
std::vector<int16_t> Block(int k) {
    // Each sample depends on the block number and on its position, so a lost, swapped or shifted
    // block changes the bytes. Block 1 starts 7919, 7950, 7981. FileOf and PlayedBlocks rely on
    // being able to build the same block again.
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
        // the notes of saves under way go to a data folder of the test's own
        char szData[] = "/tmp/selvane-wav-data-XXXXXX";
        ASSERT_NE(::mkdtemp(szData), nullptr);
        m_dataDir = szData;
        ::setenv("XDG_DATA_HOME", szData, 1);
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
        // no note may outlive the save it was for
        EXPECT_TRUE(fs::is_empty(m_dataDir / "Velkorin" / "Selvane" / "unfinished-saves", ec) ||
                    !fs::exists(m_dataDir / "Velkorin" / "Selvane" / "unfinished-saves"));
        fs::remove_all(m_dataDir, ec);
    }
    static void Record(int nFirst, int nLast) {
        for (int k = nFirst; k <= nLast; ++k)
            if (theEngine.m_bRecording) theRecordStore.AppendBlock(Block(k).data());
    }
    // Saves through the engine, the dialog answering with path, and waits for
    // the worker's report the way the interface thread takes it.
    void Save(const fs::path& path) {
        m_host.m_bSaveAnswer = true;
        m_host.m_strSavePath = path.string();
        SaveAndWait(m_host);
    }
    static void SaveAndWait(CFakeHost& host) {
        theEngine.SaveRecording();
        WaitForSave(host);
    }
    static void WaitForSave(CFakeHost& host) {
        ASSERT_TRUE(host.PumpUntil([] { return !theEngine.IsSaving(); }, std::chrono::seconds(30)));
        EXPECT_EQ(host.m_nSaveStarts, host.m_nSaveEnds);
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
    // The blocks PLAY would hand out now, as their numbers (-1 for others).
    static std::vector<int> PlayedBlocks() {
        std::vector<int> ks;
        {
            std::lock_guard<std::mutex> lock(theRecordStore.m_hMutex);
            theRecordStore.m_nPlayPos = 0;
        }
        std::vector<int16_t> out(BLOCK_SAMPLES);
        while (theRecordStore.ReadNextBlock(out.data())) {
            int k = 0;  // the block whose first sample this is, then checked whole
            while (k < 65536 && static_cast<int16_t>((k * 7919) & 0xffff) != out[0]) ++k;
            ks.push_back(k < 65536 && out == Block(k) ? k : -1);
        }
        return ks;
    }
    static std::vector<int> Range(int a, int b) {
        std::vector<int> v;
        for (int k = a; k <= b; ++k) v.push_back(k);
        return v;
    }
    std::set<std::string> FilesInDir() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir)) names.insert(e.path().filename());
        return names;
    }

    fs::path m_dir, m_dataDir;
    CFakeHost m_host;
};

TEST_F(SaveRecording, FileHoldsEveryBlockSinceTheStart) {
    // One block, a partly filled ring and an exactly full one, none of them wrapped.
    // StartRecording has to drop the previous take, or the second file would begin with old
    // blocks.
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
    // 13 blocks in a ring of 8 push out the first 5 and leave 6 to 13. The second save must find
    // the same blocks, so saving may neither use them up nor change their order.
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
    // A new file gets the ordinary 0666 less the umask 022, that is 0644, whatever way the writer
    // creates it.
    EXPECT_EQ(fs::status(m_dir / "new.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    // The unnamed stream is closed at the end of this statement, so the old text is in the file
    // before its permissions are narrowed to 0600.
    std::ofstream(m_dir / "old.wav") << "an older take";
    fs::permissions(m_dir / "old.wav", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(m_dir / "old.wav", m_dir / "link.wav");
    Save(m_dir / "link.wav");
    // The link must still be a link: the new contents go to the file it points at, which also
    // keeps its 0600.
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
    // The ring had wrapped with 10 blocks in 8 places. Cancelling comes after the stop and the
    // reordering, so the oldest block now sits at index 0 and the count is still 8.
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
            // A store with room but no blocks and a store without any memory must give the same
            // message.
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
            // The check for data comes before the dialog, so the user is not asked for a name when
            // there is nothing to save.
            EXPECT_EQ(host.m_nSaveAsks, 0);
        }
    }
    // The engine still points at the last loop's host, which is gone by now.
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
    // Recorded once, before the loop. The same blocks 4 to 11 have to outlast each failing save
    // for the rescue at the end to match.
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
        // The old file itself stays writable, but no entry can be added to or replaced in its
        // folder. The save is expected to fail there and not to overwrite the file in place.
        if (c.kind == READ_ONLY_FOLDER)
            fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_exec);

        rlimit oldLimit{};
        // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Once
        // it is ignored the write fails with EFBIG instead, the "File too large" of the table.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.kind == DISK_FULL) {
            ::getrlimit(RLIMIT_FSIZE, &oldLimit);
            // Lowering the soft limit alone leaves the hard one in place, so the old value can be
            // set again afterwards. The recording needs 131118 bytes against the 100000 allowed.
            rlimit small = oldLimit;
            small.rlim_cur = 100000;  // far less than the recording
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        host.m_bSaveAnswer = true;
        host.m_strSavePath = target.string();
        SaveAndWait(host);
        if (c.kind == DISK_FULL) ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);
        // TearDown restores m_dir itself and not its subfolders, and without write permission here
        // remove_all could not delete the file inside.
        if (c.kind == READ_ONLY_FOLDER) fs::permissions(sub, fs::perms::owner_all);

        std::vector<CFakeHost::MessageBoxCall> boxes = host.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << c.pszReason;
        EXPECT_TRUE(boxes[0].bWarningIcon);
        EXPECT_NE(boxes[0].strText.find(target.string()), std::string::npos) << boxes[0].strText;
        EXPECT_NE(boxes[0].strText.find(c.pszReason), std::string::npos) << boxes[0].strText;
        EXPECT_NE(boxes[0].strText.find("It is still in memory"), std::string::npos);
        EXPECT_EQ(host.m_nSaveEnds, 1);

        // No half-written file anywhere; an earlier file untouched.
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(sub)) left.insert(e.path().filename());
        if (c.kind == NO_FOLDER) {
            // The missing parent folder must not be created on the way either.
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
    // The warnings went to the hosts of the loop, so m_host sees just the rescue, which has
    // nothing to report.
    EXPECT_TRUE(m_host.MessageBoxes().empty());
}

// The gate and SaveProgress count in blocks while the writer works in chunks of bytes. This
// converts one to the other.
constexpr int PIECE_BLOCKS = WAVE_CHUNK_BYTES / BLOCK_BYTES;

// The file holds the recording as it was when SAVE was pressed, while the
// interface thread goes on: a new recording over the old one, a new record
// time, a second SAVE (ignored while the first runs).
TEST_F(SaveRecording, FileIsTheRecordingAtSaveWhileBlocksKeepArriving) {
    // Three full pieces and a rest of 9 blocks, so the last piece is a short one.
    const int C = 3 * PIECE_BLOCKS + 9;  // four pieces
    enum Change { REC_AND_RING, NEW_RECORD_TIME, SAVE_AGAIN };
    struct Case {
        Change change;
        const char* pszName;
    } cases[] = {
        {REC_AND_RING, "REC, then the ring recorded over twice"},
        {NEW_RECORD_TIME, "a new record time, then recording"},
        {SAVE_AGAIN, "SAVE again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CFakeHost host;
        theEngine.m_pNotifyWnd = &host;
        ASSERT_TRUE(theRecordStore.Resize(C));
        theEngine.StartRecording();
        // C + 40 blocks in a ring of C leave 41 to C + 40, which is what the file must hold
        // whatever happens later.
        Record(1, C + 40);  // wrapped
        host.m_bSaveAnswer = true;
        const fs::path path = m_dir / (std::to_string(c.change) + ".wav");
        host.m_strSavePath = path.string();

        // Must exist before the save starts, otherwise the worker could run past the point where
        // it should be held.
        CSaveGate gate(PIECE_BLOCKS);  // one piece written
        theEngine.SaveRecording();
        EXPECT_FALSE(theEngine.m_bRecording);
        ASSERT_TRUE(gate.WaitReached());
        EXPECT_TRUE(theEngine.IsSaving());
        EXPECT_EQ(host.m_nSaveStarts, 1);
        int nWritten = 0, nTotal = 0;
        theEngine.SaveProgress(nWritten, nTotal);
        EXPECT_EQ(nWritten, PIECE_BLOCKS);
        EXPECT_EQ(nTotal, C);
        switch (c.change) {
            case REC_AND_RING:
                theEngine.StartRecording();
                // 2 * C + 1 blocks, as both ends count. The ring keeps the last C of them, from
                // 1000 + C + 1 on, while the worker still has three pieces of the old recording to
                // write.
                Record(1000, 1000 + 2 * C);
                EXPECT_EQ(PlayedBlocks(), Range(1000 + C + 1, 1000 + 2 * C));
                break;
            case NEW_RECORD_TIME:
                // Index 0 gives a store of another size, so the blocks are replaced under a
                // running save. The 11 new ones fit without wrapping.
                theEngine.m_nRecTimeIndex = 0;
                theEngine.SetRecordTime();
                theEngine.StartRecording();
                Record(2000, 2010);
                EXPECT_EQ(PlayedBlocks(), Range(2000, 2010));
                break;
            case SAVE_AGAIN:
                theEngine.SaveRecording();
                // Still one question and one start: the second call returns before it reaches the
                // dialog.
                EXPECT_EQ(host.m_nSaveAsks, 1);
                EXPECT_EQ(host.m_nSaveStarts, 1);
                break;
        }
        gate.Open();
        WaitForSave(host);
        EXPECT_EQ(ReadFile(path), FileOf(41, C + 40));
        EXPECT_TRUE(host.MessageBoxes().empty());
        EXPECT_EQ(host.m_nSaveEnds, 1);
        // The fixture does not reset the record time, so the index changed by one case is put back
        // here for all of them.
        theEngine.m_nRecTimeIndex = 1;
        theEngine.m_pNotifyWnd = &m_host;
    }
    theEngine.m_pNotifyWnd = &m_host;
    EXPECT_EQ(FilesInDir(), (std::set<std::string>{"0.wav", "1.wav", "2.wav"}));
}

// A save that fails after the recording was replaced says so honestly: the
// warning no longer promises that it is still in memory.
TEST_F(SaveRecording, FailureAfterRecIsReportedWithoutPromisingTheRecording) {
    ASSERT_TRUE(theRecordStore.Resize(2 * PIECE_BLOCKS));
    Record(1, 2 * PIECE_BLOCKS);
    m_host.m_bSaveAnswer = true;
    m_host.m_strSavePath = (m_dir / "take.wav").string();
    CSaveGate gate(PIECE_BLOCKS);

    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = oldLimit;
    // Header and first piece take WAVE_CHUNK_BYTES + 46 bytes and fit, so the worker does reach
    // the gate. The failure then falls in the second piece, after the recording has been replaced.
    small.rlim_cur = WAVE_CHUNK_BYTES + 1000;  // the second piece does not fit
    ::setrlimit(RLIMIT_FSIZE, &small);
    theEngine.SaveRecording();
    ASSERT_TRUE(gate.WaitReached());
    theEngine.StartRecording();
    Record(500, 510);
    gate.Open();
    // The limit has to stay low until the worker has finished, since the piece that must fail is
    // written after the gate opens.
    WaitForSave(m_host);
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    std::vector<CFakeHost::MessageBoxCall> boxes = m_host.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].bWarningIcon);
    EXPECT_NE(boxes[0].strText.find("File too large"), std::string::npos) << boxes[0].strText;
    EXPECT_EQ(boxes[0].strText.find("still in memory"), std::string::npos) << boxes[0].strText;
    EXPECT_TRUE(FilesInDir().empty());
}

// Stopping a save (its Cancel button, or the window closing) ends the worker
// at the next piece: no file at the target, no temporary one, an older file
// untouched, no message; the recording is still there to be saved.
TEST_F(SaveRecording, StoppedSaveLeavesNoFile) {
    enum How { CANCEL, CLOSE_WINDOW };
    for (How how : {CANCEL, CLOSE_WINDOW}) {
        SCOPED_TRACE(how == CANCEL ? "cancel" : "window closed");
        ASSERT_TRUE(theRecordStore.Resize(3 * PIECE_BLOCKS));
        theEngine.StartRecording();
        Record(1, 3 * PIECE_BLOCKS);
        const fs::path path = m_dir / "take.wav";
        const std::string strOld = "an older take";
        std::ofstream(path) << strOld;
        m_host.m_bSaveAnswer = true;
        m_host.m_strSavePath = path.string();
        // m_host serves both rounds, so its counter is compared with the value before this save
        // and not with a fixed number.
        const int nEndsBefore = m_host.m_nSaveEnds;
        {
            // The inner scope ends the gate before the later Save, which has to run through all
            // three pieces.
            CSaveGate gate(PIECE_BLOCKS);
            theEngine.SaveRecording();
            ASSERT_TRUE(gate.WaitReached());
            if (how == CANCEL)
                theEngine.CancelSave();
            else
                theEngine.CloseAudio();
        }
        EXPECT_FALSE(theEngine.IsSaving());
        EXPECT_EQ(m_host.m_nSaveEnds, nEndsBefore + 1);
        m_host.Pump();  // the worker's own report comes to nothing
        EXPECT_EQ(FilesInDir(), std::set<std::string>{"take.wav"});
        EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(strOld.begin(), strOld.end()));
        EXPECT_TRUE(m_host.MessageBoxes().empty());
        // Saving must work again after either way of stopping, even after CloseAudio.
        Save(m_dir / "again.wav");
        EXPECT_EQ(ReadFile(m_dir / "again.wav"), FileOf(1, 3 * PIECE_BLOCKS));
        // Removed so that the next round again finds take.wav alone in the folder.
        fs::remove(m_dir / "again.wav");
    }
}

// A process that ends in the middle of a save ends (the worker does not keep
// it alive) and leaves neither the file nor its temporary behind.
TEST_F(SaveRecording, ExitDuringASaveEndsAndLeavesNoFile) {
    // Forked, so the child writes into this test's folder; no thread runs yet.
    GTEST_FLAG_SET(death_test_style, "fast");
    const fs::path dir = m_dir;
    // The block runs in the child, so the parent's store and engine are not touched. Code 3 means
    // the worker never reached the gate, and 0 means that std::exit came to its end with the
    // worker still held.
    EXPECT_EXIT(
        {
            theRecordStore.Resize(2 * PIECE_BLOCKS);
            Record(1, 2 * PIECE_BLOCKS);
            m_host.m_bSaveAnswer = true;
            m_host.m_strSavePath = (dir / "take.wav").string();
            static CSaveGate gate(PIECE_BLOCKS);  // never opened
            theEngine.SaveRecording();
            if (!gate.WaitReached()) std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(FilesInDir().empty());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// Reads the status file word by word up to VmSize:, whose number is in kB: 204800 gives 209715200
// bytes. The result is 0 if the entry is not found.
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
    // Begins with a tiny store, so that hardly any of the measured address space belongs to a
    // recording.
    theRecordStore.Resize(1);
    for (const Case& c : cases) {
        SetSystemLocaleName(c.pszLocale);
        CFakeHost host;
        theEngine.m_pNotifyWnd = &host;
        rlimit oldLimit{};
        ::getrlimit(RLIMIT_AS, &oldLimit);
        rlimit small = oldLimit;
        // The limit is set relative to what the process uses now. The 150 MB on top are too little
        // for the long store but ample for the short one, 166 * 16384 = 2719744 bytes.
        small.rlim_cur = VirtualMemoryBytes() + (150u << 20);  // the 30-minute store needs 317 MB
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &small), 0);
        theEngine.m_nRecTimeIndex = 13;
        theEngine.SetRecordTime();
        // Kept in a variable and checked after the limit is lifted, since a failing check needs
        // memory for its own message.
        bool bLongFailed = theRecordStore.m_pBlocks == nullptr;
        theEngine.m_nRecTimeIndex = 0;
        theEngine.SetRecordTime();
        bool bShortWorked = theRecordStore.m_pBlocks != nullptr;
        ::setrlimit(RLIMIT_AS, &oldLimit);

        EXPECT_TRUE(bLongFailed);
        EXPECT_TRUE(bShortWorked);
        EXPECT_EQ(theRecordStore.m_nCapacity, 166);
        std::vector<CFakeHost::MessageBoxCall> boxes = host.MessageBoxes();
        // One box for two calls: the long time warns, and the short one must succeed silently with
        // memory still limited.
        ASSERT_EQ(boxes.size(), 1u) << c.pszLocale;
        EXPECT_EQ(boxes[0].strText, c.pszText);
        EXPECT_TRUE(boxes[0].bWarningIcon);
    }
    theEngine.m_pNotifyWnd = &m_host;
    theEngine.m_nRecTimeIndex = 1;
}

}  // namespace
