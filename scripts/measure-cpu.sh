#!/usr/bin/env bash
# Measures how much processor time Selvane takes while it listens to a steady
# tone with its window (and so the spectrum view) showing:
#
#   scripts/measure-cpu.sh [BUILD_DIR]        (after `make build`; default build)
#
# The program runs on a virtual display of its own (Xvfb with openbox) against a
# private sound server (PipeWire with its stock quantum, as desktops run it, or
# PulseAudio on request) whose input hears a sine tone, in private settings, home
# and runtime folders. After it has settled, user plus system time is read from
# /proc before and after the measuring span and given in percent of one core,
# as a whole and by thread. Everything started is stopped by its PID afterwards,
# also when something fails.
#
# SELVANE_CPU_SECONDS   length of each measuring window (default 10)
# SELVANE_CPU_WINDOWS   windows one after the other in the run (default 5); the
#                       least is the figure, as single runs on a shared machine
#                       differ by half, and the others are listed beside it
# SELVANE_CPU_FAST=1    with fast readings on (the FastReadings setting)
# SELVANE_CPU_SETTLE    seconds from the start to the span (default 5)
# SELVANE_CPU_TONE_HZ   the tone (default 440)
# SELVANE_CPU_SCREEN    the virtual screen (default 1920x1080x24)
# SELVANE_CPU_KEEP=1    keeps the work folder (the program's output) for a look
# SELVANE_CPU_SERVER    pipewire (default) or pulseaudio
# SELVANE_CPU_FILE      a sound file the program opens and plays (`selvane FILE`)
#                       instead of listening to the tone
# SELVANE_CPU_SPEED     the player's speed in percent (the PlayerSpeed setting)
# SELVANE_CPU_REC_INDEX the recording length's index, 0-13 (RecTimeIndex; default 1)
# SELVANE_CPU_KEEPALIVE_MS  (PulseAudio only) latency of its keep-alive loopback
#                       (default 500). The tests' 20 ms makes the server run a
#                       6.7 ms cycle and hand the input over at that pace, about
#                       150 times a second, whatever the program asks for; on a
#                       desktop the program's own request (46 ms) sets the pace
#                       unless another client wants less. 20 shows that case.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/measure-cpu.sh"

# Fields of a /proc stat file from the state on (the state is index 0, user
# time 11, system time 12, nice 16). The name before them may hold spaces or
# brackets, so the fields are counted from its closing bracket.
stat_fields() {
    local line
    line=$(<"$1") || return 1
    echo "${line##*) }"
}

# Total user plus system clock ticks of a /proc stat file.
stat_ticks() {
    local fields
    read -r -a fields <<<"$(stat_fields "$1")" || return 1
    [ ${#fields[@]} -gt 16 ] || return 1
    echo $((fields[11] + fields[12]))
}

# One line per thread: id, ticks, nice, context switches (the thread's
# wake-ups, give or take preemptions), name.
thread_ticks() {
    local task fields name switches
    for task in /proc/"$1"/task/*; do
        read -r -a fields <<<"$(stat_fields "$task/stat" 2>/dev/null)" || continue
        [ ${#fields[@]} -gt 16 ] || continue
        name=$(cat "$task/comm" 2>/dev/null) || name="?"
        switches=$(awk '/ctxt_switches/ { n += $2 } END { print n + 0 }' "$task/status" 2>/dev/null) || switches=0
        printf '%s %s %s %s %s\n' "${task##*/}" $((fields[11] + fields[12])) "${fields[16]}" "$switches" "$name"
    done
}

# ---------------------------------------------------------------------------
# Inside the private sound server (the script calls itself there).
if [ "${1:-}" = "--inside" ]; then
    work=$2 exe=$3 xvfb_pid=$4
    settle=${SELVANE_CPU_SETTLE:-5}
    seconds=${SELVANE_CPU_SECONDS:-10}
    windows=${SELVANE_CPU_WINDOWS:-5}
    fast=${SELVANE_CPU_FAST:-0}
    tone=${SELVANE_CPU_TONE_HZ:-440}
    hz=$(getconf CLK_TCK)
    server_text() {
        if [ "${SELVANE_CPU_SERVER:-pipewire}" = pulseaudio ]; then
            echo "PulseAudio, its keep-alive loopback at ${SELVANE_AUDIO_KEEPALIVE_MS:-20} ms"
        else
            echo "$(pactl info 2>/dev/null | sed -n 's/^Server Name: //p'), stock quantum"
        fi
    }

    stop_pid() {  # TERM, then KILL after 5 s
        local pid=$1
        kill -0 "$pid" 2>/dev/null || return 0
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    }
    # Waits in the background, so a signal is handled at once rather than after the sleep.
    nap_pid=""
    nap() {
        sleep "$1" &
        nap_pid=$!
        wait "$nap_pid"
        nap_pid=""
    }
    inside_cleanup() {
        local f
        [ -n "$nap_pid" ] && kill "$nap_pid" 2>/dev/null || true
        for f in app sox pacat; do
            [ -s "$work/$f.pid" ] && stop_pid "$(<"$work/$f.pid")"
            rm -f "$work/$f.pid"
        done
        rm -f "$work/inside.pid"
    }
    trap inside_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    echo $$ >"$work/inside.pid"

    file=${SELVANE_CPU_FILE:-}
    if [ -z "$file" ]; then
        # The tone, endless, into the default sink whose monitor is the program's input.
        mkfifo "$work/tone.fifo"
        sox -q -n -t raw -r 44100 -e signed -b 16 -c 1 - synth sine "$tone" vol 0.5 >"$work/tone.fifo" 2>>"$work/tone.log" &
        echo $! >"$work/sox.pid"
        pacat --playback --raw --rate=44100 --channels=1 --format=s16le <"$work/tone.fifo" 2>>"$work/tone.log" &
        echo $! >"$work/pacat.pid"
    fi

    # Today's home-page visit counts as done, and an opener that only notes the
    # request stands in should the date turn meanwhile.
    mkdir -p "$work/config/Velkorin" "$work/home" "$work/runtime" "$work/bin"
    chmod 700 "$work/runtime"
    printf '[Setting]\nFastReadings=%s\nPlayerSpeed=%s\nRecTimeIndex=%s\n\n[User]\ntoday=%s\n' "$fast" \
        "${SELVANE_CPU_SPEED:-100}" "${SELVANE_CPU_REC_INDEX:-1}" "$(date +%Y/%m/%d)" \
        >"$work/config/Velkorin/Selvane.conf"
    printf '#!/bin/sh\necho "$*" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
    chmod +x "$work/bin/xdg-open"

    # The meter report (one line a second) shows that the tone was heard.
    PATH="$work/bin:$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
        QT_QPA_PLATFORM=xcb SELVANE_REPORT_METER=1 SELVANE_REPORT_STARTUP=1 \
        "$exe" ${file:+"$file"} >"$work/selvane.out" 2>"$work/selvane.err" &
    app=$!
    echo "$app" >"$work/app.pid"

    nap "$settle"
    if ! kill -0 "$app" 2>/dev/null; then
        echo "measure-cpu: the program ended before the measurement; its messages:" >&2
        sed 's/^/  /' "$work/selvane.err" | head -n 20 >&2
        exit 1
    fi
    if [ -z "$file" ] && ! kill -0 "$(<"$work/pacat.pid")" 2>/dev/null; then
        echo "measure-cpu: the tone could not be played:" >&2
        sed 's/^/  /' "$work/tone.log" >&2
        exit 1
    fi
    # The main window carries the program's class; the hidden helper windows do not.
    if command -v xwininfo >/dev/null 2>&1; then
        xwininfo -root -tree >"$work/windows" 2>&1 || true
        if ! grep -qF '("selvane" "Selvane")' "$work/windows"; then
            echo "measure-cpu: the program's window is not on the display" >&2
            exit 1
        fi
    fi

    pct() { awk -v t="$1" -v hz="$hz" -v w="$2" 'BEGIN { printf "%.2f", 100 * t / hz / w }'; }
    best="" best_pct="" all=""
    for w in $(seq "$windows"); do
        thread_ticks "$app" >"$work/threads.before.$w"
        app0=$(stat_ticks "/proc/$app/stat")
        x0=$(stat_ticks "/proc/$xvfb_pid/stat")
        t0=$EPOCHREALTIME
        nap "$seconds"
        t1=$EPOCHREALTIME
        app1=$(stat_ticks "/proc/$app/stat") || { echo "measure-cpu: the program ended during the measurement" >&2; exit 1; }
        x1=$(stat_ticks "/proc/$xvfb_pid/stat")
        thread_ticks "$app" >"$work/threads.after.$w"
        wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
        p=$(pct $((app1 - app0)) "$wall")
        echo "$wall $(pct $((x1 - x0)) "$wall")" >"$work/window.$w"
        all="$all $p"
        if [ -z "$best" ] || awk -v a="$p" -v b="$best_pct" 'BEGIN { exit !(a < b) }'; then
            best=$w best_pct=$p
        fi
    done
    read -r wall xpct <"$work/window.$best"
    read -r -a total <<<"$(stat_fields "/proc/$app/stat")"
    utime=${total[11]} stime=${total[12]}
    meter=$(grep '^meter: ' "$work/selvane.out" | tail -n 1 | sed 's/^meter: //' || true)

    mean=$(echo "$all" | awk '{ for (i = 1; i <= NF; ++i) t += $i; printf "%.2f", t / NF }')
    if [ -n "$file" ]; then
        source_text="playing $(basename "$file") at ${SELVANE_CPU_SPEED:-100} %"
    else
        source_text="listening to a ${tone} Hz sine"
    fi
    echo "measure-cpu: Selvane used $best_pct % of one core (the least of $windows windows of ${seconds} s:$all;" \
        "mean $mean) with fast readings $([ "$fast" = 1 ] && echo on || echo off)" \
        "($source_text; the meter showed ${meter:-nothing};" \
        "$(server_text))."
    echo "  start to the first painted window: $(sed -n 's/^first-paint-ms: //p' "$work/selvane.out" | head -n 1) ms"
    echo "  resident memory at the end: $(sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/$app/status")," \
        "peak $(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$app/status") (recording length index ${SELVANE_CPU_REC_INDEX:-1})"
    echo "  by thread in that window (percent of one core, then wake-ups a second; main is the interface thread," \
        "the analysis thread runs at nice 5):"
    awk -v hz="$hz" -v w="$wall" -v main="$app" '
        NR == FNR { before[$1] = $2; switches[$1] = $4; next }
        {
            name = $5; for (i = 6; i <= NF; ++i) name = name " " $i
            d = $2 - (($1 in before) ? before[$1] : 0)
            s = $4 - (($1 in switches) ? switches[$1] : 0)
            note = ($1 == main) ? " (main)" : " [" $1 "]"
            if ($3 != 0) note = note " nice " $3
            if (d > 0 || s > 0) printf "%8.2f %%  %7.1f /s  %s%s\n", 100 * d / hz / w, s / w, name, note
        }' "$work/threads.before.$best" "$work/threads.after.$best" | sort -rn | sed 's/^/  /'
    echo "  since its start: user $(awk -v t="$utime" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }') s," \
        "system $(awk -v t="$stime" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }') s."
    echo "  beside it the virtual display server (Xvfb), which receives the window's pictures," \
        "used $xpct %."
    exit 0
fi

# ---------------------------------------------------------------------------
# Outside: the virtual display, then the private sound server around the rest.
build=${1:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
exe="$build/selvane"
if [ ! -x "$exe" ]; then
    echo "measure-cpu: $exe is missing; build it first (make build)" >&2
    exit 1
fi
missing=()
server=${SELVANE_CPU_SERVER:-pipewire}
case "$server" in
pipewire) server_script=with-pipewire-server.sh server_tools="pipewire wireplumber pipewire-pulse dbus-daemon" ;;
pulseaudio) server_script=with-audio-server.sh server_tools="pulseaudio" ;;
*)
    echo "measure-cpu: SELVANE_CPU_SERVER must be pipewire or pulseaudio, not '$server'" >&2
    exit 2
    ;;
esac
for tool in Xvfb openbox sox pacat pactl $server_tools; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "measure-cpu: missing tools: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-cpu.XXXXXX")
xvfb_pid=""
wm_pid=""
server_pid=""
cleanup() {
    local pid f
    # The inside stops what it started; whatever it could not stop goes here.
    if [ -s "$work/inside.pid" ]; then
        pid=$(<"$work/inside.pid")
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    for f in app sox pacat; do
        [ -s "$work/$f.pid" ] || continue
        pid=$(<"$work/$f.pid")
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    for pid in $server_pid $wm_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -s "$work/opened" ]; then
        echo "measure-cpu: the program asked to open $(head -n 1 "$work/opened")"
    fi
    [ -n "${SELVANE_CPU_KEEP:-}" ] && echo "measure-cpu: kept $work" || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck source=scripts/virtual-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/virtual-display.sh"
start_virtual_display "$work" "${SELVANE_CPU_SCREEN:-1920x1080x24}" measure-cpu || exit 1
unset WAYLAND_DISPLAY
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

echo "measure-cpu: $(nproc) cores, $(grep -m1 '^model name' /proc/cpuinfo | sed 's/.*: //')"
SELVANE_AUDIO_KEEPALIVE_MS=${SELVANE_CPU_KEEPALIVE_MS:-500} \
    bash "$root/scripts/$server_script" bash "$self" --inside "$work" "$exe" "$xvfb_pid" &
server_pid=$!
status=0
wait "$server_pid" || status=$?
server_pid=""
exit "$status"
