// One reading of the analysis, handed to whoever counts readings (the
// intonation report) without reaching into the engine.
//
// Threads: OnReading and OnTrackFrame run on the analysis thread after each pass (or on the
// command-line analyser's only thread); it must be quick and must not block.
#pragma once

#include "analysis/pitch_analysis.h"
#include "analysis/pitch_track.h"

struct CAnalysisReading {
    int nNoteIndex = -1;       // the note the meter names, 0 = A0
    double dCents = 0;         // the meter's deviation from it
    double dHz = 0;            // the estimate; 0 without a pitch
    double dRmsDbfs = 0;       // level of the analysed frame
    bool bLoudEnough = false;  // passed the quiet gate
    bool bPitched = false;  // precise mode: a confident fundamental; default: an estimate above 0
    int nSamples = BLOCK_SAMPLES;  // the stretch of sound this reading stands for (the hop)
};

class IReadingObserver {
public:
    virtual ~IReadingObserver() = default;
    // Each block reading (the spectrum's pass).
    virtual void OnReading(const CAnalysisReading& reading) { (void)reading; }
    // Each frame of the pitch track. bOwnSound: the input heard the program's own
    // sound (metronome, a tone) in the frame's window; it is not the player's.
    virtual void OnTrackFrame(const CTrackFrame& frame, bool bOwnSound) {
        (void)frame;
        (void)bOwnSound;
    }
};

// The reading of the pass just made: the meter's note and cents, the estimate,
// and the level of g_AnalysisFrame.
CAnalysisReading ReadingOfPass(const CPitchResult& meter, double dHz, bool bPitched,
                               int nHopSamples);
