// selvane-analyze: the program's pitch analysis, block by block, on a WAV or MP3 file.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/fundamental.h"
#include "sound/note_scale.h"
#include "analysis/note_track.h"
#include "analysis/pitch_analysis.h"
#include "analysis/pitch_track.h"
#include "player/file_feed.h"
#include "player/file_loader.h"
#include "player/take_analysis.h"
#include "report/fingering.h"
#include "report/intonation_counter.h"

namespace {

const char kUsage[] =
    "usage: selvane-analyze [--a4 HZ] [--precise] [--hop N] [--csv] FILE\n"
    "       selvane-analyze --report [--precise] [--hop N] [--a4 HZ] [--csv] FILE\n"
    "       selvane-analyze --track [--a4 HZ] [--csv] FILE\n"
    "       selvane-analyze --notes [--a4 HZ] [--csv] FILE\n"
    "       selvane-analyze --report --fingers --key K [--position P] [--tuning T]\n"
    "                       [--precise] [--hop N] [--a4 HZ] [--csv] FILE\n"
    "\n"
    "Runs Selvane's pitch analysis on a WAV or MP3 file, one row per block of 8192\n"
    "samples at 44100 Hz (185.8 ms), exactly as the program analyses its input.\n"
    "\n"
    "  --a4 HZ     tuning of A4, 435 to 445 Hz (default 440)\n"
    "  --precise   the precise pitch mode: note and cents from the fundamental\n"
    "  --hop N     a reading every N samples, 256 to 8192 (default 8192), each of\n"
    "              the 8192 samples from its start; 2048 reads as fast readings do\n"
    "  --csv       print block,estimate_hz,note_index,cents,peak_bin (block is the\n"
    "              reading's number; it starts at block * N samples)\n"
    "  --report    print the intonation report of the file instead: per note the\n"
    "              held notes (as --notes finds them), the seconds of their steady\n"
    "              parts, mean and spread of the deviation in cents, the share of\n"
    "              track frames within 15 cents and the vibrato's width and rate\n"
    "              (with --csv: note,note_index,held_notes,seconds,mean_cents,\n"
    "              spread_cents,in_tune_share,vibrato_cents,vibrato_hz,key,date; a\n"
    "              file has no key and no date: empty); it always reads the pitch\n"
    "              track, so --precise and --hop change nothing\n"
    "  --track     print the pitch track instead: a frame every 512 samples (11.6 ms)\n"
    "              of the newest 2048 (with --csv: time_s,hz,note_index,cents; time_s\n"
    "              is the end of the frame's window in the file, hz 0 and note_index\n"
    "              -1 where the frame has no reading)\n"
    "  --notes     print the notes found in the track: the steady part of each note\n"
    "              counted (150 ms or more), slides and attacks left out (with --csv:\n"
    "              start_s,end_s,note,note_index,mean_cents,vibrato_cents,vibrato_hz;\n"
    "              vibrato_cents is the +- width, 0 without vibrato)\n"
    "  --fingers   the report by where the hand goes: per string and finger of the\n"
    "              position the held notes, seconds and mean deviation (with --csv:\n"
    "              string,finger,note,note_index,held_notes,seconds,mean_cents;\n"
    "              string is inner or outer, finger 0 the open string, 1-4 the\n"
    "              fingers; a note outside the key is on the finger it leans on)\n"
    "  --key K     the key, as the view's menu names it: \"1 = D\", \"1 = bB\",\n"
    "              \"1 = #F/bG\"; also without \"1 =\" (\"D\", \"bB\") or with the\n"
    "              sign after the letter (\"Bb\", \"F#\", \"Gb\"); case and spaces\n"
    "              do not matter. 1=D is \"15弦\", 1=G \"52弦\", 1=F \"63弦\"\n"
    "  --position P  1, 2 or 3 (default 1): first, second or third position\n"
    "  --tuning T  the open strings: erhu (D4-A4, the default), zhonghu (G3-D4), or\n"
    "              a number of semitones from -12 to 12 added to D4-A4\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "cents is the deviation of the strongest partial from its nearest note; the\n"
    "estimate is the pitch found from the harmonics; peak_bin is the strongest\n"
    "spectral bin (bin k = k * 44100 / 32768 Hz).\n"
    "With --precise the estimate is the fundamental and note and cents belong to\n"
    "it; a block without a clear pitch has estimate 0 and keeps the note and cents\n"
    "of the block before, as the meter does.\n";

bool ParseA4(const char* szText, double& dHz) {
    char* pEnd = nullptr;
    errno = 0;
    const double v = std::strtod(szText, &pEnd);
    if (errno != 0 || pEnd == szText || *pEnd != '\0' || !std::isfinite(v)) return false;
    if (v < 435.0 || v > 445.0) return false;
    dHz = v;
    return true;
}

bool ParsePosition(const char* szText, int& nPosition) {
    if (std::strlen(szText) != 1 || szText[0] < '1' ||
        szText[0] > '0' + FINGER_POSITIONS)
        return false;
    nPosition = szText[0] - '0';
    return true;
}

bool ParseTuning(const std::string& strText, int& nOffset) {
    if (strText == "erhu") {
        nOffset = 0;
        return true;
    }
    if (strText == "zhonghu") {
        nOffset = -7;  // G3-D4
        return true;
    }
    char* pEnd = nullptr;
    errno = 0;
    const long v = std::strtol(strText.c_str(), &pEnd, 10);
    if (errno != 0 || pEnd == strText.c_str() || *pEnd != '\0' || v < -12 || v > 12) return false;
    nOffset = static_cast<int>(v);
    return true;
}

bool ParseHop(const char* szText, int& nHop) {
    char* pEnd = nullptr;
    errno = 0;
    const long v = std::strtol(szText, &pEnd, 10);
    if (errno != 0 || pEnd == szText || *pEnd != '\0' || v < 256 || v > BLOCK_SAMPLES) return false;
    nHop = static_cast<int>(v);
    return true;
}

// Whether every frame a block starting at this 44100 Hz frame reads is in the data:
// the final partial block is skipped.
bool BlockIsComplete(uint64_t nFrame44100, const WAVEFORMATEX& fmt, uint32_t nPcmBytes) {
    if (fmt.nBlockAlign == 0 || fmt.nSamplesPerSec == 0) return false;
    const double dRatio = static_cast<double>(fmt.nSamplesPerSec) / SAMPLE_RATE;
    const uint64_t nBase = FeedPositionForFrame(nFrame44100, fmt);
    const uint64_t nLast =
        nBase + static_cast<uint64_t>(fmt.nBlockAlign) *
                    static_cast<uint64_t>(std::floor((BLOCK_SAMPLES - 1) * dRatio));
    return nLast + fmt.nBlockAlign <= nPcmBytes;
}

std::string NoteText(int nIndex) {
    if (nIndex < 0) return "<A0";
    if (nIndex >= NOTE_COUNT) return ">C8";
    return g_NoteTable[nIndex].longName;
}

// The notes of the whole file, as the take window finds and exports them.
int PrintNotes(const CLoadedAudio& audio, bool bCsv) {
    CTakeAnalysis take;
    take.AnalyseAudio(audio, *theDoreme.Snapshot());
    if (bCsv) {
        std::fputs(FormatTakeCsv(take.Notes()).c_str(), stdout);
        return 0;
    }
    std::puts("  start (s)    end (s)  note       mean  vibrato");
    for (const CNote& n : take.Notes()) {
        if (n.vibrato.dHz > 0)
            std::printf("%11.3f %10.3f  %-7s %+7.1f  +-%.0f cents at %.1f Hz\n", n.dStartSeconds,
                        n.dEndSeconds, NoteText(n.nNoteIndex).c_str(), n.dMeanCents,
                        n.vibrato.dCents, n.vibrato.dHz);
        else
            std::printf("%11.3f %10.3f  %-7s %+7.1f  -\n", n.dStartSeconds, n.dEndSeconds,
                        NoteText(n.nNoteIndex).c_str(), n.dMeanCents);
    }
    return 0;
}

// The file's samples as the capture hands them over, the file's blocks one after
// another, into the track.
template <typename Fn>
void FeedTrack(const CLoadedAudio& audio, CPitchTrack& track, Fn&& onFrame) {
    int16_t block[BLOCK_SAMPLES] = {};
    double samples[BLOCK_SAMPLES];
    for (uint64_t nFrame = 0; BlockIsComplete(nFrame, audio.format, audio.PcmBytes());
         nFrame += BLOCK_SAMPLES) {
        FillFeedBlock(FeedPositionForFrame(nFrame, audio.format), audio.format, audio.pcm.data(),
                      audio.PcmBytes(), block);
        for (int n = 0; n < BLOCK_SAMPLES; ++n) samples[n] = block[n];
        track.Feed(samples, BLOCK_SAMPLES, onFrame);
    }
}

// The intonation report of the whole file: the notes of its track. A file has no
// practice date of its own.
CSessionSummary ReportOf(const CLoadedAudio& audio) {
    CPitchTrack track;
    track.SetNoteTable(*theDoreme.Snapshot());
    CIntonationCounter counter(0);
    FeedTrack(audio, track, [&](const CTrackFrame& f) { counter.OnTrackFrame(f, false); });
    return counter.Summary();
}

// The track over the whole file.
int PrintTrack(const CLoadedAudio& audio, bool bNotes, bool bCsv) {
    if (bNotes) return PrintNotes(audio, bCsv);
    std::puts(bCsv ? "time_s,hz,note_index,cents" : " time (s)  note       cents    estimate");
    CPitchTrack track;
    track.SetNoteTable(*theDoreme.Snapshot());
    auto onFrame = [&](const CTrackFrame& f) {
        const double t = static_cast<double>(f.nEndSample) / SAMPLE_RATE;
        if (bCsv)
            std::printf("%.6f,%.4f,%d,%.4f\n", t, f.bHasReading ? f.dHz : 0.0,
                        f.bHasReading ? f.nNoteIndex : -1, f.bHasReading ? f.dCents : 0.0);
        else if (f.bHasReading)
            std::printf("%9.4f  %-7s %+8.2f  %7.2f Hz\n", t, NoteText(f.nNoteIndex).c_str(),
                        f.dCents, f.dHz);
        else
            std::printf("%9.4f  %-7s %8s  %10s\n", t, "-", "-", f.bLoudEnough ? "no pitch" : "quiet");
    };
    FeedTrack(audio, track, onFrame);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool bCsv = false;
    bool bPrecise = false;
    bool bReport = false;
    bool bTrack = false;
    bool bNotes = false;
    bool bFingers = false;
    int nKey = -1;
    int nPosition = 1;
    int nTuning = 0;
    bool bPositionGiven = false, bTuningGiven = false;
    double dA4 = 440.0;
    int nHop = BLOCK_SAMPLES;
    const char* szPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("selvane-analyze %s\n", SELVANE_VERSION);
            return 0;
        } else if (arg == "--csv") {
            bCsv = true;
        } else if (arg == "--precise") {
            bPrecise = true;
        } else if (arg == "--report") {
            bReport = true;
        } else if (arg == "--track") {
            bTrack = true;
        } else if (arg == "--notes") {
            bNotes = true;
        } else if (arg == "--fingers") {
            bFingers = true;
        } else if (arg == "--key") {
            if (i + 1 >= argc || !ParseKeyName(argv[i + 1], nKey)) {
                std::fprintf(stderr,
                             "selvane-analyze: --key %s: not a key; give it as the menu does "
                             "(\"1 = D\", \"1 = bB\") or as \"D\", \"Bb\", \"F#\"\n",
                             i + 1 < argc ? argv[i + 1] : "(missing)");
                return 2;
            }
            ++i;
        } else if (arg == "--position") {
            if (i + 1 >= argc || !ParsePosition(argv[i + 1], nPosition)) {
                std::fprintf(stderr, "selvane-analyze: --position %s: the position is 1, 2 or 3\n",
                             i + 1 < argc ? argv[i + 1] : "(missing)");
                return 2;
            }
            bPositionGiven = true;
            ++i;
        } else if (arg == "--tuning") {
            if (i + 1 >= argc || !ParseTuning(argv[i + 1], nTuning)) {
                std::fprintf(stderr,
                             "selvane-analyze: --tuning %s: the tuning is erhu, zhonghu or a "
                             "number of semitones from -12 to 12\n",
                             i + 1 < argc ? argv[i + 1] : "(missing)");
                return 2;
            }
            bTuningGiven = true;
            ++i;
        } else if (arg == "--a4") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "selvane-analyze: --a4 needs a frequency in Hz (435 to 445)\n");
                return 2;
            }
            if (!ParseA4(argv[++i], dA4)) {
                std::fprintf(stderr,
                             "selvane-analyze: --a4 %s: A4 must be a number from 435 to 445 Hz\n",
                             argv[i]);
                return 2;
            }
        } else if (arg == "--hop") {
            if (i + 1 >= argc || !ParseHop(argv[i + 1], nHop)) {
                std::fprintf(stderr,
                             "selvane-analyze: --hop %s: the hop must be a whole number of samples "
                             "from 256 to 8192\n",
                             i + 1 < argc ? argv[i + 1] : "(missing)");
                return 2;
            }
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "selvane-analyze: unknown option %s\n\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (szPath) {
            std::fprintf(stderr, "selvane-analyze: one file at a time\n\n%s", kUsage);
            return 2;
        } else {
            szPath = argv[i];
        }
    }
    if (!szPath) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (bFingers && !bReport) {
        std::fprintf(stderr, "selvane-analyze: --fingers is a kind of report: give --report too\n");
        return 2;
    }
    if (bFingers && nKey < 0) {
        std::fprintf(stderr,
                     "selvane-analyze: --fingers needs the key the notes are played in (--key)\n");
        return 2;
    }
    if (!bFingers && (nKey >= 0 || bPositionGiven || bTuningGiven)) {
        std::fprintf(stderr, "selvane-analyze: --key, --position and --tuning go with --fingers\n");
        return 2;
    }

    theDoreme.m_dFreqOfA4 = dA4;
    theDoreme.BuildNoteTable();

    CLoadedAudio audio;
    bool bReported = false;
    // the loader's message names the file on its second line
    const bool bLoaded = LoadAudioFile(szPath, audio, [&](const std::string& strMessage) {
        std::fprintf(stderr, "%s\n", strMessage.c_str());
        bReported = true;
    });
    if (!bLoaded) {
        if (!bReported)
            std::fprintf(stderr, "%s: not a WAV or MP3 file (by its extension)\n", szPath);
        return 1;
    }

    if (static_cast<int>(bReport) + bTrack + bNotes > 1) {
        std::fprintf(stderr, "selvane-analyze: --report, --track and --notes go one at a time\n");
        return 2;
    }
    if (bTrack || bNotes) return PrintTrack(audio, bNotes, bCsv);
    if (bReport) {
        const CSessionSummary summary = ReportOf(audio);
        if (!bFingers) {
            std::fputs(
                (bCsv ? FormatReportCsv(summary, std::string()) : FormatReportTable(summary)).c_str(),
                stdout);
            return 0;
        }
        std::vector<CFingerNoteFigures> notes;
        for (const CNoteStats& s : summary.notes)
            notes.push_back({s.nNoteIndex, s.nHeldNotes, s.dSeconds, s.dMeanCents});
        const CFingering fingering(nKey, nTuning, nPosition);
        const std::vector<CFingerRow> rows = FingerRows(fingering, notes);
        std::fputs((bCsv ? FormatFingersCsv(rows) : FormatFingersTable(fingering, rows)).c_str(),
                   stdout);
        // The notes this position has no place for, so none goes missing unsaid.
        const std::vector<int> outside = NotesOutside(fingering, notes);
        if (!outside.empty()) {
            std::string strList;
            for (int n : outside) strList += std::string(strList.empty() ? "" : " ") + NoteText(n);
            std::fprintf(stderr, "selvane-analyze: not in position %d: %s\n", nPosition,
                         strList.c_str());
        }
        return 0;
    }

    if (bCsv)
        std::puts("block,estimate_hz,note_index,cents,peak_bin");
    else
        std::printf("%9s  %-7s %8s  %10s\n", "time (s)", "note", "cents", "estimate");

    int16_t block[BLOCK_SAMPLES] = {};
    CPitchResult reading;  // what the meter would show
    const auto pTable = theDoreme.Snapshot();
    const NoteTableData& table = *pTable;
    for (long nBlock = 0;; ++nBlock) {
        const uint64_t nFrame = static_cast<uint64_t>(nBlock) * nHop;
        if (!BlockIsComplete(nFrame, audio.format, audio.PcmBytes())) break;
        FillFeedBlock(FeedPositionForFrame(nFrame, audio.format), audio.format, audio.pcm.data(),
                      audio.PcmBytes(), block);
        // The same steps as the analysis thread: frame copy, spectrum, estimate, history.
        for (int n = 0; n < BLOCK_SAMPLES; ++n) g_AnalysisFrame[n] = block[n];
        ComputeSpectrum();
        double dEstimate;
        int nPeakBin;
        bool bPitched = true;
        if (bPrecise) {
            const FundamentalResult result = EstimateFundamental(table);
            RecordFundamental(table, result, reading);
            dEstimate = result.dHz;
            bPitched = result.bConfident;
            nPeakBin = StrongestBinInRange(table);
        } else {
            dEstimate = EstimatePitch(table, reading);
            RecordPitch(table, dEstimate, reading);
            nPeakBin = LastPitchTrace().nP;
        }
        const int nNote = reading.m_nNoteIndex;
        const double dCents = reading.m_dCents;
        if (bCsv) {
            std::printf("%ld,%.6f,%d,%.4f,%d\n", nBlock, dEstimate, nNote, dCents, nPeakBin);
        } else if (bPitched) {
            std::printf("%9.3f  %-7s %+8.1f  %7.2f Hz\n",
                        static_cast<double>(nFrame) / SAMPLE_RATE, NoteText(nNote).c_str(), dCents,
                        dEstimate);
        } else {
            std::printf("%9.3f  %-7s %8s  %10s\n", static_cast<double>(nFrame) / SAMPLE_RATE, "-",
                        "-", "no pitch");
        }
    }
    return 0;
}
