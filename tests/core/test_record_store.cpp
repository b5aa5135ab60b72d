#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "analysis/sound_engine.h"
#include "fake_host.h"
#include "sound/record_store.h"

// Under the address sanitizer an impossible allocation must fail the way it
// does in the program, with a null result, rather than abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Block k of a test recording: every sample tells its block and place.
std::vector<int16_t> Block(int k) {
    std::vector<int16_t> v(BLOCK_SAMPLES);
    for (int i = 0; i < BLOCK_SAMPLES; ++i) v[i] = static_cast<int16_t>((k * 131 + i) & 0x7fff);
    return v;
}

class RecordStore : public ::testing::Test {
protected:
    void SetUp() override {
        theEngine.m_pNotifyWnd = &m_host;
        theEngine.m_bRecording = true;
        theEngine.m_bRecRepeating = true;
    }
    void TearDown() override {
        theEngine.m_pNotifyWnd = nullptr;
        theRecordStore.Resize(1);
    }
    // Appends blocks first..last the way the capture does: only while recording.
    static void Record(int nFirst, int nLast) {
        for (int k = nFirst; k <= nLast; ++k)
            if (theEngine.m_bRecording) theRecordStore.AppendBlock(Block(k).data());
    }
    // The blocks playback hands out, as block numbers (-1 for a block not made by Block()).
    static std::vector<int> PlayAll() {
        std::vector<int> ks;
        std::vector<int16_t> out(BLOCK_SAMPLES);
        while (theRecordStore.ReadNextBlock(out.data())) ks.push_back(Identify(out.data()));
        return ks;
    }
    static int Identify(const int16_t* p) {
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
    for (const Case& c : cases) EXPECT_EQ(RecCapacityBlocks(c.nIndex), c.nBlocks) << c.nIndex;
    const int seconds[] = {30, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600, 900, 1200, 1800};
    for (int i = 0; i < REC_TIME_COUNT; ++i) EXPECT_EQ(RecTimeSeconds[i], seconds[i]);
}

TEST_F(RecordStore, RingKeepsTheNewestBlocks) {
    for (int nCapacity : {1, 2, 7, 16}) {
        ASSERT_TRUE(theRecordStore.Resize(nCapacity));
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
        theRecordStore.m_nPlayPos = 0;
        EXPECT_EQ(PlayAll(), Range(6, nCapacity + 5));
    }
    EXPECT_EQ(m_host.m_nRecRepaints, 0);
}

TEST_F(RecordStore, LinearizeAfterEveryAmountOfWrap) {
    const int C = 9;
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
    Record(50, 54);
    EXPECT_EQ(PlayAll(), Range(52, 54));
}

}  // namespace
