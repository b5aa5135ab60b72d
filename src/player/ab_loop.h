// The player's A-B loop in byte positions of the loaded file: A marks a start,
// B an end at least PLAYER_LOOP_MIN_MS after it; a seek outside a set loop, or
// a new file, gives it up. -1 where a mark is not set.
#pragma once

#include <cstdint>

constexpr int PLAYER_LOOP_MIN_MS = 500;

class CAbLoop {
public:
    int64_t A() const { return m_nA; }
    int64_t B() const { return m_nB; }
    bool IsSet() const { return m_nA >= 0 && m_nB > m_nA; }

    // A new start: any loop there was is given up until B is set again.
    void MarkA(int64_t nPos) {
        m_nA = nPos;
        m_nB = -1;
    }
    // B needs A and lies at least nMinBytes after it; false when nothing changed.
    bool MarkB(int64_t nPos, int64_t nMinBytes) {
        if (m_nA < 0 || nPos < m_nA + nMinBytes) return false;
        m_nB = nPos;
        return true;
    }
    void Clear() { m_nA = m_nB = -1; }
    // A seek outside the loop clears it; true when it did.
    bool ClearIfOutside(int64_t nPos) {
        if (!IsSet() || (nPos >= m_nA && nPos <= m_nB)) return false;
        Clear();
        return true;
    }
    // Bytes of PLAYER_LOOP_MIN_MS in a format.
    static int64_t MinBytes(int nBlockAlign, int nSamplesPerSec) {
        return static_cast<int64_t>(nBlockAlign) * nSamplesPerSec * PLAYER_LOOP_MIN_MS / 1000;
    }

private:
    int64_t m_nA = -1, m_nB = -1;
};
