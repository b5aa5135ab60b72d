#!/usr/bin/env bash
# Shows the intonation report at work: Selvane on a virtual display of its own,
# listening (through a private sound server) to a scale played with known
# deviations (D4 +10, E4 -20, #F4 +5, G4 -8, A4 +25, B4 -35, #C5 0 cents, each
# held 4 s), with the report opened from the view's menu. Saves a screenshot in
# English and one in Chinese and prints the log written at each exit:
#
#   scripts/intonation-report-screenshot.sh [BUILD_DIR] [OUT_DIR] [SECONDS]
#
# SECONDS (default 30) is how long each run listens; 80 or more leaves a
# session of over a minute in the practice log. Everything started is stopped
# by its PID afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/intonation-report-screenshot.sh"

# ---------------------------------------------------------------------------
# Inside the private sound server (the script calls itself there).
if [ "${1:-}" = "--inside" ]; then
    work=$2 exe=$3 out=$4 seconds=$5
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

    for lang in en_US zh_CN; do
        pacat --playback --raw --rate=44100 --channels=1 --format=s16le <"$work/scale.raw" 2>>"$work/scale.log" &
        tone=$!
        pids+=("$tone")
        cfg="$work/config-$lang"
        mkdir -p "$cfg/Velkorin" "$work/home" "$work/data" "$work/runtime-$lang"
        chmod 700 "$work/runtime-$lang"
        printf '[Setting]\nPrecisePitch=1\n\n[User]\ntoday=%s\n' "$(date +%Y/%m/%d)" >"$cfg/Velkorin/Selvane.conf"
        LANG="$lang.UTF-8" LC_ALL="" HOME="$work/home" XDG_CONFIG_HOME="$cfg" XDG_DATA_HOME="$work/data" \
            XDG_RUNTIME_DIR="$work/runtime-$lang" QT_QPA_PLATFORM=xcb \
            "$exe" >"$work/selvane-$lang.out" 2>"$work/selvane-$lang.err" &
        app=$!
        pids+=("$app")
        sleep 4
        # The view's menu from the keyboard: the report is the 18th item.
        win=$(xdotool search --sync --pid "$app" --onlyvisible --name Selvane | head -n 1)
        xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
        xdotool mousemove --window "$win" 700 150 click 3
        sleep 0.7
        # From the bottom: "Input Device", "Large Tuner", "Full Screen Display", "Take", "Intonation Report".
        xdotool key Up Up Up Up Up Return
        sleep "$seconds"
        import -window root "$out/intonation-report-$lang.png"
        # Closed as a user closes it, so that the session goes into the log.
        xdotool windowactivate --sync "$win" key alt+F4 >/dev/null 2>&1 || true
        for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
        kill -TERM "$app" 2>/dev/null || true
        wait "$app" || true
        kill -TERM "$tone" 2>/dev/null || true
        wait "$tone" 2>/dev/null || true
        echo "$lang: $out/intonation-report-$lang.png"
    done
    log="$work/data/Velkorin/Selvane/intonation-log.csv"
    if [ -s "$log" ]; then echo "practice log:"; cat "$log"; else echo "practice log: nothing (no session reached a minute)"; fi
    exit 0
fi

# ---------------------------------------------------------------------------
# Outside: the scale, the virtual display, then the private sound server.
build=${1:-build}
out=${2:-.}
seconds=${3:-30}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
exe="$build/selvane"
if [ ! -x "$exe" ]; then
    echo "intonation-report-screenshot: $exe is missing; build it first (make build)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-report-shot.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$root/scripts/tools/make-scale.py" "$work/scale.raw"

SELVANE_DESKTOP_SCREEN=1600x900x24 bash "$root/scripts/with-virtual-desktop.sh" \
    bash "$root/scripts/with-audio-server.sh" bash "$self" --inside "$work" "$exe" "$out" "$seconds"
