// The take: a whole recording or file run through the pitch track and the note
// rules at once, faster than it plays, for the take window and the analyser.
// It keeps every frame's pitch compactly (8 bytes a frame: 1.3 MB for half an
// hour) and the notes counted.
//
// Pure computation: one caller at a time (the take window's worker, the analyser,
// a test). The pitch track plans its transforms when made: make the analysis on
// the thread that plans the program's transforms, or before any other thread
// plans (FFTW's planner is not thread-safe).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/note_table.h"
#include "analysis/note_track.h"
#include "platform/wave_io.h"

struct CLoadedAudio;

// One frame of the track: the nearest note and the deviation from it; nNote -1
// where the frame has no reading (a rest, noise, silence).
struct CTakeFrame {
    float fCents = 0;
    int16_t nNote = -1;
    bool HasPitch() const { return nNote >= 0; }
    // On one continuous scale: note index plus a hundredth per cent.
    double Semitone() const { return nNote + fCents / 100.0; }
};

// Told how far the analysis has come (0..1); answering false gives it up.
using TakeProgressFn = std::function<bool(double dDone)>;

class CTakeAnalysis {
public:
    // Plans the track's transforms: make it where transforms may be planned.
    CTakeAnalysis();
    ~CTakeAnalysis();

    // A recording: mono 16-bit samples at 44100 Hz. False when given up.
    // The reader form copies up to nMax samples from nPos on and returns how many
    // (fewer: the recording has ended or changed, and so does the analysis).
    using SampleReader = std::function<int(int64_t nPos, int16_t* pOut, int nMax)>;
    bool AnalyseReader(const SampleReader& read, int64_t nSamples, const NoteTableData& table,
                       const TakeProgressFn& onProgress = {});
    bool AnalyseSamples(const int16_t* pSamples, size_t nSamples, const NoteTableData& table,
                        const TakeProgressFn& onProgress = {});
    // A loaded file, fed block by block as the player feeds the analysis while
    // it plays (the last, partial block is left out, as the analyser does).
    bool AnalyseAudio(const CLoadedAudio& audio, const NoteTableData& table,
                      const TakeProgressFn& onProgress = {});

    const std::vector<CTakeFrame>& Frames() const { return m_frames; }
    // The counted notes, oldest first (their per-frame deviations dropped).
    const std::vector<CNote>& Notes() const { return m_notes; }
    // Seconds of sound analysed.
    double Seconds() const { return m_dSeconds; }
    // Where frame i stands in the take (the middle of its window), in seconds,
    // and the frame at a time (clamped; -1 without frames).
    static double FrameSeconds(size_t i);
    int FrameAt(double dSeconds) const;
    // Bytes held for the frames and notes.
    size_t MemoryBytes() const;
    void Clear();

private:
    void Begin(const NoteTableData& table, size_t nExpectedFrames);
    void Feed(const double* pSamples, int nSamples);
    void Finish();

    std::vector<CTakeFrame> m_frames;
    std::vector<CNote> m_notes;
    double m_dSeconds = 0;
    std::unique_ptr<CPitchTrack> m_pTrack;
    CNoteTrack m_noteTrack;
};

// The notes as CSV, the same from the take window and `selvane-analyze --notes
// --csv`: the header line, then one line per note.
extern const char* const TAKE_CSV_HEADER;  // "start_s,end_s,note,note_index,..."
std::string FormatTakeCsvRow(const CNote& note);
std::string FormatTakeCsv(const std::vector<CNote>& notes);

// A stretch of the take (seconds, either order) as the player's A-B loop in byte
// positions of a file's PCM: both ends on frame boundaries inside the data, B at
// least PLAYER_LOOP_MIN_MS after A (a shorter stretch is widened about its middle,
// within the data). False when the file is too short for a loop at all.
bool StretchToLoopBytes(double dFromSeconds, double dToSeconds, const WAVEFORMATEX& fmt,
                        uint32_t nPcmBytes, int64_t& nA, int64_t& nB);
// A time of the take as a byte position of the file (a frame boundary, clamped into the data).
uint64_t TakeSecondsToBytes(double dSeconds, const WAVEFORMATEX& fmt, uint32_t nPcmBytes);
