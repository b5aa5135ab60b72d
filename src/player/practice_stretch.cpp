#include "player/practice_stretch.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t CHUNK = 1024;      // frames moved through the stretcher at a time
constexpr size_t FADE_FRAMES = 256; // the direct sound fades into the stretched one
constexpr size_t MAX_MARKS = 4096;
constexpr size_t MAX_SEGMENTS = 256;

bool Neutral(int nSpeed, int nCents) { return nSpeed == 100 && nCents == 0; }
double TimeRatio(int nSpeed) { return 100.0 / nSpeed; }
double PitchScale(int nCents) { return std::pow(2.0, nCents / 1200.0); }

}  // namespace

int ClampPlayerSpeed(int nPercent) {
    nPercent = std::clamp(nPercent, PLAYER_SPEED_MIN, PLAYER_SPEED_MAX);
    const int nSteps = (nPercent - PLAYER_SPEED_MIN + PLAYER_SPEED_STEP / 2) / PLAYER_SPEED_STEP;
    return PLAYER_SPEED_MIN + nSteps * PLAYER_SPEED_STEP;
}

int ClampPlayerTranspose(int nCents) {
    return std::clamp(nCents, PLAYER_TRANSPOSE_MIN, PLAYER_TRANSPOSE_MAX);
}

void SplitTranspose(int nCents, int& nSemitones, int& nFine) {
    nCents = ClampPlayerTranspose(nCents);
    // Half a semitone goes toward zero, so 150 is "+1 st +50 c".
    nSemitones = nCents >= 0 ? (nCents + 49) / 100 : -((-nCents + 49) / 100);
    nSemitones = std::clamp(nSemitones, -PLAYER_SEMITONES_MAX, PLAYER_SEMITONES_MAX);
    nFine = nCents - nSemitones * 100;
}

std::string FormatPlayerSpeed(int nPercent) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%d %%", nPercent);
    return sz;
}

std::string FormatPlayerTranspose(int nCents) {
    int nSemitones = 0, nFine = 0;
    SplitTranspose(nCents, nSemitones, nFine);
    return FormatPlayerTranspose(nSemitones, nFine);
}

std::string FormatPlayerTranspose(int nSemitones, int nFine, const char* pszSemitones,
                                  const char* pszCents) {
    char sz[96];
    // zero has no sign: "0 st 0 c"
    std::snprintf(sz, sizeof sz, "%s%d %s %s%d %s", nSemitones > 0 ? "+" : "", nSemitones, pszSemitones,
                  nFine > 0 ? "+" : "", nFine, pszCents);
    return sz;
}

// ---------------------------------------------------------------- the library

class CStretcher {
public:
    CStretcher(int nRate, int nChannels, StretchEngine engine, int nSpeed, int nCents)
        : m_st(static_cast<size_t>(nRate), static_cast<size_t>(nChannels), Options(engine),
               TimeRatio(nSpeed), PitchScale(nCents)) {
        m_st.setMaxProcessSize(CHUNK);
    }
    static int Options(StretchEngine engine) {
        using RB = RubberBand::RubberBandStretcher;
        // pitch moved while playing without a jump in tone
        int n = RB::OptionProcessRealTime | RB::OptionThreadingNever | RB::OptionPitchHighConsistency;
        switch (engine) {
            case StretchEngine::Faster:
                // a bowed note has no sharp attack; the phase resets at detected
                // attacks left later notes hollow
                return n | RB::OptionEngineFaster | RB::OptionTransientsSmooth;
            case StretchEngine::Finer:
                return n | RB::OptionEngineFiner;
            case StretchEngine::FinerShort:
                return n | RB::OptionEngineFiner | RB::OptionWindowShort;
        }
        return n;
    }
    RubberBand::RubberBandStretcher m_st;
};

// ---------------------------------------------------------------- render

CPracticeRender::CPracticeRender(const uint8_t* pPcm, uint32_t nPcmBytes, const WAVEFORMATEX& fmt,
                                 StretchEngine engine)
    : m_pPcm(pPcm),
      m_nTotalFrames(fmt.nBlockAlign ? nPcmBytes / fmt.nBlockAlign : 0),
      m_fmt(fmt),
      m_engine(engine),
      m_nChannels(std::max<int>(1, fmt.nChannels)) {
    m_In.assign(m_nChannels, std::vector<float>(CHUNK));
    m_Out.assign(m_nChannels, std::vector<float>(CHUNK));
}

CPracticeRender::~CPracticeRender() = default;

void CPracticeRender::Start(uint64_t nFrame, int nSpeed, int nCents) {
    m_nSpeed = ClampPlayerSpeed(nSpeed);
    m_nCents = ClampPlayerTranspose(nCents);
    m_nRead = std::min(nFrame, m_nTotalFrames);
    m_nFed = 0;
    m_dNextVirtual = 0;
    m_nOutFrames = 0;
    m_bFinished = false;
    m_bInputEnded = false;
    m_nFade = 0;
    m_nDiscard = 0;
    m_Marks.clear();
    m_Segments.assign(1, CSegment{0, m_nRead});
    m_pStretch.reset();
    if (!Neutral(m_nSpeed, m_nCents)) BringInStretcher();
}

void CPracticeRender::SetRatios(int nSpeed, int nCents) {
    m_nSpeed = ClampPlayerSpeed(nSpeed);
    m_nCents = ClampPlayerTranspose(nCents);
    if (m_pStretch) {
        m_pStretch->m_st.setTimeRatio(TimeRatio(m_nSpeed));
        m_pStretch->m_st.setPitchScale(PitchScale(m_nCents));
    } else if (!Neutral(m_nSpeed, m_nCents) && !m_bInputEnded) {
        // The next frames of the direct sound, to fade from.
        m_Fade.assign(m_nChannels, std::vector<float>(FADE_FRAMES, 0.0f));
        const uint64_t nRead = m_nRead, nFed = m_nFed;
        const auto segments = m_Segments;
        std::vector<float*> ptrs;
        for (auto& v : m_Fade) ptrs.push_back(v.data());
        m_nFade = ReadSource(ptrs.data(), FADE_FRAMES);
        m_nRead = nRead;
        m_nFed = nFed;
        m_Segments = segments;
        m_nFadeDone = 0;
        BringInStretcher();
    }
}

void CPracticeRender::SetLoop(uint64_t nA, uint64_t nB) {
    if (nB <= nA) {
        m_nLoopA = m_nLoopB = 0;
        return;
    }
    m_nLoopA = std::min(nA, m_nTotalFrames);
    m_nLoopB = std::min(nB, m_nTotalFrames);
}

size_t CPracticeRender::NextRun(size_t nWant) {
    if (HasLoop() && m_nRead >= m_nLoopB) {
        m_nRead = m_nLoopA;
        m_Segments.push_back({m_nFed, m_nRead});
        if (m_Segments.size() > MAX_SEGMENTS) m_Segments.pop_front();
    }
    const uint64_t nEnd = HasLoop() ? m_nLoopB : m_nTotalFrames;
    if (m_nRead >= nEnd) return 0;
    return static_cast<size_t>(std::min<uint64_t>(nWant, nEnd - m_nRead));
}

size_t CPracticeRender::ReadSource(float* const* pChannels, size_t nFrames) {
    const int nBits = m_fmt.wBitsPerSample;
    const size_t nSample = nBits == 8 ? 1 : 2;
    size_t nDone = 0;
    while (nDone < nFrames) {
        const size_t nRun = NextRun(nFrames - nDone);
        if (nRun == 0) break;
        for (size_t i = 0; i < nRun; ++i) {
            const uint8_t* p = m_pPcm + (m_nRead + i) * m_fmt.nBlockAlign;
            for (int c = 0; c < m_nChannels; ++c) {
                const uint8_t* s = p + c * nSample;
                float v = 0.0f;
                if (nBits == 16)
                    v = static_cast<int16_t>(static_cast<uint16_t>(s[0] | (s[1] << 8))) / 32768.0f;
                else if (nBits == 8)
                    v = (static_cast<int>(s[0]) - 128) / 128.0f;
                pChannels[c][nDone + i] = v;
            }
        }
        m_nRead += nRun;
        m_nFed += nRun;
        nDone += nRun;
    }
    return nDone;
}

void CPracticeRender::ToFrames(const float* const* pIn, size_t nFrames, uint8_t* pOut) const {
    const int nBits = m_fmt.wBitsPerSample;
    const size_t nSample = nBits == 8 ? 1 : 2;
    for (size_t i = 0; i < nFrames; ++i) {
        uint8_t* p = pOut + i * m_fmt.nBlockAlign;
        std::memset(p, 0, m_fmt.nBlockAlign);
        for (int c = 0; c < m_nChannels; ++c) {
            const float v = std::clamp(pIn[c][i], -1.0f, 1.0f);
            uint8_t* s = p + c * nSample;
            if (nBits == 16) {
                const int n = std::clamp(static_cast<int>(std::lround(v * 32768.0f)), -32768, 32767);
                s[0] = static_cast<uint8_t>(n & 0xff);
                s[1] = static_cast<uint8_t>((n >> 8) & 0xff);
            } else if (nBits == 8) {
                s[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v * 128.0f)) + 128, 0, 255));
            }
        }
    }
}

void CPracticeRender::AddMark(double dVirtual, double dStep) {
    m_Marks.push_back({m_nOutFrames, dVirtual, dStep});
    if (m_Marks.size() > MAX_MARKS) m_Marks.pop_front();
}

double CPracticeRender::SourceOfVirtual(double dVirtual) const {
    if (m_Segments.empty()) return 0;
    auto it = std::upper_bound(m_Segments.begin(), m_Segments.end(), dVirtual,
                               [](double v, const CSegment& s) { return v < static_cast<double>(s.nVirtual); });
    if (it == m_Segments.begin()) return static_cast<double>(m_Segments.front().nSource);
    --it;
    return static_cast<double>(it->nSource) + (dVirtual - static_cast<double>(it->nVirtual));
}

uint64_t CPracticeRender::SourceFrameAt(uint64_t nOut) const {
    double dVirtual = 0;
    if (!m_Marks.empty()) {
        auto it = std::upper_bound(m_Marks.begin(), m_Marks.end(), nOut,
                                   [](uint64_t n, const CMark& m) { return n < m.nOut; });
        if (it != m_Marks.begin()) --it;
        dVirtual = it->dVirtual + (static_cast<double>(nOut) - static_cast<double>(it->nOut)) * it->dStep;
    }
    dVirtual = std::clamp(dVirtual, 0.0, static_cast<double>(m_nFed));
    const double dSource = SourceOfVirtual(dVirtual);
    return std::min<uint64_t>(static_cast<uint64_t>(std::max(0.0, dSource)), m_nTotalFrames);
}

void CPracticeRender::BringInStretcher() {
    m_pStretch = std::make_unique<CStretcher>(static_cast<int>(m_fmt.nSamplesPerSec), m_nChannels,
                                              m_engine, m_nSpeed, m_nCents);
    auto& st = m_pStretch->m_st;
    // The stretcher wants some sound before the first frame it should give back:
    // what came before in the file (silence before its start), not a fade-in.
    // The faster engine sounds weaker for a while after such a lead-in, so it
    // starts without one, and the delay it would have added is not dropped.
    const size_t nPreferredPad = st.getPreferredStartPad();
    const size_t nPad = m_engine == StretchEngine::Faster ? 0 : nPreferredPad;
    std::vector<std::vector<float>> pad(m_nChannels, std::vector<float>(nPad, 0.0f));
    const size_t nFromFile = static_cast<size_t>(std::min<uint64_t>(nPad, m_nRead));
    for (int c = 0; c < m_nChannels; ++c) {
        for (size_t i = 0; i < nFromFile; ++i) {
            const uint8_t* p = m_pPcm + (m_nRead - nFromFile + i) * m_fmt.nBlockAlign;
            float v = 0.0f;
            if (m_fmt.wBitsPerSample == 16) {
                const uint8_t* s = p + c * 2;
                v = static_cast<int16_t>(static_cast<uint16_t>(s[0] | (s[1] << 8))) / 32768.0f;
            } else if (m_fmt.wBitsPerSample == 8) {
                v = (static_cast<int>(p[c]) - 128) / 128.0f;
            }
            pad[c][nPad - nFromFile + i] = v;
        }
    }
    size_t nDone = 0;
    while (nDone < nPad) {
        const size_t n = std::min(CHUNK, nPad - nDone);
        std::vector<const float*> ptrs;
        for (auto& v : pad) ptrs.push_back(v.data() + nDone);
        st.process(ptrs.data(), n, false);
        nDone += n;
    }
    const double dPadOut = static_cast<double>(nPreferredPad - nPad) * TimeRatio(m_nSpeed);
    const double dDelay = static_cast<double>(st.getStartDelay()) - dPadOut;
    m_nDiscard = m_nStartDelay = dDelay > 0 ? static_cast<size_t>(std::lround(dDelay)) : 0;
}

size_t CPracticeRender::RenderDirect(uint8_t* pOut, size_t nFrames) {
    const size_t nAlign = m_fmt.nBlockAlign;
    size_t nDone = 0;
    while (nDone < nFrames) {
        const size_t nRun = NextRun(nFrames - nDone);
        if (nRun == 0) break;
        AddMark(static_cast<double>(m_nFed), 1.0);
        std::memcpy(pOut + nDone * nAlign, m_pPcm + m_nRead * nAlign, nRun * nAlign);
        m_nRead += nRun;
        m_nFed += nRun;
        m_nOutFrames += nRun;
        nDone += nRun;
    }
    m_dNextVirtual = static_cast<double>(m_nFed);
    if (nDone < nFrames) m_bFinished = true;
    return nDone;
}

size_t CPracticeRender::RenderStretched(uint8_t* pOut, size_t nFrames) {
    auto& st = m_pStretch->m_st;
    std::vector<float*> in, out;
    for (auto& v : m_In) in.push_back(v.data());
    for (auto& v : m_Out) out.push_back(v.data());
    size_t nDone = 0;
    int nIdle = 0;
    while (nDone < nFrames) {
        const int nAvail = st.available();
        if (nAvail < 0) {
            m_bFinished = true;
            break;
        }
        if (nAvail > 0) {
            nIdle = 0;
            if (m_nDiscard > 0) {
                const size_t n = std::min({static_cast<size_t>(nAvail), m_nDiscard, CHUNK});
                st.retrieve(out.data(), n);
                m_nDiscard -= n;
                continue;
            }
            const size_t n = std::min({static_cast<size_t>(nAvail), nFrames - nDone, CHUNK});
            const size_t nGot = st.retrieve(out.data(), n);
            if (nGot == 0) break;
            // The first frames after the stretcher came in: fade from the direct sound.
            for (size_t i = 0; i < nGot && m_nFadeDone < m_nFade; ++i, ++m_nFadeDone) {
                const float g = static_cast<float>(m_nFadeDone + 1) / static_cast<float>(m_nFade + 1);
                for (int c = 0; c < m_nChannels; ++c)
                    out[c][i] = g * out[c][i] + (1.0f - g) * m_Fade[c][m_nFadeDone];
            }
            ToFrames(out.data(), nGot, pOut + nDone * m_fmt.nBlockAlign);
            const double dStep = m_nSpeed / 100.0;
            AddMark(m_dNextVirtual, dStep);
            m_dNextVirtual += nGot * dStep;
            m_nOutFrames += nGot;
            nDone += nGot;
            continue;
        }
        if (m_bInputEnded) {
            // Everything fed and flushed: what is left comes, or nothing does.
            if (++nIdle > 2) {
                m_bFinished = true;
                break;
            }
            continue;
        }
        size_t nWant = st.getSamplesRequired();
        nWant = std::clamp<size_t>(nWant, 1, CHUNK);
        const size_t nGot = ReadSource(in.data(), nWant);
        const bool bFinal = nGot < nWant;
        std::vector<const float*> cin(in.begin(), in.end());
        st.process(cin.data(), nGot, bFinal);
        if (bFinal) m_bInputEnded = true;
    }
    return nDone;
}

size_t CPracticeRender::Render(uint8_t* pOut, size_t nFrames) {
    if (m_bFinished || nFrames == 0) return 0;
    return m_pStretch ? RenderStretched(pOut, nFrames) : RenderDirect(pOut, nFrames);
}
