#!/usr/bin/env bash
# Shows the precise pitch mode at work: Selvane on a virtual display of its own,
# listening (through a private sound server) to a D4 whose third partial is the
# strongest, with a slight vibrato, once with the precise mode off and once on.
# Prints what the meter showed each time and saves a screenshot of each run:
#
#   scripts/precise-pitch-screenshot.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, .)
#
# Writes OUT_DIR/precise-pitch-off.png and OUT_DIR/precise-pitch-on.png.
# Everything started is stopped by its PID afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/precise-pitch-screenshot.sh"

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

    # The tone into the default sink, whose monitor is the program's input.
    pacat --playback --raw --rate=44100 --channels=1 --format=s16le <"$work/tone.raw" 2>>"$work/tone.log" &
    pids+=($!)

    for mode in 0 1; do
        name=$([ "$mode" = 1 ] && echo on || echo off)
        cfg="$work/config-$name"
        mkdir -p "$cfg/Velkorin" "$work/home" "$work/runtime-$name"
        chmod 700 "$work/runtime-$name"
        printf '[Setting]\nPrecisePitch=%s\n\n[User]\ntoday=%s\n' "$mode" "$(date +%Y/%m/%d)" \
            >"$cfg/Velkorin/Selvane.conf"
        HOME="$work/home" XDG_CONFIG_HOME="$cfg" XDG_RUNTIME_DIR="$work/runtime-$name" \
            QT_QPA_PLATFORM=xcb SELVANE_REPORT_METER=1 \
            "$exe" >"$work/selvane-$name.out" 2>"$work/selvane-$name.err" &
        app=$!
        pids+=("$app")
        sleep 6
        import -window root "$out/precise-pitch-$name.png"
        kill -TERM "$app"
        wait "$app" || true
        echo "precise mode $name: $(grep '^meter: ' "$work/selvane-$name.out" | tail -n 4 | sed 's/^meter: //' | paste -sd '|')"
    done
    exit 0
fi

# ---------------------------------------------------------------------------
# Outside: the tone, the virtual display, then the private sound server.
build=${1:-build}
out=${2:-.}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
exe="$build/selvane"
if [ ! -x "$exe" ]; then
    echo "precise-pitch-screenshot: $exe is missing; build it first (make build)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-shot.XXXXXX")
xvfb_pid="" wm_pid=""
cleanup() {
    local pid
    for pid in $wm_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# D4 with partials 1..7 in the amplitudes 0.1, 0.35, 1, 0.4, 0.25, 0.15, 0.1, and
# a vibrato of +-20 cents at 5.5 Hz; 30 s, enough for both runs.
python3 - "$work/tone.raw" <<'EOF'
import math, struct, sys
amps = [0.1, 0.35, 1.0, 0.4, 0.25, 0.15, 0.1]
f0, rate, phase = 293.665, 44100, 0.0
out = bytearray()
for n in range(30 * rate):
    cents = 20 * math.sin(2 * math.pi * 5.5 * n / rate)
    v = sum(a * math.sin((h + 1) * phase + 0.7 * h) for h, a in enumerate(amps))
    out += struct.pack("<h", int(7000 * v))
    phase += 2 * math.pi * f0 * 2 ** (cents / 1200) / rate
open(sys.argv[1], "wb").write(out)
EOF

# shellcheck source=scripts/virtual-display.sh
source "$root/scripts/virtual-display.sh"
start_virtual_display "$work" 1600x900x24 precise-pitch-screenshot || exit 1
unset WAYLAND_DISPLAY
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5
bash "$root/scripts/with-audio-server.sh" bash "$self" --inside "$work" "$exe" "$out"
