// The precise mode's pitch: the fundamental of the analysed frame from its
// normalised square difference function, for players who need the note they
// bow rather than the strongest partial of it. Runs on the analysis thread.
#pragma once

#include "analysis/pitch_analysis.h"

// A period counts as the pitch only when the frame repeats itself this well at
// that lag (1 = exactly); noise and silence stay far below.
constexpr double FUNDAMENTAL_MIN_CLARITY = 0.75;
// Among the repetition peaks, the first that reaches this share of the best one
// is the period: later ones are its multiples (an octave or more too low). At
// half the period a tone repeats as well as its even partials outweigh its odd
// ones, so a half period passes only when the odd partials hold under 1 % of the
// power (20 dB under the even ones): then the tone sounds its octave.
constexpr double FUNDAMENTAL_PEAK_SHARE = 0.98;

struct FundamentalResult {
    bool bConfident = false;
    double dHz = 0;       // the fundamental; 0 when not confident
    double dPeriod = 0;   // in samples, refined between the lags; 0 when none was found
    double dClarity = 0;  // the normalised function at that period, -1..1
};

// Estimates the fundamental of g_AnalysisFrame. Reads the frame's transform that
// ComputeSpectrum left in g_FftRe / g_FftIm, so it must run after it, in the same
// pass. The search covers A2 to C8 of the table, half a semitone wider.
// Uses fixed arrays only: nothing is allocated.
FundamentalResult EstimateFundamental(const NoteTableData& table);

// The precise mode's counterpart of RecordPitch: a confident result goes into the
// history and sets reading.m_nNoteIndex and m_dCents from the fundamental; a
// block without a confident pitch adds 0 to the history and leaves both as they were.
void RecordFundamental(const NoteTableData& table, const FundamentalResult& result,
                       CPitchResult& reading);
