#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (sanitizers, warnings
# as errors) and the fuzz targets, and runs every test (each fuzz target for a
# few seconds among them).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSTAMPREEL_SANITIZE=ON -DSTAMPREEL_WERROR=ON -DSTAMPREEL_TESTS=ON -DSTAMPREEL_FUZZ=ON
cmake --build build/test
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# What system libraries keep until exit on purpose; everything else leaking fails.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
ctest --output-on-failure -j2 "$@"
