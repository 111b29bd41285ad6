#!/usr/bin/env bash
# Builds the preview benchmark optimised and runs it. An argument sets the
# number of rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAMPREEL_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_preview
QT_QPA_PLATFORM=offscreen build/bench/bench/bench_preview "$@"
