// The intonation report's counting: which notes a player holds sharp or flat.
// It counts notes, as the note rules find them in the pitch track
// (analysis/note_rules.h): every note whose steady part lasts at least
// NOTE_MIN_STEADY_SECONDS, slides and attacks left out. Frames that heard the
// program's own sound (the metronome, a tone) are passed over.
//
// Threads: OnTrackFrame and AddNote run on the analysis thread (or the analyser's
// only thread); Summary, Reset and SessionStart on the interface thread. One mutex
// guards the counts; it is held only for a few additions or a copy.
#pragma once

#include <array>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/note_track.h"
#include "engine/reading_observer.h"
#include "sound/note_scale.h"
#include "notation/note_labels.h"
#include "notation/tuning_bands.h"

struct CNoteStats {
    int nNoteIndex = 0;
    int nHeldNotes = 0;
    int nReadings = 0;        // track frames in the notes' steady parts
    double dSeconds = 0;      // the notes' steady parts together
    double dMeanCents = 0;
    double dSpreadCents = 0;  // standard deviation of the frames' deviations
    double dInTuneShare = 0;  // 0..1, of the frames
    // Over the held notes with vibrato, weighted by their seconds; 0 when none had any.
    double dVibratoCents = 0;  // +- width
    double dVibratoHz = 0;
};

struct CSessionSummary {
    std::time_t tStart = 0;
    int nStartMillis = 0;  // the start's milliseconds, 0..999
    double dCountedSeconds = 0;
    int nReadings = 0;
    double dInTuneShare = 0;        // over all counted frames
    double dMeanAbsCents = 0;       // mean absolute deviation over all counted frames
    std::vector<CNoteStats> notes;  // ascending by note
};

class CIntonationCounter : public IReadingObserver {
public:
    // Starting now, to the millisecond.
    CIntonationCounter();
    explicit CIntonationCounter(std::time_t tStart, int nStartMillis = 0);

    void OnTrackFrame(const CTrackFrame& frame, bool bOwnSound) override;
    // Counts a finished note (when CNote::Counts).
    void AddNote(const CNote& note);
    // The session so far, the note still going counted as if it ended now.
    CSessionSummary Summary() const;
    // Starts a new session from nothing, now or at the given time.
    void Reset();
    void Reset(std::time_t tStart, int nStartMillis = 0);
    std::time_t SessionStart() const;

private:
    struct Sums {
        int nHeld = 0;
        int nReadings = 0;
        double dSeconds = 0;
        int nInTune = 0;
        double dSum = 0, dSumSq = 0, dSumAbs = 0;
        double dVibratoSeconds = 0, dVibratoCents = 0, dVibratoHz = 0;  // sums weighted by seconds
    };
    static CNoteStats StatsOf(int nNote, const Sums& s);
    static void Take(std::array<Sums, NOTE_COUNT>& notes, const CNote& note);

    mutable std::mutex m_mutex;
    std::time_t m_tStart;
    int m_nStartMillis = 0;
    std::array<Sums, NOTE_COUNT> m_notes{};
    CNoteTrack m_track;  // the notes going on, on the analysis thread's side
};

// The per-note table as CSV (header, one line per note ascending, nothing else)
// and as text for a terminal. Each CSV line also carries the key the degrees were
// read in and the session's start in ISO local time, so exports of several days
// can be put together; both are empty where unknown (a file analysed from the
// command line has no key and no practice date: tStart 0).
std::string FormatReportCsv(const CSessionSummary& summary, const std::string& strKey);
std::string FormatReportTable(const CSessionSummary& summary);
