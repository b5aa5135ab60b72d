// The PortAudio devices against the private sound server: several outputs in
// different formats at once, pause, restart, reset and positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave_io.h"

#ifndef _WIN32
// Defined by the PortAudio backend: tested by itself, whatever the default backend is.
IAudioBackend& PortAudioBackend();
#endif

namespace {

using namespace std::chrono_literals;

// Counts notices per header; they arrive on the devices' own threads.
class CCountingTarget : public INoticeTarget {
public:
    void PostInputData(WaveIn*, WAVEHDR* h) override { Add(h); }
    void PostOutputDone(WaveOut*, WAVEHDR* h) override { Add(h); }
    // Counts by pointer identity under the same lock as Add, so a buffer handed back twice shows
    // as 2. That is why the tests can check for exactly one notice.
    int Count(const WAVEHDR* h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const WAVEHDR* p : m_Seen) n += (p == h);
        return n;
    }

private:
    void Add(WAVEHDR* h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_Seen.push_back(h);
    }
    std::mutex m_mutex;
    // Kept in order of arrival and compared by address, never dereferenced, so an entry may
    // outlive its header.
    std::vector<const WAVEHDR*> m_Seen;
};

// Derives the block and byte rates from the three inputs: 2 channels, 48000 Hz and 16 bits give a
// block of 4 bytes and 192000 bytes per second. Nothing is validated here, so the refusal test can
// build impossible formats with it.
WAVEFORMATEX Format(uint16_t nChannels, uint32_t nRate, uint16_t nBits) {
    WAVEFORMATEX f;
    f.nChannels = nChannels;
    f.nSamplesPerSec = nRate;
    f.wBitsPerSample = nBits;
    f.nBlockAlign = static_cast<uint16_t>(nChannels * nBits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * nRate;
    return f;
}

// A quiet 330 Hz tone of the given length in the format's own sample layout.
std::vector<uint8_t> ToneBytes(const WAVEFORMATEX& f, double dSeconds) {
    // A fraction of a frame is cut off. 3.0 s at 44100 Hz makes 132300 frames, or 264600 bytes in
    // mono 16-bit.
    size_t nFrames = static_cast<size_t>(dSeconds * f.nSamplesPerSec);
    std::vector<uint8_t> v(nFrames * f.nBlockAlign);
    for (size_t i = 0; i < nFrames; ++i) {
        double s = 0.2 * std::sin(2 * M_PI * 330.0 * i / f.nSamplesPerSec);
        for (int c = 0; c < f.nChannels; ++c) {
            // Byte offset of one sample in interleaved data: in 16-bit stereo, frame 10 of channel
            // 1 starts at 10 * 4 + 1 * 16 / 8 = 42.
            size_t at = i * f.nBlockAlign + c * f.wBitsPerSample / 8;
            if (f.wBitsPerSample == 8) {
                // 8-bit samples are unsigned with silence at 128, so this tone stays between 102
                // and 153.
                v[at] = static_cast<uint8_t>(128 + 127 * s);
            } else {
                // 16-bit samples are signed, with silence at 0 and a peak here of 6553. They are
                // stored low byte first.
                int16_t x = static_cast<int16_t>(32767 * s);
                v[at] = static_cast<uint8_t>(x & 0xff);
                v[at + 1] = static_cast<uint8_t>((x >> 8) & 0xff);
            }
        }
    }
    return v;
}

// The condition is tested before the clock, so one that comes true during the last sleep still
// counts, and one that already holds returns without sleeping.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class DevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no device is opened
        // without the server.
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-audio-server.sh";
    }
};

TEST_F(DevicesTest, ThreeOutputsInDifferentFormatsPlayAtOnceBesideTheInput) {
    CCountingTarget target;
    auto in = AudioBackend().CreateWaveIn();
    ASSERT_EQ(in->Open(Format(1, 44100, 16), &target), MMSYSERR_NOERROR);
    std::vector<int16_t> inData(8192);
    WAVEHDR inHdr;
    inHdr.lpData = inData.data();
    // The length is in bytes: 8192 samples of 2 bytes, about 186 ms at 44100 Hz.
    inHdr.dwBufferLength = 16384;
    ASSERT_EQ(in->PrepareHeader(&inHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(in->AddBuffer(&inHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);

    const WAVEFORMATEX formats[3] = {Format(1, 44100, 16), Format(2, 48000, 16),
                                     Format(1, 22050, 8)};
    std::unique_ptr<WaveOut> outs[3];
    // The headers point into these vectors, so the vectors must not be resized or destroyed while
    // a device holds a buffer.
    std::vector<uint8_t> data[3];
    WAVEHDR hdrs[3];
    for (int k = 0; k < 3; ++k) {
        outs[k] = AudioBackend().CreateWaveOut();
        MMRESULT code = outs[k]->Open(formats[k], &target);
        ASSERT_EQ(code, MMSYSERR_NOERROR) << k << ": " << AudioBackend().ErrorText(code);
        data[k] = ToneBytes(formats[k], 0.3);
        hdrs[k].lpData = data[k].data();
        hdrs[k].dwBufferLength = static_cast<uint32_t>(data[k].size());
        ASSERT_EQ(outs[k]->PrepareHeader(&hdrs[k]), MMSYSERR_NOERROR);
    }
    // Writing starts after all three outputs are open, so the 0.3 s tones overlap instead of
    // playing one after another.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(outs[k]->Write(&hdrs[k]), MMSYSERR_NOERROR);

    ASSERT_TRUE(WaitFor(
        [&] {
            // Waits for the notices and not just the done flags, because the counts checked below
            // come from the notices.
            return target.Count(&hdrs[0]) && target.Count(&hdrs[1]) && target.Count(&hdrs[2]) &&
                   target.Count(&inHdr);
        },
        3000ms))
        << "done: " << target.Count(&hdrs[0]) << target.Count(&hdrs[1]) << target.Count(&hdrs[2]) << " input "
        << target.Count(&inHdr);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(hdrs[k].dwFlags & WHDR_DONE) << k;
        EXPECT_EQ(target.Count(&hdrs[k]), 1) << k;
        // Positions count bytes in the output's own format, so the same 0.3 s ends at 26460, 57600
        // and 6615 bytes.
        EXPECT_EQ(outs[k]->GetPositionBytes(), data[k].size()) << k;
        EXPECT_EQ(outs[k]->UnprepareHeader(&hdrs[k]), MMSYSERR_NOERROR);
        EXPECT_EQ(outs[k]->Close(), MMSYSERR_NOERROR);
    }
    EXPECT_TRUE(inHdr.dwFlags & WHDR_DONE);
    EXPECT_EQ(inHdr.dwBytesRecorded, 16384u);
    EXPECT_EQ(in->Reset(), MMSYSERR_NOERROR);
    EXPECT_EQ(in->UnprepareHeader(&inHdr), MMSYSERR_NOERROR);
    EXPECT_EQ(in->Close(), MMSYSERR_NOERROR);
}

// An owner that holds its two buffers for 0.7 s loses no sound: what arrived
// meanwhile comes with the next buffers, so all 1.5 s of a tone are heard.
void ExpectCaptureKeepsWhatArrivesWhileTheOwnerHoldsItsBuffers(IAudioBackend& backend) {
    CCountingTarget target;
    const WAVEFORMATEX fmt = Format(1, 44100, 16);
    auto in = backend.CreateWaveIn();
    ASSERT_EQ(in->Open(fmt, &target), MMSYSERR_NOERROR);
    std::vector<int16_t> blocks[2] = {std::vector<int16_t>(8192), std::vector<int16_t>(8192)};
    WAVEHDR inHdrs[2];
    for (int i = 0; i < 2; ++i) {
        inHdrs[i].lpData = blocks[i].data();
        inHdrs[i].dwBufferLength = 16384;
        ASSERT_EQ(in->PrepareHeader(&inHdrs[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(in->AddBuffer(&inHdrs[i]), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);

    auto out = AudioBackend().CreateWaveOut();  // the tone, through the default backend
    ASSERT_EQ(out->Open(fmt, &target), MMSYSERR_NOERROR);
    const size_t nLead = 13230, nTone = 66150;  // 0.3 s of silence, then 1.5 s of tone
    std::vector<int16_t> played(nLead + nTone + 22050, 0);
    for (size_t i = 0; i < nTone; ++i)
        played[nLead + i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 330.0 * static_cast<double>(i) / 44100));
    WAVEHDR outHdr;
    outHdr.lpData = played.data();
    outHdr.dwBufferLength = static_cast<uint32_t>(played.size() * 2);
    ASSERT_EQ(out->PrepareHeader(&outHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(out->Write(&outHdr), MMSYSERR_NOERROR);

    // Takes the buffers back in the order they were queued; the third and
    // fourth are held back for 0.7 s (the tone is playing meanwhile).
    std::vector<int16_t> heard;
    int nNext = 0;
    for (int nTaken = 0; nTaken < 16; ++nTaken) {
        WAVEHDR& h = inHdrs[nNext];
        ASSERT_TRUE(WaitFor([&] { return (h.dwFlags & WHDR_DONE) != 0; }, 3000ms)) << nTaken;
        heard.insert(heard.end(), blocks[nNext].begin(), blocks[nNext].begin() + h.dwBytesRecorded / 2);
        if (nTaken == 2) std::this_thread::sleep_for(700ms);
        ASSERT_EQ(in->AddBuffer(&h), MMSYSERR_NOERROR);
        nNext ^= 1;
    }
    // The tone's length as heard: its 10 ms pieces counted, so an output that
    // ran dry for a moment on a loaded machine (silence in between) does not
    // count, while lost input would.
    int nPieces = 0;
    for (size_t i = 0; i + 441 <= heard.size(); i += 441) {
        int nPeak = 0;
        for (size_t k = i; k < i + 441; ++k) nPeak = std::max(nPeak, std::abs(static_cast<int>(heard[k])));
        nPieces += nPeak > 3000;
    }
    // Lost input would take hundreds of ms; PipeWire's capture now and then
    // brings about 60 ms more than was played (the metronome's test sees it too).
    EXPECT_GE(nPieces * 0.01, 1.48);
    EXPECT_LE(nPieces * 0.01, 1.6);

    EXPECT_EQ(in->Reset(), MMSYSERR_NOERROR);
    for (auto& h : inHdrs) EXPECT_EQ(in->UnprepareHeader(&h), MMSYSERR_NOERROR);
    EXPECT_EQ(in->Close(), MMSYSERR_NOERROR);
    out->Reset();
    out->UnprepareHeader(&outHdr);
    out->Close();
}

TEST_F(DevicesTest, CaptureKeepsWhatArrivesWhileTheOwnerHoldsItsBuffers) {
    ExpectCaptureKeepsWhatArrivesWhileTheOwnerHoldsItsBuffers(AudioBackend());
}

#ifndef _WIN32  // Windows is built with winmm only
// The same of the PortAudio capture, whose callback keeps the backlog itself.
TEST_F(DevicesTest, PortAudioCaptureKeepsWhatArrivesWhileTheOwnerHoldsItsBuffers) {
    ExpectCaptureKeepsWhatArrivesWhileTheOwnerHoldsItsBuffers(PortAudioBackend());
}
#endif

TEST_F(DevicesTest, PauseHoldsThePositionRestartGoesOnResetReturnsTheBuffer) {
    CCountingTarget target;
    const WAVEFORMATEX fmt = Format(1, 44100, 16);
    auto out = AudioBackend().CreateWaveOut();
    ASSERT_EQ(out->Open(fmt, &target), MMSYSERR_NOERROR);
    auto data = ToneBytes(fmt, 3.0);
    WAVEHDR hdr;
    hdr.lpData = data.data();
    hdr.dwBufferLength = static_cast<uint32_t>(data.size());
    ASSERT_EQ(out->PrepareHeader(&hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(out->Write(&hdr), MMSYSERR_NOERROR);

    // 8820 bytes are 0.1 s in this format, so the pause meets an output that is really playing.
    ASSERT_TRUE(WaitFor([&] { return out->GetPositionBytes() > 8820; }, 2000ms));
    ASSERT_EQ(out->Pause(), MMSYSERR_NOERROR);
    uint64_t nPaused = out->GetPositionBytes();
    std::this_thread::sleep_for(300ms);
    // An exact match is meant: even one block of progress during the pause is a failure.
    EXPECT_EQ(out->GetPositionBytes(), nPaused);
    EXPECT_LT(nPaused, data.size());
    // The buffer cannot be closed away while it is queued.
    EXPECT_EQ(out->Close(), WAVERR_STILLPLAYING);

    ASSERT_EQ(out->Restart(), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] { return out->GetPositionBytes() > nPaused + 8820; }, 2000ms));
    // Only a small part of the 3 s buffer has been played by now, so a done flag here would mean
    // it was returned too early.
    EXPECT_FALSE(hdr.dwFlags & WHDR_DONE);

    ASSERT_EQ(out->Reset(), MMSYSERR_NOERROR);
    // The flag must be set when Reset returns, while the notice may still be on its way from
    // another thread. That is why the count is waited for below.
    EXPECT_TRUE(hdr.dwFlags & WHDR_DONE);
    EXPECT_EQ(out->GetPositionBytes(), 0u);
    ASSERT_TRUE(WaitFor([&] { return target.Count(&hdr) == 1; }, 1000ms));
    EXPECT_EQ(out->UnprepareHeader(&hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(out->Close(), MMSYSERR_NOERROR);
}

TEST_F(DevicesTest, FormatsTheDeviceCannotTakeAreRefusedWithText) {
    struct Case {
        WAVEFORMATEX fmt;
        const char* name;
    } cases[] = {
        {Format(1, 44100, 24), "24-bit"},
        {Format(0, 44100, 16), "no channels"},
        {Format(1, 0, 16), "rate 0"},
    };
    for (const Case& c : cases) {
        auto out = AudioBackend().CreateWaveOut();
        // No target is needed, since a refused output never gets a buffer to report.
        MMRESULT code = out->Open(c.fmt, nullptr);
        EXPECT_NE(code, MMSYSERR_NOERROR) << c.name;
        EXPECT_FALSE(AudioBackend().ErrorText(code).empty()) << c.name;
    }
}

}  // namespace
