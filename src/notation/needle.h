// The needle between readings, in tenths of a cent. A new note is shown at
// once: easing across notes would carry the last note's deviation into the
// next. Within a note the needle eases, so that a wavering bow does not shake
// it, and settles within NEEDLE_SETTLE_SECONDS.
#pragma once

// Within a note the needle covers 1 - e^(-t / NEEDLE_EASE_SECONDS) of the way in
// t seconds: a 100-cent step is within a cent after 0.23 s and shows its whole
// cents by 0.3 s; at the track's 86 readings a second each reading moves it
// about a fifth of the way.
constexpr double NEEDLE_EASE_SECONDS = 0.05;
constexpr double NEEDLE_SETTLE_SECONDS = 0.3;

// The needle after dSeconds more of a reading of dCents: at once on a new note
// (bSameNote false), else eased from nPrevTenths; rounded, so that it settles on
// the deviation's own rounded value instead of short of it. A non-finite or
// absurd deviation counts as 0 or is limited.
int NeedleTenths(int nPrevTenths, double dCents, double dSeconds, bool bSameNote);
// Whole cents of a value in tenths, rounded half away from zero.
int WholeCents(int nTenths);

// The needle's state carried between looks at the reading.
class CNeedle {
public:
    // One look at the reading at dNowSeconds (any monotonic clock). Without a
    // live reading the needle rests at 0 and the next reading is a new note.
    int Follow(bool bLive, int nNote, double dCents, double dNowSeconds);
    int Tenths() const { return m_nTenths; }
    int Note() const { return m_nNote; }
    // Places the needle (tests, and a window that shows a stored state).
    void Place(int nTenths, int nNote) {
        m_nTenths = nTenths;
        m_nNote = nNote;
    }

private:
    int m_nTenths = 0;
    int m_nNote = -1;  // the note it shows; -1 after a rest
    double m_dLastSeconds = 0.0;
};
