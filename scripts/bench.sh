#!/usr/bin/env bash
# Runs every benchmark of a build directory; each reports the median of 5 repetitions.
set -euo pipefail
build=${1:-build}
args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_display_aggregates_only=true)
for exe in "$build/selvane_bench" "$build/selvane_gui_bench"; do
  [[ -x "$exe" ]] || continue
  echo "== $(basename "$exe")"
  if [[ "$exe" == *gui* ]]; then
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$exe" "${args[@]}"
  else
    "$exe" "${args[@]}"
  fi
done
