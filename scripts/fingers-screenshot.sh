#!/usr/bin/env bash
# Shows the report's "Fingers" tab at work: Selvane on a virtual display of its
# own, listening (through a private sound server) to a first-position scale
# with known deviations in 1=D, then in 1=G (scripts/tools/make-key-scale.py),
# with the view's key set to match and the report opened on the tab. The 1=D
# run listens long enough to leave a session in the practice log, so the 1=G
# runs show a history row. Saves the report window of each run:
#
#   scripts/fingers-screenshot.sh [BUILD_DIR] [OUT_DIR]
#
# Writes OUT_DIR/guide-fingers-d.png, guide-fingers-g.png (and -tip.png, with
# the hover over the outer 2nd finger) and guide-fingers-g-zh.png and prints the
# practice log. Everything started is
# stopped by its PID afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/fingers-screenshot.sh"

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
    mkdir -p "$work/home" "$work/data"

    # run KEY MUSICKEY LANG SECONDS NAME
    run() {
        local key=$1 musickey=$2 lang=$3 seconds=$4 name=$5
        local cfg="$work/config-$name" rt="$work/runtime-$name"
        mkdir -p "$cfg/Velkorin" "$rt"
        chmod 700 "$rt"
        printf '[Setting]\nPrecisePitch=1\nMusicKey=%s\nFingerPosition=1\n\n[User]\ntoday=%s\n' \
            "$musickey" "$(date +%Y/%m/%d)" >"$cfg/Velkorin/Selvane.conf"
        pacat --playback --raw --rate=44100 --channels=1 --format=s16le <"$work/scale-$key.raw" \
            2>>"$work/scale.log" &
        local tone=$!
        pids+=("$tone")
        LANG="$lang.UTF-8" LC_ALL="" HOME="$work/home" XDG_CONFIG_HOME="$cfg" XDG_DATA_HOME="$work/data" \
            XDG_RUNTIME_DIR="$rt" QT_QPA_PLATFORM=xcb \
            "$exe" >"$work/selvane-$name.out" 2>"$work/selvane-$name.err" &
        local app=$!
        pids+=("$app")
        sleep 4
        local win
        win=$(xdotool search --sync --pid "$app" --onlyvisible --name Selvane | head -n 1)
        xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
        xdotool mousemove --window "$win" 700 150 click 3
        sleep 0.7
        # From the menu's bottom: "Input Device", "Large Tuner", "Full Screen Display", "Take", "Intonation Report".
        xdotool key Up Up Up Up Up Return
        sleep 1.5
        local rep
        rep=$(xdotool search --sync --pid "$app" --onlyvisible --class selvane | grep -v "^$win\$" | head -n 1)
        xdotool windowsize "$rep" 900 560 >/dev/null 2>&1 || true
        xdotool windowmove "$rep" 40 40 >/dev/null 2>&1 || true
        sleep 0.5
        # The third tab.
        xdotool windowactivate --sync "$rep" >/dev/null 2>&1 || true
        xdotool key ctrl+Tab ctrl+Tab
        sleep "$seconds"
        if [ "$name" = guide-fingers-g ]; then
            # The hover over the outer string's 2nd finger (C5 in 1=G), with the screen around it.
            local x y w h
            x=$(xwininfo -id "$rep" | awk '/Absolute upper-left X/ {print $NF}')
            y=$(xwininfo -id "$rep" | awk '/Absolute upper-left Y/ {print $NF}')
            w=$(xwininfo -id "$rep" | awk '/Width:/ {print $NF}')
            h=$(xwininfo -id "$rep" | awk '/Height:/ {print $NF}')
            xdotool mousemove $((x + 500)) $((y + 378))
            sleep 2.5
            import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$name-tip.png"
        fi
        # Away from the marks, so no tooltip covers them.
        xdotool mousemove 1500 880
        sleep 1
        import -window "$rep" "$out/$name.png"
        # Closed as a user closes it, so that the session goes into the log.
        xdotool windowactivate --sync "$win" key alt+F4 >/dev/null 2>&1 || true
        for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
        kill -TERM "$app" 2>/dev/null || true
        wait "$app" || true
        kill -TERM "$tone" 2>/dev/null || true
        wait "$tone" 2>/dev/null || true
        echo "$name: $out/$name.png"
    }
    run D 2 en_US 72 guide-fingers-d
    run G 7 en_US 38 guide-fingers-g
    run G 7 zh_CN 38 guide-fingers-g-zh
    log="$work/data/Velkorin/Selvane/intonation-log.csv"
    if [ -s "$log" ]; then echo "practice log:"; cat "$log"; else echo "practice log: nothing (no session reached a minute)"; fi
    exit 0
fi

# ---------------------------------------------------------------------------
# Outside: the scales, the virtual display, then the private sound server.
build=${1:-build}
out=${2:-docs/screenshots}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
exe="$build/selvane"
if [ ! -x "$exe" ]; then
    echo "fingers-screenshot: $exe is missing; build it first (make build)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-fingers-shot.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$root/scripts/tools/make-key-scale.py" "$work/scale-D.raw" D 3
python3 "$root/scripts/tools/make-key-scale.py" "$work/scale-G.raw" G 2

SELVANE_DESKTOP_SCREEN=1600x900x24 bash "$root/scripts/with-virtual-desktop.sh" \
    bash "$root/scripts/with-audio-server.sh" bash "$self" --inside "$work" "$exe" "$out"
