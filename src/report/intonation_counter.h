// The intonation report's counting: which notes a player holds sharp or flat.
// A reading counts when it is loud enough and has a pitch; a held note is a
// run of counted readings naming the same note, its first reading (the
// attack) left out, and runs with fewer than 2 readings left after that are
// left out too.
//
// Threads: Add runs on the analysis thread (through OnReading); Summary, Reset
// and SessionStart on the interface thread. One mutex guards the counts; it is
// held only for a few additions or a copy.
#pragma once

#include <array>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "sound/note_scale.h"
#include "engine/reading_observer.h"
#include "notation/note_labels.h"
#include "notation/tuning_bands.h"

constexpr int HELD_NOTE_MIN_READINGS = 2;

struct CNoteStats {
    int nNoteIndex = 0;
    int nHeldNotes = 0;
    int nReadings = 0;
    double dSeconds = 0;
    double dMeanCents = 0;
    double dSpreadCents = 0;  // standard deviation of the readings' deviations
    double dInTuneShare = 0;  // 0..1
};

struct CSessionSummary {
    std::time_t tStart = 0;
    int nStartMillis = 0;  // the start's milliseconds, 0..999
    double dCountedSeconds = 0;
    int nReadings = 0;
    double dInTuneShare = 0;        // over all counted readings
    double dMeanAbsCents = 0;       // mean absolute deviation over all counted readings
    std::vector<CNoteStats> notes;  // ascending by note
};

class CIntonationCounter : public IReadingObserver {
public:
    // Starting now, to the millisecond.
    CIntonationCounter();
    explicit CIntonationCounter(std::time_t tStart, int nStartMillis = 0);

    void OnReading(const CAnalysisReading& reading) override { Add(reading); }
    void Add(const CAnalysisReading& reading);
    // The session so far, with a held note still going counted once it has
    // enough readings.
    CSessionSummary Summary() const;
    // Starts a new session from nothing, now or at the given time.
    void Reset();
    void Reset(std::time_t tStart, int nStartMillis = 0);
    std::time_t SessionStart() const;

    static bool Counts(const CAnalysisReading& reading);

private:
    struct Sums {
        int nHeld = 0;
        int nReadings = 0;
        long long nSamples = 0;
        int nInTune = 0;
        double dSum = 0, dSumSq = 0, dSumAbs = 0;
        void Take(const Sums& run);
    };
    static CNoteStats StatsOf(int nNote, const Sums& s);
    void EndRun();  // the lock is held

    mutable std::mutex m_mutex;
    std::time_t m_tStart;
    int m_nStartMillis = 0;
    std::array<Sums, NOTE_COUNT> m_notes{};
    int m_nRunNote = -1;  // -1: no run going
    Sums m_run;           // the run's readings after its attack
};

// The per-note table as CSV (header, one line per note ascending, nothing else)
// and as text for a terminal.
std::string FormatReportCsv(const CSessionSummary& summary);
std::string FormatReportTable(const CSessionSummary& summary);
