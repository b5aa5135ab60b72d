// Writes the example recording used by `make run` and the end-to-end tests: a
// bowed-string-like phrase (a few harmonics, bow noise, vibrato) on erhu notes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "sound/wav_writer.h"

namespace {

constexpr int kRate = 44100;

struct Note {
    double dHz;
    double dSeconds;
};


}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: selvane-example OUT.wav\n"
                             "Writes a 12-second bowed-string-like example phrase (44100 Hz, 16-bit mono).\n");
        return argc == 2 ? 0 : 2;
    }
    // D4 (inner string), A4 (outer string), then a short phrase on the D string.
    const Note phrase[] = {{293.66, 2.0}, {440.0, 2.0}, {329.63, 1.0}, {369.99, 1.0},
                           {440.0, 1.5}, {493.88, 1.0}, {587.33, 1.5}, {440.0, 2.0}};
    const double harmonics[] = {1.0, 0.62, 0.45, 0.30, 0.18, 0.10};
    std::mt19937 rng(2026);
    std::normal_distribution<double> noise(0.0, 1.0);

    std::vector<int16_t> samples;
    double phase = 0;
    for (const Note& note : phrase) {
        const int n = static_cast<int>(note.dSeconds * kRate);
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kRate;
            // Vibrato of about +-12 cents at 5.5 Hz, coming in after the attack.
            const double depth = 0.007 * std::min(1.0, std::max(0.0, (t - 0.3) / 0.4));
            const double hz = note.dHz * (1.0 + depth * std::sin(2 * std::numbers::pi * 5.5 * t));
            phase += 2 * std::numbers::pi * hz / kRate;
            if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
            double v = 0;
            for (int h = 0; h < 6; ++h) v += harmonics[h] * std::sin((h + 1) * phase);
            const double attack = std::min(1.0, t / 0.08);
            const double release = std::min(1.0, (note.dSeconds - t) / 0.05);
            v = v * 7000.0 * attack * release + noise(rng) * 60.0;
            samples.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v))));
        }
    }

    const WAVEFORMATEX fmt;  // 44100 Hz, mono, 16-bit: the program's own format
    std::string strError;
    if (!SaveWaveFile(argv[1], fmt, samples.data(), static_cast<uint32_t>(samples.size() * 2),
                      strError)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], strError.c_str());
        return 1;
    }
    return 0;
}
