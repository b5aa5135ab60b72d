#!/usr/bin/env bash
# The pitch track's figures from rendered files, read with selvane-analyze as a user
# reads them:
#
#   scripts/track-figures.sh [BUILD_DIR]     (default: build)
#
# - latency in a file: a note changes (open strings D4-A4 both ways, the fourth
#   G3-D4, fifths up high, whole and half tones) at 24 offsets against the track's
#   hop; the time from the change to the end of the first frame naming the new
#   note (--track --csv's time_s), and any frame naming a note not played;
# - accuracy: steady tones on every semitone from G3 to A6, 7 cents sharp: the
#   median and worst error of the frames after the first window;
# - vibrato: notes with +-15/30/45 cents at 4.5/6/7.5 Hz, 12 cents flat, read with
#   --notes --csv: the errors of width (in % of it), rate and centre.
# The tones have six partials and a little noise, rounded to 16 bits. Needs python3.
set -euo pipefail

build=${1:-build}
analyze="$build/selvane-analyze"
if [ ! -x "$analyze" ]; then
    echo "track-figures: $analyze is missing; build it first (make build)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$analyze" "$work" <<'PY'
import math, struct, subprocess, sys, random, statistics
analyze, work = sys.argv[1], sys.argv[2]
RATE = 44100
AMP = [1.0, 0.6, 0.45, 0.3, 0.2, 0.12]

def note_hz(i):
    return 440.0 * 2 ** ((i - 48) / 12)

def render(parts, seed=7):
    """parts: (seconds, hz, vib_cents, vib_hz); returns samples and part starts."""
    rnd = random.Random(seed)
    out, starts, phase, vph, gain = [], [], 0.0, 0.0, 0.0
    for sec, hz, vc, vhz in parts:
        starts.append(len(out))
        for _ in range(round(sec * RATE)):
            f = hz
            if vc:
                vph += 2 * math.pi * vhz / RATE
                f *= 2 ** (vc * math.sin(vph) / 1200)
            gain += ((1.0 if hz else 0.0) - gain) / (0.003 * RATE)
            v = 0.0
            if f:
                phase += 2 * math.pi * f / RATE
                for h, a in enumerate(AMP):
                    if (h + 1) * f < 20000:
                        v += a * math.sin((h + 1) * phase)
            out.append(max(-32768, min(32767, round(gain * v * 6000 + rnd.uniform(-30, 30)))))
    return out, starts

def write(path, samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)

def run(args, samples):
    path = work + "/take.wav"
    write(path, samples)
    text = subprocess.run([analyze] + args + [path], check=True, capture_output=True, text=True).stdout
    return [line.split(",") for line in text.strip().splitlines()[1:]]

# Latency and wrong notes.
steps = [("open strings D4 to A4", 41, 48), ("open strings A4 to D4", 48, 41),
         ("fourth G3 to D4", 34, 41), ("fourth D4 to G3", 41, 34),
         ("fifth A5 to E6", 60, 67), ("fifth E6 to B6", 67, 74), ("fifth B6 to E6", 74, 67),
         ("whole tone E4 to #F4", 43, 45), ("half tone #F4 to G4", 45, 46)]
print("note change in a file: ms from the change to the first frame naming the new note")
print("%-24s %7s %7s %7s  %s" % ("", "median", "worst", "best", "frames naming another note"))
all_lat, all_wrong = [], 0
for name, a, b in steps:
    lat, wrong = [], 0
    for k in range(24):
        s, starts = render([(0.5 + k * 21.3 / RATE, note_hz(a), 0, 0), (0.4, note_hz(b), 0, 0)], k)
        change = starts[1] / RATE
        first = None
        for t, hz, n, c in run(["--track", "--csv"], s):
            t, n = float(t), int(n)
            if n < 0 or t < 4096 / RATE:
                continue
            if n not in (a, b):
                wrong += 1
            if n == b and t > change and first is None:
                first = t
        lat.append(1000 * (first - change) if first else float("inf"))
    all_lat += lat
    all_wrong += wrong
    print("%-24s %7.1f %7.1f %7.1f  %d" % (name, statistics.median(lat), max(lat), min(lat), wrong))
print("%-24s %7.1f %7.1f %7.1f  %d" % ("all", statistics.median(all_lat), max(all_lat), min(all_lat), all_wrong))

# Steady tones.
errs, missing = [], 0
for i in range(34, 82):
    hz = note_hz(i) * 2 ** (7 / 1200)
    s, _ = render([(0.6, hz, 0, 0)], i)
    for t, fhz, n, c in run(["--track", "--csv"], s):
        if float(t) < 4096 / RATE:
            continue
        if int(n) != i:
            missing += 1
            continue
        errs.append(abs(1200 * math.log2(float(fhz) / hz)))
errs.sort()
print("\nsteady tones G3..A6: median error %.4f cents, worst %.4f cents, frames not naming the note: %d"
      % (errs[len(errs) // 2], errs[-1], missing))

# Vibrato.
print("\nvibrato (notes of 1.5 s, 12 cents flat): measured width, rate, centre")
print("%6s %6s %6s %9s %8s %8s" % ("note", "width", "rate", "width", "rate", "centre"))
worst_w = worst_r = worst_c = 0.0
for i in (34, 48, 60):
    for w in (15, 30, 45):
        for r in (4.5, 6.0, 7.5):
            s, _ = render([(0.1, 0, 0, 0), (1.5, note_hz(i) * 2 ** (-12 / 1200), w, r), (0.1, 0, 0, 0)], i)
            rows = run(["--notes", "--csv"], s)
            if len(rows) != 1:
                print("%6d %6d %6.1f  %d notes found instead of one" % (i, w, r, len(rows)))
                worst_w = worst_r = worst_c = float("inf")
                continue
            mean, vw, vr = float(rows[0][4]), float(rows[0][5]), float(rows[0][6])
            worst_w = max(worst_w, abs(vw - w) / w)
            worst_r = max(worst_r, abs(vr - r))
            worst_c = max(worst_c, abs(mean + 12))
            print("%6d %6d %6.1f %+8.1f%% %+8.2f %+8.2f" % (i, w, r, 100 * (vw - w) / w, vr - r, mean + 12))
print("worst: width %.1f %%, rate %.2f Hz, centre %.2f cents" % (100 * worst_w, worst_r, worst_c))
PY
