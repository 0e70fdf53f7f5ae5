#!/usr/bin/env bash
# Installs every Debian package kestrel needs to build and test, then configures
# and builds it in ./build. Safe to run again: installed packages are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

# Build and unit tests; the black-box suite; the formatting check; the companion
# programs (Open CASCADE and libpng for 3D previews, poppler for datasheets,
# libzip for the archive preflight, zlib for compressed models, Chromium for the browser bridge) and their
# tests (real KiCad library files, Pillow, clang for the fuzz targets).
packages=(g++ cmake make libcli11-dev nlohmann-json3-dev libboost-dev googletest libgtest-dev
          python3 python3-pytest python3-pil unzip zip curl util-linux clang clang-format
          libocct-data-exchange-dev libocct-modeling-algorithms-dev libocct-modeling-data-dev
          libocct-foundation-dev libpng-dev libzip-dev zlib1g-dev libjemalloc-dev poppler-utils chromium xdg-user-dirs
          fonts-dejavu-core kicad-symbols kicad-footprints xvfb xauth)
# Node and npm run the browser tests of the dashboard page; the machine's own
# Node is used when there is one.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core for the page tests, at the version package-lock.json pins.
if [ ! -e node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
