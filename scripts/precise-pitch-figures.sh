#!/usr/bin/env bash
# How well the two pitch modes name bowed-string notes played at known pitches:
#
#   scripts/precise-pitch-figures.sh [BUILD_DIR]     (default: build)
#
# Renders single notes from the General MIDI sound font of Debian's
# fluid-soundfont-gm with fluidsynth (violin, viola, cello and fiddle, every
# semitone of each one's part of D3..A6, 2.5 s each, plain and with the sound
# font's vibrato), runs selvane-analyze on each in both modes and prints, per
# mode, the share of blocks naming the note played and the mean absolute
# deviation the meter shows. The first two blocks of each note (the attack) and
# any block reaching past the note's end are left out. Installs fluidsynth and the
# sound font with apt when they are missing (sudo when not root).
#
# SELVANE_FIGURES_KEEP=1 keeps the work folder (renders and analyser output).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
analyze="$build/selvane-analyze"
if [ ! -x "$analyze" ]; then
    echo "precise-pitch-figures: $analyze is missing; build it first (make build)" >&2
    exit 1
fi

font=/usr/share/sounds/sf2/FluidR3_GM.sf2
if ! command -v fluidsynth >/dev/null 2>&1 || [ ! -f "$font" ]; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get install -y --no-install-recommends fluidsynth fluid-soundfont-gm
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-figures.XXXXXX")
cleanup() { [ -n "${SELVANE_FIGURES_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"; }
trap cleanup EXIT

# The notes: program (0-based General MIDI number), name, lowest and highest MIDI note.
instruments=(
    "40 violin 55 93"
    "41 viola 50 84"
    "42 cello 50 76"
    "110 fiddle 55 93"
)
seconds=2.5

# One MIDI file per note: program, modulation (the sound font's vibrato), note on,
# note off after $seconds, end. 480 ticks a quarter at 120 beats a minute.
python3 - "$work" "$seconds" "${instruments[@]}" <<'EOF'
import struct, sys
work, seconds = sys.argv[1], float(sys.argv[2])
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)
ticks = int(seconds * 960)
for spec in sys.argv[3:]:
    program, name, lo, hi = spec.split()
    for note in range(int(lo), int(hi) + 1):
        for vib, mod in (("plain", 0), ("vibrato", 80)):
            ev = vlq(0) + bytes([0xC0, int(program)])
            ev += vlq(0) + bytes([0xB0, 1, mod])
            ev += vlq(0) + bytes([0x90, note, 100])
            ev += vlq(ticks) + bytes([0x80, note, 0])
            ev += vlq(0) + b"\xff\x2f\x00"
            data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
            data += b"MTrk" + struct.pack(">I", len(ev)) + ev
            with open(f"{work}/{name}_{vib}_{note}.mid", "wb") as f:
                f.write(data)
EOF

# Render (no reverb, no chorus: the chorus detunes), then analyse in both modes.
for mid in "$work"/*.mid; do
    wav=${mid%.mid}.wav
    fluidsynth -q -n -i -R 0 -C 0 -g 0.8 -r 44100 -T wav -O s16 -F "$wav" "$font" "$mid" >/dev/null 2>&1
    "$analyze" --csv "$wav" >"${mid%.mid}.default.csv"
    "$analyze" --precise --csv "$wav" >"${mid%.mid}.precise.csv"
done

python3 - "$work" "$seconds" <<'EOF'
import csv, glob, os, sys
work, seconds = sys.argv[1], float(sys.argv[2])
block = 8192 / 44100
last = int(seconds / block)  # blocks 0..last-1 end before the note does
rows = {}
for path in sorted(glob.glob(f"{work}/*.default.csv")):
    stem = os.path.basename(path)[: -len(".default.csv")]
    name, vib, note = stem.split("_")
    for mode in ("default", "precise"):
        with open(f"{work}/{stem}.{mode}.csv") as f:
            for r in list(csv.DictReader(f))[2:last]:
                key = (mode, name, vib)
                ok = int(r["note_index"]) == int(note) - 21
                rows.setdefault(key, []).append((ok, abs(float(r["cents"])), float(r["estimate_hz"]) == 0))
def line(label, items):
    n = len(items)
    right = 100.0 * sum(ok for ok, _, _ in items) / n
    cents = sum(c for _, c, _ in items) / n
    silent = sum(s for _, _, s in items)
    print(f"  {label:<24} {n:6d} blocks  {right:6.2f} % right note  {cents:6.2f} cents mean"
          + (f"  ({silent} without a confident pitch)" if silent else ""))
for mode in ("default", "precise"):
    print(f"{mode} mode:")
    everything = []
    for key in sorted(k for k in rows if k[0] == mode):
        line(f"{key[1]} {key[2]}", rows[key])
        everything += rows[key]
    line("all", everything)
EOF
