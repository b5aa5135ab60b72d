// A rendered practice take with known deviations for the intonation report:
// three D4 held notes at +10 cents, two E4 at -20, one A4 with a vibrato of
// +-25 cents around +5; silence and quiet noise between. Every note starts on
// a reading's boundary, so the counts are exact.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace report_fixture {

constexpr int BLOCK = 8192;
constexpr int NOTE_BLOCKS = 6;      // the attack and 5 counted readings
constexpr int VIBRATO_BLOCKS = 12;  // the attack and 11
constexpr double NOISE_RMS = 330;   // about -40 dBFS: above the gate, but no pitch

inline double NoteHz(int nNote, double dCents) {
    return 440.0 * std::pow(2.0, (nNote - 48) / 12.0 + dCents / 1200.0);
}

class Take {
public:
    // A tone with two partials, its pitch given per sample in cents off the note.
    template <class Fn>
    void Tone(int nNote, int nBlocks, Fn centsAt) {
        for (int i = 0; i < nBlocks * BLOCK; ++i) {
            const double t = static_cast<double>(i) / 44100;
            m_dPhase += 2 * std::numbers::pi * NoteHz(nNote, centsAt(t)) / 44100;
            const double v = 7000 * std::sin(m_dPhase) + 2500 * std::sin(2 * m_dPhase);
            m_samples.push_back(static_cast<int16_t>(std::trunc(v)));
        }
    }
    void Silence(int nBlocks) {
        m_samples.insert(m_samples.end(), static_cast<size_t>(nBlocks) * BLOCK, 0);
    }
    void Noise(int nBlocks) {
        std::normal_distribution<double> dist(0.0, NOISE_RMS);
        for (int i = 0; i < nBlocks * BLOCK; ++i)
            m_samples.push_back(static_cast<int16_t>(dist(m_rng)));
    }
    std::string Write(const std::string& strName) const {
        const std::string path = (std::filesystem::temp_directory_path() / strName).string();
        std::ofstream f(path, std::ios::binary);
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) f.put(static_cast<char>(v >> (8 * i)));
        };
        const uint32_t nBytes = static_cast<uint32_t>(m_samples.size() * 2);
        f.write("RIFF", 4);
        put(36 + nBytes, 4);
        f.write("WAVEfmt ", 8);
        put(16, 4);
        put(1, 2);
        put(1, 2);
        put(44100, 4);
        put(88200, 4);
        put(2, 2);
        put(16, 2);
        f.write("data", 4);
        put(nBytes, 4);
        for (int16_t s : m_samples) put(static_cast<uint16_t>(s), 2);
        return path;
    }

private:
    std::vector<int16_t> m_samples;
    double m_dPhase = 0;
    std::mt19937 m_rng{7};
};

constexpr int D4 = 41, E4 = 43, A4 = 48;

inline std::string WriteKnownTake(const std::string& strName) {
    Take take;
    take.Silence(2);
    for (int i = 0; i < 3; ++i) {
        take.Tone(D4, NOTE_BLOCKS, [](double) { return 10.0; });
        i == 1 ? take.Noise(2) : take.Silence(2);
    }
    for (int i = 0; i < 2; ++i) {
        take.Tone(E4, NOTE_BLOCKS, [](double) { return -20.0; });
        take.Noise(2);
    }
    take.Tone(A4, VIBRATO_BLOCKS,
              [](double t) { return 5.0 + 25.0 * std::sin(2 * std::numbers::pi * 5.5 * t); });
    take.Silence(2);
    return take.Write(strName);
}

// Silence and noise only.
inline std::string WriteNoTones(const std::string& strName) {
    Take take;
    take.Silence(3);
    take.Noise(6);
    take.Silence(3);
    return take.Write(strName);
}

}  // namespace report_fixture
