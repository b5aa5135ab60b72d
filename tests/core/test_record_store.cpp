/*
 * Exercises the global record store as a ring of sample blocks: its capacity, the overwriting of
 * the oldest blocks, putting the ring in order, and reading it back by playback or through a
 * snapshot. The fixture's helpers feed in blocks whose samples encode a block number and turn what
 * comes out back into numbers, so the tests compare plain integer ranges. The store and the
 * engine's flags are global, so SetUp sets the flags again and each fixture test sizes the store
 * before it records. Order also counts within a test, because playback moves the store's own play
 * position.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "engine/sound_engine.h"
#include "fake_host.h"
#include "sound/record_store.h"

// Under the address sanitizer an impossible allocation must fail the way it
// does in the program, with a null result, rather than abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Block k of a test recording: every sample tells its block and place.
std::vector<int16_t> Block(int k) {
    std::vector<int16_t> v(BLOCK_SAMPLES);
    // The mask keeps samples within 0 to 32767, so the cast loses nothing. Block 2 starts at 262
    // and rises by one per sample. As 131 is odd, first samples repeat only after 32768 blocks, so
    // numbers below that stay distinct.
    for (int i = 0; i < BLOCK_SAMPLES; ++i) v[i] = static_cast<int16_t>((k * 131 + i) & 0x7fff);
    return v;
}

class RecordStore : public ::testing::Test {
protected:
    void SetUp() override {
        theEngine.m_pNotifyWnd = &m_host;
        // Both flags are set again for every test: a full store in single mode clears the first,
        // and some tests change the second.
        theEngine.m_bRecording = true;
        theEngine.m_bRecRepeating = true;
    }
    void TearDown() override {
        // The host is a member of the fixture and dies with it, so the engine must not keep
        // pointing at it.
        theEngine.m_pNotifyWnd = nullptr;
        theRecordStore.Resize(1);
    }
    // Appends blocks first..last the way the capture does: only while recording.
    static void Record(int nFirst, int nLast) {
        // The flag is tested before each block, not once, because an append to a full store in
        // single mode clears it midway.
        for (int k = nFirst; k <= nLast; ++k)
            if (theEngine.m_bRecording) theRecordStore.AppendBlock(Block(k).data());
    }
    // The blocks playback hands out, as block numbers (-1 for a block not made by Block()).
    static std::vector<int> PlayAll() {
        // Reading leaves the play position at the end, so a second call returns nothing until
        // m_nPlayPos is set back to 0 or the store is reset or resized.
        std::vector<int> ks;
        std::vector<int16_t> out(BLOCK_SAMPLES);
        while (theRecordStore.ReadNextBlock(out.data())) ks.push_back(Identify(out.data()));
        return ks;
    }
    static int Identify(const int16_t* p) {
        // The first sample is a cheap filter; only on a match is the whole block built and
        // compared, which also catches a block pieced together from two others.
        for (int k = 0; k < 100000; ++k)
            if (p[0] == static_cast<int16_t>((k * 131) & 0x7fff) &&
                std::equal(p, p + BLOCK_SAMPLES, Block(k).begin()))
                return k;
        return -1;
    }
    static std::vector<int> Range(int a, int b) {
        std::vector<int> v;
        for (int k = a; k <= b; ++k) v.push_back(k);
        return v;
    }

    CFakeHost m_host;
};

TEST(RecordCapacity, BlocksPerRecordTime) {
    struct Case {
        int nIndex, nBlocks;
    } cases[] = {
        {0, 166},   {1, 328},   {2, 651},   {3, 974},  {4, 1297},  {10, 3235},
        {11, 4850}, {12, 6465}, {13, 9695}, {-1, 166}, {14, 9695}, {INT_MIN, 166},
    };
    // Indexes outside the table are held to its ends: -1 gives the 166 blocks of index 0, and 14
    // the 9695 of index 13.
    for (const Case& c : cases) EXPECT_EQ(RecCapacityBlocks(c.nIndex), c.nBlocks) << c.nIndex;
    const int seconds[] = {30, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600, 900, 1200, 1800};
    // The loop runs to REC_TIME_COUNT, so a record time added there needs its entry in seconds[]
    // too.
    for (int i = 0; i < REC_TIME_COUNT; ++i) EXPECT_EQ(RecTimeSeconds[i], seconds[i]);
}

TEST_F(RecordStore, RingKeepsTheNewestBlocks) {
    for (int nCapacity : {1, 2, 7, 16}) {
        ASSERT_TRUE(theRecordStore.Resize(nCapacity));
        // Five blocks more than fit. With capacity 7, blocks 1 to 12 go in, 8 to 12 replace 1 to
        // 5, and the oldest one left, 6, sits in slot 5. Capacities 1 and 2 go round several
        // times.
        Record(1, nCapacity + 5);
        EXPECT_TRUE(theEngine.m_bRecording);
        EXPECT_EQ(theRecordStore.m_nCount, nCapacity);
        EXPECT_EQ(theRecordStore.m_nStart, 5 % nCapacity);
        EXPECT_EQ(PlayAll(), Range(6, nCapacity + 5)) << nCapacity;
        // Linearized, slot 0 onward holds the same blocks oldest first.
        ASSERT_TRUE(theRecordStore.Linearize());
        EXPECT_EQ(theRecordStore.m_nStart, 0);
        for (int k = 0; k < nCapacity; ++k)
            EXPECT_EQ(Identify(&theRecordStore.m_pBlocks[static_cast<size_t>(k) * BLOCK_SAMPLES]),
                      6 + k);
        // The playback above ran to the end, and Linearize is not relied on to rewind.
        theRecordStore.m_nPlayPos = 0;
        EXPECT_EQ(PlayAll(), Range(6, nCapacity + 5));
    }
    EXPECT_EQ(m_host.m_nRecRepaints, 0);
}

TEST_F(RecordStore, LinearizeAfterEveryAmountOfWrap) {
    const int C = 9;
    // Runs through every start slot at least twice: 0 to 19 extra blocks in 9 slots put the oldest
    // block in slot nExtra % 9.
    for (int nExtra = 0; nExtra <= 2 * C + 1; ++nExtra) {
        ASSERT_TRUE(theRecordStore.Resize(C));
        Record(1, C + nExtra);
        ASSERT_TRUE(theRecordStore.Linearize());
        EXPECT_EQ(PlayAll(), Range(nExtra + 1, C + nExtra)) << nExtra;
        // A second pass changes nothing.
        ASSERT_TRUE(theRecordStore.Linearize());
        theRecordStore.m_nPlayPos = 0;
        EXPECT_EQ(PlayAll(), Range(nExtra + 1, C + nExtra)) << nExtra;
    }
}

TEST_F(RecordStore, SingleModeStopsWhenFull) {
    const int C = 6;
    theEngine.m_bRecRepeating = false;
    ASSERT_TRUE(theRecordStore.Resize(C));
    Record(1, C);
    EXPECT_TRUE(theEngine.m_bRecording);
    EXPECT_EQ(m_host.m_nRecRepaints, 0);
    Record(C + 1, C + 1);  // finds the store full: recording ends, the block is dropped
    EXPECT_FALSE(theEngine.m_bRecording);
    EXPECT_EQ(m_host.m_nRecRepaints, 1);
    // Record skips these blocks since the flag is already off, so the host gets no second repaint.
    Record(C + 2, C + 9);
    EXPECT_EQ(m_host.m_nRecRepaints, 1);
    EXPECT_EQ(theRecordStore.m_nStart, 0);
    EXPECT_EQ(PlayAll(), Range(1, C));
}

TEST_F(RecordStore, PartialRecordingPlaysFromTheFirstBlock) {
    ASSERT_TRUE(theRecordStore.Resize(10));
    Record(1, 4);
    ASSERT_TRUE(theRecordStore.Linearize());
    EXPECT_EQ(PlayAll(), Range(1, 4));
    // Past the end the answer stays false. The temporary block merely serves as an output buffer
    // and lives until the call returns.
    EXPECT_FALSE(theRecordStore.ReadNextBlock(Block(0).data()));
    // Reset empties it; Linearize then reports that nothing is there.
    theRecordStore.Reset();
    EXPECT_EQ(theRecordStore.m_nCount, 0);
    EXPECT_EQ(theRecordStore.m_nPlayPos, 0);
    EXPECT_FALSE(theRecordStore.Linearize());
    EXPECT_EQ(PlayAll(), std::vector<int>{});
    Record(20, 21);
    EXPECT_EQ(PlayAll(), Range(20, 21));
}

TEST_F(RecordStore, WithoutMemoryNothingIsKept) {
    struct Case {
        int nBlocks;
    } cases[] = {{0}, {-3}, {INT_MAX}};
    for (const Case& c : cases) {
        theRecordStore.Resize(4);
        Record(1, 2);
        EXPECT_FALSE(theRecordStore.Resize(c.nBlocks)) << c.nBlocks;
        EXPECT_EQ(theRecordStore.m_pBlocks, nullptr);
        EXPECT_EQ(theRecordStore.m_nCount, 0);
        for (bool bRepeat : {true, false}) {
            theEngine.m_bRecRepeating = bRepeat;
            // Set anew for each mode so that Record really reaches AppendBlock with no memory
            // behind it.
            theEngine.m_bRecording = true;
            Record(3, 3);
        }
        EXPECT_EQ(theRecordStore.m_nCount, 0);
        EXPECT_FALSE(theRecordStore.Linearize());
        EXPECT_EQ(PlayAll(), std::vector<int>{});
        theRecordStore.Reset();  // harmless without memory
        theEngine.m_bRecRepeating = true;
    }
}

TEST_F(RecordStore, ResizeDiscardsTheOldRecording) {
    ASSERT_TRUE(theRecordStore.Resize(5));
    Record(1, 8);
    ASSERT_TRUE(theRecordStore.Resize(3));
    EXPECT_EQ(theRecordStore.m_nCapacity, 3);
    EXPECT_EQ(PlayAll(), std::vector<int>{});
    // Five blocks into three slots: 50 and 51 are overwritten.
    Record(50, 54);
    EXPECT_EQ(PlayAll(), Range(52, 54));
}

// A reader on another thread gets the recording exactly as it was when it took
// its snapshot, whatever the store does meanwhile and however far the reader
// had got.
TEST_F(RecordStore, SnapshotKeepsTheRecordingWhileTheStoreChanges) {
    const int C = 12;
    enum Change { NOTHING, RING_GOES_ON, REC_AND_RECORD, NEW_SIZE_AND_RECORD, LINEARIZE };
    struct Case {
        Change change;
        const char* pszName;
        bool bStoreLosesIt;
    } cases[] = {
        {NOTHING, "nothing", false},
        {RING_GOES_ON, "the ring records on twice over", true},
        {REC_AND_RECORD, "REC, then a full store", true},
        {NEW_SIZE_AND_RECORD, "a new size, then a full store", true},
        {LINEARIZE, "put in order", false},
    };
    for (const Case& c : cases) {
        for (int nReadBefore : {0, 1, 5, C}) {
            SCOPED_TRACE(std::string(c.pszName) + ", read before: " + std::to_string(nReadBefore));
            ASSERT_TRUE(theRecordStore.Resize(C));
            theEngine.m_bRecording = true;
            Record(1, C + 7);  // wrapped: blocks 8 .. C + 7, oldest in slot 7
            std::shared_ptr<CRecordSnapshot> pSnapshot = theRecordStore.TakeSnapshot();
            ASSERT_NE(pSnapshot, nullptr);
            EXPECT_EQ(pSnapshot->Blocks(), C);
            EXPECT_EQ(theRecordStore.TakeSnapshot(), nullptr);  // one reader at a time

            std::vector<int16_t> out(static_cast<size_t>(C) * BLOCK_SAMPLES);
            int nRead = pSnapshot->ReadBlocks(out.data(), nReadBefore);
            EXPECT_EQ(nRead, nReadBefore);
            switch (c.change) {
                case NOTHING:
                    break;
                case RING_GOES_ON:
                    // 25 blocks into 12 slots, so every slot the snapshot covers is overwritten at
                    // least twice.
                    Record(100, 100 + 2 * C);
                    break;
                case REC_AND_RECORD:
                    theRecordStore.Reset();
                    Record(200, 200 + C - 1);
                    break;
                case NEW_SIZE_AND_RECORD:
                    ASSERT_TRUE(theRecordStore.Resize(C + 3));
                    // Blocks 300 to 314 exactly fill the 15 new slots.
                    Record(300, 300 + C + 2);
                    break;
                case LINEARIZE:
                    ASSERT_TRUE(theRecordStore.Linearize());
                    break;
            }
            // The rest, in uneven pieces.
            for (int nPiece = 1; nRead < C; ++nPiece) {
                int n = pSnapshot->ReadBlocks(
                    out.data() + static_cast<size_t>(nRead) * BLOCK_SAMPLES, nPiece);
                // Without this check a read that returns 0 would keep the loop going forever.
                ASSERT_GT(n, 0);
                nRead += n;
            }
            EXPECT_EQ(pSnapshot->ReadBlocks(out.data(), 4), 0);  // at the end
            std::vector<int> ks;
            for (int k = 0; k < C; ++k)
                ks.push_back(Identify(out.data() + static_cast<size_t>(k) * BLOCK_SAMPLES));
            EXPECT_EQ(ks, Range(8, C + 7));
            // Expected even when the reader had already copied everything. Putting the ring in
            // order moves blocks but loses none, so it does not count.
            EXPECT_EQ(pSnapshot->StoreLostIt(), c.bStoreLosesIt);

            // Released, the store takes a new snapshot of what it holds now.
            pSnapshot->Release();
            // pSnapshot is still held here, so it is Release, not the end of the object, that lets
            // the next reader in.
            std::shared_ptr<CRecordSnapshot> pNext = theRecordStore.TakeSnapshot();
            ASSERT_NE(pNext, nullptr);
            EXPECT_EQ(pNext->Blocks(), theRecordStore.m_nCount);
            pNext->Release();
        }
    }
}

TEST_F(RecordStore, NoSnapshotOfAnEmptyStore) {
    ASSERT_TRUE(theRecordStore.Resize(4));
    EXPECT_EQ(theRecordStore.TakeSnapshot(), nullptr);
    ASSERT_FALSE(theRecordStore.Resize(0));
    // Recording into a store without memory leaves it empty, so there is still nothing to
    // snapshot.
    Record(1, 2);
    EXPECT_EQ(theRecordStore.TakeSnapshot(), nullptr);
}

}  // namespace
