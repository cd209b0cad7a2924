#!/usr/bin/env bash
# Finds GNU Smalltalk, or builds it from the source kept beside the project
# (shared/third_party) into a cache directory outside the clone, reused on
# later runs. Prints the path of the gst program on its last line, or
# nothing (and exits 1) when neither is possible.
# Usage: scripts/gst.sh   (FEWN_GST_CACHE overrides the cache directory)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -n "${FEWN_GST:-}" ] && [ -x "$FEWN_GST" ]; then echo "$FEWN_GST"; exit 0; fi
if command -v gst >/dev/null 2>&1; then command -v gst; exit 0; fi

cache="${FEWN_GST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ferrowen/gnu-smalltalk}"
if [ -x "$cache/bin/gst" ]; then echo "$cache/bin/gst"; exit 0; fi

source_tar="$(ls "$here"/../shared/third_party/gnu-smalltalk-*.tar.gz 2>/dev/null | head -n 1 || true)"
if [ -z "$source_tar" ]; then
  echo "GNU Smalltalk is not installed and its source is not beside the project (shared/third_party)" >&2
  exit 1
fi

packages=(autoconf automake libtool libltdl-dev texinfo flex bison gawk libsigsegv-dev zip unzip libffi-dev pkg-config)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "building GNU Smalltalk needs these Debian packages: ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing the packages that building GNU Smalltalk needs: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq "${missing[@]}" >&2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/fewn-gst-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "Building GNU Smalltalk from $source_tar into $cache (about two minutes)" >&2
tar -xzf "$source_tar" -C "$work"
cd "$work"/gnu-smalltalk*
{
  autoreconf -fi
  ./configure --prefix="$cache" --disable-gtk --without-emacs
  # A parallel build can stop once on a race in generated files; the second
  # run finishes it.
  make -j "$(nproc)" || make -j "$(nproc)"
  make install
} >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; echo "building GNU Smalltalk failed" >&2; exit 1; }
echo "$cache/bin/gst"
