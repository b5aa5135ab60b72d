#!/usr/bin/env bash
# Shows Selvane at device pixel ratio 1 and 2 (QT_SCALE_FACTOR), each on a
# virtual display of its own (Xvfb with openbox), listening through a private
# sound server to the example recording, in private settings, home and runtime
# folders; saves a screenshot of each window for each ratio so that the two can
# be compared side by side (at ratio 2 text, lines and pictures should be as
# sharp as the screen allows, not ratio 1 blown up):
#
#   scripts/ratio-screenshots.sh [BUILD_DIR] [OUT_DIR] [RATIOS]   (e.g. "1 1.5 2")
#       (defaults: build, BUILD_DIR/ratio-shots, "1 2")
#
# Writes OUT_DIR/x<R>-main.png (the main window: panel, meter, buttons and
# spectrum view), x<R>-readout.png (the same with the pointer on the key strip
# and its frequency readout), x<R>-tip.png (REC's balloon tip over the panel), x<R>-set.png (the parameter dialog), x<R>-about.png (the
# about box), x<R>-menu.png (the view's menu, over the main window),
# x<R>-player.png and x<R>-report.png (opened from that menu), each cut to the
# window with its frame. Everything started is stopped by its PID.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
out=${2:-$build/ratio-shots}
ratios=${3:-1 2}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
for exe in "$build/selvane" "$build/selvane-example"; do
    [ -x "$exe" ] || { echo "ratio-screenshots: $exe is missing; build first (make build)" >&2; exit 1; }
done
missing=()
for tool in Xvfb openbox xdotool import paplay pactl pulseaudio; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "ratio-screenshots: missing tools: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-ratio.XXXXXX")
xvfb_pid=""
wm_pid=""
stop_display() {
    local pid
    for pid in $wm_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    wm_pid="" xvfb_pid=""
}
cleanup() {
    stop_display
    rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/inside.sh" <<'INSIDE'
set -u
work=$1 exe=$2 example=$3 out=$4 ratio=$5
"$example" "$work/example.wav" >/dev/null
( while paplay "$work/example.wav" 2>/dev/null; do :; done ) &
player=$!
run="$work/x$ratio"
mkdir -p "$run/bin" "$run/config/Velkorin" "$run/home/Music" "$run/runtime"
chmod 700 "$run/runtime"
printf '[User]\ntoday=%s\n' "$(date +%Y/%m/%d)" >"$run/config/Velkorin/Selvane.conf"
printf '#!/bin/sh\nexit 0\n' >"$run/bin/xdg-open"
chmod +x "$run/bin/xdg-open"
PATH="$run/bin:$PATH" HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" \
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$ratio" "$exe" >"$run/selvane.out" 2>"$run/selvane.err" &
app=$!
status=0
sleep 6

px() {  # logical pixels at the ratio, whole
    awk -v n="$1" -v r="$ratio" 'BEGIN { printf "%d", n * r + 0.5 }'
}
shot() {  # name window
    import -window "$2" -frame "$out/x$ratio-$1.png" || status=1
}
dialog() {  # title: the newest visible window of that name
    xdotool search --sync --onlyvisible --pid "$app" --name "$1" | tail -n 1
}
close() {  # window
    xdotool windowactivate --sync "$1" key Escape >/dev/null 2>&1 || true
    sleep 0.7
}

main=$(xdotool search --sync --onlyvisible --pid "$app" --name Selvane | head -n 1)
if [ -z "$main" ] || ! kill -0 "$app" 2>/dev/null; then
    echo "ratio-screenshots: the program's window did not show; its messages:" >&2
    head -n 20 "$run/selvane.err" >&2
    kill "$player" 2>/dev/null; wait "$player" 2>/dev/null
    exit 1
fi
xdotool windowmove "$main" 0 0
sleep 0.7
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
shot main "$main"

# The pointer on the key strip (canvas y 345) near the pane's right edge: the
# note's frequency readout over the view.
geometry=$(xdotool getwindowgeometry --shell "$main")
eval "$geometry"
xdotool mousemove $((X + WIDTH - $(px 203))) $((Y + $(px 345)))
sleep 0.5
shot readout "$main"

# The balloon tip of the REC button, with the panel around it.
xdotool mousemove $((X + $(px 38))) $((Y + $(px 170)))
sleep 0.3
xdotool mousemove $((X + $(px 40))) $((Y + $(px 172)))
sleep 1.5
import -window root -crop "$(px 420)x$(px 300)+$X+$((Y + $(px 80)))" "$out/x$ratio-tip.png" || status=1
xdotool mousemove $((X + $(px 600))) $((Y + $(px 300)))
sleep 0.5

# The parameter dialog from the panel's key.
xdotool windowactivate --sync "$main" key ctrl+comma
sleep 1.5
set_dlg=$(xdotool getactivewindow)
[ "$set_dlg" != "$main" ] && shot set "$set_dlg" && close "$set_dlg"

# The about box: a click on H, at the panel's position times the ratio.
xdotool mousemove $((X + $(px 187))) $((Y + $(px 235))) click 1
sleep 1.5
about=$(xdotool getactivewindow)
[ "$about" != "$main" ] && shot about "$about" && close "$about"

# The player and the report from the view's menu (right click on the view).
menu_item() {  # ups (counted from the menu's last item) [name for a screenshot of the menu]
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    xdotool mousemove $((X + $(px 500))) $((Y + $(px 150))) click 3
    sleep 0.8
    [ -n "${2:-}" ] && import -window root -crop "$(px 1000)x$(px 700)+0+0" "$out/x$ratio-$2.png"
    for _ in $(seq "$1"); do xdotool key Up; done
    xdotool key Return
    sleep 2
}
menu_item 6 menu
win=$(xdotool search --onlyvisible --name "^Player$" 2>/dev/null | head -n 1 || true)
[ -n "$win" ] && shot player "$win"
menu_item 5
win=$(xdotool search --onlyvisible --name "^Intonation Report$" 2>/dev/null | head -n 1 || true)
[ -n "$win" ] && shot report "$win"

kill -TERM "$app" 2>/dev/null
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$player" 2>/dev/null
wait "$player" 2>/dev/null
exit $status
INSIDE

# shellcheck source=scripts/virtual-display.sh
source "$root/scripts/virtual-display.sh"
for ratio in $ratios; do
    start_virtual_display "$work" 2400x1600x24 ratio-screenshots || exit 1
    unset WAYLAND_DISPLAY
    openbox >/dev/null 2>&1 &
    wm_pid=$!
    sleep 0.5
    bash "$root/scripts/with-audio-server.sh" bash "$work/inside.sh" "$work" "$build/selvane" \
        "$build/selvane-example" "$out" "$ratio" || echo "ratio-screenshots: ratio $ratio had trouble" >&2
    stop_display
done
ls "$out"/x*.png
