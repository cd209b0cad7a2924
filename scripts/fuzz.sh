#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 20), in parallel, from its
# seed corpus in fuzz/corpus/. Needs the clang build of scripts/test.sh
# (build/asan, or FEWN_BUILD_DIR); builds it when missing.
#
#   scripts/fuzz.sh [SECONDS]
#
# New inputs that widen coverage go to <build>/fuzz-corpus/<target>, crash
# inputs to <build>/fuzz-crashes/<target>; the tree's corpora are only read.
# A crash, leak, timeout or broken property fails the run and names the input:
# reproduce it with `<build>/bin/<target> <input>`, and once mended add the
# input to fuzz/corpus/<target>/ so that the suite replays it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-${FEWN_FUZZ_SECONDS:-20}}"
build="${FEWN_BUILD_DIR:-$here/build/asan}"
jobs="${FEWN_JOBS:-$(nproc)}"

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is not installed; no fuzzing (the suite still replays the seed corpora)" >&2
  exit 0
fi
if ! grep -q '^FEWN_LIBFUZZER_BUILD:INTERNAL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  FEWN_BUILD_DIR="$build" "$here/scripts/test.sh" -R '^fuzz_corpus' >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
log="$build/fuzz-logs"
mkdir -p "$log"
run_one() {
  local target="$1" seconds="$2" build="$3" here="$4" log="$5"
  mkdir -p "$build/fuzz-corpus/$target" "$build/fuzz-crashes/$target"
  if "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-crashes/$target/" \
      "$build/fuzz-corpus/$target" "$here/fuzz/corpus/$target" >"$log/$target.log" 2>&1; then
    echo "fuzz: $target clean ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log/$target.log" | grep -o '[0-9]*$') runs in ${seconds}s)"
  else
    echo "fuzz: $target FAILED; the log is $log/$target.log, the input in $build/fuzz-crashes/$target/" >&2
    tail -n 40 "$log/$target.log" >&2
    return 1
  fi
}
export -f run_one
echo "fuzz: $(wc -l <"$build/fuzz_targets.txt") targets, ${seconds}s each, $jobs at a time"
xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$here" "$log" <"$build/fuzz_targets.txt"
