#!/usr/bin/env bash
# Placeholder until the window lands: analyse the example recording.
set -euo pipefail
build=${1:-build}
out="$build/example.wav"
"$build/selvane-example" "$out"
echo "The Selvane window comes in a later step; meanwhile the analyser on the example recording ($out):"
"$build/selvane-analyze" "$out"
