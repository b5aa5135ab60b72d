#!/usr/bin/env bash
# Shows the readings a player sees: Selvane with a new settings file on a virtual
# display of its own, its large tuner open, listening (through a private sound
# server) in turn to an F5 and a D6 with strong, slightly sharp upper partials,
# an A4 bowed softly at -40 dBFS, silence, and pink noise at -60 dBFS; then the
# D6 again with the large tuner full screen. Prints what the meter showed in each
# part and saves a screenshot of the screen for each:
#
#   [PRECISE=0|1] scripts/large-tuner-screenshot.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, .)
#
# Writes OUT_DIR/tuner-f5.png, tuner-d6.png, tuner-soft.png, tuner-silence.png,
# tuner-noise.png and tuner-full-screen.png. Everything started is stopped by
# its PID afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/large-tuner-screenshot.sh"

# ---------------------------------------------------------------------------
# Inside the private sound server (the script calls itself there).
if [ "${1:-}" = "--inside" ]; then
    work=$2 exe=$3 out=$4
    pids=()
    inside_cleanup() {
        local pid
        for pid in "${pids[@]}"; do
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -KILL "$pid" 2>/dev/null || true
        done
    }
    trap inside_cleanup EXIT

    cfg="$work/config"
    mkdir -p "$cfg/Velkorin" "$work/home" "$work/runtime"
    chmod 700 "$work/runtime"
    # A new settings file: nothing but the day, so no home page is opened
    # (PRECISE=0 or 1 stores that choice of "Precise Pitch" first).
    {
        [ -n "${PRECISE:-}" ] && printf '[Setting]\nPrecisePitch=%s\n\n' "$PRECISE"
        printf '[User]\ntoday=%s\n' "$(date +%Y/%m/%d)"
    } >"$cfg/Velkorin/Selvane.conf"
    HOME="$work/home" XDG_CONFIG_HOME="$cfg" XDG_RUNTIME_DIR="$work/runtime" \
        QT_QPA_PLATFORM=xcb SELVANE_REPORT_METER=1 \
        "$exe" >"$work/selvane.out" 2>"$work/selvane.err" &
    app=$!
    pids+=("$app")
    sleep 4

    # The large tuner from the view's menu: the item above "Input Device".
    main=$(xdotool search --sync --onlyvisible --name "Selvane" | head -n 1)
    xdotool windowmove "$main" 0 0
    sleep 0.5
    xdotool mousemove 900 250 click 3
    sleep 0.7
    xdotool key Up Up Return
    tuner=$(xdotool search --sync --onlyvisible --name "Large Tuner" | head -n 1)
    xdotool windowsize "$tuner" 640 330 windowmove "$tuner" 40 540
    sleep 0.5

    play_part() {  # name seconds [raw file]
        local name=$1 secs=$2 raw=${3:-} player=""
        local before
        before=$(wc -l <"$work/selvane.out")
        if [ -n "$raw" ]; then
            pacat --playback --raw --rate=44100 --channels=1 --format=s16le <"$raw" 2>>"$work/pacat.log" &
            player=$!
            pids+=("$player")
        fi
        sleep "$secs"
        import -window root "$out/tuner-$name.png"
        echo "$name: $(tail -n +"$((before + 1))" "$work/selvane.out" | grep '^meter: ' | tail -n 3 \
            | sed 's/^meter: //' | paste -sd '|')"
        if [ -n "$player" ]; then
            kill -TERM "$player" 2>/dev/null || true
            wait "$player" 2>/dev/null || true
        fi
    }
    play_part f5 6 "$work/f5.raw"
    play_part d6 6 "$work/d6.raw"
    play_part soft 6 "$work/soft.raw"
    play_part silence 5
    play_part noise 6 "$work/noise.raw"
    xdotool windowactivate --sync "$tuner" key F11
    play_part full-screen 6 "$work/d6.raw"
    kill -TERM "$app"
    wait "$app" || true
    cp "$work/selvane.out" "$out/large-tuner-meter.log"
    exit 0
fi

# ---------------------------------------------------------------------------
# Outside: the sounds, the virtual display, then the private sound server.
build=${1:-build}
out=${2:-.}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
exe="$build/selvane"
if [ ! -x "$exe" ]; then
    echo "large-tuner-screenshot: $exe is missing; build it first (make build)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-tuner.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Bowed-like notes whose second and third partials outweigh the fundamental and
# whose upper partials stand slightly sharp (a stiff string), with a light
# vibrato; a soft A4 at -40 dBFS RMS; pink noise at -60 dBFS RMS.
python3 - "$work" <<'EOF'
import math, random, struct, sys
rate = 44100
work = sys.argv[1]

def note(f0, cents, seconds, dbfs):
    amps = [0.45, 1.0, 0.8, 0.5, 0.45, 0.3, 0.25, 0.15]
    f = f0 * 2 ** (cents / 1200)
    phases = [0.0] * len(amps)
    vals = []
    for n in range(seconds * rate):
        vib = 2 ** (8 * math.sin(2 * math.pi * 5.5 * n / rate) / 1200)
        v = 0.0
        for h, a in enumerate(amps):
            k = h + 1
            stretch = 2 ** (0.05 * k * k / 1200)  # partial k sits 0.05 k^2 cents sharp
            phases[h] += 2 * math.pi * f * k * stretch * vib / rate
            v += a * math.sin(phases[h] + 0.9 * h)
        vals.append(v)
    return scale(vals, dbfs)

def scale(vals, dbfs):
    rms = math.sqrt(sum(v * v for v in vals) / len(vals))
    k = 32767 * 10 ** (dbfs / 20) / rms
    return b''.join(struct.pack('<h', max(-32768, min(32767, int(v * k)))) for v in vals)

def pink(seconds, dbfs):
    # Paul Kellet's economical filter over white noise.
    random.seed(7)
    b = [0.0] * 7
    vals = []
    for _ in range(seconds * rate):
        w = random.uniform(-1, 1)
        b[0] = 0.99886 * b[0] + w * 0.0555179
        b[1] = 0.99332 * b[1] + w * 0.0750759
        b[2] = 0.96900 * b[2] + w * 0.1538520
        b[3] = 0.86650 * b[3] + w * 0.3104856
        b[4] = 0.55000 * b[4] + w * 0.5329522
        b[5] = -0.7616 * b[5] - w * 0.0168980
        vals.append(sum(b[:6]) + b[6] + w * 0.5362)
        b[6] = w * 0.115926
    return scale(vals, dbfs)

open(f"{work}/f5.raw", "wb").write(note(698.456, 6, 8, -14))
open(f"{work}/d6.raw", "wb").write(note(1174.659, -12, 8, -14))
open(f"{work}/soft.raw", "wb").write(note(440.0, 3, 8, -40))
open(f"{work}/noise.raw", "wb").write(pink(8, -60))
EOF

SELVANE_DESKTOP_SCREEN=1600x900x24 bash "$root/scripts/with-virtual-desktop.sh" \
    bash "$root/scripts/with-audio-server.sh" bash "$self" --inside "$work" "$exe" "$out"
