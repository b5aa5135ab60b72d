// The practice history: each session of at least a minute counted, appended
// to a CSV log in the user's data folder, one line per note, and read back
// for the history chart.
//
// Threads: interface thread only.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "report/intonation_counter.h"

// Shorter sessions are not worth a point in the history.
constexpr double LOG_MIN_SECONDS = 60.0;
constexpr int HISTORY_SESSIONS = 30;

extern const char INTONATION_LOG_HEADER[];
extern const char INTONATION_LOG_HEADER_BEFORE_VIBRATO[];

struct CLoggedNote {
    std::string strNote;  // as the meter names it
    int nNoteIndex = 0;
    int nHeldNotes = 0;
    double dSeconds = 0;
    double dMeanCents = 0;
    double dSpreadCents = 0;
    double dInTuneShare = 0;
    double dVibratoCents = 0;  // 0 in lines from before the vibrato was counted
    double dVibratoHz = 0;
};

struct CLoggedSession {
    std::string strStart;  // ISO 8601
    double dSessionSeconds = 0;
    std::vector<CLoggedNote> notes;
    // Over the session's notes, weighted by their seconds. The log keeps each
    // note's mean only, so the deviation is the weighted mean of |note mean|.
    double InTuneShare() const;
    double MeanAbsCents() const;
    const CLoggedNote* Find(int nNoteIndex) const;
};

struct CLogContents {
    std::vector<CLoggedSession> sessions;  // in the log's order, oldest first
    int nDamagedLines = 0;                 // lines that could not be read, skipped
    bool bMissing = false;                 // no log yet
};

// $XDG_DATA_HOME/Velkorin/Selvane/intonation-log.csv ($HOME/.local/share when unset).
std::string IntonationLogPath();
std::string IsoLocalTime(std::time_t t);
// The session's lines, without the header.
std::string SessionLogLines(const CSessionSummary& summary);
// Appends the session whole and flushes it; false with a reason when it cannot.
bool AppendSessionToLog(const std::string& strPath, const CSessionSummary& summary,
                        std::string& strError);
CLogContents ReadIntonationLog(const std::string& strPath);

// The program's log: sessions that could not be written are kept here (and
// shown in the history) and the failure is reported once.
class CIntonationLog {
public:
    explicit CIntonationLog(std::string strPath = IntonationLogPath())
        : m_strPath(std::move(strPath)) {}
    // Ends a session: logged when it counted at least a minute. Returns a
    // message for the user the first time writing fails, else "".
    std::string EndSession(const CSessionSummary& summary);
    // The log as written plus the sessions kept in memory.
    CLogContents Read() const;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
    bool m_bFailureReported = false;
    std::vector<CLoggedSession> m_vecUnwritten;
};

// The session as the log would hold it.
CLoggedSession LoggedSessionOf(const CSessionSummary& summary);

// The process-wide counter the engine reports to, and the log its sessions go to.
extern CIntonationCounter theIntonation;
