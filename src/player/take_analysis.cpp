#include "player/take_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/pitch_analysis.h"
#include "notation/note_labels.h"
#include "player/ab_loop.h"
#include "player/file_feed.h"
#include "player/file_loader.h"

namespace {

// Progress is told (and a cancel heard) this often: 8192 samples, 186 ms of sound.
constexpr int CHUNK_SAMPLES = BLOCK_SAMPLES;

// Whether every frame a block starting at this 44100 Hz frame reads is in the data.
bool BlockIsComplete(uint64_t nFrame44100, const WAVEFORMATEX& fmt, uint32_t nPcmBytes) {
    if (fmt.nBlockAlign == 0 || fmt.nSamplesPerSec == 0) return false;
    const double dRatio = static_cast<double>(fmt.nSamplesPerSec) / SAMPLE_RATE;
    const uint64_t nBase = FeedPositionForFrame(nFrame44100, fmt);
    const uint64_t nLast =
        nBase + static_cast<uint64_t>(fmt.nBlockAlign) *
                    static_cast<uint64_t>(std::floor((BLOCK_SAMPLES - 1) * dRatio));
    return nLast + fmt.nBlockAlign <= nPcmBytes;
}

}  // namespace

CTakeAnalysis::CTakeAnalysis() : m_pTrack(std::make_unique<CPitchTrack>()) {}
CTakeAnalysis::~CTakeAnalysis() = default;

void CTakeAnalysis::Clear() {
    m_frames.clear();
    m_frames.shrink_to_fit();
    m_notes.clear();
    m_notes.shrink_to_fit();
    m_dSeconds = 0;
}

void CTakeAnalysis::Begin(const NoteTableData& table, size_t nExpectedFrames) {
    Clear();
    m_pTrack->Reset();
    m_pTrack->SetNoteTable(table);
    m_noteTrack.Reset();
    m_frames.reserve(nExpectedFrames + 1);
}

void CTakeAnalysis::Feed(const double* pSamples, int nSamples) {
    auto keep = [this](const std::vector<CNote>& finished) {
        for (const CNote& n : finished) {
            if (!n.Counts()) continue;
            m_notes.push_back(n);
            m_notes.back().frameCents.clear();
            m_notes.back().frameCents.shrink_to_fit();
        }
    };
    m_pTrack->Feed(pSamples, nSamples, [&](const CTrackFrame& f) {
        CTakeFrame frame;
        if (f.bHasReading) {
            frame.nNote = static_cast<int16_t>(f.nNoteIndex);
            frame.fCents = static_cast<float>(f.dCents);
        }
        m_frames.push_back(frame);
        keep(m_noteTrack.Push(f));
    });
    m_dSeconds += static_cast<double>(nSamples) / SAMPLE_RATE;
}

void CTakeAnalysis::Finish() {
    for (const CNote& n : m_noteTrack.Flush()) {
        if (!n.Counts()) continue;
        m_notes.push_back(n);
        m_notes.back().frameCents.clear();
        m_notes.back().frameCents.shrink_to_fit();
    }
}

bool CTakeAnalysis::AnalyseReader(const SampleReader& read, int64_t nSamples,
                                  const NoteTableData& table, const TakeProgressFn& onProgress) {
    Begin(table, static_cast<size_t>(std::max<int64_t>(nSamples, 0)) / TRACK_HOP_SAMPLES);
    int16_t raw[CHUNK_SAMPLES];
    double chunk[CHUNK_SAMPLES];
    for (int64_t i = 0; i < nSamples; i += CHUNK_SAMPLES) {
        const int nWant = static_cast<int>(std::min<int64_t>(CHUNK_SAMPLES, nSamples - i));
        const int n = read(i, raw, nWant);
        for (int k = 0; k < n; ++k) chunk[k] = raw[k];
        if (n > 0) Feed(chunk, n);
        if (n < nWant) break;
        if (onProgress && !onProgress(static_cast<double>(i + n) / nSamples)) {
            Clear();
            return false;
        }
    }
    Finish();
    return true;
}

bool CTakeAnalysis::AnalyseSamples(const int16_t* pSamples, size_t nSamples,
                                   const NoteTableData& table, const TakeProgressFn& onProgress) {
    return AnalyseReader(
        [pSamples, nSamples](int64_t nPos, int16_t* pOut, int nMax) {
            const int n =
                static_cast<int>(std::min<int64_t>(nMax, static_cast<int64_t>(nSamples) - nPos));
            std::copy(pSamples + nPos, pSamples + nPos + n, pOut);
            return n;
        },
        static_cast<int64_t>(nSamples), table, onProgress);
}

bool CTakeAnalysis::AnalyseAudio(const CLoadedAudio& audio, const NoteTableData& table,
                                 const TakeProgressFn& onProgress) {
    const WAVEFORMATEX& fmt = audio.format;
    const uint32_t nBytes = audio.PcmBytes();
    const double dTotal =
        fmt.nBlockAlign && fmt.nSamplesPerSec
            ? static_cast<double>(nBytes) / fmt.nBlockAlign / fmt.nSamplesPerSec * SAMPLE_RATE
            : 0;
    Begin(table, static_cast<size_t>(dTotal) / TRACK_HOP_SAMPLES);
    int16_t block[BLOCK_SAMPLES] = {};
    double samples[BLOCK_SAMPLES];
    for (uint64_t nFrame = 0; BlockIsComplete(nFrame, fmt, nBytes); nFrame += BLOCK_SAMPLES) {
        FillFeedBlock(FeedPositionForFrame(nFrame, fmt), fmt, audio.pcm.data(), nBytes, block);
        for (int n = 0; n < BLOCK_SAMPLES; ++n) samples[n] = block[n];
        Feed(samples, BLOCK_SAMPLES);
        if (onProgress &&
            !onProgress(std::min(1.0, (nFrame + BLOCK_SAMPLES) / std::max(dTotal, 1.0)))) {
            Clear();
            return false;
        }
    }
    Finish();
    return true;
}

double CTakeAnalysis::FrameSeconds(size_t i) {
    // A frame's window ends (i + 1) hops in and stands at its middle.
    return (static_cast<double>(i + 1) * TRACK_HOP_SAMPLES - TRACK_WINDOW_SAMPLES / 2.0) /
           SAMPLE_RATE;
}

int CTakeAnalysis::FrameAt(double dSeconds) const {
    if (m_frames.empty()) return -1;
    const double d = (dSeconds * SAMPLE_RATE + TRACK_WINDOW_SAMPLES / 2.0) / TRACK_HOP_SAMPLES - 1;
    const long n = std::lround(d);
    return static_cast<int>(std::clamp<long>(n, 0, static_cast<long>(m_frames.size()) - 1));
}

size_t CTakeAnalysis::MemoryBytes() const {
    return m_frames.capacity() * sizeof(CTakeFrame) + m_notes.capacity() * sizeof(CNote);
}

// ---------------------------------------------------------------- CSV

const char* const TAKE_CSV_HEADER =
    "start_s,end_s,note,note_index,mean_cents,vibrato_cents,vibrato_hz";

std::string FormatTakeCsvRow(const CNote& n) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.3f,%.3f,%s,%d,%.2f,%.2f,%.2f", n.dStartSeconds, n.dEndSeconds,
                  NoteLongName(n.nNoteIndex).c_str(), n.nNoteIndex, n.dMeanCents, n.vibrato.dCents,
                  n.vibrato.dHz);
    return buf;
}

std::string FormatTakeCsv(const std::vector<CNote>& notes) {
    std::string s = TAKE_CSV_HEADER;
    s += '\n';
    for (const CNote& n : notes) {
        s += FormatTakeCsvRow(n);
        s += '\n';
    }
    return s;
}

// ---------------------------------------------------------------- the loop

uint64_t TakeSecondsToBytes(double dSeconds, const WAVEFORMATEX& fmt, uint32_t nPcmBytes) {
    if (fmt.nBlockAlign == 0) return 0;
    const double dFrame = std::max(0.0, dSeconds) * SAMPLE_RATE;
    const uint64_t nPos = FeedPositionForFrame(static_cast<uint64_t>(std::llround(dFrame)), fmt);
    const uint64_t nLast = nPcmBytes - nPcmBytes % fmt.nBlockAlign;
    return std::min(nPos, nLast);
}

bool StretchToLoopBytes(double dFrom, double dTo, const WAVEFORMATEX& fmt, uint32_t nPcmBytes,
                        int64_t& nA, int64_t& nB) {
    if (fmt.nBlockAlign == 0 || fmt.nSamplesPerSec == 0) return false;
    if (dTo < dFrom) std::swap(dFrom, dTo);
    const int64_t nAlign = fmt.nBlockAlign;
    const int64_t nEnd = nPcmBytes - nPcmBytes % nAlign;
    const int64_t nMin = CAbLoop::MinBytes(fmt.nBlockAlign, static_cast<int>(fmt.nSamplesPerSec));
    if (nEnd < nMin) return false;
    int64_t a = static_cast<int64_t>(TakeSecondsToBytes(dFrom, fmt, nPcmBytes));
    int64_t b = static_cast<int64_t>(TakeSecondsToBytes(dTo, fmt, nPcmBytes));
    if (b - a < nMin) {
        // Too short to loop: widened about its middle, kept inside the data.
        const int64_t nMid = (a + b) / 2;
        a = nMid - nMin / 2;
        a -= a % nAlign;
        a = std::clamp<int64_t>(a, 0, nEnd - nMin);
        a -= a % nAlign;
        b = a + nMin;
        if (b % nAlign) b += nAlign - b % nAlign;
        if (b > nEnd) {
            b = nEnd;
            a = b - nMin;
            a -= a % nAlign;
        }
    }
    nA = a;
    nB = b;
    return true;
}
