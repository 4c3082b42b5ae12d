#!/usr/bin/env bash
# Installs the build's packages when missing, configures and builds.
#   scripts/build.sh [--asan | --tsan] [arguments for "cmake --build"]
# The plain build goes to build/; --asan builds with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/, --tsan with ThreadSanitizer
# into build-tsan/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
sanitize=""
case "${1:-}" in
  --asan) dir=build-asan; sanitize="address,undefined"; shift ;;
  --tsan) dir=build-tsan; sanitize="thread"; shift ;;
esac
./scripts/install-deps.sh
# Compile results are shared between checkouts of the repository (worktrees).
export CCACHE_BASEDIR="$PWD"
# The working folder is left out of the hash so that checkouts in other
# folders share results too (debug information may then name the folder of
# the checkout that compiled a file first).
export CCACHE_NOHASHDIR=1
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_SANITIZE="$sanitize"
fi
cmake --build "$dir" -j "$(nproc)" "$@"
