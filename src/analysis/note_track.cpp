// A piece of sound (the readings between two rests or jumps) is kept whole and cut
// into notes when it ends: slides out first, then the stretches between them split
// where their means part by more than a note's width, then each note's attack and
// release trimmed to where the smoothed pitch is near its median.
#include "analysis/note_track.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "analysis/note_table.h"
#include "analysis/pitch_analysis.h"

namespace {

constexpr int MAX_EXTREMA = 512;
constexpr int MAX_CURRENT_FRAMES = 1024;

double CentsOfNote(int nIndex) { return (nIndex - NOTE_A4) * 100.0; }

}  // namespace

bool CNote::Counts() const { return Seconds() >= NOTE_MIN_STEADY_SECONDS - 1e-9; }

CVibratoFit MeasureVibrato(const double* c, int n, double h) {
    CVibratoFit fit;
    fit.nCycleTo = n;
    if (n < 5) return fit;

    // A slow drift is not vibrato: the swings are taken around the run's line.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        sx += i;
        sy += c[i];
        sxx += static_cast<double>(i) * i;
        sxy += i * c[i];
    }
    const double den = n * sxx - sx * sx;
    const double b = den > 0 ? (n * sxy - sx * sy) / den : 0;
    const double a = (sy - b * sx) / n;
    auto d = [&](int i) { return c[i] - (a + b * i); };

    // Alternating peaks and troughs, each at least VIBRATO_MIN_SWING_CENTS from
    // the one before, refined between the frames by a parabola.
    struct Extremum {
        double pos, value;
        int index;
    };
    std::array<Extremum, MAX_EXTREMA> ext;
    int nExt = 0;
    auto record = [&](int i) {
        if (nExt >= MAX_EXTREMA) return;
        double pos = i, value = d(i);
        if (i > 0 && i < n - 1) {
            const double y0 = d(i - 1), y1 = d(i), y2 = d(i + 1);
            const double q = y0 - 2 * y1 + y2;
            if (q != 0) {
                const double u = std::clamp(0.5 * (y0 - y2) / q, -0.5, 0.5);
                pos = i + u;
                value = y1 - 0.25 * (y0 - y2) * u;
            }
        }
        ext[nExt++] = {pos, value, i};
    };
    int dir = 0, iMax = 0, iMin = 0;
    for (int i = 1; i < n; ++i) {
        const double x = d(i);
        if (dir == 0) {
            if (x > d(iMax)) iMax = i;
            if (x < d(iMin)) iMin = i;
            if (x - d(iMin) >= VIBRATO_MIN_SWING_CENTS && iMin < i) {
                record(iMin);
                dir = 1;
                iMax = i;
            } else if (d(iMax) - x >= VIBRATO_MIN_SWING_CENTS && iMax < i) {
                record(iMax);
                dir = -1;
                iMin = i;
            }
        } else if (dir > 0) {
            if (x > d(iMax)) {
                iMax = i;
            } else if (d(iMax) - x >= VIBRATO_MIN_SWING_CENTS) {
                record(iMax);
                dir = -1;
                iMin = i;
            }
        } else {
            if (x < d(iMin)) {
                iMin = i;
            } else if (x - d(iMin) >= VIBRATO_MIN_SWING_CENTS) {
                record(iMin);
                dir = 1;
                iMax = i;
            }
        }
    }
    if (nExt < 1 + static_cast<int>(std::ceil(2 * VIBRATO_MIN_CYCLES))) return fit;

    double dSwing = 0;
    for (int k = 0; k + 1 < nExt; ++k) dSwing += std::fabs(ext[k].value - ext[k + 1].value);
    dSwing /= nExt - 1;
    const double dSpan = (ext[nExt - 1].pos - ext[0].pos) * h;
    if (dSpan <= 0) return fit;
    const double dHz = (nExt - 1) / 2.0 / dSpan;
    if (dHz < VIBRATO_MIN_HZ || dHz > VIBRATO_MAX_HZ) return fit;
    const double x = std::numbers::pi * dHz * VIBRATO_TRACK_WINDOW_SECONDS;
    const double dResponse = std::sin(x) / x;
    fit.vibrato.dCents = dSwing / 2 / dResponse;
    fit.vibrato.dHz = dHz;
    // Whole cycles: from the first extremum to the last one of the same kind.
    const int nLastSame = (nExt - 1) % 2 == 0 ? nExt - 1 : nExt - 2;
    fit.nCycleFrom = ext[0].index;
    fit.nCycleTo = ext[nLastSame].index;
    return fit;
}

CNoteTrack::CNoteTrack(int nHopSamples)
    : m_dHopSeconds(static_cast<double>(nHopSamples) / SAMPLE_RATE) {
    m_piece.reserve(NOTE_PIECE_FRAMES);
    m_slope.resize(NOTE_PIECE_FRAMES);
    m_smooth.resize(NOTE_PIECE_FRAMES);
    m_slide.resize(NOTE_PIECE_FRAMES);
}

void CNoteTrack::Reset() {
    m_piece.clear();
    m_nSilentFrames = 0;
    m_out.clear();
}

const std::vector<CNote>& CNoteTrack::Push(const CTrackFrame& frame) {
    m_out.clear();
    if (!frame.bHasReading) {
        ++m_nSilentFrames;
        if (!m_piece.empty() && m_nSilentFrames * m_dHopSeconds >= NOTE_REST_SECONDS - 1e-9)
            EndPiece();
        return m_out;
    }
    m_nSilentFrames = 0;
    if (!m_piece.empty() && std::fabs(frame.dCentsFromA4 - m_piece.back().dCents) > NOTE_JUMP_CENTS)
        EndPiece();
    const double dMiddle =
        static_cast<double>(frame.nEndSample - TRACK_WINDOW_SAMPLES / 2) / SAMPLE_RATE;
    m_piece.push_back({dMiddle, frame.dCentsFromA4});
    if (static_cast<int>(m_piece.size()) >= NOTE_PIECE_FRAMES) EndPiece();
    return m_out;
}

const std::vector<CNote>& CNoteTrack::Flush() {
    m_out.clear();
    EndPiece();
    return m_out;
}

void CNoteTrack::EndPiece() {
    const int n = static_cast<int>(m_piece.size());
    if (n == 0) return;
    // The rate of the pitch at each frame: a line fitted over NOTE_SLOPE_SECONDS.
    const double dHalf = NOTE_SLOPE_SECONDS / 2 + 1e-9;
    int lo = 0, hi = 0;
    for (int i = 0; i < n; ++i) {
        while (m_piece[i].dSeconds - m_piece[lo].dSeconds > dHalf) ++lo;
        while (hi + 1 < n && m_piece[hi + 1].dSeconds - m_piece[i].dSeconds <= dHalf) ++hi;
        double st = 0, sc = 0, stt = 0, stc = 0;
        const int k = hi - lo + 1;
        for (int j = lo; j <= hi; ++j) {
            const double t = m_piece[j].dSeconds - m_piece[i].dSeconds;
            st += t;
            sc += m_piece[j].dCents;
            stt += t * t;
            stc += t * m_piece[j].dCents;
        }
        const double den = k * stt - st * st;
        m_slope[i] = (k >= 3 && den > 0) ? (k * stc - st * sc) / den : 0;
    }
    // Slides: runs moving one way faster than the rate, for longer than the time.
    for (int i = 0; i < n; ++i) m_slide[i] = 0;
    for (int i = 0; i < n;) {
        const double s = m_slope[i];
        if (std::fabs(s) <= NOTE_SLIDE_CENTS_PER_SECOND) {
            ++i;
            continue;
        }
        int j = i + 1;
        while (j < n && std::fabs(m_slope[j]) > NOTE_SLIDE_CENTS_PER_SECOND &&
               (m_slope[j] > 0) == (s > 0))
            ++j;
        const double dRun = m_piece[j - 1].dSeconds - m_piece[i].dSeconds + m_dHopSeconds;
        if (dRun > NOTE_SLIDE_SECONDS)
            std::fill(m_slide.begin() + i, m_slide.begin() + j, 1);
        i = j;
    }
    for (int i = 0; i < n;) {
        if (m_slide[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && !m_slide[j]) ++j;
        SplitStretch(i, j);
        i = j;
    }
    m_piece.clear();
}

void CNoteTrack::SplitStretch(int nFrom, int nTo) {
    const int n = nTo - nFrom;
    const int nMinPart = std::max(2, static_cast<int>(std::ceil(NOTE_MIN_PART_SECONDS / m_dHopSeconds)));
    if (n < 2 * nMinPart) {
        EmitNote(nFrom, nTo);
        return;
    }
    double dTotal = 0;
    for (int i = nFrom; i < nTo; ++i) dTotal += m_piece[i].dCents;
    // The cut that parts the two sides' means most, weighted by their sizes.
    double dLeft = 0, dBest = -1, dBestGap = 0;
    int nBest = -1;
    for (int k = nFrom; k < nTo - 1; ++k) {
        dLeft += m_piece[k].dCents;
        const int nL = k + 1 - nFrom, nR = nTo - k - 1;
        if (nL < nMinPart || nR < nMinPart) continue;
        const double gap = dLeft / nL - (dTotal - dLeft) / nR;
        const double score = static_cast<double>(nL) * nR * gap * gap;
        if (score > dBest) {
            dBest = score;
            dBestGap = gap;
            nBest = k + 1;
        }
    }
    if (nBest < 0 || std::fabs(dBestGap) <= NOTE_SPLIT_CENTS) {
        EmitNote(nFrom, nTo);
        return;
    }
    SplitStretch(nFrom, nBest);
    SplitStretch(nBest, nTo);
}

void CNoteTrack::EmitNote(int nFrom, int nTo) {
    const int n = nTo - nFrom;
    if (n <= 0) return;
    std::vector<double> cents(n);
    for (int i = 0; i < n; ++i) cents[i] = m_piece[nFrom + i].dCents;
    std::vector<double> sorted = cents;
    std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
    const double dMedian = sorted[n / 2];

    // Smoothed over NOTE_SMOOTH_SECONDS: where the note settles and where it leaves.
    const double dHalf = NOTE_SMOOTH_SECONDS / 2 + 1e-9;
    int lo = 0, hi = 0;
    double dSum = cents[0];
    int nFirst = -1, nLast = -1;
    for (int i = 0; i < n; ++i) {
        const double t = m_piece[nFrom + i].dSeconds;
        while (hi + 1 < n && m_piece[nFrom + hi + 1].dSeconds - t <= dHalf) dSum += cents[++hi];
        while (t - m_piece[nFrom + lo].dSeconds > dHalf) dSum -= cents[lo++];
        const double m = dSum / (hi - lo + 1);
        // Settled: near the median once smoothed, and no longer moving fast (an
        // attack's scoop, or the step from the note before, is both).
        const bool bSettled = std::fabs(m - dMedian) <= NOTE_SETTLE_CENTS &&
                              std::fabs(m_slope[nFrom + i]) <= NOTE_SLIDE_CENTS_PER_SECOND;
        if (bSettled) {
            if (nFirst < 0) nFirst = i;
            nLast = i;
        }
    }
    if (nFirst < 0) return;

    const double* const pSteady = cents.data() + nFirst;
    const int nSteady = nLast - nFirst + 1;
    const CVibratoFit fit = MeasureVibrato(pSteady, nSteady, m_dHopSeconds);
    double dCentre = 0;
    for (int i = fit.nCycleFrom; i < fit.nCycleTo; ++i) dCentre += pSteady[i];
    if (fit.nCycleTo > fit.nCycleFrom) {
        dCentre /= fit.nCycleTo - fit.nCycleFrom;
    } else {
        for (int i = 0; i < nSteady; ++i) dCentre += pSteady[i];
        dCentre /= nSteady;
    }

    CNote note;
    note.nNoteIndex = NoteIndexFromCents(dCentre);
    const double dNominal = CentsOfNote(note.nNoteIndex);
    note.dMeanCents = dCentre - dNominal;
    double dMean = 0;
    for (int i = 0; i < nSteady; ++i) dMean += pSteady[i];
    dMean /= nSteady;
    double dVar = 0;
    for (int i = 0; i < nSteady; ++i) dVar += (pSteady[i] - dMean) * (pSteady[i] - dMean);
    note.dSpreadCents = std::sqrt(dVar / nSteady);
    note.vibrato = fit.vibrato;
    note.frameCents.resize(nSteady);
    for (int i = 0; i < nSteady; ++i) note.frameCents[i] = pSteady[i] - dNominal;
    // Under vibrato the steady part begins and ends at a turn of the swing (the
    // pitch moves fast between); the note itself reaches on over the frames that
    // still swing about its centre, up to half a cycle either side.
    int nSpanFirst = nFirst, nSpanLast = nLast;
    if (fit.vibrato.dHz > 0) {
        const double dReach = fit.vibrato.dCents + NOTE_SETTLE_CENTS / 2;
        const int nHalfCycle = static_cast<int>(std::ceil(0.5 / fit.vibrato.dHz / m_dHopSeconds));
        while (nSpanFirst > 0 && nFirst - nSpanFirst < nHalfCycle &&
               std::fabs(cents[nSpanFirst - 1] - dCentre) <= dReach)
            --nSpanFirst;
        while (nSpanLast + 1 < n && nSpanLast - nLast < nHalfCycle &&
               std::fabs(cents[nSpanLast + 1] - dCentre) <= dReach)
            ++nSpanLast;
    }
    note.dStartSeconds = m_piece[nFrom + nSpanFirst].dSeconds - m_dHopSeconds / 2;
    note.dEndSeconds = m_piece[nFrom + nSpanLast].dSeconds + m_dHopSeconds / 2;
    m_out.push_back(std::move(note));
}

CCurrentNote CNoteTrack::Current() const {
    CCurrentNote cur;
    const int n = static_cast<int>(m_piece.size());
    if (n == 0 || m_nSilentFrames * m_dHopSeconds >= NOTE_REST_SECONDS - 1e-9) return cur;
    // The median of the newest 0.1 s says which note is sounding.
    std::array<double, 64> recent;
    int nRecent = 0;
    const double dEnd = m_piece[n - 1].dSeconds;
    for (int i = n - 1; i >= 0 && nRecent < static_cast<int>(recent.size()) &&
                        dEnd - m_piece[i].dSeconds <= 0.1 + 1e-9;
         --i)
        recent[nRecent++] = m_piece[i].dCents;
    std::nth_element(recent.begin(), recent.begin() + nRecent / 2, recent.begin() + nRecent);
    const double dMedian = recent[nRecent / 2];
    int i0 = n - 1;
    while (i0 > 0 && n - i0 < MAX_CURRENT_FRAMES &&
           dEnd - m_piece[i0 - 1].dSeconds <= CURRENT_NOTE_SECONDS &&
           std::fabs(m_piece[i0 - 1].dCents - dMedian) <= CURRENT_NOTE_BAND_CENTS)
        --i0;
    if (dEnd - m_piece[i0].dSeconds + m_dHopSeconds < CURRENT_NOTE_MIN_SECONDS) return cur;
    std::array<double, MAX_CURRENT_FRAMES> cents{};
    const int nCount = n - i0;
    for (int i = 0; i < nCount; ++i) cents[i] = m_piece[i0 + i].dCents;
    const CVibratoFit fit = MeasureVibrato(cents.data(), nCount, m_dHopSeconds);
    double dCentre = 0;
    const int nFrom = fit.nCycleTo > fit.nCycleFrom ? fit.nCycleFrom : 0;
    const int nTo = fit.nCycleTo > fit.nCycleFrom ? fit.nCycleTo : nCount;
    for (int i = nFrom; i < nTo; ++i) dCentre += cents[i];
    dCentre /= nTo - nFrom;
    cur.bActive = true;
    cur.nNoteIndex = NoteIndexFromCents(dCentre);
    cur.dCentreCents = dCentre - CentsOfNote(cur.nNoteIndex);
    cur.vibrato = fit.vibrato;
    return cur;
}
