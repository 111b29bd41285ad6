#!/usr/bin/env bash
# A longer fuzzing run: builds the targets (clang, in build/fuzz) and runs
# each in turn at a low priority for SECONDS seconds (default 600), keeping
# what it learns in build/fuzz-corpus/NAME for the next run. A finding is
# written to build/fuzz-findings/NAME/ and ends that target's run; the rest
# still run. Prints, per target, the executions, the inputs added and the
# coverage reached, and exits with 1 when anything was found.
#
#   fuzz/run.sh [-t SECONDS] [NAME...]     (no NAME: every target)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
. "$here/common.sh"

seconds=600
if [ "${1:-}" = "-t" ]; then
  seconds=$2
  shift 2
fi
build="$root/build/fuzz"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j2

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names <"$here/targets.txt"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

status=0
summary=()
for name in "${names[@]}"; do
  corpus="$root/build/fuzz-corpus/$name"
  findings="$root/build/fuzz-findings/$name"
  log="$root/build/fuzz-findings/$name.log"
  mkdir -p "$corpus" "$findings"
  echo "== $name: $seconds s"
  result=ok
  # shellcheck disable=SC2046
  nice -n 10 "$build/fuzz_$name" -max_total_time="$seconds" "${FUZZ_COMMON_OPTIONS[@]}" \
    $(fuzz_options_for "$name") -artifact_prefix="$findings/" "$corpus" "$here/corpus/$name" \
    >"$log" 2>&1 || { result="FOUND (see $findings, $log)"; status=1; }
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' || true)
  line="$name: ${execs:-?} executions, ${added:-?} inputs added, $last: $result"
  echo "$line"
  summary+=("$line")
done
echo
printf '%s\n' "${summary[@]}"
exit $status
