#!/usr/bin/env bash
# The command-line conventions every tool keeps, checked from outside as a
# script would see them: --version and --help on standard output with exit
# 0; an unknown option, an unknown command word and a file that is not there
# each named on standard error in the one form of every tool ("TOOL: error:
# ..."), with the documented exit status and nothing on standard output.
# Then the failures a user must see: a generate without
# Smalltalk or without the property set ends non-zero, its box on standard
# error; fewn-registry refuses a key that is not ours with the list; and the
# bash completion offers what --help lists. Usage: cli_conventions_test.sh BUILD_DIR
set -uo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/fewn-cli-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
bin="$build/bin"
gst_script="$here/smalltalk/gst/fewn-gst"
version="$(sed -n 's/^project(Ferrowen .*VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"

mkdir -m 700 "$work/dde" "$work/buffer" "$work/settings"
cp "$here/examples/shapes.model.json" "$here/examples/Tamsel_St.pty" "$work/"
model="$work/shapes.model.json"
image="$here/examples/image.json"
export FEWN_CLASS_REGISTRY="$build/registry" FEWN_DDE_DIR="$work/dde" FEWN_BUFFER_DIR="$work/buffer"
export FEWN_REGISTRY_ROOT="$work/settings" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

passed=0
failed=0
# check NAME EXIT STREAM TEXT -- COMMAND...: runs COMMAND; expects exit EXIT,
# TEXT in STREAM (out or err) and the other stream empty (a "+" after STREAM,
# "out+" or "err+", lets the other stream carry lines of its own).
check() {
  local name="$1" want_exit="$2" stream="$3" text="$4"
  shift 5
  "$@" </dev/null >"$work/out" 2>"$work/err"
  local got=$? problem=""
  local carrier="$work/${stream%+}" other="$work/err"
  [ "${stream%+}" = err ] && other="$work/out"
  [ "$got" -eq "$want_exit" ] || problem="exit $got, expected $want_exit"
  if [ -n "$text" ] && ! grep -qF -- "$text" "$carrier"; then problem="$problem; \"$text\" not on std${stream%+}"; fi
  if [ "${stream%+}" = "$stream" ] && [ -s "$other" ]; then problem="$problem; the other stream is not empty"; fi
  if [ -z "$problem" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name: ${problem#; }"
    sed 's/^/  out: /' "$work/out"
    sed 's/^/  err: /' "$work/err"
  fi
}

# form NAME TOOL KIND: the last command's first line on standard error is
# TOOL's own message of KIND (error or warning), in the one form of every tool.
form() {
  local first
  first="$(head -n 1 "$work/err")"
  if [[ "$first" == "$2: $3: "?* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1: standard error does not start with \"$2: $3: \": $first"
  fi
}

# tool | exit for a bad command line | exit for an unknown command word |
# arguments before the command word | arguments naming a missing file | its exit
# (fewn-host keeps its documented 1 for a bad command line; fewn-regsvr takes
# library files where others take a command word; fewn-progressbar reads no
# file, and a stray path is a bad command line.)
while IFS='|' read -r tool usage word_exit before missing missing_exit; do
  program="$bin/$tool"
  [ "$tool" = fewn-gst ] && program="$gst_script"
  read -r -a before_args <<<"$before"
  read -r -a missing_args <<<"$missing"
  check "$tool --version" 0 out "$tool (Ferrowen) $version" -- "$program" --version
  check "$tool --help" 0 out "--version" -- "$program" --help
  [ "$tool" = fewn-gst ] || check "$tool --help names the program" 0 out "Usage: $tool " -- "$program" --help
  check "$tool --no-such-option" "$usage" err '"--no-such-option"' -- "$program" "${before_args[@]}" --no-such-option
  form "$tool --no-such-option" "$tool" error
  check "$tool frobnicate" "$word_exit" err 'frobnicate' -- "$program" "${before_args[@]}" frobnicate
  form "$tool frobnicate" "$tool" error
  check "$tool missing file" "$missing_exit" err "$work/missing" -- "$program" "${missing_args[@]}"
  form "$tool missing file" "$tool" error
done <<EOF
fewn-host|1|1|$model|$work/missing.json show|2
fewn-smalltalk|2|2|$image|$work/missing.json check|2
fewn-registry|2|2||--root $work/missing get SOFTWARE\\Corvane\\Ferrowen RoseRequestTimeout|3
fewn-regsvr|2|1||$work/missing.so|1
fewn-progressbar|2|2||$work/missing|2
fewn-gst|2|2||$work/missing.st|2
EOF

check "fewn-smalltalk load of a missing file-in" 1 err "$work/missing.st" -- \
  "$bin/fewn-smalltalk" "$image" load "$work/missing.st"
form "fewn-smalltalk load of a missing file-in" fewn-smalltalk error

# Failures past the command line, and a warning, in the same form:
# tool | exit | error or warning | a word of the message | the arguments.
printf '"unterminated\n.quit\n' >"$work/bad-script"
printf 'not a library\n' >"$work/not-a-library.so"
while IFS='|' read -r tool want_exit kind text args; do
  program="$bin/$tool"
  [ "$tool" = fewn-gst ] && program="$gst_script"
  read -r -a argv <<<"$args"
  check "$tool ${args:0:60}" "$want_exit" err+ "$text" -- "$program" "${argv[@]}"
  form "$tool ${args:0:60}" "$tool" "$kind"
done <<EOF
fewn-host|2|error|$work/missing.json|$work/missing.json check
fewn-host|1|error|--dry-run|$model check --dry-run
fewn-host|1|error|nothing to undo|$model undo
fewn-smalltalk|2|error|needs an image file|serve
fewn-smalltalk|0|warning|bad-script:1|$image serve --script $work/bad-script
fewn-registry|2|error|not a DWORD|set-dword SOFTWARE\\Corvane\\Ferrowen RoseRequestTimeout many
fewn-regsvr|1|error|not-a-library.so|$work/not-a-library.so
fewn-progressbar|2|error|--regserver|
fewn-gst|1|error|is not a program|--gst $work/missing-gst
EOF

# --help lists the commands of the tools that have them.
check "fewn-host --help lists commands" 0 out "generate" -- "$bin/fewn-host" --help
check "fewn-smalltalk --help lists commands" 0 out "serve" -- "$bin/fewn-smalltalk" --help
check "fewn-registry --help lists commands and keys" 0 out 'HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Ferrowen' -- \
  "$bin/fewn-registry" --help

# Failures a user must see end with a non-zero status, the box on stderr and
# only results on stdout.
check "generate without Smalltalk" 4 out+ "Activated the add-in" -- \
  "$bin/fewn-host" "$model" generate --select Shapes::Circle
grep -qF "Failed to communicate with VAST" "$work/err" && ! grep -qF -- "--- FEWN" "$work/out" &&
  passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL: the box of a generate without Smalltalk is not on stderr alone"; }
sed 's/{ "file": "Tamsel_St.pty" }//' "$here/examples/shapes.model.json" >"$work/bare.model.json"
check "generate without the property set" 4 out+ "Activated the add-in" -- \
  "$bin/fewn-host" "$work/bare.model.json" generate --select Shapes::Circle
grep -qiF "property set" "$work/err" && passed=$((passed + 1)) ||
  { failed=$((failed + 1)); echo "FAIL: a generate without the property set does not say so on stderr"; }

# Settings: the key as docs/protocol.md writes it; one that is not ours is refused with the list.
check "set-dword with the hive" 0 out "" -- "$bin/fewn-registry" set-dword \
  'HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Ferrowen' RoseRequestTimeout 60000
check "get without the hive" 0 out "60000" -- "$bin/fewn-registry" get 'SOFTWARE\Corvane\Ferrowen' RoseRequestTimeout
check "a key that is not ours" 2 err 'HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Ferrowen' -- \
  "$bin/fewn-registry" set-dword 'SOFTWARE\Corvane\Ferowen' RoseRequestTimeout 1
check "a value that is not ours" 2 err "RoseTransactionTimeout" -- \
  "$bin/fewn-registry" set-dword 'SOFTWARE\Corvane\Ferrowen' RoseRequestTimout 1
check "get of a value that is not ours" 2 err "RoseTransactionTimeout" -- \
  "$bin/fewn-registry" get 'SOFTWARE\Corvane\Ferrowen' RoseRequestTimout
check "show with a selection that names nothing" 1 err "No::Such" -- \
  "$bin/fewn-host" "$model" show --select No::Such
check "a missing value names its default" 3 err "40000" -- \
  "$bin/fewn-registry" --root "$work/empty" get 'SOFTWARE\Corvane\Ferrowen' RoseRequestTimeout

# The progress box's demo drives a real box (headless here), and Cancel in
# the box ends it.
mkdir "$work/box"
printf 'cancel-at-tick 3' >"$work/box/command"
# The box notices the cancel at its next event, so under load a step later.
check "fewn-progressbar --demo, cancelled" 0 out "Cancelled in the box at step " -- \
  env FEWN_PROGRESSBOX_HEADLESS="$work/box" "$bin/fewn-progressbar" --demo --seconds 2
grep -qF '"header": "Generating code"' "$work/box/state.json" && passed=$((passed + 1)) ||
  { failed=$((failed + 1)); echo "FAIL: the demo's box did not show its header"; cat "$work/box/state.json"; }

# Bash completion: command words and options as --help lists them.
complete_words() {
  PATH="$bin:$here/smalltalk/gst:$PATH" bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
    _fewn_complete; printf "%s\n" "${COMPREPLY[@]}"' _ "$here/packaging/completion.bash" "$@"
}
while IFS='|' read -r expected words; do
  read -r -a args <<<"$words"
  # grep reads all of it: with -q it could leave early, and under pipefail
  # the writer's broken pipe would fail a match that was found.
  if complete_words "${args[@]}" | grep -xF -- "$expected" >/dev/null; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: completing \"$words\" does not offer $expected"
  fi
done <<'EOF'
generate|fewn-host model.json gen
--class-registry|fewn-host model.json generate --class-r
serve|fewn-smalltalk image.json se
--script|fewn-smalltalk image.json serve --scr
set-dword|fewn-registry set
--regserver|fewn-progressbar --reg
--dde-dir|fewn-gst --dde
EOF

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
