#!/usr/bin/env bash
# Installs what is missing, builds Stampreel (Release) and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSTAMPREEL_TESTS=OFF -DSTAMPREEL_BENCH=OFF
cmake --build build/release --target stampreel stampreel-batch
exec ./build/release/src/app/stampreel "$@"
