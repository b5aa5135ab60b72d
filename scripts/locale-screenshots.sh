#!/usr/bin/env bash
# Selvane in Chinese and Japanese, to look for English where our own words
# should be: on a virtual display of its own, listening (through a private sound
# server) to a scale with known deviations, started with the player (a file
# loaded), the intonation report and the large tuner open as a last run left
# them. Saves for each language the whole screen and the view's menu:
#
#   scripts/locale-screenshots.sh [BUILD_DIR] [OUT_DIR]
#
# OUT_DIR gets locale-<lang>.png and locale-<lang>-menu.png. Everything started
# is stopped by its PID afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/locale-screenshots.sh"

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
    for lang in zh_CN ja_JP; do
        pacat --playback --raw --rate=44100 --channels=1 --format=s16le <"$work/scale.raw" 2>>"$work/scale.log" &
        tone=$!
        pids+=("$tone")
        cfg="$work/config-$lang"
        mkdir -p "$cfg/Velkorin" "$work/home" "$work/data-$lang" "$work/runtime-$lang"
        chmod 700 "$work/runtime-$lang"
        {
            printf '[Setting]\nPlayerOpen=1\nReportOpen=1\nLargeTunerOpen=1\nMusicKey=2\n'
            printf 'PlayerTranspose=186\nPlayerSpeed=100\nPlayerFile=%s\n' "$work/tune.wav"
            printf 'MainWindowX=0\nMainWindowY=0\nMainWindowWidth=1200\nPlayerX=0\nPlayerY=500\n'
            printf '\n[User]\ntoday=%s\n' "$(date +%Y/%m/%d)"
        } >"$cfg/Velkorin/Selvane.conf"
        LANG="$lang.UTF-8" LANGUAGE="$lang" LC_ALL="" HOME="$work/home" XDG_CONFIG_HOME="$cfg" \
            XDG_DATA_HOME="$work/data-$lang" XDG_RUNTIME_DIR="$work/runtime-$lang" QT_QPA_PLATFORM=xcb \
            "$exe" >"$work/selvane-$lang.out" 2>"$work/selvane-$lang.err" &
        app=$!
        pids+=("$app")
        sleep 14
        import -window root "$out/locale-$lang.png"
        win=$(xdotool search --sync --pid "$app" --onlyvisible --name Selvane | head -n 1)
        xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
        # the view's right end, clear of the other windows
        xdotool mousemove --window "$win" 1150 120 click 3
        sleep 0.8
        import -window root "$out/locale-$lang-menu.png"
        xdotool key Escape
        xdotool windowactivate --sync "$win" key alt+F4 >/dev/null 2>&1 || true
        for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
        kill -TERM "$app" 2>/dev/null || true
        wait "$app" || true
        kill -TERM "$tone" 2>/dev/null || true
        wait "$tone" 2>/dev/null || true
        echo "$lang: $out/locale-$lang.png $out/locale-$lang-menu.png"
    done
    exit 0
fi

build=${1:-build}
out=${2:-.}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
exe="$build/selvane"
[ -x "$exe" ] || { echo "locale-screenshots: $exe is missing; build it first (make build)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-locale-shot.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$root/scripts/tools/make-scale.py" "$work/scale.raw"
sox -q -n -r 44100 -b 16 -c 1 "$work/tune.wav" synth 12 sine 293.66 vol 0.3
SELVANE_DESKTOP_SCREEN=2200x1000x24 bash "$root/scripts/with-virtual-desktop.sh" \
    bash "$root/scripts/with-audio-server.sh" bash "$self" --inside "$work" "$exe" "$out"
