#!/usr/bin/env bash
# The figures of the whole program, as the README gives them:
#
#   scripts/figures.sh [BUILD_DIR]      (after `make build`; default build)
#
# - processor time while listening to a tone for 60 s with the spectrum view
#   showing (six windows of 10 s; the least and the mean), fast readings off and
#   on, on a private PipeWire and a private PulseAudio server;
# - the same while a file (a scale, made here) plays at 75 % speed;
# - resident memory after that minute at the default recording length (1 minute)
#   and at the longest (30 minutes), and what the longest takes once full;
# - the start of the program to its first painted window (each run's);
# - the Debian package's size, and what it takes installed.
# Run it on a quiet machine: the other programs' load shows in every figure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
[ -x "$build/selvane" ] || { echo "figures: $build/selvane is missing; build first (make build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-figures.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$root/scripts/tools/make-scale.py" "$work/scale.wav" 4

rows=()
starts=()
# run LABEL [VAR=VALUE...]: one measurement; adds a row.
run() {
    local label=$1
    shift
    echo "figures: $label ..." >&2
    if ! env SELVANE_CPU_SECONDS=10 SELVANE_CPU_WINDOWS=6 "$@" bash "$root/scripts/measure-cpu.sh" "$build" \
        >"$work/out" 2>&1; then
        cat "$work/out" >&2
        rows+=("| $label | failed | | | |")
        return
    fi
    local least mean main rss start
    least=$(sed -n 's/.*used \([0-9.]*\) % of one core.*/\1/p' "$work/out")
    mean=$(sed -n 's/.*mean \([0-9.]*\)).*/\1/p' "$work/out")
    main=$(sed -n 's/^ *\([0-9.]*\) %.*(main)$/\1/p' "$work/out")
    rss=$(sed -n 's/.*resident memory at the end: \([0-9]*\) kB.*/\1/p' "$work/out")
    start=$(sed -n 's/.*first painted window: \([0-9.]*\) ms/\1/p' "$work/out")
    [ -n "$start" ] && starts+=("$start")
    rows+=("| $label | $least % | $mean % | $main % | $((rss / 1024)) MiB |")
}

run "listening, PipeWire" SELVANE_CPU_SERVER=pipewire
run "listening, fast readings, PipeWire" SELVANE_CPU_SERVER=pipewire SELVANE_CPU_FAST=1
run "listening, PulseAudio" SELVANE_CPU_SERVER=pulseaudio
run "listening, fast readings, PulseAudio" SELVANE_CPU_SERVER=pulseaudio SELVANE_CPU_FAST=1
run "a file at 75 %, PipeWire" SELVANE_CPU_SERVER=pipewire SELVANE_CPU_FILE="$work/scale.wav" SELVANE_CPU_SPEED=75
run "a file at 75 %, fast readings, PipeWire" SELVANE_CPU_SERVER=pipewire SELVANE_CPU_FAST=1 \
    SELVANE_CPU_FILE="$work/scale.wav" SELVANE_CPU_SPEED=75
run "a file at 75 %, PulseAudio" SELVANE_CPU_SERVER=pulseaudio SELVANE_CPU_FILE="$work/scale.wav" SELVANE_CPU_SPEED=75
run "listening, longest recording (30 min), PipeWire" SELVANE_CPU_SERVER=pipewire SELVANE_CPU_REC_INDEX=13

echo
echo "| 60 s of | CPU, least 10 s (one core) | CPU, mean | interface thread | resident memory after it |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
# The recording's store: 44100 16-bit samples a second plus one, twice over
# (the second half is scratch for saving and playing back), filled as it records.
echo "The recording's store once full: $(( (60 + 1) * 44100 * 2 / 1024 / 1024 )) MiB at 1 minute," \
    "$(( (1800 + 1) * 44100 * 2 / 1024 / 1024 )) MiB at 30 minutes, as much again while it is saved or played back."
if [ ${#starts[@]} -gt 0 ]; then
    echo "Start to the first painted window (Xvfb, each run): $(printf '%s ' "${starts[@]}")ms;" \
        "median $(printf '%s\n' "${starts[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }') ms."
fi
if DEB_BUILD_OPTIONS=nocheck bash "$(dirname "$0")/build-deb.sh" "$build/package" >"$work/deb.log" 2>&1; then
    deb=$(ls "$build"/package/selvane_*.deb | head -n 1)
    echo "Package: $(basename "$deb"), $(( $(stat -c %s "$deb") / 1024 )) KiB;" \
        "installed $(dpkg-deb -f "$deb" Installed-Size) KiB."
else
    echo "Package: dpkg-buildpackage failed:" && tail -n 5 "$work/deb.log"
fi
