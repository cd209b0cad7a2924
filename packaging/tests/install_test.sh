#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed programs as
# a user would: no class registry, no library path and no build tree in the
# environment. The installed fewn-smalltalk serves the installed example
# image and the installed fewn-host checks it through the installed add-in
# and integration server. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/fewn-install-test.XXXXXX")"
smalltalk_pid=""
cleanup() {
  if [ -n "$smalltalk_pid" ]; then kill "$smalltalk_pid" 2>/dev/null || true; wait "$smalltalk_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install failed"; }

# Nothing installed may point back into the build tree.
if grep -rlF "$build" "$prefix/share/ferrowen" >/dev/null 2>&1; then fail "the installed class registry names the build tree"; fi
for f in "$prefix"/bin/* "$prefix"/lib*/ferrowen/*.so; do
  [ "$(head -c 4 "$f" | tr -d '\177')" = ELF ] || continue  # scripts (fewn-gst)
  runpath="$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')"
  case "$runpath" in *"$build"*) fail "$f keeps the build tree in its run path: $runpath" ;; esac
  [ -n "$runpath" ] || fail "$f has no run path"
done

# Every tool has its bash completion, and its man page when help2man made them.
for tool in fewn-host fewn-smalltalk fewn-progressbar fewn-registry fewn-regsvr fewn-gst; do
  [ -f "$prefix/share/bash-completion/completions/$tool" ] || fail "no bash completion for $tool"
  if [ -d "$build/packaging/man" ]; then
    [ -s "$prefix/share/man/man1/$tool.1.gz" ] || fail "no man page for $tool"
    for section in "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
      gzip -dc "$prefix/share/man/man1/$tool.1.gz" | grep -Eq "^\.SH \"?$section\"?\$" ||
        fail "the man page of $tool has no $section section"
    done
  fi
done
[ "$("$prefix/bin/fewn-gst" --version)" = "$("$prefix/bin/fewn-host" --version | sed 's/^fewn-host/fewn-gst/')" ] ||
  fail "the installed fewn-gst does not carry the project version"

mkdir -m 700 "$work/home" "$work/dde" "$work/buffer" "$work/settings"
docs="$(ls -d "$prefix"/share/doc/*/examples)"
cp "$docs/shapes.model.json" "$prefix/share/ferrowen/Tamsel_St.pty" "$work/"
# A user's environment: the rendezvous, buffer and settings directories are
# the scratch ones so that the test never meets a real session.
clean_env=(env -i "PATH=/usr/bin:/bin" "HOME=$work/home" "FEWN_DDE_DIR=$work/dde" "FEWN_BUFFER_DIR=$work/buffer"
           "FEWN_REGISTRY_ROOT=$work/settings" "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")

"${clean_env[@]}" "$prefix/bin/fewn-smalltalk" "$docs/image.json" serve >"$work/smalltalk.log" 2>&1 &
smalltalk_pid=$!
for _ in $(seq 1 100); do
  grep -q '^serving' "$work/smalltalk.log" 2>/dev/null && break
  sleep 0.1
done
grep -q '^serving' "$work/smalltalk.log" || { cat "$work/smalltalk.log"; fail "the installed fewn-smalltalk did not start"; }

out="$("${clean_env[@]}" "$prefix/bin/fewn-host" "$work/shapes.model.json" check 2>&1)" || { echo "$out"; fail "the installed fewn-host check failed"; }
echo "$out"
version="$(sed -n 's/.*"version" *: *"\([^"]*\)".*/\1/p' "$docs/image.json" | head -n 1)"
[ -n "$version" ] || fail "no environment version in the example image"
grep -qF "$version" <<<"$out" || fail "fewn-host check did not report the environment version $version"
echo "1 passed, 0 failed"
