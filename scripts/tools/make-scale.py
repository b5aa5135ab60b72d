#!/usr/bin/env python3
"""Writes a scale with known deviations as a bowed-string-like tone: D4 +10,
E4 -20, #F4 +5, G4 -8, A4 +25, B4 -35, #C5 0 cents, each held 4 s with 0.3 s
between, REPEATS times. 44100 Hz, 16-bit mono: raw samples, or a WAV file when
OUT ends in .wav.

    make-scale.py OUT [REPEATS]   (default 4)
"""
import math
import struct
import sys
import wave

RATE = 44100
NOTES = [(41, 10), (43, -20), (45, 5), (46, -8), (48, 25), (50, -35), (52, 0)]
AMPS = [1.0, 0.5, 0.3, 0.15]


def render(repeats):
    out, phase = bytearray(), 0.0
    for _ in range(repeats):
        for n, c in NOTES:
            f = 440 * 2 ** ((n - 48) / 12 + c / 1200)
            for i in range(4 * RATE):
                env = min(1, i / 2000, (4 * RATE - i) / 2000)
                v = sum(a * math.sin((h + 1) * phase) for h, a in enumerate(AMPS))
                out += struct.pack("<h", int(6000 * env * v))
                phase += 2 * math.pi * f / RATE
            out += bytes(2 * int(0.3 * RATE))
    return bytes(out)


def main():
    path = sys.argv[1]
    data = render(int(sys.argv[2]) if len(sys.argv) > 2 else 4)
    if path.endswith(".wav"):
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(data)
    else:
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
