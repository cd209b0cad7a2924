#!/usr/bin/env bash
# Builds Ferrowen and runs the main job: the stand-in modelling host loads the
# bundled example model, activates the add-in and shows what a user sees.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
build="${FEWN_BUILD_DIR:-$here/build/release}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
export FEWN_CLASS_REGISTRY="$build/registry"
if [ -x "$here/scripts/demo-steps.sh" ]; then
  exec "$here/scripts/demo-steps.sh" "$build"
fi
echo "The build is ready in $build; the stand-in host arrives with the host/ directory."
