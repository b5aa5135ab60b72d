#!/usr/bin/env bash
# Makes the user guide's pictures from the real program: Selvane on a virtual
# display of its own (Xvfb with openbox), in private settings, home and runtime
# folders, listening through a private sound server.
#
#   scripts/guide-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
#
# Writes OUT_DIR/guide-main.png (listening to the example phrase),
# guide-menu.png (the view's menu), guide-large-tuner.png, guide-settings.png
# (the parameter dialog), guide-player.png (a scale playing at 75 %) and
# guide-report.png (its intonation report). Everything started is stopped by
# its PID afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/guide-screenshots.sh"

# ---------------------------------------------------------------------------
# Inside the private sound server (the script calls itself there).
if [ "${1:-}" = "--inside" ]; then
    work=$2 build=$3 out=$4
    exe="$build/selvane"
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

    # start_app NAME [ARGS...]: a new settings file (its [Setting] lines from
    # $settings), the program started on it; sets app and main.
    start_app() {
        local name=$1
        shift
        local cfg="$work/config-$name"
        mkdir -p "$cfg/Velkorin" "$work/home" "$work/data" "$work/runtime-$name"
        chmod 700 "$work/runtime-$name"
        printf '[Setting]\n%s\n\n[User]\ntoday=%s\n' "$settings" "$(date +%Y/%m/%d)" >"$cfg/Velkorin/Selvane.conf"
        LANG=en_US.UTF-8 LC_ALL="" HOME="$work/home" XDG_CONFIG_HOME="$cfg" XDG_DATA_HOME="$work/data" \
            XDG_RUNTIME_DIR="$work/runtime-$name" QT_QPA_PLATFORM=xcb \
            "$exe" "$@" >"$work/selvane-$name.out" 2>"$work/selvane-$name.err" &
        app=$!
        pids+=("$app")
        main=$(xdotool search --sync --pid "$app" --onlyvisible --name 'Selvane' | head -n 1)
        xdotool windowmove "$main" 20 20
        xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    }
    stop_app() {
        xdotool windowactivate --sync "$main" key alt+F4 >/dev/null 2>&1 || true
        for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
        kill -TERM "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
    }
    # shot_window WINDOW NAME: the window with its frame.
    shot_window() { import -window "$1" -frame "$out/$2.png"; echo "guide-screenshots: $out/$2.png"; }
    # shot_menu NAME: the right part of the main window with the menu open over it.
    shot_menu() {
        eval "$(xdotool getwindowgeometry --shell "$main")"
        import -window root -crop "760x640+$((X + WIDTH - 740))+$((Y > 50 ? Y - 50 : 0))" +repage "$out/$1.png"
        echo "guide-screenshots: $out/$1.png"
    }
    # view_menu: the view's menu, opened with a right click in the view.
    view_menu() {
        eval "$(xdotool getwindowgeometry --shell "$main")"
        xdotool mousemove $((X + WIDTH - 300)) $((Y + 60)) click 3
        sleep 0.8
    }

    # Listening to the example phrase, over and over.
    "$build/selvane-example" "$work/example.wav" >/dev/null
    ( while paplay "$work/example.wav" 2>/dev/null; do :; done ) &
    phrase=$!
    pids+=("$phrase")
    settings=""
    start_app main
    sleep 7
    shot_window "$main" guide-main
    view_menu
    shot_menu guide-menu
    # From the bottom: "Input Device", then "Large Tuner".
    xdotool key Up Up Return
    tuner=$(xdotool search --sync --onlyvisible --name "Large Tuner" | head -n 1)
    xdotool windowsize "$tuner" 640 330 windowmove "$tuner" 60 560
    sleep 3
    shot_window "$tuner" guide-large-tuner
    xdotool windowactivate --sync "$tuner" key alt+F4 >/dev/null 2>&1 || true
    xdotool windowactivate --sync "$main" key ctrl+comma
    sleep 1.5
    dialog=$(xdotool getactivewindow)
    shot_window "$dialog" guide-settings
    xdotool key Escape
    sleep 0.5
    stop_app
    kill -TERM "$phrase" 2>/dev/null || true
    wait "$phrase" 2>/dev/null || true

    # A scale played from a file at 75 %, with its report.
    python3 "$root/scripts/tools/make-scale.py" "$work/scale.wav" 2
    settings="PlayerSpeed=75"
    start_app player "$work/scale.wav"
    player=$(xdotool search --sync --onlyvisible --name "^scale\.wav" | head -n 1)
    xdotool windowmove "$player" 20 520
    view_menu
    # From the bottom: "Input Device", "Large Tuner", "Full Screen Display", "Take", "Intonation Report".
    xdotool key Up Up Up Up Up Return
    report=$(xdotool search --sync --onlyvisible --name "^Intonation Report" | head -n 1)
    xdotool windowmove "$report" 760 20
    sleep 40
    shot_window "$player" guide-player
    shot_window "$report" guide-report
    stop_app
    exit 0
fi

build=${1:-build}
out=${2:-$root/docs/screenshots}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
for exe in "$build/selvane" "$build/selvane-example"; do
    [ -x "$exe" ] || { echo "guide-screenshots: $exe is missing; build first (make build)" >&2; exit 1; }
done
missing=()
for tool in xdotool import paplay pactl python3; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "guide-screenshots: missing tools: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-guide.XXXXXX")
trap 'rm -rf "$work"' EXIT
SELVANE_DESKTOP_SCREEN=1600x900x24 bash "$root/scripts/with-virtual-desktop.sh" \
    bash "$root/scripts/with-audio-server.sh" bash "$self" --inside "$work" "$build" "$out"
