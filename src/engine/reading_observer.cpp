#include "engine/reading_observer.h"

#include "analysis/pitch_analysis.h"

CAnalysisReading ReadingOfPass(const CPitchReading& meter, double dHz, bool bPitched,
                               int nHopSamples) {
    CAnalysisReading r;
    r.nNoteIndex = meter.m_nNoteIndex.load(std::memory_order_relaxed);
    r.dCents = meter.m_dCents.load(std::memory_order_relaxed);
    r.dHz = bPitched ? dHz : 0.0;
    r.dRmsDbfs = FrameRmsDbfs(g_AnalysisFrame, BLOCK_SAMPLES);
    r.bLoudEnough = r.dRmsDbfs >= QUIET_GATE_DBFS;
    r.bPitched = bPitched;
    r.nSamples = nHopSamples;
    return r;
}
