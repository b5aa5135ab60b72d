#!/usr/bin/env bash
# Starts Selvane from a build folder: scripts/run.sh BUILD_DIR
#
# With a display (DISPLAY or WAYLAND_DISPLAY) the program simply starts. Without
# one it runs for about 20 seconds on a virtual display (Xvfb, openbox as window
# manager) against a private sound server whose input plays the example
# recording, saves a screenshot, prints its path and what the meter showed.
# SELVANE_RUN_SECONDS changes the 20 s; SELVANE_RUN_KEEP=1 keeps the work folder
# (the program's output and the generated example) for a look afterwards.
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe="$build/selvane"
if [ ! -x "$exe" ]; then
    echo "run: $exe is missing; build it first (make run does)" >&2
    exit 1
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$exe"
fi

seconds=${SELVANE_RUN_SECONDS:-20}
echo "run: no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)."
echo "run: showing Selvane for ${seconds} s on a virtual display (Xvfb + openbox) with a private"
echo "     sound server whose input plays the example recording."

missing=()
for tool in Xvfb openbox paplay pactl pulseaudio; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ! command -v import >/dev/null 2>&1 && ! { command -v xwd >/dev/null 2>&1 && command -v convert >/dev/null 2>&1; }; then
    missing+=("import (imagemagick)")
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "run: missing tools: ${missing[*]} (packages xvfb, openbox, pulseaudio, pulseaudio-utils, imagemagick, x11-apps)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-run.XXXXXX")
xvfb_pid=""
wm_pid=""
cleanup() {
    for pid in $wm_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -n "${SELVANE_RUN_KEEP:-}" ] && echo "run: kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=scripts/virtual-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/virtual-display.sh"
start_virtual_display "$work" 1280x720x24 run || exit 1
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

screenshot="$root/$build/selvane-screenshot.png"
case "$build" in /*) screenshot="$build/selvane-screenshot.png" ;; esac

# Inside the private sound server: the example plays in a loop into the sink
# whose monitor is the program's input; the program runs in a private settings
# folder, and the home page it would open at exit is only reported.
cat >"$work/inside.sh" <<'INSIDE'
set -u
work=$1 exe=$2 example=$3 seconds=$4 screenshot=$5
"$example" "$work/example.wav" >/dev/null
( while paplay "$work/example.wav" 2>/dev/null; do :; done ) &
player=$!
mkdir -p "$work/bin" "$work/config"
printf '#!/bin/sh\necho "$*" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb SELVANE_REPORT_METER=1 \
    "$exe" >"$work/selvane.out" 2>"$work/selvane.err" &
app=$!
sleep $((seconds - 2))
if command -v import >/dev/null 2>&1; then
    import -window root "$screenshot"
else
    xwd -root -silent | convert xwd:- "$screenshot"
fi
sleep 2
kill -TERM "$app" 2>/dev/null
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$app" 2>/dev/null && echo "run: the program did not end within 5 s of being asked" >&2
wait "$app" 2>/dev/null
kill "$player" 2>/dev/null
wait "$player" 2>/dev/null
exit 0
INSIDE

bash "$root/scripts/with-audio-server.sh" bash "$work/inside.sh" "$work" "$exe" "$build/selvane-example" \
    "$seconds" "$screenshot"

echo "run: screenshot saved to $screenshot"
last=$(grep '^meter: ' "$work/selvane.out" | tail -n 1 || true)
if [ -n "$last" ]; then
    echo "run: the meter showed ${last#meter: } at the end; during the run:"
    grep '^meter: ' "$work/selvane.out" | sed 's/^meter: /  /' | sort | uniq -c | sort -rn | head -n 8
else
    echo "run: the program reported no meter reading; its messages:"
    sed 's/^/  /' "$work/selvane.err" | head -n 20
fi
if [ -s "$work/opened" ]; then
    echo "run: at exit the program asked to open its home page: $(head -n 1 "$work/opened")"
fi
