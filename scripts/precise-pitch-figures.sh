#!/usr/bin/env bash
# How well the two pitch modes name bowed-string notes played at known pitches:
#
#   scripts/precise-pitch-figures.sh [BUILD_DIR]     (default: build)
#
# Renders single notes from General MIDI sound fonts with fluidsynth (violin, viola
# and cello, every semitone of each one's part of D3..A6, 2.5 s each, plain and with
# the sound font's vibrato), runs selvane-analyze on each note in both modes and
# prints, per font and mode, the share of blocks naming the note played and the mean
# absolute error of the deviation the meter shows: against the note's nominal pitch,
# and against a reference for what was actually played (the sound fonts' samples
# are not all in tune, and vibrato moves the pitch within a block). The reference
# (scripts/tools/pitch_reference.cpp, compiled here with g++) is each block's mean
# instantaneous frequency, from the phase of each partial followed through the block:
# another method than the one under test. Its own error on synthetic tones of known
# pitch is printed first. A sampled tone's partials need not agree on one pitch to
# the cent, so the figures against the reference are also given on the blocks whose
# partials agree within 1 cent. The first two blocks of each note (the attack) are
# left out.
#
# The samples' partials often disagree by several cents, some by twenty, so there
# the cents figures depend on how the reference weighs them. A last set has no such
# doubt: a physical model of a bowed string (the Synthesis ToolKit's Bowed, a
# waveguide string driven by a bow's friction, through stk-demo), every semitone of
# D3..A6 with the bow's pressure varied from note to note, plain and with the
# model's vibrato at 5-6.5 Hz, about +-20 cents. Each note is first played once and
# measured with the reference: the model runs sharp of the note asked for (up to 45
# cents high up), so the note is then asked for again corrected, as a player tunes.
# At some bow positions the model's string sounds its octave instead (the odd
# partials fall 25 to 90 dB under the even ones, like a flageolet), which no
# estimator should read as the note: when the reference finds the odd partials more
# than 20 dB down in any block after the attack of the tuning note or of either
# recording, the bow is moved and the note recorded again.
#
# Installs fluidsynth, stk, g++ and the sound fonts (Debian's
# musescore-general-soundfont and fluid-soundfont-gm) with apt when they are
# missing (sudo when not root).
#
# SELVANE_FIGURES_FONT   the sound fonts, separated by colons (default: MuseScore
#                        General, then FluidR3 GM); empty for the model alone
# SELVANE_FIGURES_KEEP=1 keeps the work folder (renders, analyser and reference output).
set -euo pipefail

build=${1:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
analyze="$build/selvane-analyze"
if [ ! -x "$analyze" ]; then
    echo "precise-pitch-figures: $analyze is missing; build it first (make build)" >&2
    exit 1
fi

fonts=${SELVANE_FIGURES_FONT-/usr/share/sounds/sf3/MuseScore_General.sf3:/usr/share/sounds/sf2/FluidR3_GM.sf2}
IFS=: read -r -a fonts <<<"$fonts"
missing=()
[ ${#fonts[@]} -gt 0 ] && ! command -v fluidsynth >/dev/null 2>&1 && missing+=(fluidsynth)
command -v stk-demo >/dev/null 2>&1 || missing+=(stk)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
for font in "${fonts[@]}"; do
    case "$font" in
        */MuseScore_General.sf3) [ -f "$font" ] || missing+=(musescore-general-soundfont) ;;
        */FluidR3_GM.sf2) [ -f "$font" ] || missing+=(fluid-soundfont-gm) ;;
    esac
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
for font in "${fonts[@]}"; do
    if [ ! -f "$font" ]; then
        echo "precise-pitch-figures: no sound font at $font" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-figures.XXXXXX")
cleanup() { [ -n "${SELVANE_FIGURES_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"; }
trap cleanup EXIT

here=$(cd "$(dirname "$0")" && pwd)
reference="$work/pitch_reference"
g++ -std=c++20 -O2 "$here/tools/pitch_reference.cpp" -o "$reference"
"$reference" --validate
echo

# Program (0-based General MIDI number), name, lowest and highest MIDI note.
instruments=(
    "40 violin 55 93"
    "41 viola 50 84"
    "42 cello 50 76"
)
seconds=2.5

# One MIDI file per instrument and vibrato: the notes one after another, each
# $seconds long with a second of rest after it; 480 ticks a quarter at 120 beats a
# minute. The sound font's vibrato comes with the modulation wheel.
mkdir "$work/midi"
python3 - "$work/midi" "$seconds" "${instruments[@]}" <<'PY'
import struct, sys
work, seconds = sys.argv[1], float(sys.argv[2])
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)
on, rest = int(seconds * 960), 960
for instrument in sys.argv[3:]:
    program, name, lo, hi = instrument.split()
    for vib, mod in (("plain", 0), ("vibrato", 80)):
        ev = vlq(0) + bytes([0xC0, int(program)]) + vlq(0) + bytes([0xB0, 1, mod])
        for i, note in enumerate(range(int(lo), int(hi) + 1)):
            ev += vlq(0 if i == 0 else rest) + bytes([0x90, note, 100])
            ev += vlq(on) + bytes([0x80, note, 0])
        ev += vlq(rest) + b"\xff\x2f\x00"
        data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
        data += b"MTrk" + struct.pack(">I", len(ev)) + ev
        with open(f"{work}/{name}_{vib}_{lo}.mid", "wb") as f:
            f.write(data)
PY

nominal_hz() { python3 -c "print(440 * 2 ** (($1 - 69) / 12))"; }

# NOTE.wav analysed in both modes and by the reference, into NOTE.MODE.csv.
analyse() {
    "$analyze" --csv "$1.wav" >"$1.default.csv"
    "$analyze" --precise --csv "$1.wav" >"$1.precise.csv"
    "$reference" "$1.wav" "$2" >"$1.reference.csv"
}

# Per font: render (no reverb, no chorus: the chorus detunes), then cut each note
# into a file of its own from its note-on to its note-off, and analyse it.
render() {
    local font=$1 dir=$2 mid
    mkdir "$dir"
    for mid in "$work"/midi/*.mid; do
        fluidsynth -q -n -i -R 0 -C 0 -g 0.8 -r 44100 -T wav -O s16 \
            -F "$dir/$(basename "${mid%.mid}").wav" "$font" "$mid" >/dev/null 2>&1
    done
    python3 - "$dir" "$seconds" <<'PY'
import glob, os, sys, wave
work, seconds = sys.argv[1], float(sys.argv[2])
for path in glob.glob(f"{work}/*_*_*.wav"):
    name, vib, lo = os.path.basename(path)[:-4].split("_")
    with wave.open(path) as w:
        assert w.getframerate() == 44100 and w.getsampwidth() == 2
        channels, frames = w.getnchannels(), w.readframes(w.getnframes())
    size = 2 * channels
    step, length = round((seconds + 1) * 44100), round(seconds * 44100)
    i = 0
    while (i * step + length) * size <= len(frames):
        with wave.open(f"{work}/{name}_{vib}_{int(lo) + i}.note", "wb") as out:
            out.setnchannels(channels)
            out.setsampwidth(2)
            out.setframerate(44100)
            out.writeframes(frames[i * step * size:(i * step + length) * size])
        i += 1
    os.remove(path)
PY
    local note midi
    for note in "$dir"/*.note; do
        mv "$note" "$note.wav"
        midi=${note##*_}
        analyse "$note" "$(nominal_hz "${midi%.note}")"
    done
}

# The meter's error in a block is the deviation it shows less the deviation the
# reference has from the note played; against the nominal pitch it is the deviation
# itself, as the needle would read on an instrument in tune.
summarise() {
    python3 - "$1" <<'PY'
import csv, glob, math, os, sys
work = sys.argv[1]
rows = {}
for path in sorted(glob.glob(f"{work}/*.note.default.csv")):
    stem = os.path.basename(path)[: -len(".note.default.csv")]
    name, vib, note = stem.split("_")
    nominal = 440 * 2 ** ((int(note) - 69) / 12)
    with open(f"{work}/{stem}.note.reference.csv") as f:
        reference = [(1200 * math.log2(float(r["reference_hz"]) / nominal),
                      float(r["partial_spread_cents"])) for r in csv.DictReader(f)]
    for mode in ("default", "precise"):
        with open(f"{work}/{stem}.note.{mode}.csv") as f:
            blocks = list(csv.DictReader(f))
        assert len(blocks) == len(reference), stem
        for r in blocks[2:]:
            ok = int(r["note_index"]) == int(note) - 21
            c = float(r["cents"])
            d, spread = reference[int(r["block"])]
            rows.setdefault((mode, name, vib), []).append(
                (ok, abs(c), abs(c - d), spread <= 1, float(r["estimate_hz"]) == 0))
def line(label, items):
    n = len(items)
    right = 100.0 * sum(i[0] for i in items) / n
    nominal = sum(i[1] for i in items) / n
    reference = sum(i[2] for i in items) / n
    agreed = [i[2] for i in items if i[3]]
    silent = sum(i[4] for i in items)
    print(f"  {label:<15} {n:5d} {right:8.2f} % {nominal:9.2f} {reference:9.2f}"
          f" {100.0 * len(agreed) / n:9.1f} % {sum(agreed) / max(1, len(agreed)):7.2f}"
          + (f"  ({silent} without a confident pitch)" if silent else ""))
print("mean |cents| the meter is off: from the nominal pitch, from the reference, and from\n"
      "the reference on the blocks whose partials agree on it within 1 cent (share, mean)")
for mode in ("default", "precise"):
    print(f"{mode + ' mode:':<17} blocks     right   nominal reference   agreeing  there")
    for key in sorted(k for k in rows if k[0] == mode):
        line(f"{key[1]} {key[2]}", rows[key])
    for vib in ("plain", "vibrato"):
        line(f"{vib}", sum((v for k, v in rows.items() if k[0] == mode and k[2] == vib), []))
    line("all", sum((v for k, v in rows.items() if k[0] == mode), []))
PY
}

for i in "${!fonts[@]}"; do
    render "${fonts[$i]}" "$work/font$i"
    echo "$(basename "${fonts[$i]}"):"
    summarise "$work/font$i"
    echo
done

# The bowed-string model: one stk-demo run per note, cut to $seconds from the
# note-on: OUT, the note asked for (fractional MIDI), the vibrato depth, the bow
# position and the MIDI note it stands for, which sets the bow pressure and the
# vibrato rate. Controls (0..128): 2 bow pressure, 4 bow position (from the
# bridge), 11 vibrato rate (x 12/128 Hz), 1 vibrato depth (4 is about +-20 cents).
bowed() {
    local out=$1 note=$2 depth=$3 position=$4 midi=$5
    local pressure=$((58 + midi * 7 % 13)) rate=$((53 + midi * 7 % 17))
    printf 'ControlChange\t0.0\t1\t%s\t%s\n' 2 "$pressure" 4 "$position" 11 "$rate" 1 "$depth" \
        >"$work/bowed.ski"
    printf 'NoteOn\t0.0\t1\t%s\t100\nNoteOff\t3.0\t1\t%s\t100\n' "$note" "$note" >>"$work/bowed.ski"
    stk-demo Bowed -s 44100 -ow "$work/bowed.wav" -if "$work/bowed.ski" >/dev/null 2>&1
    python3 - "$work/bowed.wav" "$out" "$seconds" <<'PY'
import sys, wave
src, dst, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
with wave.open(src) as w:
    assert w.getframerate() == 44100 and w.getsampwidth() == 2
    channels, frames = w.getnchannels(), w.readframes(round(seconds * 44100))
with wave.open(dst, "wb") as out:
    out.setnchannels(channels)
    out.setsampwidth(2)
    out.setframerate(44100)
    out.writeframes(frames)
PY
}

dir="$work/bowed"
mkdir "$dir"
# Whether, after the attack, every block of a reference's output has its odd partials
# within 20 dB of the even ones: the string sounds the note, not its octave.
sounds_note() {
    python3 -c "
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))[2:]
sys.exit(0 if rows and all(float(r['odd_even_db']) > -20 for r in rows) else 1)" "$1"
}

for midi in $(seq 50 93); do
    nominal=$(nominal_hz "$midi")
    recorded=
    for position in 20 24 28 16 32; do
        bowed "$dir/tuning.wav" "$midi" 0 "$position" "$midi"
        "$reference" "$dir/tuning.wav" "$nominal" >"$dir/tuning.csv"
        sounds_note "$dir/tuning.csv" || continue
        asked=$(python3 -c "
import csv, math, statistics, sys
midi, nominal = int(sys.argv[2]), float(sys.argv[3])
hz = statistics.median(float(r['reference_hz']) for r in list(csv.DictReader(open(sys.argv[1])))[2:])
print(f'{midi - 12 * math.log2(hz / nominal):.3f}')" "$dir/tuning.csv" "$midi" "$nominal")
        bowed "$dir/bowed_plain_$midi.note.wav" "$asked" 0 "$position" "$midi"
        bowed "$dir/bowed_vibrato_$midi.note.wav" "$asked" 4 "$position" "$midi"
        analyse "$dir/bowed_plain_$midi.note" "$nominal"
        analyse "$dir/bowed_vibrato_$midi.note" "$nominal"
        if sounds_note "$dir/bowed_plain_$midi.note.reference.csv" &&
            sounds_note "$dir/bowed_vibrato_$midi.note.reference.csv"; then
            recorded=1
            break
        fi
        rm -f "$dir/bowed_plain_$midi.note."* "$dir/bowed_vibrato_$midi.note."*
    done
    if [ -z "$recorded" ]; then
        echo "bowed-string model: note $midi left out, it sounds its octave at every bow position tried"
    fi
done
rm -f "$dir/tuning.wav" "$dir/tuning.csv"
echo "bowed-string model (stk-demo Bowed), tuned to the notes:"
if compgen -G "$dir/*.default.csv" >/dev/null; then
    summarise "$dir"
else
    echo "  no note could be recorded"
fi
