// The fake sound devices behave like the real ones in the ways the engine relies
// on: buffers in order, done flags, notices, reset, and refusing misuse.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/fake_audio.h"

namespace {

// Input and output notices go into one list of these, so a test can check their order as well as
// their origin.
struct Notice {
    bool bInput;
    void* pDevice;
    WAVEHDR* pHdr;
};

class CRecordingTarget : public INoticeTarget {
public:
    // Only the pointers are kept, so a test that follows pHdr sees the header's present flags, not
    // those at the time of the notice.
    void PostInputData(WaveIn* p, WAVEHDR* h) override { m_Notices.push_back({true, p, h}); }
    void PostOutputDone(WaveOut* p, WAVEHDR* h) override { m_Notices.push_back({false, p, h}); }
    std::vector<Notice> m_Notices;
};

// Relies on the defaults of WAVEFORMATEX being a format Open accepts. All zeros would not do: the
// row with 0 channels further down is refused.
WAVEFORMATEX Mono16() { return WAVEFORMATEX{}; }

// Consecutive values make a lost, repeated or misplaced sample visible: Ramp(4, 10) gives 10, 11,
// 12, 13.
std::vector<int16_t> Ramp(size_t n, int16_t start = 0) {
    std::vector<int16_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

}  // namespace

// Two buffers of 4 samples take the feeds as one stream, so a buffer may be filled by several
// feeds and one feed may finish several buffers. FeedInput returns how many buffers it finished.
TEST(FakeAudio, CaptureFillsQueuedBuffersInOrderAcrossFeeds) {
    CFakeAudioBackend backend;
    CRecordingTarget target;
    auto in = backend.CreateWaveIn();
    int16_t buf[2][4] = {};
    WAVEHDR hdr[2];
    ASSERT_EQ(in->Open(Mono16(), &target), MMSYSERR_NOERROR);
    for (int i = 0; i < 2; ++i) {
        hdr[i].lpData = buf[i];
        hdr[i].dwBufferLength = sizeof(buf[i]);
        ASSERT_EQ(in->PrepareHeader(&hdr[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(in->AddBuffer(&hdr[i]), MMSYSERR_NOERROR);
    }
    // Values 100 to 109. The first three are offered twice, before and after Start, and only the
    // second offer is kept.
    auto samples = Ramp(10, 100);
    // Not started yet: nothing is captured.
    EXPECT_EQ(backend.FeedInput(samples.data(), 3), 0);
    ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
    // Three samples leave buffer 0 one short of full, so it is neither counted nor announced.
    EXPECT_EQ(backend.FeedInput(samples.data(), 3), 0);
    EXPECT_TRUE(target.m_Notices.empty());
    // Sample 103 completes buffer 0, 104 to 107 fill buffer 1, and 108 finds no buffer.
    EXPECT_EQ(backend.FeedInput(samples.data() + 3, 6), 2);  // both full, one sample over
    ASSERT_EQ(target.m_Notices.size(), 2u);
    EXPECT_EQ(target.m_Notices[0].pHdr, &hdr[0]);
    EXPECT_EQ(target.m_Notices[1].pHdr, &hdr[1]);
    EXPECT_TRUE(target.m_Notices[0].bInput);
    EXPECT_EQ(target.m_Notices[0].pDevice, in.get());
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(hdr[i].dwFlags & WHDR_DONE);
        EXPECT_FALSE(hdr[i].dwFlags & WHDR_INQUEUE);
        EXPECT_EQ(hdr[i].dwBytesRecorded, 8u);
        // Buffer 0 holds 100 to 103 and buffer 1 holds 104 to 107, with no gap where the feeds
        // meet.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(buf[i][k], 100 + 4 * i + k);
    }
    // Nothing queued: the extra sample (and the 3 before Start) were lost.
    EXPECT_EQ(backend.Inputs()[0]->m_nLostSamples, 4u);
    // Re-queued without preparing again: done is cleared and filling resumes.
    ASSERT_EQ(in->AddBuffer(&hdr[0]), MMSYSERR_NOERROR);
    EXPECT_FALSE(hdr[0].dwFlags & WHDR_DONE);
}

// The calls build on each other: a refused call must leave device and header as they were, or the
// next expected code would differ.
TEST(FakeAudio, MisuseIsRefusedWithCodes) {
    CFakeAudioBackend backend;
    auto in = backend.CreateWaveIn();
    int16_t buf[4];
    WAVEHDR hdr;
    hdr.lpData = buf;
    hdr.dwBufferLength = sizeof(buf);
    EXPECT_EQ(in->AddBuffer(&hdr), MMSYSERR_INVALHANDLE);  // not open
    ASSERT_EQ(in->Open(Mono16(), nullptr), MMSYSERR_NOERROR);
    EXPECT_EQ(in->Open(Mono16(), nullptr), MMSYSERR_ALLOCATED);
    EXPECT_EQ(in->AddBuffer(&hdr), WAVERR_UNPREPARED);
    ASSERT_EQ(in->PrepareHeader(&hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(in->AddBuffer(&hdr), MMSYSERR_NOERROR);
    // From here the header is in the queue, which blocks queueing it twice, unpreparing it and
    // closing the device.
    EXPECT_EQ(in->AddBuffer(&hdr), WAVERR_STILLPLAYING);
    EXPECT_EQ(in->UnprepareHeader(&hdr), WAVERR_STILLPLAYING);
    EXPECT_EQ(in->Close(), WAVERR_STILLPLAYING);
    // Reset hands the unfilled buffer back marked done, even with no target to notify. Only then
    // do UnprepareHeader and Close succeed.
    ASSERT_EQ(in->Reset(), MMSYSERR_NOERROR);
    EXPECT_TRUE(hdr.dwFlags & WHDR_DONE);
    EXPECT_EQ(in->UnprepareHeader(&hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(in->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(backend.OpenInputCount(), 0);
}

// A chosen error stays in force until it is set back to MMSYSERR_NOERROR, and a device whose Open
// failed can be opened later.
TEST(FakeAudio, OpenFailsWithChosenCodeOrBadFormat) {
    CFakeAudioBackend backend;
    backend.SetInputOpenError(MMSYSERR_NODRIVER);
    auto in = backend.CreateWaveIn();
    EXPECT_EQ(in->Open(Mono16(), nullptr), MMSYSERR_NODRIVER);
    EXPECT_EQ(backend.OpenInputCount(), 0);
    backend.SetInputOpenError(MMSYSERR_NOERROR);
    EXPECT_EQ(in->Open(Mono16(), nullptr), MMSYSERR_NOERROR);
    EXPECT_EQ(backend.OpenInputCount(), 1);

    // The block align must equal channels * bits / 8: two channels of 16 bits need 4, so the row
    // with 2 is refused. A matching align is not enough, as the 24 bit row and the one with tag 3
    // show.
    struct Case {
        uint16_t tag, channels, bits, align;
        MMRESULT expected;
    } cases[] = {
        {WAVE_FORMAT_PCM, 2, 16, 4, MMSYSERR_NOERROR},
        {WAVE_FORMAT_PCM, 1, 8, 1, MMSYSERR_NOERROR},
        {WAVE_FORMAT_PCM, 6, 8, 6, MMSYSERR_NOERROR},
        {WAVE_FORMAT_PCM, 1, 24, 3, WAVERR_BADFORMAT},
        {WAVE_FORMAT_PCM, 0, 16, 0, WAVERR_BADFORMAT},
        {WAVE_FORMAT_PCM, 2, 16, 2, WAVERR_BADFORMAT},
        {3, 1, 32, 4, WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        // Each row needs a new device, since one that is already open would refuse a second Open
        // whatever the format.
        auto out = backend.CreateWaveOut();
        WAVEFORMATEX fmt;
        fmt.wFormatTag = c.tag;
        fmt.nChannels = c.channels;
        fmt.wBitsPerSample = c.bits;
        fmt.nBlockAlign = c.align;
        EXPECT_EQ(out->Open(fmt, nullptr), c.expected)
            << c.channels << " ch " << c.bits << " bits align " << c.align;
    }
    backend.SetOutputOpenError(MMSYSERR_ALLOCATED);
    EXPECT_EQ(backend.CreateWaveOut()->Open(Mono16(), nullptr), MMSYSERR_ALLOCATED);
    EXPECT_NE(backend.ErrorText(MMSYSERR_ALLOCATED), backend.ErrorText(MMSYSERR_NODRIVER));
}

TEST(FakeAudio, OutputPlaysInOrderPausesAndResets) {
    CFakeAudioBackend backend;
    CRecordingTarget target;
    auto out = backend.CreateWaveOut();
    ASSERT_EQ(out->Open(Mono16(), &target), MMSYSERR_NOERROR);
    // The headers point into these vectors, which therefore must stay alive and unresized while
    // the buffers are queued.
    std::vector<int16_t> data[3] = {Ramp(4, 0), Ramp(4, 10), Ramp(4, 20)};
    WAVEHDR hdr[3];
    for (int i = 0; i < 3; ++i) {
        hdr[i].lpData = data[i].data();
        hdr[i].dwBufferLength = 8;
        ASSERT_EQ(out->PrepareHeader(&hdr[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(out->Write(&hdr[i]), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(backend.PlayOutput(out.get(), 1), 1);
    EXPECT_EQ(out->GetPositionBytes(), 8u);
    ASSERT_EQ(out->Pause(), MMSYSERR_NOERROR);
    EXPECT_EQ(backend.PlayOutput(out.get(), 5), 0);  // paused: time stands still
    ASSERT_EQ(out->Restart(), MMSYSERR_NOERROR);
    // PlayOutputBytes can stop inside a buffer: 4 bytes are 2 samples, so the position goes from 8
    // to 12 while buffer 1 is still not done.
    EXPECT_EQ(backend.PlayOutputBytes(out.get(), 4), 0);  // half of buffer 1
    EXPECT_EQ(out->GetPositionBytes(), 12u);
    EXPECT_FALSE(hdr[1].dwFlags & WHDR_DONE);
    ASSERT_EQ(out->Reset(), MMSYSERR_NOERROR);
    EXPECT_EQ(out->GetPositionBytes(), 0u);
    // Reset returns buffers 1 and 2 unplayed, in order, with notices.
    ASSERT_EQ(target.m_Notices.size(), 3u);
    // Notice 0 came from buffer 0, which played to its end; the reset adds the other two.
    EXPECT_EQ(target.m_Notices[1].pHdr, &hdr[1]);
    EXPECT_EQ(target.m_Notices[2].pHdr, &hdr[2]);
    EXPECT_TRUE(hdr[2].dwFlags & WHDR_DONE);
    auto* pFake = backend.Outputs()[0];
    // All of buffer 0 and the first half of buffer 1. Nothing from buffer 2, whose samples start
    // at 20, was played.
    std::vector<int16_t> expected = {0, 1, 2, 3, 10, 11};
    EXPECT_EQ(pFake->PlayedSamples(), expected);
    EXPECT_EQ(pFake->m_nPauses, 1);
    EXPECT_EQ(pFake->m_nRestarts, 1);
    EXPECT_EQ(pFake->m_nResets, 1);
    EXPECT_EQ(out->Close(), MMSYSERR_NOERROR);
}

// The device is declared outside the inner scope, so it is still open when the backend is
// destroyed. Closing it must still work, but opening it again finds no driver.
TEST(FakeAudio, DevicesOutlivingTheBackendAreHarmless) {
    std::unique_ptr<WaveOut> out;
    {
        CFakeAudioBackend backend;
        out = backend.CreateWaveOut();
        ASSERT_EQ(out->Open(Mono16(), nullptr), MMSYSERR_NOERROR);
        EXPECT_EQ(backend.OpenOutputCount(), 1);
    }
    EXPECT_EQ(out->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(out->Open(Mono16(), nullptr), MMSYSERR_NODRIVER);
}

// Defined by the PortAudio backend; the default backend may be the sound server's.
IAudioBackend& PortAudioBackend();

// The library's negative codes travel as unsigned MMRESULT values, -9997 as 0xffffd8f3, and must
// still be recognised beside the MMSYSERR and WAVERR codes.
TEST(PortAudioBackend, ErrorTextsAreTheLibrarysOwnAndOurs) {
    // No device is opened: only the texts for codes are looked up.
    IAudioBackend& backend = PortAudioBackend();
    struct Case {
        MMRESULT code;
        const char* expected;
    } cases[] = {
        {static_cast<MMRESULT>(-9997), "Invalid sample rate"},  // paInvalidSampleRate
        {static_cast<MMRESULT>(-9996), "Invalid device"},       // paInvalidDevice
        {MMSYSERR_NODRIVER,
         "No sound device is available: no sound server or sound card answered."},
        {WAVERR_BADFORMAT, "The sound format is not supported."},
    };
    for (const Case& c : cases) EXPECT_EQ(backend.ErrorText(c.code), c.expected) << c.code;
}
