// Practice playback: a recording slower or faster at the same pitch, moved in
// key or tuning, and a passage repeated between two marks. CPracticeRender
// turns the file's PCM into the sound to play, block by block, in the file's
// own format; it keeps the stretcher out of the path while speed and pitch
// are untouched, so that playback stays sample for sample.
//
// Threads: one object is used on one thread only (the playback thread).
#pragma once

#include "player/ab_loop.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/wave_io.h"

// Speed in percent of the original tempo, transposition in cents.
constexpr int PLAYER_SPEED_MIN = 50;
constexpr int PLAYER_SPEED_MAX = 150;
constexpr int PLAYER_SPEED_STEP = 5;
constexpr int PLAYER_SPEED_DEFAULT = 100;
constexpr int PLAYER_TRANSPOSE_MIN = -1250;
constexpr int PLAYER_TRANSPOSE_MAX = 1250;
constexpr int PLAYER_TRANSPOSE_DEFAULT = 0;
constexpr int PLAYER_SEMITONES_MAX = 12;
constexpr int PLAYER_FINE_MAX = 50;

// Into the limits; a speed between steps goes to the nearest step.
int ClampPlayerSpeed(int nPercent);
int ClampPlayerTranspose(int nCents);
// A transposition as whole semitones (-12..12) and the fine rest (-50..50).
void SplitTranspose(int nCents, int& nSemitones, int& nFine);
// "75 %", and "+2 st -14 c" / "0 st 0 c"; the window gives the units in its
// language ("+2 半音 -14 音分").
std::string FormatPlayerSpeed(int nPercent);
std::string FormatPlayerTranspose(int nCents);
std::string FormatPlayerTranspose(int nSemitones, int nFine, const char* pszSemitones = "st",
                                  const char* pszCents = "c");

// Which of the library's engines does the stretching: the faster one (R2), the
// finer one (R3), or the finer one with its short analysis window.
enum class StretchEngine { Faster, Finer, FinerShort };
// The engine the player uses, by measurement (bench/bench_practice.cpp): the
// finer engine's short window takes 5 to 7 % of a core for stereo 44.1 kHz at
// 75 % and at +300 cents (the standard window 13 to 17 %), keeps the level of
// a note steady where the faster engine let it sag after a rest, and adds
// 24 ms of delay instead of 39.
constexpr StretchEngine PLAYER_STRETCH_ENGINE = StretchEngine::FinerShort;

class CStretcher;  // the library's stretcher, kept out of this header

class CPracticeRender {
public:
    // pPcm stays owned by the caller and must outlive the render.
    CPracticeRender(const uint8_t* pPcm, uint32_t nPcmBytes, const WAVEFORMATEX& fmt,
                    StretchEngine engine = PLAYER_STRETCH_ENGINE);
    ~CPracticeRender();
    CPracticeRender(const CPracticeRender&) = delete;
    CPracticeRender& operator=(const CPracticeRender&) = delete;

    // Starts over at source frame nFrame: what Render gives next is the sound
    // from there, with the stretcher's own delay already taken out.
    void Start(uint64_t nFrame, int nSpeed, int nCents);
    // New ratios for the running render; the stretcher, once in, stays in
    // (changed, never rebuilt) until the next Start, so there is no gap.
    void SetRatios(int nSpeed, int nCents);
    // The loop in source frames; nB <= nA clears it. A read already past B
    // turns back to A at its next step.
    void SetLoop(uint64_t nA, uint64_t nB);
    bool HasLoop() const { return m_nLoopB > m_nLoopA; }

    // Writes up to nFrames frames to pOut in the file's format; fewer only at
    // the end of the data (0: nothing more).
    size_t Render(uint8_t* pOut, size_t nFrames);
    bool Stretching() const { return m_pStretch != nullptr; }

    // The source frame heard at output frame nOut (counted from Start).
    uint64_t SourceFrameAt(uint64_t nOut) const;
    // Output frames written since Start.
    uint64_t OutputFrames() const { return m_nOutFrames; }
    // The stretcher's own delay dropped at its last start, in output frames.
    size_t StartDelayFrames() const { return m_nStartDelay; }

private:
    struct CMark {  // output frame nOut plays virtual input dVirtual, advancing dStep a frame
        uint64_t nOut;
        double dVirtual;
        double dStep;
    };
    struct CSegment {  // virtual input from nVirtual on is source from nSource on
        uint64_t nVirtual;
        uint64_t nSource;
    };

    // Turns at B back to A; the frames that can be read at once, up to nWant (0 at the end).
    size_t NextRun(size_t nWant);
    size_t ReadSource(float* const* pChannels, size_t nFrames);
    size_t RenderDirect(uint8_t* pOut, size_t nFrames);
    size_t RenderStretched(uint8_t* pOut, size_t nFrames);
    void BringInStretcher();
    void AddMark(double dVirtual, double dStep);
    double SourceOfVirtual(double dVirtual) const;
    void ToFrames(const float* const* pIn, size_t nFrames, uint8_t* pOut) const;

    const uint8_t* m_pPcm;
    uint64_t m_nTotalFrames;
    WAVEFORMATEX m_fmt;
    StretchEngine m_engine;
    int m_nChannels;

    int m_nSpeed = PLAYER_SPEED_DEFAULT;
    int m_nCents = 0;
    uint64_t m_nLoopA = 0, m_nLoopB = 0;

    uint64_t m_nRead = 0;      // next source frame to read
    uint64_t m_nFed = 0;       // virtual input frames read so far
    double m_dNextVirtual = 0; // virtual input of the next output frame
    uint64_t m_nOutFrames = 0;
    bool m_bFinished = false;
    bool m_bInputEnded = false;
    std::deque<CMark> m_Marks;
    std::deque<CSegment> m_Segments;

    std::unique_ptr<CStretcher> m_pStretch;
    size_t m_nDiscard = 0;  // the stretcher's own delay, still to drop
    size_t m_nStartDelay = 0;
    std::vector<std::vector<float>> m_In, m_Out;
    // The direct sound's next frames, faded into the stretched sound as it comes in.
    std::vector<std::vector<float>> m_Fade;
    size_t m_nFade = 0, m_nFadeDone = 0;
};
