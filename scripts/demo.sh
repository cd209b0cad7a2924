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
cmake --build "$build" -j "$(nproc)" --target fewn-host fewn-smalltalk ferrowen quillon fewn-progressbar fewn-registry >/dev/null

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

step "Starting the stand-in Smalltalk side on a copy of the example image"
cp "$here/examples/image.json" "$work/image.json"
"$bin/fewn-smalltalk" --save-image "$work/image.json" serve >"$work/smalltalk.log" 2>&1 &
smalltalk_pid=$!
for _ in $(seq 1 100); do
  grep -q '^serving' "$work/smalltalk.log" 2>/dev/null && break
  sleep 0.1
done
head -n 1 "$work/smalltalk.log"

step "Asking Smalltalk for its name and version through the integration server"
run "$bin/fewn-host" "$model" check

# One forward engineering run: fewn-host generate runs it and, once
# Smalltalk was told to load the file, keeps serving until Smalltalk's
# acknowledgement has reached the add-in (at most --ack-wait milliseconds).
# The progress box shows its phases on this terminal; message boxes are
# answered with their default and printed.
forward() {
  run "$bin/fewn-host" "$model" generate --transcript "$work/boxes.txt"
}

step "Forward engineering on the selection of the example (the category Shapes and the class Circle)"
forward

step "The generated file-in, $work/GeneratedCode.st (CR LF line ends shown as plain line ends)"
sed 's/\r$//' "$work/GeneratedCode.st"

step "What the Smalltalk side loaded, and its acknowledgement"
sed -n '/^load code/,$p' "$work/smalltalk.log"

step "A second run on the same model: everything generated before is now in Smalltalk"
echo "(only what the options ask for present items is written: comments and re-categorisations)"
: >"$work/smalltalk.log.before"
cp "$work/smalltalk.log" "$work/smalltalk.log.before"
forward
echo "Smalltalk loaded:"
diff "$work/smalltalk.log.before" "$work/smalltalk.log" | sed -n 's/^> //p' | grep -v '^loaded: comment of' || true
echo "(and the comments of every present package, class and method again)"

step "By hand (docs/using.md tells more)"
cat <<HAND
The scratch directory is removed now. To run the tools yourself:
  export FEWN_CLASS_REGISTRY=$build/registry      # where this build registered its products
  $bin/fewn-smalltalk --save-image IMAGE.json serve
  $bin/fewn-host MODEL.json check | generate --select Shapes::Circle | serve
  $bin/fewn-progressbar --demo                     # the progress box on this terminal
  $bin/fewn-registry get 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Ferrowen' RoseRequestTimeout
Every tool answers --help and --version.
HAND
