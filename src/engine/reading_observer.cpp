#include "engine/reading_observer.h"

#include "analysis/pitch_analysis.h"

CAnalysisReading ReadingOfPass(const CPitchResult& meter, double dHz, bool bPitched,
                               int nHopSamples) {
    CAnalysisReading r;
    r.nNoteIndex = meter.m_nNoteIndex;
    r.dCents = meter.m_dCents;
    r.dHz = bPitched ? dHz : 0.0;
    r.dRmsDbfs = FrameRmsDbfs(g_AnalysisFrame, BLOCK_SAMPLES);
    r.bLoudEnough = r.dRmsDbfs >= QUIET_GATE_DBFS;
    r.bPitched = bPitched;
    r.nSamples = nHopSamples;
    return r;
}
