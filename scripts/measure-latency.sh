#!/usr/bin/env bash
# Measures how soon Selvane names a new note: a tone steps from D4 to A4 again and
# again in the input of a private sound server, and the time from each step to
# the first track frame that names A4 is taken, with the program's default
# settings (the precise pitch mode on, fast readings off):
#
#   scripts/measure-latency.sh [BUILD_DIR]      (after `make build`; default build)
#
# The program runs on a virtual display of its own (Xvfb with openbox) in private
# settings, home and runtime folders, and prints each track frame with the
# monotonic clock's time (SELVANE_REPORT_READINGS=1). The tone is written into the
# server in real time, 10 ms at a time and at most 30 ms ahead; the steps fall at
# random moments against the capture (D4 lasts 0.9 to 1.5 s, A4 0.8 s). Each step
# is stamped where it reaches the program's input: a recorder on the sink's monitor
# (the source the program listens to, with 5 ms of latency) notes the monotonic
# time at which each piece of the monitor arrives, and the step's sample is found
# in that stream by its place in the tone. The figure so counts from the moment
# the new note is in the input to the frame that names it. Everything started is
# stopped by its PID afterwards, also when something fails.
#
# SELVANE_LATENCY_CHANGES   steps per setting (default 20)
# SELVANE_LATENCY_FAST=1    a second run with fast readings on (they change only
#                           the spectrum's rate, so the figures should agree)
# SELVANE_LATENCY_KEEP=1    keeps the work folder (readings, step times) for a look
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/measure-latency.sh"

# ---------------------------------------------------------------------------
# Inside the private sound server (the script calls itself there).
if [ "${1:-}" = "--inside" ]; then
    work=$2 exe=$3
    changes=${SELVANE_LATENCY_CHANGES:-20}
    runs="default"
    [ "${SELVANE_LATENCY_FAST:-0}" = 1 ] && runs="default fast"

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
        for f in app writer pacat parec stamp; do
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
    # Where each step falls in the tone, in samples from its first one.
    times.write("".join("%d\n" % n for n in steps))
for n in range(0, len(pcm) // 2, chunk):
    while time.monotonic() < t0 + n / rate - lead:
        time.sleep(0.002)
    out.write(pcm[2 * n:2 * (n + chunk)])
    out.flush()
PY

    # The stamper: reads the monitor as it arrives and notes, for each piece, the
    # monotonic time and the count of samples read by then.
    cat >"$work/stamp.py" <<'PY'
import os, sys, time
out = open(sys.argv[1], "w")
fd, total = sys.stdin.fileno(), 0
while True:
    data = os.read(fd, 882)
    if not data:
        break
    now = time.monotonic()
    total += len(data) // 2
    # the first sample that is not silence, once, for finding the tone in the stream
    out.write("%.6f %d %s\n" % (now, total, data.hex()) if total <= 44100 * 4 else "%.6f %d\n" % (now, total))
out.close()
PY

    mkdir -p "$work/home" "$work/runtime" "$work/bin"
    chmod 700 "$work/runtime"
    printf '#!/bin/sh\necho "$*" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
    chmod +x "$work/bin/xdg-open"

    for name in $runs; do
        run="$work/$name"
        fast=0
        [ "$name" = fast ] && fast=1
        mkdir -p "$run/config/Velkorin"
        # The product's defaults but for the one setting a run is about.
        if [ "$fast" = 1 ]; then
            printf '[Setting]\nFastReadings=1\n\n[User]\ntoday=%s\n' "$(date +%Y/%m/%d)" \
                >"$run/config/Velkorin/Selvane.conf"
        else
            printf '[User]\ntoday=%s\n' "$(date +%Y/%m/%d)" >"$run/config/Velkorin/Selvane.conf"
        fi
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
        # The monitor, as the program hears it, stamped as it arrives.
        mkfifo "$run/monitor.fifo"
        python3 "$work/stamp.py" "$run/monitor" <"$run/monitor.fifo" &
        echo $! >"$work/stamp.pid"
        parec --record --device=selvane_in --raw --rate=44100 --channels=1 --format=s16le \
            --latency-msec=5 >"$run/monitor.fifo" 2>>"$run/monitor.log" &
        echo $! >"$work/parec.pid"
        sleep 0.5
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
        stop_pid "$(<"$work/parec.pid")"
        rm -f "$work/parec.pid"
        stop_pid "$(<"$work/stamp.pid")"  # ends by itself at the end of the stream
        rm -f "$work/stamp.pid"
        stop_pid "$(<"$work/app.pid")"
        rm -f "$work/app.pid"
    done

    python3 - "$work" $runs <<'PY'
import statistics, sys
work, runs = sys.argv[1], sys.argv[2:]
for name in runs:
    run = "%s/%s" % (work, name)
    plan = [int(l) for l in open(run + "/steps") if l.strip()]
    # The monitor's pieces: (arrival time, samples read by then), and where the tone
    # starts in it (its first sample that is not silence).
    pieces, start, read = [], None, 0
    for line in open(run + "/monitor"):
        f = line.split()
        t, total = float(f[0]), int(f[1])
        if start is None and len(f) > 2:
            data = bytes.fromhex(f[2])
            for i in range(0, len(data), 2):
                if abs(int.from_bytes(data[i:i + 2], "little", signed=True)) > 50:
                    start = read + i // 2
                    break
        pieces.append((t, total))
        read = total
    if start is None:
        sys.exit("measure-latency: the tone never reached the input")
    def stamp(n):  # monotonic time at which monitor sample n was in the input
        for t, total in pieces:
            if total > n:
                return t - (total - 1 - n) / 44100.0
        return None
    steps = [stamp(start + n) for n in plan]
    frames = []
    for line in open(run + "/selvane.err"):
        if line.startswith("reading: "):
            f = line.split()
            frames.append((float(f[1]), int(f[3]) if f[2] == "note" else -1))
    if len(frames) < 2:
        sys.exit("measure-latency: no track frames were printed (%s)" % name)
    span = frames[-1][0] - frames[0][0]
    lat, missed, wrong = [], 0, 0
    for t in steps:
        if t is None:
            missed += 1
            continue
        hit = next((r for r, note in frames if r > t and note == 48), None)
        if hit is None or hit - t > 0.8:  # A4 lasts 0.8 s: later than that is a miss
            missed += 1
        else:
            lat.append(1000 * (hit - t))
    first, last = steps[0] or 0, (steps[-1] or 0) + 0.8
    wrong = sum(1 for r, note in frames if first <= r <= last and note not in (-1, 41, 48))
    setting = "fast readings on" if name == "fast" else "default settings"
    line = "measure-latency: %s (%.1f frames a second): " % (setting, (len(frames) - 1) / span)
    if lat:
        line += "D4 to A4 named after median %.0f ms, worst %.0f ms, best %.0f ms over %d steps" % (
            statistics.median(lat), max(lat), min(lat), len(lat))
    if missed:
        line += "; %d steps not named within 0.8 s" % missed
    line += "; %d frames named a note not played" % wrong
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
for tool in Xvfb openbox pacat parec pactl pulseaudio python3; do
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
    for f in app writer pacat parec stamp; do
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
