#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test Korvelandine, and
# the tests' npm packages (tests/browser and tests/lint, each from its
# package-lock.json).
# Idempotent: installs only what is missing, and refreshes the package lists
# only when something has to be installed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libtag1-dev libjsoncpp-dev libtinyxml-dev
  libboost-program-options-dev libboost-filesystem-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs libpng-dev libtiff-dev zlib1g-dev
  libminiupnpc-dev libb64-dev libraw-dev libgif-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libcurl4-openssl-dev libssl-dev libasound2-dev
  libgtk-3-dev libayatana-appindicator3-dev
  ffmpeg unzip iproute2 util-linux python3
  ca-certificates openssl
  chromium chromium-driver nodejs
)
# npm comes with Debian's nodejs as a package of its own; a nodejs that
# brings its own npm conflicts with that package.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The npm packages of the tests, each folder from its package-lock.json:
# the browser tests drive Debian's chromium with playwright-core (no browser
# is ever downloaded: PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD); the lint of the
# page scripts runs eslint.
for npm_tests in tests/browser tests/lint; do
  if [ ! -f "$npm_tests/node_modules/.package-lock.json" ] ||
     [ "$npm_tests/package-lock.json" -nt "$npm_tests/node_modules/.package-lock.json" ]; then
    (cd "$npm_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
  fi
done
