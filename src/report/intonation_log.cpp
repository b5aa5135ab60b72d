#include "report/intonation_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os_calls.h"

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

// 2026-12-15T20:43:46+01:00, since sessions have keys also with milliseconds
// and the writer's process: 2026-12-15T20:43:46.123+01:00#4711
bool LooksLikeSessionKey(const std::string& s) {
    int y, mo, d, h, mi, se, oh, om;
    char sign;
    std::string strTime = s;
    const size_t nHash = s.find('#');
    if (nHash != std::string::npos) {
        const std::string strPid = s.substr(nHash + 1);
        if (strPid.empty() || strPid.size() > 10 ||
            strPid.find_first_not_of("0123456789") != std::string::npos)
            return false;
        strTime = s.substr(0, nHash);
    }
    if (strTime.size() == 29) {
        if (strTime[19] != '.' || !std::isdigit(static_cast<unsigned char>(strTime[20])) ||
            !std::isdigit(static_cast<unsigned char>(strTime[21])) ||
            !std::isdigit(static_cast<unsigned char>(strTime[22])))
            return false;
        strTime.erase(19, 4);
    }
    if (strTime.size() != 25) return false;
    if (std::sscanf(strTime.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &y, &mo, &d, &h, &mi, &se,
                    &sign, &oh, &om) != 9)
        return false;
    return (sign == '+' || sign == '-') && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 &&
           mi < 60 && se < 61;
}

// The session's start as ISO 8601: the key without the writer's process.
std::string StartOfKey(const std::string& strKey) { return strKey.substr(0, strKey.find('#')); }

std::string KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    if (S_ISSOCK(mode)) return "it is a socket";
    if (S_ISLNK(mode)) return "it is a symbolic link";
    return "it is not a regular file";
}

// Opens strPath only when it is a regular file and not a link; -1 with the
// reason otherwise. O_NONBLOCK keeps a FIFO from holding the open.
int OpenRegularFile(const std::string& strPath, int nFlags, std::string& strWhy, struct stat& st) {
    const int fd = sys::Open(strPath, nFlags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int nErr = errno;
        struct stat lst {};
        if (nErr == ELOOP || (sys::LStat(strPath, lst) == 0 && S_ISLNK(lst.st_mode)))
            strWhy = "it is a symbolic link, which is not followed";
        else if (nErr == EISDIR)
            strWhy = KindOfFile(S_IFDIR);
        else
            strWhy = std::strerror(nErr);
        errno = nErr;
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        strWhy = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        strWhy = KindOfFile(st.st_mode);
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // back to ordinary blocking I/O for the file itself
    sys::SetBlocking(fd);
    return fd;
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
    if ((f.size() != 8 && f.size() != 10) || !LooksLikeSessionKey(f[0])) return false;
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
    return sys::Utf8(sys::UserDataDir() / "Velkorin" / "Selvane" / "intonation-log.csv");
}

std::string IsoLocalTime(std::time_t t) {
    std::tm tm{};
    long nOffsetSeconds = 0;
    sys::LocalTime(t, tm, nOffsetSeconds);
    char szDate[32];
    std::strftime(szDate, sizeof szDate, "%Y-%m-%dT%H:%M:%S", &tm);
    const int nOffset = static_cast<int>(nOffsetSeconds / 60);
    const int nAbs = (nOffset < 0 ? -nOffset : nOffset) % (24 * 60);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%c%02d:%02d", szDate, nOffset < 0 ? '-' : '+', nAbs / 60,
                  nAbs % 60);
    return buf;
}

std::string IsoLocalTimeMillis(std::time_t t, int nMillis) {
    std::string str = IsoLocalTime(t);
    char szMillis[8];
    std::snprintf(szMillis, sizeof szMillis, ".%03d", std::clamp(nMillis, 0, 999));
    return str.insert(19, szMillis);
}

std::string SessionKey(const CSessionSummary& summary) {
    return IsoLocalTimeMillis(summary.tStart, summary.nStartMillis) + "#" +
           std::to_string(sys::ProcessId());
}

std::string SessionLogLines(const CSessionSummary& summary) {
    const std::string strStart = SessionKey(summary);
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

namespace {

// The whole text in one write; should it end short, the rest is tried once
// more (under the caller's lock), which names the reason. On any failure the
// file is cut back to nOldSize, so nothing of the text stays behind.
// Returns 0 or errno.
int AppendWhole(int fd, const std::string& text, int64_t nOldSize) {
    size_t nDone = 0;
    int nErr = 0;
    while (nDone < text.size()) {
        const ssize_t n = ::write(fd, text.data() + nDone, text.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            nErr = n < 0 ? errno : EIO;
            break;
        }
        nDone += static_cast<size_t>(n);
    }
    if (nErr == 0 && sys::Sync(fd) != 0) nErr = errno;
    if (nErr != 0 && sys::Truncate(fd, nOldSize) == 0) sys::Sync(fd);
    return nErr;
}

}  // namespace

bool AppendSessionToLog(const std::string& strPath, const CSessionSummary& summary,
                        std::string& strError) {
    std::error_code ec;
    std::filesystem::create_directories(sys::Path(strPath).parent_path(), ec);
    if (ec) {
        strError = ec.message();
        return false;
    }
    struct stat st {};
    const int fd = OpenRegularFile(strPath, O_RDWR | O_APPEND | O_CREAT, strError, st);
    if (fd < 0) return false;
    // Another copy of the program may append to the same log: one at a time,
    // so that a cut-back never takes its session with ours.
    while (sys::LockExclusive(fd) != 0 && errno == EINTR) {
    }
    std::string text;
    if (::fstat(fd, &st) != 0) st.st_size = 0;
    if (st.st_size == 0) {
        text.append(INTONATION_LOG_HEADER).push_back('\n');
    } else {
        // A line cut off by an earlier crash stays alone (and is skipped when
        // read) instead of swallowing this session's first line.
        char last = '\n';
        if (sys::PRead(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.push_back('\n');
    }
    text += SessionLogLines(summary);
    const int nErr = AppendWhole(fd, text, st.st_size);
    if (nErr != 0) strError = std::strerror(nErr);
    sys::Unlock(fd);
    if (::close(fd) != 0 && nErr == 0) {
        strError = std::strerror(errno);
        return false;
    }
    return nErr == 0;
}

CLogContents ReadIntonationLog(const std::string& strPath, size_t nTailBytes) {
    CLogContents contents;
    struct stat lst {};
    if (sys::LStat(strPath, lst) != 0 && errno == ENOENT) {
        contents.bMissing = true;
        return contents;
    }
    struct stat st {};
    const int fd = OpenRegularFile(strPath, O_RDONLY, contents.strRefused, st);
    if (fd < 0) {
        if (errno == ENOENT) {
            contents.strRefused.clear();
            contents.bMissing = true;
        }
        return contents;
    }
    // Only the end: as far as the file reached when it was opened, so that a
    // file growing meanwhile cannot keep the reader going.
    const unsigned long long nSize = static_cast<unsigned long long>(st.st_size);
    const unsigned long long nFrom = nSize > nTailBytes ? nSize - nTailBytes : 0;
    std::string data(static_cast<size_t>(nSize - nFrom), '\0');
    size_t nGot = 0;
    while (nGot < data.size()) {
        const int64_t n = sys::PRead(fd, data.data() + nGot, data.size() - nGot,
                                     static_cast<int64_t>(nFrom + nGot));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            contents.strRefused = std::strerror(errno);
            ::close(fd);
            return contents;
        }
        if (n == 0) break;  // it shrank meanwhile
        nGot += static_cast<size_t>(n);
    }
    data.resize(nGot);
    size_t nPos = 0;
    // The session the skipped part ends in, should it go on past the cut: it
    // is left out, not shown shorter than it was.
    std::string strCutKey;
    if (nFrom > 0) {
        // Begin at the first whole line.
        char cBefore = 0;
        const size_t nLineEnd = data.find('\n');
        if (sys::PRead(fd, &cBefore, 1, static_cast<int64_t>(nFrom - 1)) == 1 && cBefore == '\n')
            nPos = 0;
        else
            nPos = nLineEnd == std::string::npos ? data.size() : nLineEnd + 1;
        contents.nSkippedBytes = nFrom + nPos;
        // the line cut in two, whole: its key is at its start, before the cut
        const unsigned long long nCutEnd = nFrom + (nPos > 0 ? nPos - 1 : 0);
        const unsigned long long nBack = std::min<unsigned long long>(nCutEnd, 4096);
        std::string before(static_cast<size_t>(nBack), '\0');
        if (sys::PRead(fd, before.data(), before.size(), static_cast<int64_t>(nCutEnd - nBack)) ==
            static_cast<int64_t>(before.size())) {
            const size_t nStart = before.rfind('\n');
            if (nStart != std::string::npos || nBack == nCutEnd) {
                const std::string line =
                    before.substr(nStart == std::string::npos ? 0 : nStart + 1);
                strCutKey = line.substr(0, line.find(','));
            }
        }
    }
    ::close(fd);
    bool bFirst = nFrom == 0;
    while (nPos < data.size()) {
        size_t nEnd = data.find('\n', nPos);
        if (nEnd == std::string::npos) nEnd = data.size();
        std::string line = data.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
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
        if (contents.sessions.empty() && !strCutKey.empty() && strStart == strCutKey) continue;
        if (contents.sessions.empty() || contents.sessions.back().strKey != strStart) {
            contents.sessions.emplace_back();
            contents.sessions.back().strKey = strStart;
            contents.sessions.back().strStart = StartOfKey(strStart);
            contents.sessions.back().dSessionSeconds = dSessionSeconds;
        }
        contents.sessions.back().notes.push_back(note);
    }
    return contents;
}

bool ExportSessionsCsv(const std::string& strPath, const std::vector<CSessionSummary>& sessions,
                       std::string& strError) {
    std::string text = std::string(INTONATION_LOG_HEADER) + "\n";
    for (const CSessionSummary& s : sessions) text += SessionLogLines(s);
    const std::string strTemp = strPath + ".part-" + std::to_string(sys::ProcessId());
    const int fd = sys::Open(strTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        strError = std::strerror(errno);
        return false;
    }
    int nErr = AppendWhole(fd, text, 0);
    if (::close(fd) != 0 && nErr == 0) nErr = errno;
    // rename replaces a link at strPath rather than writing through it
    if (nErr == 0 && sys::Replace(strTemp, strPath) != 0) nErr = errno;
    if (nErr != 0) {
        sys::Unlink(strTemp);
        strError = std::strerror(nErr);
        return false;
    }
    return true;
}

CLoggedSession LoggedSessionOf(const CSessionSummary& summary) {
    CLoggedSession session;
    session.strKey = SessionKey(summary);
    session.strStart = StartOfKey(session.strKey);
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

bool CIntonationLog::WriteKept(std::string& strError) {
    while (!m_vecUnwritten.empty()) {
        if (!AppendSessionToLog(m_strPath, m_vecUnwritten.front(), strError)) return false;
        m_vecUnwritten.erase(m_vecUnwritten.begin());
    }
    return true;
}

std::string CIntonationLog::EndSession(const CSessionSummary& summary) {
    const bool bCounts = summary.dCountedSeconds >= LOG_MIN_SECONDS && !summary.notes.empty();
    if (!bCounts && m_vecUnwritten.empty()) return {};
    // the kept ones first, so the log stays in order
    if (bCounts) m_vecUnwritten.push_back(summary);
    std::string strError;
    if (WriteKept(strError)) return {};
    if (m_bFailureReported) return {};
    m_bFailureReported = true;
    return "The practice history could not be written to " + m_strPath + ": " + strError +
           ". This session is kept and written at the next session's end or at exit.";
}

std::string CIntonationLog::RetryUnwritten() {
    std::string strError;
    if (WriteKept(strError)) return {};
    return "The practice history could not be written to " + m_strPath + ": " + strError + ".";
}

void CIntonationLog::AddUnwritten(CLogContents& contents) const {
    for (const CSessionSummary& s : m_vecUnwritten) contents.sessions.push_back(LoggedSessionOf(s));
}

CLogContents CIntonationLog::Read() const {
    CLogContents contents = ReadIntonationLog(m_strPath);
    AddUnwritten(contents);
    return contents;
}
