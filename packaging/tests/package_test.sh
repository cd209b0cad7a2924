#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks what it holds.
# Run as root, it also installs the package, runs the installed tools as an
# ordinary user with no settings at all (the installed fewn-smalltalk serving
# the installed example image, the installed fewn-host checking it), and
# removes the package again. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/fewn-package-test.XXXXXX")"
chmod 755 "$work"
installed=""
smalltalk_pid=""
cleanup() {
  if [ -n "$smalltalk_pid" ]; then kill "$smalltalk_pid" 2>/dev/null || true; wait "$smalltalk_pid" 2>/dev/null || true; fi
  if [ -n "$installed" ]; then dpkg -P ferrowen >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The dependency list (dpkg-shlibdeps) takes most of the packaging time and is
# Debian's own tool at work: the test leaves it out.
(cd "$build" && cpack -G DEB -B "$work/pkg" -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$(ls "$work"/pkg/ferrowen_*.deb)"
dpkg-deb -c "$deb" >"$work/contents"
for f in ./usr/bin/fewn-host ./usr/bin/fewn-smalltalk ./usr/bin/fewn-progressbar ./usr/bin/fewn-registry \
         ./usr/bin/fewn-regsvr ./usr/lib/ferrowen/libferrowen.so ./usr/lib/ferrowen/libquillon.so \
         ./usr/share/ferrowen/Tamsel_St.pty ./usr/include/ferrowen/contracts/progress_bar.h; do
  grep -q " $f\$" "$work/contents" || fail "the package lacks $f"
done
[ "$(grep -c ' ./usr/share/ferrowen/classes/.*\.json$' "$work/contents")" = 3 ] || fail "the package does not register 3 classes"

# Debian's package checker finds no error and no warning. The package was
# built without its dependency list (above), so the tag that reports the
# undeclared libraries is the one left out.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --suppress-tags undeclared-elf-prerequisites "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian found faults in the package"; }
else
  echo "note: lintian is not installed: the package is not checked (scripts/setup.sh installs it)"
fi

if [ "$(id -u)" != 0 ]; then
  echo "not root: the package was built and listed, not installed"
  echo "1 passed, 0 failed"
  exit 0
fi
if dpkg-query -W -f='${Status}' ferrowen 2>/dev/null | grep -q "install ok installed"; then
  echo "a ferrowen package is installed already: not replacing it"
  echo "1 passed, 0 failed"
  exit 0
fi
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
installed=yes

# An ordinary user with no settings of ours: nothing in the environment but
# the path and the session's runtime directory (which the system gives every
# login session; private to this test, so that other tests running as the
# same user at the same time are not met).
mkdir -p "$work/user" "$work/runtime" && chown nobody:nogroup "$work/user" "$work/runtime" && chmod 700 "$work/runtime"
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env -i "PATH=/usr/bin:/bin" "HOME=$work"
         "TMPDIR=$work" "XDG_RUNTIME_DIR=$work/runtime" "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")
cp /usr/share/doc/ferrowen/examples/shapes.model.json /usr/share/ferrowen/Tamsel_St.pty "$work/user/"
chown nobody:nogroup "$work/user/"*
"${as_user[@]}" /usr/bin/fewn-smalltalk /usr/share/doc/ferrowen/examples/image.json serve >"$work/smalltalk.log" 2>&1 &
smalltalk_pid=$!
for _ in $(seq 1 100); do
  grep -q '^serving' "$work/smalltalk.log" 2>/dev/null && break
  sleep 0.1
done
grep -q '^serving' "$work/smalltalk.log" || { cat "$work/smalltalk.log"; fail "the installed fewn-smalltalk did not start"; }
out="$(timeout 120 "${as_user[@]}" /usr/bin/fewn-host "$work/user/shapes.model.json" check 2>&1)" || { echo "$out"; fail "check failed"; }
echo "$out"
grep -q 'version "6.0.2"' <<<"$out" || fail "check did not reach the installed Smalltalk side"
echo "1 passed, 0 failed"
