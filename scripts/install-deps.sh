#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test Korvelandine.
# Idempotent: installs only what is missing, and refreshes the package lists
# only when something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libtag1-dev libjsoncpp-dev libtinyxml-dev
  libboost-program-options-dev libboost-filesystem-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs libpng-dev libtiff-dev zlib1g-dev
  libminiupnpc-dev libb64-dev libraw-dev libgif-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libcurl4-openssl-dev libasound2-dev
  libgtk-3-dev libayatana-appindicator3-dev
  ffmpeg unzip iproute2 util-linux python3
  ca-certificates openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
