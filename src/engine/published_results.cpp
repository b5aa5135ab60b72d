#include "engine/published_results.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_PublishMutex;
double g_PublishedSpectrum[SPECTRUM_BINS];
double g_PublishedHistory[PITCH_HISTORY];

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
