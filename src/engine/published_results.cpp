#include "engine/published_results.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_PublishMutex;
double g_PublishedSpectrum[SPECTRUM_BINS];
double g_PublishedHistory[PITCH_HISTORY];

// The track's frames, under their own lock: the analysis thread writes one every
// 11.6 ms and must not wait behind a copy of the spectrum.
std::mutex g_TrackMutex;
CPublishedFrame g_TrackFrames[TRACK_HISTORY_FRAMES];
uint64_t g_nTrackSerial = 0;
CCurrentNote g_CurrentNote;

}  // namespace

void PublishSpectrum() {
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memcpy(g_PublishedSpectrum, g_Spectrum, sizeof g_PublishedSpectrum);
}

void PublishHistory() {
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memcpy(g_PublishedHistory, g_PitchHistory, sizeof g_PublishedHistory);
}

void PublishReading(const CPitchResult& pass, CPitchReading& reading) {
    PublishHistory();
    reading.m_dCents = pass.m_dCents;
    reading.m_nNoteIndex = pass.m_nNoteIndex;
    reading.m_dHz = pass.m_dHz;
    reading.m_bHasReading = pass.m_bHasReading;
    reading.m_nReadingSerial = pass.m_nReadingSerial;
}

void ReadPublishedSpectrum(std::vector<double>& out) {
    out.resize(SPECTRUM_BINS);
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memcpy(out.data(), g_PublishedSpectrum, sizeof g_PublishedSpectrum);
}

void ReadPublishedHistory(std::array<double, PITCH_HISTORY>& out) {
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memcpy(out.data(), g_PublishedHistory, sizeof g_PublishedHistory);
}

void ClearPublishedResults() {
    std::memset(g_Spectrum, 0, sizeof g_Spectrum);
    std::lock_guard<std::mutex> lock(g_PublishMutex);
    std::memset(g_PublishedSpectrum, 0, sizeof g_PublishedSpectrum);
    std::memcpy(g_PublishedHistory, g_PitchHistory, sizeof g_PublishedHistory);
}

void PublishTrackFrame(const CTrackFrame& frame, bool bOwnSound, const CCurrentNote& current) {
    std::lock_guard<std::mutex> lock(g_TrackMutex);
    ++g_nTrackSerial;
    CPublishedFrame& slot = g_TrackFrames[g_nTrackSerial % TRACK_HISTORY_FRAMES];
    slot.nSerial = g_nTrackSerial;
    slot.bOwnSound = bOwnSound;
    slot.frame = frame;
    g_CurrentNote = current;
}

uint64_t ReadTrackFrames(uint64_t nAfterSerial, std::vector<CPublishedFrame>& out) {
    std::lock_guard<std::mutex> lock(g_TrackMutex);
    uint64_t nFirst = nAfterSerial + 1;
    if (g_nTrackSerial >= TRACK_HISTORY_FRAMES && nFirst <= g_nTrackSerial - TRACK_HISTORY_FRAMES)
        nFirst = g_nTrackSerial - TRACK_HISTORY_FRAMES + 1;
    for (uint64_t n = nFirst; n <= g_nTrackSerial; ++n)
        out.push_back(g_TrackFrames[n % TRACK_HISTORY_FRAMES]);
    return g_nTrackSerial;
}

CCurrentNote ReadCurrentNote() {
    std::lock_guard<std::mutex> lock(g_TrackMutex);
    return g_CurrentNote;
}
