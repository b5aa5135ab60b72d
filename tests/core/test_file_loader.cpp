#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "file_loader_fixtures.h"
#include "player/file_loader.h"

using namespace loader_fixtures;

namespace {

struct CMessages {
    std::vector<std::string> list;
    LoadMessageFn Fn() {
        return [this](const std::string& s) { list.push_back(s); };
    }
};

using Strings = std::vector<std::string>;

// The fixed first line of each message (the reason, where given, follows on a second).
Strings FirstLines(const Strings& list) {
    Strings r;
    for (const std::string& s : list) r.push_back(s.substr(0, s.find('\n')));
    return r;
}

// Interleaved little-endian 16-bit PCM as samples.
std::vector<int16_t> AsSamples16(const std::vector<uint8_t>& pcm) {
    std::vector<int16_t> r;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        r.push_back(static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8)));
    return r;
}

// Frequency of one channel of interleaved 16-bit PCM from its zero crossings,
// over the middle of the signal (away from the codec's start and end).
double ZeroCrossingHz(const std::vector<uint8_t>& pcm, int nChannels, int nChannel,
                      uint32_t nRate) {
    const size_t nFrames = pcm.size() / (2 * nChannels);
    auto sample = [&](size_t i) {
        const uint8_t* p = pcm.data() + (i * nChannels + nChannel) * 2;
        return static_cast<int16_t>(p[0] | (p[1] << 8));
    };
    const size_t nFirst = nFrames / 4, nLast = nFrames * 3 / 4;
    int nCrossings = 0;
    for (size_t i = nFirst + 1; i < nLast; ++i)
        if ((sample(i - 1) < 0) != (sample(i) < 0)) ++nCrossings;
    return nCrossings / 2.0 / (static_cast<double>(nLast - nFirst) / nRate);
}

double RmsOfChannel(const std::vector<uint8_t>& pcm, int nChannels, int nChannel) {
    const size_t nFrames = pcm.size() / (2 * nChannels);
    double dSum = 0;
    for (size_t i = nFrames / 4; i < nFrames * 3 / 4; ++i) {
        const uint8_t* p = pcm.data() + (i * nChannels + nChannel) * 2;
        const double v = static_cast<int16_t>(p[0] | (p[1] << 8));
        dSum += v * v;
    }
    return std::sqrt(dSum / static_cast<double>(nFrames / 2));
}

void ExpectNothingLoaded(const CLoadedAudio& a) {
    EXPECT_EQ(a.nFileKind, FILE_NONE);
    EXPECT_TRUE(a.pcm.empty());
}

}  // namespace

// ---- frame header ---------------------------------------------------------------

struct HeaderCase {
    uint8_t h[4];
    uint16_t nChannels;
    uint32_t nRate;
    uint32_t nAvgBytes;
    uint32_t nFlags;
    uint16_t nBlockSize;
};

TEST(Mp3Header, FieldsFromValidHeaders) {
    const HeaderCase cases[] = {
        // MPEG-1, 128 kbit/s, 44100 Hz, no padding, joint stereo
        {{0xFF, 0xFB, 0x90, 0x64}, 2, 44100, 16000, 2, 417},
        // same with padding, single channel
        {{0xFF, 0xFB, 0x92, 0xC4}, 1, 44100, 16000, 1, 418},
        // protection bit clear is ignored; 48000 Hz, stereo
        {{0xFF, 0xFA, 0x94, 0x00}, 2, 48000, 16000, 2, 384},
        // MPEG-1 320 kbit/s at 32000 Hz, dual channel
        {{0xFF, 0xFB, 0xE8, 0x80}, 2, 32000, 40000, 2, 1440},
        // MPEG-2, 64 kbit/s, 22050 Hz, mono: 576 samples per frame
        {{0xFF, 0xF3, 0x80, 0xC0}, 1, 22050, 8000, 2, 208},
        // MPEG-2, 8 kbit/s, 24000 Hz, padded
        {{0xFF, 0xF3, 0x16, 0x40}, 2, 24000, 1000, 1, 25},
        // MPEG-2, 160 kbit/s, 16000 Hz
        {{0xFF, 0xF3, 0xE8, 0x00}, 2, 16000, 20000, 2, 720},
        // free-format bit rate index gives 0
        {{0xFF, 0xFB, 0x00, 0x00}, 2, 44100, 0, 2, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << int(c.h[1]) << " " << int(c.h[2]) << " " << int(c.h[3]));
        MPEGLAYER3WAVEFORMAT f;
        ASSERT_TRUE(ParseMp3Header(c.h, f));
        EXPECT_EQ(f.nChannels, c.nChannels);
        EXPECT_EQ(f.nSamplesPerSec, c.nRate);
        EXPECT_EQ(f.nAvgBytesPerSec, c.nAvgBytes);
        EXPECT_EQ(f.fdwFlags, c.nFlags);
        EXPECT_EQ(f.nBlockSize, c.nBlockSize);
    }
}

TEST(Mp3Header, RecordLayoutIsThePacked30Bytes) {
    const uint8_t h[4] = {0xFF, 0xFB, 0x92, 0xC4};
    MPEGLAYER3WAVEFORMAT f;
    ASSERT_TRUE(ParseMp3Header(h, f));
    uint8_t raw[30];
    std::memcpy(raw, &f, sizeof raw);
    const uint8_t expected[30] = {0x55, 0, 1, 0, 0x44, 0xAC, 0,  0, 0x80, 0x3E,
                                  0,    0, 1, 0, 0,    0,    12, 0, 1,    0,
                                  1,    0, 0, 0, 0xA2, 1,    1,  0, 0x71, 0x05};
    for (int i = 0; i < 30; ++i) EXPECT_EQ(raw[i], expected[i]) << "byte " << i;
}

TEST(Mp3Header, RefusesWhatIsNotMpeg12LayerIII) {
    const uint8_t cases[][4] = {
        {0xFE, 0xFB, 0x90, 0x64},  // no sync in the first byte
        {0xFF, 0x1B, 0x90, 0x64},  // no sync in the second byte
        {0xFF, 0xE3, 0x90, 0x64},  // MPEG-2.5
        {0xFF, 0xE2, 0x80, 0x64},  // MPEG-2.5, protection clear
        {0xFF, 0xEB, 0x90, 0x64},  // reserved version
        {0xFF, 0xFD, 0x90, 0x64},  // Layer II
        {0xFF, 0xFF, 0x90, 0x64},  // Layer I
        {0xFF, 0xF9, 0x90, 0x64},  // reserved layer
        {0xFF, 0xFB, 0x9C, 0x64},  // reserved sampling rate
        {0xFF, 0xF3, 0x8C, 0x64},  // reserved sampling rate, MPEG-2
        {'I', 'D', '3', 3},
    };
    for (const auto& h : cases) {
        MPEGLAYER3WAVEFORMAT f;
        EXPECT_FALSE(ParseMp3Header(h, f))
            << std::hex << int(h[0]) << " " << int(h[1]) << " " << int(h[2]);
    }
}

// ---- ID3v2 skip and the first frame ---------------------------------------------------

TEST(Mp3Stream, Id3TagOfSize1000PutsTheFirstFrameAt1010) {
    Bytes frame = {0xFF, 0xFB, 0x90, 0x64};
    frame.resize(417, 0);
    const Bytes file = Concat(Id3Tag(1000), frame);
    MPEGLAYER3WAVEFORMAT f;
    size_t nOffset = 0;
    CMessages msgs;
    ASSERT_TRUE(ParseMp3Stream(file.data(), file.size(), f, nOffset, msgs.Fn()));
    EXPECT_EQ(nOffset, 1010u);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_TRUE(msgs.list.empty());

    // the size bytes carry 7 bits each: 0x07 0x68 is 7 * 128 + 104 = 1000
    EXPECT_EQ(file[8], 0x07);
    EXPECT_EQ(file[9], 0x68);
}

TEST(Mp3Stream, RefusesUnreadableStartsWithTheReason) {
    const Bytes header = {0xFF, 0xFB, 0x90, 0x64};
    Bytes tagClaimsPastEnd = Id3Tag(100);
    tagClaimsPastEnd.resize(60);
    Bytes tagToTheEnd = Id3Tag(100);
    Bytes tagThenShortHeader = Concat(Id3Tag(20), {0xFF, 0xFB, 0x90});
    Bytes tagHugeSize = Concat({'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, header);
    // an ID3 tag claiming 200 MB in front of a short file
    Bytes tag200Mb = Concat({'I', 'D', '3', 4, 0, 0, 0x64, 0x00, 0x00, 0x00}, header);
    tag200Mb.resize(4096, 0);
    Bytes junkBeforeFrame = Concat({0x00}, header);
    Bytes mpeg25 = {0xFF, 0xE3, 0x90, 0x64, 0, 0, 0, 0};
    Bytes mp4 = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 0, 0};
    Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0};
    Bytes layer2 = {0xFF, 0xFD, 0x90, 0x64, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;  // the second line
    } cases[] = {
        {"empty", {}, "the file ends before the first frame"},
        {"three bytes", {0xFF, 0xFB, 0x90}, "the file ends before the first frame"},
        {"only ID3", {'I', 'D', '3'}, "the ID3 tag's header is cut short"},
        {"ID3 header cut short", {'I', 'D', '3', 3, 0, 0, 0}, "the ID3 tag's header is cut short"},
        {"tag size past the end", tagClaimsPastEnd,
         "the ID3 tag claims 110 bytes, the file holds 60 bytes"},
        {"tag reaching exactly the end", tagToTheEnd,
         "the ID3 tag claims 110 bytes, the file holds 110 bytes and no frame after it"},
        {"tag leaving three bytes", tagThenShortHeader,
         "the file ends after the ID3 tag before the first frame"},
        {"tag of the largest size", tagHugeSize,
         "the ID3 tag claims 256 MB, the file holds 14 bytes"},
        {"tag claiming 200 MB", tag200Mb, "the ID3 tag claims 200 MB, the file holds 4 KB"},
        {"frame not at the start", junkBeforeFrame, "no MPEG audio frame at the start (byte 0)"},
        {"MPEG-2.5", mpeg25, "MPEG-2.5 (below 16 kHz) is not read"},
        {"MP4 named mp3", mp4, "it is an MP4 file (AAC or ALAC), not MP3"},
        {"AAC stream", adts, "it is AAC (ADTS), not MP3"},
        {"Layer II", layer2, "it is MPEG Layer II, only Layer III is read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strExpected = std::string(MSG_MP3_FORMAT) + "\n" + c.reason;
        MPEGLAYER3WAVEFORMAT f;
        size_t nOffset = 0;
        CMessages msgs;
        EXPECT_FALSE(ParseMp3Stream(c.bytes.data(), c.bytes.size(), f, nOffset, msgs.Fn()));
        EXPECT_EQ(msgs.list, Strings{strExpected});
        CLoadedAudio a;
        CMessages msgs2;
        EXPECT_FALSE(LoadMp3FromMemory(c.bytes.data(), c.bytes.size(), a, msgs2.Fn()));
        EXPECT_EQ(msgs2.list, Strings{strExpected});
        ExpectNothingLoaded(a);
    }
}

TEST(Mp3Stream, HeaderWithoutFrameDataIsNotConverted) {
    // a readable header but nothing to decode behind it
    const Bytes bytes = {0xFF, 0xFB, 0x90, 0x64, 0x12, 0x34};
    CLoadedAudio a;
    CMessages msgs;
    EXPECT_FALSE(LoadMp3FromMemory(bytes.data(), bytes.size(), a, msgs.Fn()));
    EXPECT_EQ(msgs.list, Strings{MSG_MP3_CONVERT});
    ExpectNothingLoaded(a);
}

// ---- MP3 decoding (fixtures encoded by lame from our own sines) ------------------------

struct Mp3Case {
    const char* name;
    uint32_t nRate;
    int nChannels;
    uint32_t nKbps;
    uint8_t nVersionBits;  // bits 4..3 of the second header byte
};

TEST(Mp3Decode, DecodesMpeg1AndMpeg2MonoAndStereo) {
    const Mp3Case cases[] = {
        {"MPEG-1 mono 44100", 44100, 1, 64, 3},   {"MPEG-1 stereo 48000", 48000, 2, 128, 3},
        {"MPEG-2 mono 22050", 22050, 1, 32, 2},   {"MPEG-2 stereo 24000", 24000, 2, 64, 2},
        {"MPEG-2 stereo 16000", 16000, 2, 48, 2},
    };
    for (const Mp3Case& c : cases) {
        SCOPED_TRACE(c.name);
        // a different tone per channel shows that the channels stay apart
        const std::vector<double> freqs =
            c.nChannels == 1 ? std::vector<double>{440.0} : std::vector<double>{440.0, 660.0};
        const double dSeconds = 1.0;
        const Bytes mp3 =
            EncodeMp3(SinePcm(freqs, c.nRate, dSeconds), c.nRate, c.nChannels, c.nKbps);
        ASSERT_GE(mp3.size(), 4u);
        EXPECT_EQ((mp3[1] >> 3) & 3, c.nVersionBits);

        CLoadedAudio a;
        CMessages msgs;
        ASSERT_TRUE(LoadMp3FromMemory(mp3.data(), mp3.size(), a, msgs.Fn()));
        EXPECT_TRUE(msgs.list.empty());
        EXPECT_EQ(a.nFileKind, FILE_MP3);
        EXPECT_EQ(a.format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(a.format.nChannels, c.nChannels);
        EXPECT_EQ(a.format.nSamplesPerSec, c.nRate);
        EXPECT_EQ(a.format.wBitsPerSample, 16);
        EXPECT_EQ(a.format.nBlockAlign, 2 * c.nChannels);
        EXPECT_EQ(a.format.nAvgBytesPerSec, c.nRate * 2 * c.nChannels);
        EXPECT_EQ(a.PcmBytes() % a.format.nBlockAlign, 0u);

        // about as long as what was encoded (the decoder trims the codec's delay)
        const double dFrames = static_cast<double>(a.PcmBytes()) / a.format.nBlockAlign;
        EXPECT_NEAR(dFrames, dSeconds * c.nRate, 1152.0 * 2);
        for (int ch = 0; ch < c.nChannels; ++ch) {
            EXPECT_NEAR(ZeroCrossingHz(a.pcm, c.nChannels, ch, c.nRate), freqs[ch],
                        freqs[ch] * 0.01);
            EXPECT_NEAR(RmsOfChannel(a.pcm, c.nChannels, ch), 12000.0 / std::sqrt(2.0), 1500.0);
        }
    }
}

TEST(Mp3Decode, Id3TagIsSkippedWithTheSameResult) {
    const Bytes plain = EncodeMp3(SinePcm({440.0}, 44100, 0.5), 44100, 1, 64);
    const Bytes ours = Concat(Id3Tag(1000), plain);
    const Bytes byEncoder = EncodeMp3(SinePcm({440.0}, 44100, 0.5), 44100, 1, 64,
                                      {"--add-id3v2", "--id3v2-only", "--tt", "Tune"});
    ASSERT_EQ(std::string(byEncoder.begin(), byEncoder.begin() + 3), "ID3");

    CLoadedAudio a, b, c;
    CMessages msgs;
    ASSERT_TRUE(LoadMp3FromMemory(plain.data(), plain.size(), a, msgs.Fn()));
    ASSERT_TRUE(LoadMp3FromMemory(ours.data(), ours.size(), b, msgs.Fn()));
    ASSERT_TRUE(LoadMp3FromMemory(byEncoder.data(), byEncoder.size(), c, msgs.Fn()));
    EXPECT_TRUE(msgs.list.empty());
    EXPECT_GT(a.PcmBytes(), 0u);
    EXPECT_EQ(a.pcm, b.pcm);
    EXPECT_EQ(a.pcm, c.pcm);
}

TEST(Mp3Decode, Mpeg25IsRefused) {
    for (uint32_t nRate : {8000u, 11025u, 12000u}) {
        SCOPED_TRACE(nRate);
        const Bytes mp3 = EncodeMp3(SinePcm({440.0}, nRate, 0.3), nRate, 1, 16);
        ASSERT_EQ((mp3[1] >> 3) & 3, 0);  // the encoder made MPEG-2.5
        CLoadedAudio a;
        CMessages msgs;
        EXPECT_FALSE(LoadMp3FromMemory(mp3.data(), mp3.size(), a, msgs.Fn()));
        EXPECT_EQ(msgs.list,
                  Strings{std::string(MSG_MP3_FORMAT) + "\nMPEG-2.5 (below 16 kHz) is not read"});
        ExpectNothingLoaded(a);
    }
}

TEST(Mp3Decode, TruncatedStreamKeepsTheFramesThatAreThere) {
    const Bytes mp3 = EncodeMp3(SinePcm({440.0}, 44100, 1.0), 44100, 1, 128);
    CLoadedAudio whole, half;
    CMessages msgs;
    ASSERT_TRUE(LoadMp3FromMemory(mp3.data(), mp3.size(), whole, msgs.Fn()));
    ASSERT_TRUE(LoadMp3FromMemory(mp3.data(), mp3.size() / 2, half, msgs.Fn()));
    EXPECT_TRUE(msgs.list.empty());
    EXPECT_GT(half.PcmBytes(), whole.PcmBytes() / 4);
    EXPECT_LT(half.PcmBytes(), whole.PcmBytes() * 3 / 4);
}

// ---- WAV --------------------------------------------------------------------------

TEST(WavLoad, AcceptsPcmUnchanged) {
    Bytes data8;
    for (int i = 0; i < 301; ++i) data8.push_back(static_cast<uint8_t>(i * 7));
    Bytes data16;
    for (int i = 0; i < 400; ++i) PutLe16(data16, static_cast<uint16_t>(i * 331 - 20000));
    struct Case {
        const char* name;
        FmtFields f;
        Bytes data;
    } cases[] = {
        {"8-bit mono 22050", {1, 1, 22050, 8}, data8},
        {"16-bit stereo 48000", {1, 2, 48000, 16}, data16},
        {"8-bit stereo 11025", {1, 2, 11025, 8}, data16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Wav(c.f, c.data);
        CLoadedAudio a;
        CMessages msgs;
        ASSERT_TRUE(LoadWavFromMemory(file.data(), file.size(), a, msgs.Fn()));
        EXPECT_TRUE(msgs.list.empty());
        EXPECT_EQ(a.nFileKind, FILE_WAV);
        EXPECT_EQ(a.pcm, c.data);
        EXPECT_EQ(a.format.wFormatTag, 1);
        EXPECT_EQ(a.format.nChannels, c.f.nChannels);
        EXPECT_EQ(a.format.nSamplesPerSec, c.f.nRate);
        EXPECT_EQ(a.format.wBitsPerSample, c.f.wBits);
        EXPECT_EQ(a.format.nBlockAlign, c.f.nChannels * ((c.f.wBits + 7) / 8));
        EXPECT_EQ(a.format.nAvgBytesPerSec, c.f.nRate * a.format.nBlockAlign);
        EXPECT_EQ(a.format.cbSize, 0);
    }
}

TEST(WavLoad, ChunkWalkVariants) {
    const FmtFields f{1, 1, 44100, 16};
    const Bytes data = {1, 2, 3, 4, 5, 6};
    const Bytes oddList = Chunk("LIST", {'a', 'b', 'c'});  // padded to even
    struct Case {
        const char* name;
        Bytes file;
        Bytes expected;
        uint16_t cbSize;
    } cases[] = {
        {"18-byte format record", Riff({Chunk("fmt ", FmtBody(f, 0)), Chunk("data", data)}), data,
         0},
        {"longer format record keeps its first 18 bytes",
         Riff({Chunk("fmt ", FmtBody(f, 22)), Chunk("data", data)}), data, 22},
        {"odd format record is padded", Riff({Chunk("fmt ", FmtBody(f, 1)), Chunk("data", data)}),
         data, 1},
        {"other chunks before, between and after",
         Riff({oddList, Chunk("fmt ", FmtBody(f)), oddList, Chunk("fact", {0, 0, 0, 0}),
               Chunk("data", data), oddList}),
         data, 0},
        {"data larger than the file keeps what is there",
         Riff({Chunk("fmt ", FmtBody(f)), Chunk("data", data, 1000)}), data, 0},
        {"data stating the largest size",
         Riff({Chunk("fmt ", FmtBody(f)), Chunk("data", data, 0xFFFFFFFF)}), data, 0},
        {"RIFF stating more than the file",
         Riff({Chunk("fmt ", FmtBody(f)), Chunk("data", data)}, 0xFFFFFFFF), data, 0},
        {"junk chunk before the RIFF chunk", Concat(Chunk("JUNK", {9, 9}), Wav(f, data)), data, 0},
        {"empty data", Wav(f, {}), {}, 0},
        {"odd data length", Wav(f, {1, 2, 3}), {1, 2, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoadedAudio a;
        CMessages msgs;
        ASSERT_TRUE(LoadWavFromMemory(c.file.data(), c.file.size(), a, msgs.Fn()));
        EXPECT_TRUE(msgs.list.empty());
        EXPECT_EQ(a.nFileKind, FILE_WAV);
        EXPECT_EQ(a.pcm, c.expected);
        EXPECT_EQ(a.format.nChannels, 1);
        EXPECT_EQ(a.format.nBlockAlign, 2);
        EXPECT_EQ(a.format.cbSize, c.cbSize);
    }
}

TEST(WavLoad, RefusesMalformedFiles) {
    const FmtFields f{1, 2, 44100, 16};
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes fmt = Chunk("fmt ", FmtBody(f));
    Bytes fmt14 = FmtBody(f);
    fmt14.resize(14);
    Bytes fmtCut = Riff({fmt});  // "fmt " states 16 bytes, the file ends after 10
    fmtCut.resize(fmtCut.size() - 6);
    struct Case {
        const char* name;
        Bytes file;
        const char* pszMessage;
    } cases[] = {
        {"empty", {}, MSG_NOT_WAV},
        {"not RIFF", Concat({'R', 'I', 'F', 'X'}, Wav(f, data)), MSG_NOT_WAV},
        {"RIFF of another form", Riff({fmt, Chunk("data", data)}, -1, "AVI "), MSG_NOT_WAV},
        {"RIFF header only", {'R', 'I', 'F', 'F', 4, 0, 0, 0}, MSG_NOT_WAV},
        {"RIFF too short for a form", {'R', 'I', 'F', 'F', 2, 0, 0, 0, 'W', 'A'}, MSG_NOT_WAV},
        {"no fmt chunk", Riff({Chunk("data", data)}), MSG_NOT_WAV},
        {"no data chunk", Riff({fmt}), MSG_NOT_WAV},
        {"data before fmt", Riff({Chunk("data", data), fmt}), MSG_NOT_WAV},
        {"fmt shorter than 16 bytes", Riff({Chunk("fmt ", fmt14), Chunk("data", data)}),
         MSG_NOT_WAV},
        {"fmt cut off by the end of the file", fmtCut, MSG_NOT_WAV},
        {"chunk size overflowing past everything",
         Riff({fmt, Chunk("LIST", {1, 2}, 0xFFFFFFFF), Chunk("data", data)}), MSG_NOT_WAV},
        {"RIFF size ending before the data", Riff({fmt, Chunk("data", data)}, 4 + 24), MSG_NOT_WAV},
        {"ADPCM samples", Wav({2, 1, 44100, 4}, data), MSG_NOT_PCM},
        {"extensible format",
         Riff({Chunk("fmt ", FmtBody({0xFFFE, 2, 44100, 16}, 22)), Chunk("data", data)}),
         MSG_NOT_PCM},
        {"zero channels", Wav({1, 0, 44100, 16, 4}, data), MSG_NOT_PCM},
        {"zero block align", Wav({1, 2, 44100, 16, 0}, data), MSG_NOT_PCM},
        {"zero sampling rate", Wav({1, 2, 0, 16}, data), MSG_NOT_PCM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoadedAudio a;
        a.pcm = {1, 2, 3};  // a previous load is not left behind
        a.nFileKind = FILE_WAV;
        CMessages msgs;
        EXPECT_FALSE(LoadWavFromMemory(c.file.data(), c.file.size(), a, msgs.Fn()));
        EXPECT_EQ(FirstLines(msgs.list), Strings{c.pszMessage});
        ExpectNothingLoaded(a);
    }
}

// Headers that would load and then never play are refused, saying why.
TEST(WavLoad, RefusedHeadersSayWhy) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string strNotPcm = std::string(MSG_NOT_PCM) + "\n";
    struct Case {
        const char* name;
        FmtFields f;
        std::string strMessage;
    } cases[] = {
        {"rate of 4 000 000 000", {1, 1, 4000000000u, 16, 2, 0},
         strNotPcm + "sample rate 4000000000 Hz (only 8000 to 192000 Hz are played)"},
        {"rate just under 8000", {1, 1, 7999, 16},
         strNotPcm + "sample rate 7999 Hz (only 8000 to 192000 Hz are played)"},
        {"rate just over 192000", {1, 2, 192001, 16},
         strNotPcm + "sample rate 192001 Hz (only 8000 to 192000 Hz are played)"},
        {"65535 channels", {1, 65535, 44100, 8},
         strNotPcm + "65535 channels (at most 18 are read)"},
        {"19 channels", {1, 19, 44100, 16}, strNotPcm + "19 channels (at most 18 are read)"},
        {"block align short of the channels", {1, 2, 44100, 16, 2},
         strNotPcm + "block align 2 does not match 2 channels of 16 bits"},
        {"block align past the channels", {1, 1, 44100, 24, 4},
         strNotPcm + "block align 4 does not match 1 channels of 24 bits"},
        {"byte rate disagreeing", {1, 2, 44100, 16, -1, 44100},
         strNotPcm + "byte rate 44100 does not match 44100 frames of 4 bytes a second"},
        {"16-bit floating point", {3, 1, 44100, 16},
         strNotPcm + "16-bit floating point samples (32 and 64 bits are read)"},
        {"40-bit integers", {1, 1, 44100, 40},
         strNotPcm + "40-bit PCM samples (8 to 32 bits are read)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Wav(c.f, data);
        CLoadedAudio a;
        CMessages msgs;
        EXPECT_FALSE(LoadWavFromMemory(file.data(), file.size(), a, msgs.Fn()));
        EXPECT_EQ(msgs.list, Strings{c.strMessage});
        ExpectNothingLoaded(a);
    }
}

namespace {

// The extensible header: 16-bit record, cbSize 22, valid bits, channel mask, sub-format.
Bytes ExtensibleFmt(uint16_t nChannels, uint32_t nRate, uint16_t wBits, uint16_t wSubTag) {
    Bytes b = FmtBody({0xFFFE, nChannels, nRate, wBits});
    PutLe16(b, 22);
    PutLe16(b, wBits);
    PutLe32(b, nChannels == 2 ? 3 : 4);
    PutLe16(b, wSubTag);
    for (uint8_t x : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
                      0x9B, 0x71})
        b.push_back(x);
    return b;
}

}  // namespace

// 24- and 32-bit integers and floating point, plain or in the extensible
// header, become the 16-bit samples they were made from (within one step).
TEST(WavLoad, WiderSamplesReadAsTheir16BitOriginal) {
    const std::vector<int16_t> original = [] {
        std::vector<int16_t> v = SinePcm({440.0, 660.0}, 44100, 0.05);
        v.insert(v.end(), {32767, -32768, 0, -1, 1, 12345, -12345, 32767});
        return v;
    }();
    Bytes pcm24, pcm32, float32, float64;
    for (size_t i = 0; i < original.size(); ++i) {
        const int32_t v = original[i];
        const uint8_t nLow = static_cast<uint8_t>(i * 37);  // finer bits the 16-bit form rounds
        const uint32_t n24 = (static_cast<uint32_t>(v) << 8) | nLow;
        pcm24.insert(pcm24.end(), {static_cast<uint8_t>(n24), static_cast<uint8_t>(n24 >> 8),
                                   static_cast<uint8_t>(n24 >> 16)});
        PutLe32(pcm32, (static_cast<uint32_t>(v) << 16) | (nLow << 8));
        const float f = static_cast<float>(v / 32768.0);
        uint32_t nf;
        std::memcpy(&nf, &f, 4);
        PutLe32(float32, nf);
        const double d = v / 32768.0;
        uint64_t nd;
        std::memcpy(&nd, &d, 8);
        PutLe32(float64, static_cast<uint32_t>(nd));
        PutLe32(float64, static_cast<uint32_t>(nd >> 32));
    }
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"24-bit PCM", Wav({1, 2, 44100, 24}, pcm24)},
        {"32-bit PCM", Wav({1, 2, 44100, 32}, pcm32)},
        {"32-bit float", Wav({3, 2, 44100, 32}, float32)},
        {"64-bit float", Wav({3, 2, 44100, 64}, float64)},
        {"extensible 24-bit PCM",
         Riff({Chunk("fmt ", ExtensibleFmt(2, 44100, 24, 1)), Chunk("data", pcm24)})},
        {"extensible 32-bit float",
         Riff({Chunk("fmt ", ExtensibleFmt(2, 44100, 32, 3)), Chunk("data", float32)})},
        {"extensible 16-bit PCM",
         Riff({Chunk("fmt ", ExtensibleFmt(2, 44100, 16, 1)), Chunk("data", Samples16(original))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoadedAudio a;
        CMessages msgs;
        ASSERT_TRUE(LoadWavFromMemory(c.file.data(), c.file.size(), a, msgs.Fn()));
        EXPECT_TRUE(msgs.list.empty());
        EXPECT_EQ(a.format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(a.format.wBitsPerSample, 16);
        EXPECT_EQ(a.format.nChannels, 2);
        EXPECT_EQ(a.format.nBlockAlign, 4);
        EXPECT_EQ(a.format.nSamplesPerSec, 44100u);
        EXPECT_EQ(a.format.nAvgBytesPerSec, 44100u * 4);
        const std::vector<int16_t> got = AsSamples16(a.pcm);
        ASSERT_EQ(got.size(), original.size());
        int nWorst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            nWorst = std::max(nWorst, std::abs(got[i] - original[i]));
        EXPECT_LE(nWorst, 1);
    }
}

// Out-of-range floats clip; what is not a number is silence. More than two
// channels mix down: the first to the left, the second to the right, the rest
// to both, each side the mean of what it takes.
TEST(WavLoad, ClipsAndMixesDownToTwoChannels) {
    auto floats = [](std::vector<float> v) {
        Bytes b;
        for (float f : v) {
            uint32_t n;
            std::memcpy(&n, &f, 4);
            PutLe32(b, n);
        }
        return b;
    };
    const float fNan = std::nanf("");
    struct Case {
        const char* name;
        Bytes file;
        uint16_t nChannels;
        std::vector<int16_t> expected;
    } cases[] = {
        {"float beyond full scale", Wav({3, 1, 44100, 32}, floats({1.5f, -2.0f, 0.5f, fNan})), 1,
         {32767, -32768, 16384, 0}},
        {"three 16-bit channels",
         Wav({1, 3, 44100, 16}, Samples16({1000, 2000, 300, -1000, 0, 3001})), 2,
         {650, 1150, 1001, 1501}},
        {"six 8-bit channels", Wav({1, 6, 22050, 8}, {228, 28, 128, 128, 128, 128}), 2,
         {5120, -5120}},
        {"12-bit samples in 16-bit containers", Wav({1, 1, 44100, 12}, Samples16({4096, -4080})),
         1, {4096, -4080}},
        {"6-bit samples in bytes", Wav({1, 1, 22050, 6}, {0xC0, 0x40}), 1, {16384, -16384}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoadedAudio a;
        CMessages msgs;
        ASSERT_TRUE(LoadWavFromMemory(c.file.data(), c.file.size(), a, msgs.Fn()));
        EXPECT_EQ(a.format.nChannels, c.nChannels);
        EXPECT_EQ(a.format.wBitsPerSample, 16);
        EXPECT_EQ(AsSamples16(a.pcm), c.expected);
    }
}

// A sound larger than the system can give is refused before any of it is held.
TEST(WavLoad, MoreThanTheSystemCanGiveIsRefusedFirst) {
    struct CLimit {
        CLimit() { g_fnAvailableMemory = [] { return uint64_t{1000}; }; }
        ~CLimit() { g_fnAvailableMemory = nullptr; }
    } limit;
    const Bytes data(4000, 0);
    const Bytes mp3 = EncodeMp3(SinePcm({440.0}, 44100, 0.5), 44100, 1, 64);
    struct Case {
        const char* name;
        std::function<bool(CLoadedAudio&, const LoadMessageFn&, const LoadProgressFn&)> load;
    } cases[] = {
        {"16-bit WAV",
         [&](CLoadedAudio& a, const LoadMessageFn& m, const LoadProgressFn&) {
             const Bytes f = Wav({1, 1, 44100, 16}, data);
             return LoadWavFromMemory(f.data(), f.size(), a, m);
         }},
        {"24-bit WAV",
         [&](CLoadedAudio& a, const LoadMessageFn& m, const LoadProgressFn&) {
             const Bytes f = Wav({1, 2, 44100, 24}, Bytes(6000, 0));
             return LoadWavFromMemory(f.data(), f.size(), a, m);
         }},
        {"MP3",
         [&](CLoadedAudio& a, const LoadMessageFn& m, const LoadProgressFn& p) {
             return LoadMp3FromMemory(mp3.data(), mp3.size(), a, m, {}, p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoadedAudio a;
        CMessages msgs;
        int nProgress = 0;
        EXPECT_FALSE(c.load(a, msgs.Fn(), [&](int) { ++nProgress; }));
        ASSERT_EQ(msgs.list.size(), 1u);
        EXPECT_EQ(FirstLines(msgs.list), Strings{MSG_NO_MEMORY});
        EXPECT_NE(msgs.list[0].find("the system can give 0 MB"), std::string::npos)
            << msgs.list[0];
        EXPECT_EQ(nProgress, 0);  // nothing decoded
        ExpectNothingLoaded(a);
    }
}

// ---- files and the choice by extension ----------------------------------------------

class LoaderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_wav = Wav({1, 1, 22050, 8}, {128, 255, 0, 17});
        m_mp3 = EncodeMp3(SinePcm({440.0, 550.0}, 44100, 0.3), 44100, 2, 128);
    }
    std::string Put(const std::string& strName, const Bytes& bytes) {
        const auto p = m_dir / strName;
        WriteFile(p, bytes);
        return p.string();
    }
    CTempDir m_dir;
    Bytes m_wav, m_mp3;
};

TEST_F(LoaderFiles, ExtensionChoosesTheReader) {
    struct Case {
        const char* name;
        bool bMp3Content;
        int nKind;
        Strings messages;
    } cases[] = {
        {"tune.mp3", true, FILE_MP3, {}},
        {"TUNE.MP3", true, FILE_MP3, {}},
        {"tune.Mp3", true, FILE_MP3, {}},
        {"take.wav", false, FILE_WAV, {}},
        {"TAKE.WAV", false, FILE_WAV, {}},
        {"wav-in-mp3-name.mp3", false, FILE_NONE, {MSG_MP3_FORMAT}},
        {"mp3-in-wav-name.wav", true, FILE_NONE, {MSG_NOT_WAV}},
        {"take.ogg", false, FILE_NONE, {}},
        {"tune.mp3.bak", true, FILE_NONE, {}},
        {"tunemp3", true, FILE_NONE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strPath = Put(c.name, c.bMp3Content ? m_mp3 : m_wav);
        CLoadedAudio a;
        CMessages msgs;
        EXPECT_EQ(LoadAudioFile(strPath, a, msgs.Fn()), c.nKind != FILE_NONE);
        EXPECT_EQ(a.nFileKind, c.nKind);
        EXPECT_EQ(FirstLines(msgs.list), c.messages);
        for (const std::string& m : msgs.list)  // the second line names the file
            EXPECT_EQ(m.substr(m.find('\n') + 1, strPath.size()), strPath) << m;
        if (c.nKind == FILE_WAV) {
            EXPECT_EQ(a.pcm, (Bytes{128, 255, 0, 17}));
        } else if (c.nKind == FILE_MP3) {
            EXPECT_EQ(a.format.nChannels, 2);
        } else {
            EXPECT_TRUE(a.pcm.empty());
        }
    }
}

TEST_F(LoaderFiles, ShortPathTriesMp3ThenWav) {
    Put("m", m_mp3);
    Put("w.wav", m_wav);  // five characters: no usable extension
    Put("junk", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    char szOld[4096];
    ASSERT_NE(::getcwd(szOld, sizeof szOld), nullptr);
    ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
    struct Case {
        const char* path;
        int nKind;
        Strings messages;
    } cases[] = {
        {"m", FILE_MP3, {}},
        {"w.wav", FILE_WAV, {MSG_MP3_FORMAT}},
        {"junk", FILE_NONE, {MSG_MP3_FORMAT, MSG_NOT_WAV}},
        {"none", FILE_NONE, {MSG_MP3_OPEN, MSG_WAV_OPEN}},
        {"", FILE_NONE, {MSG_MP3_OPEN, MSG_WAV_OPEN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CLoadedAudio a;
        CMessages msgs;
        EXPECT_EQ(LoadAudioFile(c.path, a, msgs.Fn()), c.nKind != FILE_NONE);
        EXPECT_EQ(a.nFileKind, c.nKind);
        EXPECT_EQ(FirstLines(msgs.list), c.messages);
    }
    ASSERT_EQ(::chdir(szOld), 0);
}

TEST(LoaderPaths, ClassifiesByCharactersNotBytes) {
    const std::pair<const char*, EAudioPathKind> cases[] = {
        {"", EAudioPathKind::MaybeEither},
        {"a.mp3", EAudioPathKind::MaybeEither},
        {"\xE9\x9F\xB3.mp3", EAudioPathKind::MaybeEither},  // one CJK character, five in all
        {"ab.mp3", EAudioPathKind::Mp3},
        {"\xE9\x9F\xB3\xE4\xB9\x90.WAV", EAudioPathKind::Wav},
        {"/home/u/x.Wav", EAudioPathKind::Wav},
        {"abcdef", EAudioPathKind::Other},
        {"/m/a.mp4", EAudioPathKind::Other},
        {"/m/a.mp3 ", EAudioPathKind::Other},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(ClassifyAudioPath(path), kind) << path;
}

TEST_F(LoaderFiles, UnopenableFilesAreReportedByEachReader) {
    const std::string strMissing = (m_dir / "missing.mp3").string();
    const std::string strDir = (m_dir / "folder.wav").string();
    ASSERT_EQ(::mkdir(strDir.c_str(), 0700), 0);
    const std::string strDirMp3 = (m_dir / "folder.mp3").string();
    ASSERT_EQ(::mkdir(strDirMp3.c_str(), 0700), 0);
    const std::string strMissingWav = (m_dir / "missing.wav").string();
    const std::string strInsideFile = Put("plain.wav", m_wav) + "/inner.wav";
    // the fixed message, then the file's name and the system's reason
    struct Case {
        std::string path;
        std::string strMessage;
    } cases[] = {
        {strMissing, std::string(MSG_MP3_OPEN) + "\n" + strMissing + ": No such file or directory"},
        {strMissingWav,
         std::string(MSG_WAV_OPEN) + "\n" + strMissingWav + ": No such file or directory"},
        {strDir, std::string(MSG_WAV_OPEN) + "\n" + strDir + ": Is a directory"},
        {strDirMp3, std::string(MSG_MP3_OPEN) + "\n" + strDirMp3 + ": Is a directory"},
        {strInsideFile, std::string(MSG_WAV_OPEN) + "\n" + strInsideFile + ": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CLoadedAudio a;
        CMessages msgs;
        EXPECT_FALSE(LoadAudioFile(c.path, a, msgs.Fn()));
        EXPECT_EQ(msgs.list, Strings{c.strMessage});
        ExpectNothingLoaded(a);
    }
    // Permission is not refused to the superuser, who runs some test machines.
    if (::geteuid() != 0) {
        const std::string strLocked = Put("locked.wav", m_wav);
        ASSERT_EQ(::chmod(strLocked.c_str(), 0), 0);
        CLoadedAudio a;
        CMessages msgs;
        EXPECT_FALSE(LoadAudioFile(strLocked, a, msgs.Fn()));
        EXPECT_EQ(msgs.list,
                  Strings{std::string(MSG_WAV_OPEN) + "\n" + strLocked + ": Permission denied"});
    }
}

TEST_F(LoaderFiles, FileAndMemoryLoadsAgree) {
    const std::string strWav = Put("a.wav", m_wav);
    const std::string strMp3 = Put("a.mp3", Concat(Id3Tag(1000), m_mp3));
    CLoadedAudio fromFile, fromMemory;
    CMessages msgs;
    ASSERT_TRUE(LoadWav(strWav, fromFile, msgs.Fn()));
    ASSERT_TRUE(LoadWavFromMemory(m_wav.data(), m_wav.size(), fromMemory, msgs.Fn()));
    EXPECT_EQ(fromFile.pcm, fromMemory.pcm);
    // Field by field: the record's padding bytes are never set.
    const WAVEFORMATEX& a = fromFile.format;
    const WAVEFORMATEX& b = fromMemory.format;
    EXPECT_TRUE(a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
                a.nSamplesPerSec == b.nSamplesPerSec && a.nAvgBytesPerSec == b.nAvgBytesPerSec &&
                a.nBlockAlign == b.nBlockAlign && a.wBitsPerSample == b.wBitsPerSample &&
                a.cbSize == b.cbSize);

    CMp3File file;
    ASSERT_TRUE(ReadMp3File(strMp3, file, msgs.Fn()));
    EXPECT_EQ(file.nDataOffset, 1010u);
    EXPECT_EQ(file.nDataBytes, m_mp3.size());
    EXPECT_EQ(file.Data()[0], 0xFF);
    ASSERT_TRUE(LoadMp3(strMp3, fromFile, msgs.Fn()));
    ASSERT_TRUE(LoadMp3FromMemory(m_mp3.data(), m_mp3.size(), fromMemory, msgs.Fn()));
    EXPECT_EQ(fromFile.pcm, fromMemory.pcm);
    EXPECT_EQ(fromFile.nFileKind, FILE_MP3);
    EXPECT_TRUE(msgs.list.empty());
}

TEST_F(LoaderFiles, Mp3LargerThanThePlayerCanHoldIsAMemoryFailure) {
    // sparse: takes no disk space, and must be refused before anything is read
    const std::string strPath = (m_dir / "huge.mp3").string();
    { std::ofstream f(strPath, std::ios::binary); }
    ASSERT_EQ(::truncate(strPath.c_str(), (off_t{1} << 32) + 16), 0);
    CLoadedAudio a;
    CMessages msgs;
    EXPECT_FALSE(LoadAudioFile(strPath, a, msgs.Fn()));
    EXPECT_EQ(FirstLines(msgs.list), Strings{MSG_NO_MEMORY});
    ExpectNothingLoaded(a);
}

// ---- giving a load up -----------------------------------------------------------------

// A cancel check that says yes from its nAt-th call on (never with 0), counting the calls.
struct CCancelAt {
    int nAt = 0;
    int nCalls = 0;
    LoadCancelFn Fn() {
        return [this] { return ++nCalls >= nAt && nAt > 0; };
    }
};

// Wherever a load is given up, at its start or midway through reading or
// decoding, it loads nothing, says nothing and asks no more; an MP3 under a
// short path is then not tried as WAV.
TEST_F(LoaderFiles, AGivenUpLoadLoadsNothingAndSaysNothing) {
    Bytes data(3 * 1024 * 1024 + 1000);  // four steps
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 251);
    const Bytes wav = Wav({1, 2, 44100, 16}, data);
    const Bytes mp3 = EncodeMp3(SinePcm({440.0, 550.0}, 44100, 15.0), 44100, 2, 128);
    const std::string strWav = Put("long.wav", wav);
    const std::string strMp3 = Put("long.mp3", mp3);
    Put("m", mp3);
    struct CBackTo {
        std::filesystem::path path;
        ~CBackTo() {
            std::error_code ec;
            std::filesystem::current_path(path, ec);
        }
    } backTo{std::filesystem::current_path()};
    std::filesystem::current_path(m_dir.Path());

    using LoadFn = std::function<bool(CLoadedAudio&, const LoadMessageFn&, const LoadCancelFn&)>;
    struct Case {
        const char* name;
        LoadFn load;
        const Bytes* pPcm;  // what the whole load gives, where it is known exactly
    } cases[] = {
        {"WAV file",
         [&](CLoadedAudio& a, const LoadMessageFn& m, const LoadCancelFn& c) {
             return LoadWav(strWav, a, m, c);
         },
         &data},
        {"WAV in memory",
         [&](CLoadedAudio& a, const LoadMessageFn& m, const LoadCancelFn& c) {
             return LoadWavFromMemory(wav.data(), wav.size(), a, m, c);
         },
         &data},
        {"MP3 file",
         [&](CLoadedAudio& a, const LoadMessageFn& m, const LoadCancelFn& c) {
             return LoadMp3(strMp3, a, m, c);
         },
         nullptr},
        {"MP3 in memory",
         [&](CLoadedAudio& a, const LoadMessageFn& m, const LoadCancelFn& c) {
             return LoadMp3FromMemory(mp3.data(), mp3.size(), a, m, c);
         },
         nullptr},
        {"MP3 under a short path",
         [&](CLoadedAudio& a, const LoadMessageFn& m, const LoadCancelFn& c) {
             return LoadAudioFile("m", a, m, c);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCancelAt never;
        CLoadedAudio whole;
        CMessages msgs;
        ASSERT_TRUE(c.load(whole, msgs.Fn(), never.Fn()));
        EXPECT_TRUE(msgs.list.empty());
        if (c.pPcm) {
            EXPECT_EQ(whole.pcm, *c.pPcm);
        }
        EXPECT_GE(never.nCalls, 4);  // asked along the way, not only at the start

        for (int nAt = 1; nAt <= never.nCalls; ++nAt) {
            SCOPED_TRACE(nAt);
            CCancelAt cancel{nAt};
            CLoadedAudio a;
            CMessages msgs2;
            EXPECT_FALSE(c.load(a, msgs2.Fn(), cancel.Fn()));
            EXPECT_EQ(cancel.nCalls, nAt);
            EXPECT_TRUE(msgs2.list.empty());
            ExpectNothingLoaded(a);
        }
    }
}
