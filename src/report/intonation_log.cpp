#include "report/intonation_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

const char INTONATION_LOG_HEADER[] =
    "session_start,session_seconds,note,held_notes,seconds,mean_cents,spread_cents,in_tune_share,"
    "vibrato_cents,vibrato_hz";
// Logs written before the vibrato was counted begin with this header; their lines
// have no vibrato fields and read with none.
const char INTONATION_LOG_HEADER_BEFORE_VIBRATO[] =
    "session_start,session_seconds,note,held_notes,seconds,mean_cents,spread_cents,in_tune_share";

CIntonationCounter theIntonation;

namespace {

bool ParseDouble(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* pEnd = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &pEnd);
    return errno == 0 && pEnd && *pEnd == '\0' && std::isfinite(v);
}

bool ParseInt(const std::string& s, int& v) {
    if (s.empty()) return false;
    char* pEnd = nullptr;
    errno = 0;
    const long n = std::strtol(s.c_str(), &pEnd, 10);
    if (errno != 0 || !pEnd || *pEnd != '\0' || n < 0 || n > 1000000000) return false;
    v = static_cast<int>(n);
    return true;
}

// 2026-12-15T20:43:46+01:00
bool LooksLikeIsoTime(const std::string& s) {
    int y, mo, d, h, mi, se, oh, om;
    char sign;
    if (s.size() != 25) return false;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &y, &mo, &d, &h, &mi, &se, &sign,
                    &oh, &om) != 9)
        return false;
    return (sign == '+' || sign == '-') && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 &&
           mi < 60 && se < 61;
}

int NoteIndexOfName(const std::string& s) {
    for (int n = 0; n < NOTE_COUNT; ++n)
        if (s == g_NoteTable[n].longName) return n;
    return -1;
}

std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

bool ParseLine(const std::string& line, std::string& strStart, double& dSessionSeconds,
               CLoggedNote& note) {
    const std::vector<std::string> f = SplitCsv(line);
    // Lines from before the vibrato was counted have 8 fields, today's 10.
    if ((f.size() != 8 && f.size() != 10) || !LooksLikeIsoTime(f[0])) return false;
    strStart = f[0];
    note.strNote = f[2];
    note.nNoteIndex = NoteIndexOfName(f[2]);
    note.dVibratoCents = 0;
    note.dVibratoHz = 0;
    if (f.size() == 10 &&
        !(ParseDouble(f[8], note.dVibratoCents) && note.dVibratoCents >= 0 &&
          ParseDouble(f[9], note.dVibratoHz) && note.dVibratoHz >= 0))
        return false;
    return note.nNoteIndex >= 0 && ParseDouble(f[1], dSessionSeconds) && dSessionSeconds >= 0 &&
           ParseInt(f[3], note.nHeldNotes) && ParseDouble(f[4], note.dSeconds) &&
           note.dSeconds >= 0 && ParseDouble(f[5], note.dMeanCents) &&
           ParseDouble(f[6], note.dSpreadCents) && ParseDouble(f[7], note.dInTuneShare) &&
           note.dInTuneShare >= 0 && note.dInTuneShare <= 1;
}

}  // namespace

double CLoggedSession::InTuneShare() const {
    double dSum = 0, dWeight = 0;
    for (const CLoggedNote& n : notes) {
        dSum += n.dInTuneShare * n.dSeconds;
        dWeight += n.dSeconds;
    }
    return dWeight > 0 ? dSum / dWeight : 0.0;
}

double CLoggedSession::MeanAbsCents() const {
    double dSum = 0, dWeight = 0;
    for (const CLoggedNote& n : notes) {
        dSum += std::fabs(n.dMeanCents) * n.dSeconds;
        dWeight += n.dSeconds;
    }
    return dWeight > 0 ? dSum / dWeight : 0.0;
}

const CLoggedNote* CLoggedSession::Find(int nNoteIndex) const {
    for (const CLoggedNote& n : notes)
        if (n.nNoteIndex == nNoteIndex) return &n;
    return nullptr;
}

std::string IntonationLogPath() {
    std::filesystem::path base;
    const char* szData = std::getenv("XDG_DATA_HOME");
    if (szData && *szData == '/') {
        base = szData;
    } else {
        const char* szHome = std::getenv("HOME");
        base = std::filesystem::path(szHome && *szHome ? szHome : ".") / ".local" / "share";
    }
    return (base / "Velkorin" / "Selvane" / "intonation-log.csv").string();
}

std::string IsoLocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char szDate[32];
    std::strftime(szDate, sizeof szDate, "%Y-%m-%dT%H:%M:%S", &tm);
    const int nOffset = static_cast<int>(tm.tm_gmtoff / 60);
    const int nAbs = (nOffset < 0 ? -nOffset : nOffset) % (24 * 60);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%c%02d:%02d", szDate, nOffset < 0 ? '-' : '+', nAbs / 60,
                  nAbs % 60);
    return buf;
}

std::string SessionLogLines(const CSessionSummary& summary) {
    const std::string strStart = IsoLocalTime(summary.tStart);
    std::string out;
    char line[200];
    for (const CNoteStats& s : summary.notes) {
        std::snprintf(line, sizeof line, "%s,%.2f,%s,%d,%.2f,%.2f,%.2f,%.3f,%.2f,%.2f\n",
                      strStart.c_str(), summary.dCountedSeconds, NoteLongName(s.nNoteIndex).c_str(),
                      s.nHeldNotes, s.dSeconds, s.dMeanCents, s.dSpreadCents, s.dInTuneShare,
                      s.dVibratoCents, s.dVibratoHz);
        out += line;
    }
    return out;
}

bool AppendSessionToLog(const std::string& strPath, const CSessionSummary& summary,
                        std::string& strError) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(strPath).parent_path(), ec);
    if (ec) {
        strError = ec.message();
        return false;
    }
    const int fd = ::open(strPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        strError = std::strerror(errno);
        return false;
    }
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        text.append(INTONATION_LOG_HEADER).push_back('\n');
    } else {
        // A line cut off by an earlier crash stays alone (and is skipped when
        // read) instead of swallowing this session's first line.
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.push_back('\n');
    }
    text += SessionLogLines(summary);
    // One write for the whole session, then to the disk.
    size_t nDone = 0;
    bool bOk = true;
    while (nDone < text.size()) {
        const ssize_t n = ::write(fd, text.data() + nDone, text.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            strError = std::strerror(errno);
            bOk = false;
            break;
        }
        nDone += static_cast<size_t>(n);
    }
    if (bOk && ::fsync(fd) != 0) {
        strError = std::strerror(errno);
        bOk = false;
    }
    if (::close(fd) != 0 && bOk) {
        strError = std::strerror(errno);
        bOk = false;
    }
    return bOk;
}

CLogContents ReadIntonationLog(const std::string& strPath) {
    CLogContents contents;
    std::ifstream in(strPath);
    if (!in) {
        contents.bMissing = true;
        return contents;
    }
    std::string line;
    bool bFirst = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (bFirst &&
            (line == INTONATION_LOG_HEADER || line == INTONATION_LOG_HEADER_BEFORE_VIBRATO)) {
            bFirst = false;
            continue;
        }
        bFirst = false;
        if (line.empty()) continue;
        std::string strStart;
        double dSessionSeconds = 0;
        CLoggedNote note;
        if (!ParseLine(line, strStart, dSessionSeconds, note)) {
            ++contents.nDamagedLines;
            continue;
        }
        if (contents.sessions.empty() || contents.sessions.back().strStart != strStart) {
            contents.sessions.emplace_back();
            contents.sessions.back().strStart = strStart;
            contents.sessions.back().dSessionSeconds = dSessionSeconds;
        }
        contents.sessions.back().notes.push_back(note);
    }
    return contents;
}

CLoggedSession LoggedSessionOf(const CSessionSummary& summary) {
    CLoggedSession session;
    session.strStart = IsoLocalTime(summary.tStart);
    session.dSessionSeconds = summary.dCountedSeconds;
    for (const CNoteStats& s : summary.notes) {
        CLoggedNote n;
        n.strNote = NoteLongName(s.nNoteIndex);
        n.nNoteIndex = s.nNoteIndex;
        n.nHeldNotes = s.nHeldNotes;
        n.dSeconds = s.dSeconds;
        n.dMeanCents = s.dMeanCents;
        n.dSpreadCents = s.dSpreadCents;
        n.dInTuneShare = s.dInTuneShare;
        n.dVibratoCents = s.dVibratoCents;
        n.dVibratoHz = s.dVibratoHz;
        session.notes.push_back(n);
    }
    return session;
}

std::string CIntonationLog::EndSession(const CSessionSummary& summary) {
    if (summary.dCountedSeconds < LOG_MIN_SECONDS || summary.notes.empty()) return {};
    std::string strError;
    if (AppendSessionToLog(m_strPath, summary, strError)) return {};
    m_vecUnwritten.push_back(LoggedSessionOf(summary));
    if (m_bFailureReported) return {};
    m_bFailureReported = true;
    return "The practice history could not be written to " + m_strPath + ": " + strError +
           ". This session is kept until the program ends.";
}

CLogContents CIntonationLog::Read() const {
    CLogContents contents = ReadIntonationLog(m_strPath);
    for (const CLoggedSession& s : m_vecUnwritten) contents.sessions.push_back(s);
    return contents;
}
