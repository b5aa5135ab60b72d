#!/usr/bin/env bash
# Shows the spectrum view as a player sees it at device pixel ratio 1 and 2:
# Selvane with a new settings file on a virtual display of its own, listening
# (through a private sound server) to an A4 with three partials, the pointer
# over the key strip so a note's frequency readout shows. Saves a
# screenshot of the main window at each ratio:
#
#   scripts/spectrum-view-screenshot.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, .)
#
# Writes OUT_DIR/spectrum-view-ratio1.png and spectrum-view-ratio2.png. Everything
# started is stopped by its PID afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/spectrum-view-screenshot.sh"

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

    # The tone, endless, into the default sink whose monitor is the program's input.
    mkfifo "$work/tone.fifo"
    sox -q -n -t raw -r 44100 -e signed -b 16 -c 1 - \
        synth sine 440 sine 880 sine 1320 sine 1760 remix 1-4 vol 0.3 >"$work/tone.fifo" 2>>"$work/tone.log" &
    pids+=("$!")
    pacat --playback --raw --rate=44100 --channels=1 --format=s16le <"$work/tone.fifo" 2>>"$work/tone.log" &
    pids+=("$!")

    for ratio in 1 2; do
        cfg="$work/config-$ratio"
        mkdir -p "$cfg/Velkorin" "$work/home" "$work/runtime"
        chmod 700 "$work/runtime"
        # A new settings file: nothing but the day, so no home page is opened.
        printf '[User]\ntoday=%s\n' "$(date +%Y/%m/%d)" >"$cfg/Velkorin/Selvane.conf"
        HOME="$work/home" XDG_CONFIG_HOME="$cfg" XDG_RUNTIME_DIR="$work/runtime" \
            QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$ratio \
            "$exe" >"$work/selvane-$ratio.out" 2>"$work/selvane-$ratio.err" &
        app=$!
        pids+=("$app")
        sleep 4
        main=$(xdotool search --sync --onlyvisible --name "Selvane" | head -n 1)
        xdotool windowmove "$main" 0 0
        sleep 0.5
        # The pointer on the key strip (canvas y 345) near the pane's right edge.
        eval "$(xdotool getwindowgeometry --shell "$main")"
        xdotool mousemove $((X + WIDTH - 203 * ratio)) $((Y + 345 * ratio))
        sleep 0.3
        import -window "$main" "$out/spectrum-view-ratio$ratio.png"
        kill -TERM "$app"
        wait "$app" || true
    done
    exit 0
fi

# ---------------------------------------------------------------------------
# Outside: the virtual display, then the private sound server.
build=${1:-build}
out=${2:-.}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
exe="$build/selvane"
if [ ! -x "$exe" ]; then
    echo "spectrum-view-screenshot: $exe is missing; build it first (make build)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-spectrum.XXXXXX")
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

# shellcheck source=scripts/virtual-display.sh
source "$root/scripts/virtual-display.sh"
start_virtual_display "$work" 3840x1200x24 spectrum-view-screenshot || exit 1
unset WAYLAND_DISPLAY
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5
bash "$root/scripts/with-audio-server.sh" bash "$self" --inside "$work" "$exe" "$out"
