#!/usr/bin/env python3
"""Writes a first-position scale of the erhu in 1=D or 1=G with a known deviation
on each note (and #4, which leans on a finger), as a bowed-string-like tone:
each note held 3 s with 0.3 s between, REPEATS times. 44100 Hz, 16-bit mono:
raw samples, or a WAV file when OUT ends in .wav.

    make-key-scale.py OUT D|G [REPEATS]   (default 2)
"""
import math
import struct
import sys
import wave

RATE = 44100
AMPS = [1.0, 0.5, 0.3, 0.15]
# (note index, cents): A4 = 48
SCALES = {
    "D": [(41, 8), (43, -6), (45, 12), (46, -18), (47, 20), (48, 3), (50, -24), (52, 9), (53, -35),
          (55, 4)],
    "G": [(41, 2), (43, -10), (45, 6), (46, -4), (48, 16), (50, -8), (51, -22), (52, 30), (53, 5),
          (55, -3)],
}


def render(notes, repeats):
    out, phase = bytearray(), 0.0
    for _ in range(repeats):
        for n, c in notes:
            f = 440 * 2 ** ((n - 48) / 12 + c / 1200)
            for i in range(3 * RATE):
                env = min(1, i / 2000, (3 * RATE - i) / 2000)
                v = sum(a * math.sin((h + 1) * phase) for h, a in enumerate(AMPS))
                out += struct.pack("<h", int(6000 * env * v))
                phase += 2 * math.pi * f / RATE
            out += bytes(2 * int(0.3 * RATE))
    return bytes(out)


def main():
    path, key = sys.argv[1], sys.argv[2]
    data = render(SCALES[key], int(sys.argv[3]) if len(sys.argv) > 3 else 2)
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
