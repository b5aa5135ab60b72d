#!/usr/bin/env bash
# Measures how soon Selvane names a new note: a tone steps from D4 to A4 again and
# again in the input of a private sound server, and the time from each step to
# the first reading that names A4 is taken, with fast readings off and on:
#
#   scripts/measure-latency.sh [BUILD_DIR]      (after `make build`; default build)
#
# The program runs on a virtual display of its own (Xvfb with openbox) in private
# settings, home and runtime folders, and prints each reading with the monotonic
# clock's time (SELVANE_REPORT_READINGS=1). The tone is written into the server
# in real time, 10 ms at a time and at most 30 ms ahead, by a small writer that
# notes the monotonic time at which it hands over the first A4 sample; the steps
# fall at random moments against the capture's blocks (D4 lasts 0.9 to 1.5 s, A4
# 0.8 s). The figure counts from that hand-over, so it includes the sound
# server's own delay and up to 30 ms of queued sound. Everything started is stopped
# by its PID afterwards, also when something fails.
#
# SELVANE_LATENCY_CHANGES   steps per setting (default 20)
# SELVANE_LATENCY_PRECISE=1 with the precise pitch mode on in both runs
# SELVANE_LATENCY_KEEP=1    keeps the work folder (readings, step times) for a look
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/measure-latency.sh"

# ---------------------------------------------------------------------------
# Inside the private sound server (the script calls itself there).
if [ "${1:-}" = "--inside" ]; then
    work=$2 exe=$3
    changes=${SELVANE_LATENCY_CHANGES:-20}
    precise=${SELVANE_LATENCY_PRECISE:-0}

    stop_pid() {  # TERM, then KILL after 5 s
        local pid=$1
        kill -0 "$pid" 2>/dev/null || return 0
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    }
    inside_cleanup() {
        local f
        for f in app writer pacat; do
            [ -s "$work/$f.pid" ] && stop_pid "$(<"$work/$f.pid")"
            rm -f "$work/$f.pid"
        done
        rm -f "$work/inside.pid"
    }
    trap inside_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    echo $$ >"$work/inside.pid"

    # The tone writer: D4 and A4 with partials, in real time, noting each step.
    cat >"$work/steps.py" <<'PY'
import math, os, random, struct, sys, time
changes, times_path = int(sys.argv[1]), sys.argv[2]
rate, chunk, lead = 44100, 441, 0.03
random.seed(16)
plan = []  # (hz, samples) pieces; a step is the start of each A4 piece
plan.append((293.66, int(rate * 2.0)))
for _ in range(changes):
    plan.append((440.0, int(rate * 0.8)))
    plan.append((293.66, int(rate * random.uniform(0.9, 1.5))))
# The whole sound first, so that writing it in real time costs next to nothing.
pcm, steps, phase = bytearray(), [], 0.0
for hz, count in plan:
    count -= count % chunk  # steps on chunk edges: the first A4 sample starts a chunk
    if hz == 440.0:
        steps.append(len(pcm) // 2)
    for i in range(count):
        v = math.sin(phase) + 0.5 * math.sin(2 * phase) + 0.25 * math.sin(3 * phase)
        phase += 2 * math.pi * hz / rate
        pcm += struct.pack("<h", int(7000 * v))
out = sys.stdout.buffer
t0 = time.monotonic()
with open(times_path, "w") as times:
    for n in range(0, len(pcm) // 2, chunk):
        while time.monotonic() < t0 + n / rate - lead:
            time.sleep(0.002)
        if steps and n == steps[0]:
            times.write("%.6f\n" % time.monotonic())
            times.flush()
            steps.pop(0)
        out.write(pcm[2 * n:2 * (n + chunk)])
        out.flush()
PY

    mkdir -p "$work/home" "$work/runtime" "$work/bin"
    chmod 700 "$work/runtime"
    printf '#!/bin/sh\necho "$*" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
    chmod +x "$work/bin/xdg-open"

    for fast in 0 1; do
        run="$work/fast$fast"
        mkdir -p "$run/config/Velkorin"
        printf '[Setting]\nFastReadings=%s\nPrecisePitch=%s\n\n[User]\ntoday=%s\n' "$fast" "$precise" \
            "$(date +%Y/%m/%d)" >"$run/config/Velkorin/Selvane.conf"
        PATH="$work/bin:$PATH" HOME="$work/home" XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$work/runtime" \
            QT_QPA_PLATFORM=xcb SELVANE_REPORT_READINGS=1 \
            "$exe" >"$run/selvane.out" 2>"$run/selvane.err" &
        echo $! >"$work/app.pid"
        sleep 3
        if ! kill -0 "$(<"$work/app.pid")" 2>/dev/null; then
            echo "measure-latency: the program ended before the measurement; its messages:" >&2
            sed 's/^/  /' "$run/selvane.err" | head -n 20 >&2
            exit 1
        fi
        mkfifo "$run/tone.fifo"
        pacat --playback --raw --rate=44100 --channels=1 --format=s16le --latency-msec=20 \
            <"$run/tone.fifo" 2>>"$run/tone.log" &
        echo $! >"$work/pacat.pid"
        python3 "$work/steps.py" "$changes" "$run/steps" >"$run/tone.fifo" 2>>"$run/tone.log" &
        echo $! >"$work/writer.pid"
        if ! wait "$(<"$work/writer.pid")"; then
            echo "measure-latency: the tone could not be played:" >&2
            sed 's/^/  /' "$run/tone.log" >&2
            exit 1
        fi
        rm -f "$work/writer.pid"
        stop_pid "$(<"$work/pacat.pid")"
        rm -f "$work/pacat.pid"
        sleep 0.5
        stop_pid "$(<"$work/app.pid")"
        rm -f "$work/app.pid"
    done

    python3 - "$work" "$precise" <<'PY'
import statistics, sys
work, precise = sys.argv[1], sys.argv[2] == "1"
for fast in (0, 1):
    run = "%s/fast%d" % (work, fast)
    steps = [float(l) for l in open(run + "/steps") if l.strip()]
    readings = []
    for line in open(run + "/selvane.err"):
        if line.startswith("reading: "):
            f = line.split()
            readings.append((float(f[1]), int(f[3])))
    if len(readings) < 2:
        sys.exit("measure-latency: no readings were printed (fast readings %s)" % ("on" if fast else "off"))
    span = readings[-1][0] - readings[0][0]
    lat, missed = [], 0
    for t in steps:
        hit = next((r for r, note in readings if r > t and note == 48), None)
        if hit is None or hit - t > 0.8:  # A4 lasts 0.8 s: later than that is a miss
            missed += 1
        else:
            lat.append(1000 * (hit - t))
    mode = "precise pitch" if precise else "default pitch"
    line = "measure-latency: fast readings %-3s (%s, %.1f readings a second): " % (
        "on" if fast else "off", mode, (len(readings) - 1) / span)
    if lat:
        line += "D4 to A4 named after median %.0f ms, worst %.0f ms, best %.0f ms over %d steps" % (
            statistics.median(lat), max(lat), min(lat), len(lat))
    if missed:
        line += "; %d steps not named within 0.8 s" % missed
    print(line)
PY
    exit 0
fi

# ---------------------------------------------------------------------------
# Outside: the virtual display, then the private sound server around the rest.
build=${1:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
exe="$build/selvane"
if [ ! -x "$exe" ]; then
    echo "measure-latency: $exe is missing; build it first (make build)" >&2
    exit 1
fi
missing=()
for tool in Xvfb openbox pacat pactl pulseaudio python3; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "measure-latency: missing tools: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-latency.XXXXXX")
xvfb_pid=""
wm_pid=""
server_pid=""
cleanup() {
    local pid f
    if [ -s "$work/inside.pid" ]; then
        pid=$(<"$work/inside.pid")
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    for f in app writer pacat; do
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
        echo "measure-latency: the program asked to open $(head -n 1 "$work/opened")"
    fi
    [ -n "${SELVANE_LATENCY_KEEP:-}" ] && echo "measure-latency: kept $work" || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck source=scripts/virtual-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/virtual-display.sh"
start_virtual_display "$work" 1280x800x24 measure-latency || exit 1
unset WAYLAND_DISPLAY
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

echo "measure-latency: $(nproc) cores, $(grep -m1 '^model name' /proc/cpuinfo | sed 's/.*: //')"
bash "$root/scripts/with-audio-server.sh" bash "$self" --inside "$work" "$exe" &
server_pid=$!
status=0
wait "$server_pid" || status=$?
server_pid=""
exit "$status"
