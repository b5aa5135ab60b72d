// Notes from the pitch track: frames in, finished notes out, and the note going
// on now, by the rules in note_rules.h. The engine, the report, the analyser and
// a take window all count notes the same way through this.
//
// Pure computation: one caller at a time. Push allocates only when a piece of
// sound ends (the notes it held); the frames go into storage made once.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/note_rules.h"
#include "analysis/pitch_track.h"

struct CVibrato {
    double dCents = 0;  // width: half the peak-to-peak swing, in +- cents; 0 for none
    double dHz = 0;     // rate; 0 for none
};

struct CNote {
    // The steady part, in seconds of the sound fed (each frame stands at the middle
    // of its window).
    double dStartSeconds = 0;
    double dEndSeconds = 0;
    int nNoteIndex = 0;        // the note nearest the centre
    double dMeanCents = 0;     // the centre, from that note (positive = sharp)
    double dSpreadCents = 0;   // standard deviation of the steady frames around the mean
    CVibrato vibrato;
    // Each steady frame's deviation from the note, for whoever counts shares in tune.
    std::vector<double> frameCents;
    double Seconds() const { return dEndSeconds - dStartSeconds; }
    // Long enough to count (NOTE_MIN_STEADY_SECONDS).
    bool Counts() const;
};

struct CCurrentNote {
    bool bActive = false;  // a note is sounding and has been steady long enough
    int nNoteIndex = -1;
    double dCentreCents = 0;  // from the note, steady under vibrato
    CVibrato vibrato;
};

class CNoteTrack {
public:
    explicit CNoteTrack(int nHopSamples = TRACK_HOP_SAMPLES);

    // Takes the next frame of the track; returns the notes it finished, oldest
    // first, counted or not (see CNote::Counts). Valid until the next call.
    const std::vector<CNote>& Push(const CTrackFrame& frame);
    // Ends the piece going on (end of a file, a take, a session).
    const std::vector<CNote>& Flush();
    // Forgets everything, as at the start.
    void Reset();
    // The note sounding now, from the newest frames.
    CCurrentNote Current() const;

private:
    struct Frame {
        double dSeconds;  // middle of the frame's window
        double dCents;    // from A4
    };
    void EndPiece();
    void SplitStretch(int nFrom, int nTo);
    void EmitNote(int nFrom, int nTo);

    double m_dHopSeconds;
    std::vector<Frame> m_piece;  // readings of the piece going on
    int m_nSilentFrames = 0;     // frames without a reading since the last one
    std::vector<CNote> m_out;
    // Working arrays for a piece, sized with m_piece.
    std::vector<double> m_slope, m_smooth;
    std::vector<uint8_t> m_slide;
};

// The vibrato of a run of pitches (cents, one every dFrameSeconds), and the span
// [nCycleFrom, nCycleTo) that holds whole cycles of it (the whole run without
// vibrato), over which the centre is taken.
struct CVibratoFit {
    CVibrato vibrato;
    int nCycleFrom = 0;
    int nCycleTo = 0;
};
CVibratoFit MeasureVibrato(const double* pCents, int nCount, double dFrameSeconds);
