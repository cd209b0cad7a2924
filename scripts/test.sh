#!/usr/bin/env bash
# Builds everything with sanitizers and runs every test.
#
#   scripts/test.sh [--tsan] [extra ctest arguments]
#
# By default the build uses AddressSanitizer and UndefinedBehaviorSanitizer
# (build/asan); with clang installed it is a clang build that also makes the
# fuzz targets with libFuzzer (scripts/fuzz.sh runs them), else a GCC build
# whose fuzz targets only replay their seed corpora. --tsan builds with
# ThreadSanitizer instead (build/tsan). FEWN_BUILD_DIR chooses another build
# directory, FEWN_JOBS the parallelism (default: the number of processors).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
jobs="${FEWN_JOBS:-$(nproc)}"

sanitize=ON
build="${FEWN_BUILD_DIR:-$here/build/asan}"
if [ "${1:-}" = "--tsan" ]; then
  shift
  sanitize=thread
  build="${FEWN_BUILD_DIR:-$here/build/tsan}"
fi

compiler=g++
if [ "$sanitize" = ON ]; then
  if command -v clang++ >/dev/null; then
    compiler=clang++
  else
    echo "note: clang++ is not installed; the fuzz targets only replay their seed corpora" >&2
  fi
fi
# A build directory configured for another compiler must start afresh.
fresh=()
if [ -f "$build/CMakeCache.txt" ]; then
  have="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
  [ "$(readlink -f "$have")" = "$(readlink -f "$(command -v "$compiler")")" ] || fresh=(--fresh)
fi
cmake "${fresh[@]}" -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFEWN_SANITIZE="$sanitize" \
  -DCMAKE_CXX_COMPILER="$compiler" -DFEWN_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"
# The tests against the real GNU Smalltalk run when gst is installed or can be
# built from the source beside the project (cached outside the clone).
if FEWN_GST="$("$here/scripts/gst.sh" | tail -n 1)"; then
  export FEWN_GST
  echo "GNU Smalltalk: $FEWN_GST"
else
  echo "GNU Smalltalk is not available: its tests are skipped" >&2
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
