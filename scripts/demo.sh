#!/usr/bin/env bash
# Builds Ferrowen and runs the main job: the stand-in Smalltalk side serves
# the example image, and the stand-in modelling host opens a copy of the
# bundled example model, activates the add-in on it and runs its commands,
# showing what a user sees on each side. Everything runs in a scratch
# directory (its own rendezvous, buffer and settings directories), which is
# removed at the end together with the processes started here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
build="${FEWN_BUILD_DIR:-$here/build/release}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFEWN_SANITIZE=OFF >/dev/null
# The products and the two stand-ins; `scripts/test.sh` builds everything.
cmake --build "$build" -j "$(nproc)" --target fewn-host fewn-smalltalk ferrowen quillon fewn-progressbar >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/ferrowen-demo.XXXXXX")"
smalltalk_pid=""
cleanup() {
  if [ -n "$smalltalk_pid" ]; then
    kill "$smalltalk_pid" 2>/dev/null || true
    wait "$smalltalk_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/dde" "$work/buffer" "$work/settings"
cp "$here/examples/shapes.model.json" "$here/examples/Tamsel_St.pty" "$work/"
export FEWN_CLASS_REGISTRY="$build/registry"
export FEWN_DDE_DIR="$work/dde" FEWN_BUFFER_DIR="$work/buffer" FEWN_REGISTRY_ROOT="$work/settings"

bin="$build/bin"
model="$work/shapes.model.json"
step() { printf '\n== %s\n' "$*"; }
# Commands that are expected to fail in a step still let the demo go on.
run() { "$@" || echo "(exit status $?)"; }

step "The example model, as the modelling host sees it"
run "$bin/fewn-host" "$model" show

step "Asking Smalltalk for its name while no Smalltalk is running"
run "$bin/fewn-host" "$model" check

step "Starting the stand-in Smalltalk side on the example image"
"$bin/fewn-smalltalk" --verbose "$here/examples/image.json" serve >"$work/smalltalk.log" 2>&1 &
smalltalk_pid=$!
for _ in $(seq 1 100); do
  grep -q '^serving' "$work/smalltalk.log" 2>/dev/null && break
  sleep 0.1
done
head -n 1 "$work/smalltalk.log"

step "Asking Smalltalk for its name and version through the integration server"
run "$bin/fewn-host" "$model" check

step "Forward engineering on the class Circle"
echo "(the dispatcher checks the server and the property set and sends Smalltalk its timeouts;"
echo " the code generator itself is not part of this build yet, so nothing is generated)"
run "$bin/fewn-host" "$model" generate --select Shapes::Circle

step "What the Smalltalk side received"
cat "$work/smalltalk.log"
