// The pitch track: the fundamental of the newest samples, many times a second,
// so that the meter, the trace and the report follow the bow, its vibrato and
// its slides instead of one reading per 186 ms block.
//
// Each frame reads the newest TRACK_WINDOW_SAMPLES (2048: nine periods of the
// zhonghu's G3) with the precise mode's method, the normalised square difference
// and its octave rule. A period longer than F3's, or a short window without a
// clear period, falls back to the long window (the newest 8192 samples). A
// period is only read when both halves of its window agree with it: a window
// that holds the end of one note and the start of the next repeats at the two
// notes' common period (D4 and A4 together repeat at D3's), a note nobody played,
// and one half of it always shows the shorter period of its own note.
//
// Pure computation: one caller at a time (the analysis thread, the analyser, a
// test). The transforms are planned in the constructor; construct tracks on the
// thread that plans the program's other transforms (FFTW's planner is not
// thread-safe). A frame allocates nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/note_table.h"

// A frame every this many samples (11.6 ms, 86 frames a second).
constexpr int TRACK_HOP_SAMPLES = 512;
// The short window: long enough for nine periods of G3, short enough that a new
// note fills it in 46 ms.
constexpr int TRACK_WINDOW_SAMPLES = 2048;
// The lowest note the short window reads itself (half a semitone below it still):
// F3, two semitones under the zhonghu's G3, so that a G3 tuned flat and played
// with a wide vibrato stays on the short window (eight periods of F3 fit in it).
constexpr int TRACK_SHORT_LOWEST_NOTE = 32;
// The long window, for notes below that and short windows without a clear period.
constexpr int TRACK_LONG_WINDOW_SAMPLES = 8192;
// The long window is read at most once per this many samples; between, its last
// period is kept while the short window still agrees with it.
constexpr int TRACK_LONG_HOP_SAMPLES = 2048;
// Each half of a window must repeat at the period at least this well, and none of
// the period's fractions (1/2 .. 1/5) may come within this share of it there: a
// half that repeats as well at a third of the period is playing another note.
constexpr double TRACK_HALF_MIN_CLARITY = 0.6;
constexpr double TRACK_HALF_FRACTION_SHARE = 0.9;
// ... and a half's own period must lie within this of the window's: a window across
// a step of a tone or more repeats best between the two notes (a semitone's step
// reads as one of its two notes), while vibrato moves the halves' pitch apart by
// less than this.
constexpr double TRACK_HALF_SIDE_CENTS = 60.0;
// A period this near the last frame's (which passed the halves) is taken without
// asking the halves again: vibrato and slides move it less than this in a frame,
// a change of note more. It halves the cost of a held note.
constexpr double TRACK_SAME_NOTE_CENTS = 15.0;

struct CTrackFrame {
    int64_t nEndSample = 0;    // samples fed up to the end of this frame's window
    bool bLoudEnough = false;  // the newest hop passed the quiet gate
    bool bHasReading = false;  // loud enough and a clear, agreed period
    bool bLongWindow = false;  // the period came from the long window
    double dRmsDbfs = 0;       // level of the newest hop
    double dClarity = 0;       // confidence: how well the window repeats at the period, 0..1
    double dHz = 0;            // the fundamental; 0 without a reading
    int nNoteIndex = -1;       // nearest note of the track's table; -1 without a reading
    double dCents = 0;         // deviation from it (positive = sharp)
    double dCentsFromA4 = 0;   // the pitch on one continuous scale, for the note rules
};

class CPitchTrack {
public:
    // Notes are named from the table (A4 = 440 Hz until SetNoteTable says otherwise).
    explicit CPitchTrack(int nHopSamples = TRACK_HOP_SAMPLES);
    ~CPitchTrack();
    CPitchTrack(const CPitchTrack&) = delete;
    CPitchTrack& operator=(const CPitchTrack&) = delete;

    int HopSamples() const { return m_nHop; }
    // The table the next frames name their notes from (a copy is kept).
    void SetNoteTable(const NoteTableData& table) { m_table = table; }
    const NoteTableData& NoteTable() const { return m_table; }
    // Forgets all samples (the windows fill with silence) and the sample count.
    void Reset();

    // Feeds samples (raw 16-bit values as doubles, any count) and calls
    // onFrame(const CTrackFrame&) for every hop completed.
    template <typename Fn>
    void Feed(const double* pSamples, int nSamples, Fn&& onFrame) {
        while (nSamples > 0) {
            const int nTake = Append(pSamples, nSamples);
            pSamples += nTake;
            nSamples -= nTake;
            if (m_nPending == m_nHop) onFrame(Analyse());
        }
    }

    // The frame of the samples fed so far, as at the end of the last hop.
    const CTrackFrame& LastFrame() const { return m_last; }

private:
    int Append(const double* pSamples, int nSamples);  // up to the end of the hop
    const CTrackFrame& Analyse();

    struct Impl;
    std::unique_ptr<Impl> m_p;
    int m_nHop;
    int m_nPending = 0;  // samples of the current hop fed so far
    CTrackFrame m_last;
    NoteTableData m_table;
};
