// The practice history: each session of at least a minute counted, appended
// to a CSV log in the user's data folder, one line per note, and read back
// for the history chart.
//
// Threads: ReadIntonationLog may run on any thread (the report window reads
// on a worker); CIntonationLog and the appends run on the interface thread.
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
    std::string strKey;    // tells sessions apart: the start and the writer's process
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
    std::string strRefused;                // why the log was not read ("" when it was)
    unsigned long long nSkippedBytes = 0;  // the older part left unread in a large log
};

// Only this much of the log's end is read: far more than the history shows.
constexpr size_t LOG_TAIL_BYTES = 2u << 20;

// $XDG_DATA_HOME/Velkorin/Selvane/intonation-log.csv ($HOME/.local/share when unset).
std::string IntonationLogPath();
std::string IsoLocalTime(std::time_t t);
// 2026-12-15T20:43:46.123+01:00
std::string IsoLocalTimeMillis(std::time_t t, int nMillis);
// The session's key as the log holds it: its start to the millisecond and the
// process that wrote it, so two copies started together stay apart.
std::string SessionKey(const CSessionSummary& summary);
// The session's lines, without the header.
std::string SessionLogLines(const CSessionSummary& summary);
// Appends the session whole or not at all: one write, synced; a write that
// ends short is cut back to the old length. Only a regular file is written,
// never through a symbolic link. False with a reason when it cannot.
bool AppendSessionToLog(const std::string& strPath, const CSessionSummary& summary,
                        std::string& strError);
// Reads the log's last nTailBytes (whole lines only). A symbolic link, FIFO,
// device or folder in its place is refused with the reason, never opened for reading.
CLogContents ReadIntonationLog(const std::string& strPath, size_t nTailBytes = LOG_TAIL_BYTES);
// Writes the sessions in the log's format (header and lines) to a new file at
// strPath, whole (beside it first, then renamed) and never through a link.
bool ExportSessionsCsv(const std::string& strPath, const std::vector<CSessionSummary>& sessions,
                       std::string& strError);

// The program's log: sessions that could not be written are kept here (and
// shown in the history), tried again at the next session's end, and the
// failure is reported once.
class CIntonationLog {
public:
    explicit CIntonationLog(std::string strPath = IntonationLogPath())
        : m_strPath(std::move(strPath)) {}
    // Ends a session: logged when it counted at least a minute, after the kept
    // ones. Returns a message for the user the first time writing fails, else "".
    std::string EndSession(const CSessionSummary& summary);
    // Tries the kept sessions again; "" when none is left, else why.
    std::string RetryUnwritten();
    const std::vector<CSessionSummary>& Unwritten() const { return m_vecUnwritten; }
    void DiscardUnwritten() { m_vecUnwritten.clear(); }
    // The log as written plus the sessions kept in memory.
    CLogContents Read() const;
    // What a reader on another thread found, with the kept sessions added.
    void AddUnwritten(CLogContents& contents) const;
    const std::string& Path() const { return m_strPath; }

private:
    bool WriteKept(std::string& strError);

    std::string m_strPath;
    bool m_bFailureReported = false;
    std::vector<CSessionSummary> m_vecUnwritten;
};

// The session as the log would hold it.
CLoggedSession LoggedSessionOf(const CSessionSummary& summary);

// The process-wide counter the engine reports to, and the log its sessions go to.
extern CIntonationCounter theIntonation;
