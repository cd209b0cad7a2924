#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
# Sourced by demo.sh and test.sh; safe to run again.
set -euo pipefail

FEWN_PACKAGES=(cmake g++ make pkg-config clang clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev
  libbenchmark-dev nlohmann-json3-dev libcli11-dev tk-dev dpkg-dev binutils libgraphviz-dev libxml2-dev help2man lintian)

missing=()
for p in "${FEWN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  else
    echo "These Debian packages are missing; install them as root and run again:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
