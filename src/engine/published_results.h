// What the analysis thread hands the interface thread: the spectrum and the
// pitch history copied whole under a lock held only for the copy, and the
// meter's reading in atomics. Written on the analysis thread (or by a caller
// that runs passes itself), read on the interface thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "analysis/note_track.h"
#include "analysis/pitch_analysis.h"
#include "analysis/pitch_track.h"

// The reading as the windows see it.
struct CPitchReading {
    std::atomic<double> m_dCents{0.0};
    std::atomic<int> m_nNoteIndex{48};
    std::atomic<bool> m_bHasReading{true};
    std::atomic<double> m_dHz{0.0};
    std::atomic<unsigned> m_nReadingSerial{0};
};

// The history first, then the reading: whoever sees the new note finds its
// history published.
void PublishReading(const CPitchResult& pass, CPitchReading& reading);
// Copies g_Spectrum / g_PitchHistory for the interface thread.
void PublishSpectrum();
void PublishHistory();

// The interface thread's view of the results: each array whole from one cycle.
void ReadPublishedSpectrum(std::vector<double>& out);  // SPECTRUM_BINS values
void ReadPublishedHistory(std::array<double, PITCH_HISTORY>& out);
// Clears the spectrum (the working one too) and republishes the history as it is.
void ClearPublishedResults();

// The pitch track as the windows see it: the newest TRACK_HISTORY_FRAMES frames
// (about 6 s), each with its serial (1, 2, ... since the start) and whether it
// heard the program's own sound, and the note going on now.
constexpr int TRACK_HISTORY_FRAMES = 512;
struct CPublishedFrame {
    uint64_t nSerial = 0;
    bool bOwnSound = false;
    CTrackFrame frame;
};
void PublishTrackFrame(const CTrackFrame& frame, bool bOwnSound, const CCurrentNote& current);
// Appends to out the frames after nAfterSerial that are still kept, oldest first,
// and returns the newest serial (0 before the first frame).
uint64_t ReadTrackFrames(uint64_t nAfterSerial, std::vector<CPublishedFrame>& out);
CCurrentNote ReadCurrentNote();
