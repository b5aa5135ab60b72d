/*
 * Turns a byte position in a file's PCM data into one block of 16-bit mono samples at 44100 Hz
 * with FillFeedBlock, and checks the result sample by sample. The tests describe the data with
 * Format, build it with Pcm16 or by hand, and pass it through Fill, which presets the block to
 * SENTINEL so that written silence differs from untouched output. The last test covers
 * FeedPositionForFrame, whose result is the position FillFeedBlock takes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "player/file_feed.h"

namespace {

// The cut-short test counts written samples up to the first SENTINEL, so its data must not convert
// to 12345; it gives 16448 or -16384.
constexpr int16_t SENTINEL = 12345;

// With nBlockAlign at -1 the frame size is derived, bits rounded up to whole bytes: 2 channels of
// 24 bits give 2 * 3 = 6. Any value from 0 up is stored as given, so a test can state an align of
// 0 or one too small for a sample.
WAVEFORMATEX Format(uint16_t nChannels, uint32_t nRate, uint16_t nBits, int nBlockAlign = -1) {
    WAVEFORMATEX f;
    f.nChannels = nChannels;
    f.nSamplesPerSec = nRate;
    f.wBitsPerSample = nBits;
    f.nBlockAlign =
        static_cast<uint16_t>(nBlockAlign >= 0 ? nBlockAlign : nChannels * ((nBits + 7) / 8));
    // Uses the stored align, so nBlockAlign has to be set before this line.
    f.nAvgBytesPerSec = nRate * f.nBlockAlign;
    return f;
}

// Interleaved 16-bit little-endian bytes; frame k, channel c holds value(k, c).
template <typename Fn>
std::vector<uint8_t> Pcm16(size_t nFrames, int nChannels, Fn value) {
    std::vector<uint8_t> b;
    for (size_t k = 0; k < nFrames; ++k)
        for (int c = 0; c < nChannels; ++c) {
            // The cast to int16_t comes first so that a negative value keeps its two's complement
            // bits: -3 becomes 0xFFFD and is pushed as FD, FF.
            const auto v = static_cast<uint16_t>(static_cast<int16_t>(value(k, c)));
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        }
    return b;
}

std::vector<int16_t> Fill(uint64_t nPosition, const WAVEFORMATEX& f,
                          const std::vector<uint8_t>& pcm) {
    std::vector<int16_t> block(BLOCK_SAMPLES, SENTINEL);
    FillFeedBlock(nPosition, f, pcm.data(), static_cast<uint32_t>(pcm.size()), block.data());
    return block;
}

// A value that differs from frame to frame and has odd sums with negative parts,
// so that averaging and truncation are both visible.
int Left(size_t k) { return static_cast<int>(k % 2000) * 13 - 13001; }
int Right(size_t k) { return static_cast<int>(k % 777) * 3 - 1000; }

}  // namespace

// A position inside a frame is rounded down to the frame's start, 4003 / 4 = 1000; otherwise left
// and right bytes would be mixed up.
TEST(FileFeed, StereoAtByte4000StartsAtFrame1000AndAveragesTowardZero) {
    const auto f = Format(2, 44100, 16);
    const auto pcm = Pcm16(20000, 2, [](size_t k, int c) { return c == 0 ? Left(k) : Right(k); });
    for (uint64_t nPos : {4000u, 4001u, 4003u}) {  // any byte inside frame 1000
        SCOPED_TRACE(nPos);
        const auto block = Fill(nPos, f, pcm);
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            // For i = 0, Left(1000) is 1000 * 13 - 13001 = -1 and Right(1000) is 223 * 3 - 1000 =
            // -331, so the block starts with -332 / 2 = -166.
            const int nSum = Left(1000 + i) + Right(1000 + i);
            ASSERT_EQ(block[i], nSum / 2) << i;
        }
    }
    // the truncation is toward zero: -3 + 0 gives -1, not -2
    const auto odd = Pcm16(1, 2, [](size_t, int c) { return c == 0 ? -3 : 0; });
    EXPECT_EQ(Fill(0, f, odd)[0], -1);
    // Two full-scale samples add up to 65534 or -65536, so the sum has to be wider than 16 bits
    // before it is halved.
    const auto extremes = Pcm16(2, 2, [](size_t k, int) { return k == 0 ? 32767 : -32768; });
    const auto b = Fill(0, f, extremes);
    EXPECT_EQ(b[0], 32767);
    EXPECT_EQ(b[1], -32768);
}

TEST(FileFeed, NearTheEndOnlyWholeFramesAreWritten) {
    const auto f = Format(2, 44100, 16);
    const auto pcm =
        Pcm16(100, 2, [](size_t k, int c) { return static_cast<int>(k) * 2 + c * 100; });
    const auto block = Fill(50 * 4, f, pcm);
    // Frame 50 holds 100 and 200, whose mean is (50 * 4 + 100) / 2 = 150.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(block[i], ((50 + i) * 4 + 100) / 2) << i;
    for (int i = 50; i < BLOCK_SAMPLES; ++i) ASSERT_EQ(block[i], SENTINEL) << i;

    // at or past the end nothing is written
    for (uint64_t nPos : {uint64_t{400}, uint64_t{401}, uint64_t{1} << 40, ~uint64_t{0}}) {
        // The data is 400 bytes long. A position of 1 << 40 cut to 32 bits would be 0, and the
        // largest one would wrap when an offset is added; both would land inside the data again.
        const auto none = Fill(nPos, f, pcm);
        EXPECT_EQ(std::count(none.begin(), none.end(), SENTINEL), BLOCK_SAMPLES) << nPos;
    }
}

TEST(FileFeed, CutShortLastFrameIsNotRead) {
    struct Case {
        const char* name;
        WAVEFORMATEX f;
        size_t nWholeFrames;
        size_t nExtraBytes;
    } cases[] = {
        {"stereo 16-bit, left sample only", Format(2, 44100, 16), 10, 2},
        {"stereo 16-bit, three bytes", Format(2, 44100, 16), 10, 3},
        {"stereo 16-bit, one byte", Format(2, 44100, 16), 10, 1},
        {"stereo 8-bit, one byte", Format(2, 44100, 8), 10, 1},
        {"mono 16-bit, one byte", Format(1, 44100, 16), 10, 1},
        {"block align smaller than a sample", Format(1, 44100, 16, 1), 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t nBytes = c.nWholeFrames * c.f.nBlockAlign + c.nExtraBytes;
        // exactly sized, so a read past the end shows under the address sanitizer
        std::vector<uint8_t> pcm(nBytes, 0x40);
        const auto block = Fill(0, c.f, pcm);
        // 16-bit 0x4040 = 16448; 8-bit 0x40 = (64 - 128) * 256 = -16384
        const int16_t nExpected = c.f.wBitsPerSample == 16 ? 16448 : -16384;
        size_t nWritten = 0;
        while (nWritten < BLOCK_SAMPLES && block[nWritten] != SENTINEL) {
            EXPECT_EQ(block[nWritten], nExpected);
            ++nWritten;
        }
        // the last readable frame: offset + 2 bytes must fit when align is 1
        const size_t nReadable = c.f.nBlockAlign >= 2 ? c.nWholeFrames : nBytes - 1;
        // With align 1 the 16-bit frames overlap: 10 bytes have two bytes left at offsets 0 to 8,
        // which makes 9 samples.
        EXPECT_EQ(nWritten, nReadable);
        EXPECT_EQ(std::count(block.begin() + static_cast<long>(nWritten), block.end(), SENTINEL),
                  BLOCK_SAMPLES - static_cast<long>(nWritten));
    }
}

// Bytes are unsigned with 128 as silence and convert as (byte - 128) * 256, so 255 gives 127 * 256
// = 32512 and the range ends below 32767.
TEST(FileFeed, EightBitSamples) {
    const auto f = Format(1, 44100, 8);
    const std::vector<uint8_t> pcm = {128, 255, 0, 1, 127, 129};
    const auto block = Fill(0, f, pcm);
    const int16_t expected[] = {0, 32512, -32768, -32512, -256, 256};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(block[i], expected[i]) << i;
    EXPECT_EQ(block[6], SENTINEL);

    // stereo 8-bit averages the converted values: (-32768 + 32512) / 2 = -128
    const auto b2 = Fill(0, Format(2, 44100, 8), {0, 255, 128, 129});
    EXPECT_EQ(b2[0], -128);
    EXPECT_EQ(b2[1], 128);
}

TEST(FileFeed, RatesPickTheNearestLowerFrame) {
    for (uint32_t nRate : {22050u, 48000u, 11025u, 8000u, 96000u, 44100u}) {
        SCOPED_TRACE(nRate);
        const auto f = Format(1, nRate, 16);
        const size_t nFrames = 60000;
        const auto pcm =
            Pcm16(nFrames, 1, [](size_t k, int) { return static_cast<int>(k % 30000); });
        const uint64_t nStartFrame = 333;
        const auto block = Fill(nStartFrame * 2, f, pcm);
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            // The division rounds down: at 48000 Hz sample 11 falls at 11.97 and reads frame 11,
            // sample 12 at 13.06 and reads frame 13, so frame 12 is skipped.
            const uint64_t nFrame = nStartFrame + static_cast<uint64_t>(i) * nRate / 44100;
            if (nFrame >= nFrames) {
                ASSERT_EQ(block[i], SENTINEL) << i;
                continue;
            }
            ASSERT_EQ(block[i], static_cast<int16_t>(nFrame % 30000)) << i;
        }
    }
    // 22050 Hz repeats every frame twice; 48000 Hz skips some
    const auto pcm = Pcm16(20000, 1, [](size_t k, int) { return static_cast<int>(k); });
    const auto half = Fill(0, Format(1, 22050, 16), pcm);
    EXPECT_EQ(std::vector<int16_t>(half.begin(), half.begin() + 6),
              (std::vector<int16_t>{0, 0, 1, 1, 2, 2}));
    const auto fast = Fill(0, Format(1, 48000, 16), pcm);
    EXPECT_EQ(std::vector<int16_t>(fast.begin() + 10, fast.begin() + 14),
              (std::vector<int16_t>{10, 11, 13, 14}));
}

TEST(FileFeed, OtherLayouts) {
    // three channels: the first alone
    const auto pcm3 = Pcm16(10, 3, [](size_t k, int c) { return static_cast<int>(k) * 10 + c; });
    const auto b3 = Fill(0, Format(3, 44100, 16), pcm3);
    // Frame 4 holds 40, 41 and 42; taking the mean would give 41 instead of 40.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(b3[i], i * 10);
    EXPECT_EQ(b3[10], SENTINEL);

    // 24-bit: written as 0 up to the end of the data
    const std::vector<uint8_t> pcm24(5 * 6, 0x55);
    const auto b24 = Fill(0, Format(2, 44100, 24), pcm24);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b24[i], 0);
    EXPECT_EQ(b24[5], SENTINEL);

    // a block align of 0 or no data writes nothing
    const auto b0 = Fill(0, Format(1, 44100, 16, 0), pcm3);
    EXPECT_EQ(std::count(b0.begin(), b0.end(), SENTINEL), BLOCK_SAMPLES);
    std::vector<int16_t> block(BLOCK_SAMPLES, SENTINEL);
    FillFeedBlock(0, Format(1, 44100, 16), nullptr, 0, block.data());
    EXPECT_EQ(std::count(block.begin(), block.end(), SENTINEL), BLOCK_SAMPLES);
}

// nFrame counts at 44100 Hz. It is scaled to the file's rate, rounded down to a whole frame and
// only then multiplied by the align: 8193 at 22050 Hz is 4096.5, hence frame 4096.
TEST(FileFeed, PositionForFrame) {
    struct Case {
        WAVEFORMATEX f;
        uint64_t nFrame;
        uint64_t nExpected;
    } cases[] = {
        {Format(2, 44100, 16), 1000, 4000},
        {Format(1, 22050, 16), 8192, 8192},
        {Format(1, 22050, 8), 8193, 4096},
        {Format(2, 48000, 16), 8192, 4 * 8916},  // 8192 * 48000 / 44100 = 8916.9
        {Format(2, 44100, 16), uint64_t{1} << 40, uint64_t{4} << 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeedPositionForFrame(c.nFrame, c.f), c.nExpected) << c.nFrame;

    // a block filled there starts at that frame of the file
    const auto f = Format(1, 22050, 16);
    const auto pcm = Pcm16(30000, 1, [](size_t k, int) { return static_cast<int>(k); });
    const auto block = Fill(FeedPositionForFrame(3 * BLOCK_SAMPLES, f), f, pcm);
    // At half the rate the file has advanced half as many frames, and each fills two samples, so
    // the next frame first shows at block[2].
    EXPECT_EQ(block[0], 3 * BLOCK_SAMPLES / 2);
    EXPECT_EQ(block[2], 3 * BLOCK_SAMPLES / 2 + 1);
}
