#!/usr/bin/env bash
# The take window driven as a player drives it, on a virtual desktop of its own
# with a private sound server: a phrase played into the input is recorded, the
# take of the recording is opened, notes are played from it (and heard back at
# the sink's monitor, their pitch measured), then a file's take loops a stretch
# in the player; both exports are written and read back.
#
#   scripts/take-screenshot.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
#
# Writes OUT_DIR/guide-take.png (the recording's take) and guide-take-file.png
# (a file's take with a stretch looping), prints what it heard and fails when a
# clicked note was not heard as the take has it, the loop did not repeat, or an
# export is missing (CTest runs it as Acceptance.take). Everything started is
# stopped by its PID afterwards.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/take-screenshot.sh"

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
    open_take() {
        eval "$(xdotool getwindowgeometry --shell "$main")"
        xdotool mousemove $((X + WIDTH - 300)) $((Y + 60)) click 3
        sleep 0.8
        # From the bottom: "Input Device", "Large Tuner", "Full Screen Display", "Take".
        xdotool key Up Up Up Up Return
        take=$(xdotool search --sync --onlyvisible --name "^Take$" | head -n 1)
        xdotool windowsize "$take" 1100 640 windowmove "$take" 40 140
        sleep 2
    }
    # heard SECONDS NAME: what the sink plays for that long, as a WAV, then its notes.
    sink_monitor=$(pactl get-default-sink).monitor
    heard() {
        timeout "$1" parec -d "$sink_monitor" --file-format=wav --rate=44100 --channels=1 --format=s16le \
            "$work/$2.wav" || true
        echo "take-screenshot: heard ($2):"
        "$build/selvane-analyze" --notes "$work/$2.wav" || true
        "$build/selvane-analyze" --notes --csv "$work/$2.wav" >"$work/$2.csv" || true
    }
    failed=0
    check() {  # what, then a python expression over heard (rows of the heard CSV) and take (the export's)
        if python3 - "$work" "$2" "$3" <<'PY'
import csv, sys
work, name, expr = sys.argv[1:]
def rows(path):
    try:
        with open(path) as f:
            return list(csv.reader(f))
    except OSError:
        return []
heard = rows(f"{work}/{name}.csv")[1:]
take = rows(f"{work}/take.csv")
sys.exit(0 if eval(expr) else 1)
PY
        then echo "take-screenshot: ok: $1"; else echo "take-screenshot: FAILED: $1" >&2; failed=1; fi
    }

    # 1. The example phrase played into the input, recorded by the program.
    "$build/selvane-example" "$work/example.wav" >/dev/null
    settings="MusicKey=2"  # 1 = D, the erhu's usual key
    start_app rec
    sleep 1
    paplay "$work/example.wav"
    sleep 0.5
    echo "take-screenshot: played the example phrase into the input; its notes:"
    "$build/selvane-analyze" --notes "$work/example.wav"
    open_take
    import -window "$take" -frame "$out/guide-take.png"
    echo "take-screenshot: $out/guide-take.png"
    # Two notes played from the take by a click on their bars, found on the screen
    # in two columns of the curve.
    note_y() {  # the window's row of a note's coloured bar at column $1
        import -window "$take" "$work/shot.png"
        convert "$work/shot.png" -crop "1x520+$1+60" txt:- | python3 -c '
import re, sys
rows = []
for line in sys.stdin:
    m = re.match(r"0,(\d+): \((\d+),(\d+),(\d+)", line)
    if not m:
        continue
    y, r, g, b = (int(v) for v in m.groups())
    if max(r, g, b) - min(r, g, b) > 80 and b < 120:  # green, yellow or red
        rows.append(y)
print(60 + rows[len(rows) // 2] if rows else -1)'
    }
    # The exports, by their keys, into the dialogs.
    for kind in csv png; do
        xdotool windowactivate --sync "$take" key "ctrl+$([ $kind = csv ] && echo e || echo p)"
        sleep 1.2
        xdotool key ctrl+a
        xdotool type --delay 20 "$work/take.$kind"
        xdotool key Return
        sleep 1
    done
    echo "take-screenshot: exported CSV:"
    cat "$work/take.csv"
    echo "take-screenshot: exported picture: $(identify "$work/take.png" 2>/dev/null || file "$work/take.png")"
    cp "$work/take.png" "${TMPDIR:-/tmp}/selvane-take-export.png" &&
        echo "take-screenshot: a copy kept as ${TMPDIR:-/tmp}/selvane-take-export.png"
    check "the export's header" take 'take[0] == "start_s,end_s,note,note_index,mean_cents,vibrato_cents,vibrato_hz".split(",") and len(take) > 5'
    [ -s "$work/take.png" ] && identify "$work/take.png" >/dev/null 2>&1 && echo "take-screenshot: ok: the picture" ||
        { echo "take-screenshot: FAILED: the picture" >&2; failed=1; }
    n=0
    for cx in 230 585; do
        n=$((n + 1))
        cy=$(note_y $cx)
        echo "take-screenshot: note $n's bar at $cx,$cy in the window"
        [ "$cy" -gt 0 ] || { echo "take-screenshot: no note found on the screen" >&2; exit 1; }
        xdotool mousemove --window "$take" "$cx" "$cy" click 1 &
        heard 2.2 "note$n"
        check "note $n heard once, as long as in the take" "note$n" \
            'len(heard) == 1 and any(r[2] == heard[0][2] and abs((float(r[1]) - float(r[0])) - (float(heard[0][1]) - float(heard[0][0]))) < 0.1 for r in take[1:])'
    done
    stop_app

    # 2. A file in the player: a stretch of its take dragged becomes the A-B loop.
    python3 "$root/scripts/tools/make-scale.py" "$work/scale.wav" 1
    settings=""
    start_app player "$work/scale.wav"
    player=$(xdotool search --sync --onlyvisible --name "^scale\.wav" | head -n 1)
    xdotool windowmove "$player" 20 520
    sleep 1
    open_take
    eval "$(xdotool getwindowgeometry --shell "$take")"
    # a drag over about three seconds: the end of E4 and the start of #F4
    xdotool mousemove $((X + 190)) $((Y + 200)) mousedown 1
    for dx in 10 20 30 40 50; do xdotool mousemove $((X + 190 + dx)) $((Y + 200)); sleep 0.05; done
    xdotool mouseup 1
    sleep 0.3
    heard 9 loop
    # 9 s of a 4 s-a-note scale: three notes at most; of a loop of a second and a half, many
    check "the stretch heard over and over" loop 'len(heard) >= 6 and len({r[2] for r in heard}) <= 2'
    import -window "$take" -frame "$out/guide-take-file.png"
    xdotool windowactivate --sync "$player" >/dev/null 2>&1 || true
    sleep 0.5
    import -window "$player" -frame "$work/player-loop.png"
    echo "take-screenshot: $out/guide-take-file.png"
    stop_app
    exit $failed
fi

build=${1:-build}
out=${2:-$root/docs/screenshots}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-take.XXXXXX")
trap 'rm -rf "$work"' EXIT
SELVANE_DESKTOP_SCREEN=1600x900x24 bash "$root/scripts/with-virtual-desktop.sh" \
    bash "$root/scripts/with-audio-server.sh" bash "$self" --inside "$work" "$build" "$out"
