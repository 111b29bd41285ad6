#!/usr/bin/env bash
# Builds stampreel-batch and the --jobs benchmark optimised and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAMPREEL_TESTS=OFF >/dev/null
cmake --build build/bench --target stampreel-batch bench_jobs
build/bench/bench/bench_jobs "$@"
