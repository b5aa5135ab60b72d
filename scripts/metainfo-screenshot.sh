#!/usr/bin/env bash
# Makes the screenshot the desktop's software centre shows (the AppStream
# metainfo names it): Selvane's main window on a virtual display of its own
# (Xvfb with openbox), listening through a private sound server to the example
# recording, in private settings, home and runtime folders.
#
#   scripts/metainfo-screenshot.sh [BUILD_DIR] [OUT.png]
#       (defaults: build, docs/screenshots/selvane.png)
#
# Everything started is stopped by its PID afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
out=${2:-$root/docs/screenshots/selvane.png}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
for exe in "$build/selvane" "$build/selvane-example"; do
    [ -x "$exe" ] || { echo "metainfo-screenshot: $exe is missing; build first (make build)" >&2; exit 1; }
done
missing=()
for tool in Xvfb openbox xdotool import paplay pactl pulseaudio; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "metainfo-screenshot: missing tools: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-shot.XXXXXX")
xvfb_pid=""
wm_pid=""
cleanup() {
    for pid in $wm_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=scripts/virtual-display.sh
source "$root/scripts/virtual-display.sh"
start_virtual_display "$work" 1280x800x24 metainfo-screenshot || exit 1
unset WAYLAND_DISPLAY
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

cat >"$work/inside.sh" <<'INSIDE'
set -u
work=$1 exe=$2 example=$3 out=$4
"$example" "$work/example.wav" >/dev/null
( while paplay "$work/example.wav" 2>/dev/null; do :; done ) &
player=$!
mkdir -p "$work/bin" "$work/config/Velkorin" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
printf '[User]\ntoday=%s\n' "$(date +%Y/%m/%d)" >"$work/config/Velkorin/Selvane.conf"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=xcb "$exe" >"$work/selvane.out" 2>"$work/selvane.err" &
app=$!
status=1
sleep 6
win=$(xdotool search --onlyvisible --classname selvane 2>/dev/null | head -n 1 || true)
if [ -n "$win" ] && kill -0 "$app" 2>/dev/null; then
    mkdir -p "$(dirname "$out")"
    import -window "$win" -frame "$out" && status=0
else
    echo "metainfo-screenshot: the program's window did not show; its messages:" >&2
    head -n 20 "$work/selvane.err" >&2
fi
kill -TERM "$app" 2>/dev/null
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$player" 2>/dev/null
wait "$player" 2>/dev/null
exit $status
INSIDE

bash "$root/scripts/with-audio-server.sh" bash "$work/inside.sh" "$work" "$build/selvane" \
    "$build/selvane-example" "$out"
echo "metainfo-screenshot: saved $out"
