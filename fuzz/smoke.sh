#!/usr/bin/env bash
# A short run of one fuzz target, as a test: every seed in fuzz/corpus/NAME
# (the inputs of earlier findings among them) once, then new inputs for
# SECONDS seconds. Fails on any finding, which is left in WORK/NAME/findings.
#
#   fuzz/smoke.sh NAME BUILD_DIR WORK_DIR [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
name=$1 build=$2 work=$3 seconds=${4:-3}

dir="$work/$name"
# A fresh corpus each time, so that the run stays short and its result
# depends on the seeds alone.
rm -rf "$dir/corpus"
mkdir -p "$dir/corpus" "$dir/findings"
# At a low priority: the run lasts its seconds either way, and the tests
# that run beside it (some of them timed against the encoder) keep the
# processor they need.
# shellcheck disable=SC2046
exec nice -n 10 "$build/fuzz_$name" -max_total_time="$seconds" "${FUZZ_COMMON_OPTIONS[@]}" $(fuzz_options_for "$name") \
  -artifact_prefix="$dir/findings/" "$dir/corpus" "$here/corpus/$name"
