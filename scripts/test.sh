#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. Usage: scripts/test.sh [extra ctest arguments]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
build="${FEWN_BUILD_DIR:-$here/build/asan}"
jobs="$(nproc)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFEWN_SANITIZE=ON >/dev/null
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
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
