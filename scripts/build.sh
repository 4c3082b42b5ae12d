#!/usr/bin/env bash
# Installs the build's packages when missing, configures and builds into build/.
# Extra arguments go to "cmake --build" (for example --target korvelandine).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Compile results are shared between checkouts of the repository (worktrees).
export CCACHE_BASEDIR="$PWD"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j "$(nproc)" "$@"
