#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and the
# demo need. Packages already present are not reinstalled, so a second run
# costs one dpkg query and no network access.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  libcurl4-openssl-dev libssl-dev uuid-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev libcpp-httplib-dev
  nginx curl openssl valgrind
  libgtk-3-dev xvfb xdotool xauth x11-apps imagemagick
  iproute2 procps psmisc util-linux e2fsprogs
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"
fi
