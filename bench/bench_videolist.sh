#!/usr/bin/env bash
# Builds the list and folder-scan benchmark optimised and runs it. An
# argument names an existing tree to scan instead of the generated one.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAMPREEL_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_videolist
QT_QPA_PLATFORM=offscreen build/bench/bench/bench_videolist "$@"
