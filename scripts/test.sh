#!/usr/bin/env bash
# Builds everything and runs every test in parallel inside a private network
# namespace. Extra arguments go to ctest (for example -R <regex>).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
exec ./scripts/in-netns.sh ctest --test-dir build -j "$(nproc)" --output-on-failure --timeout 300 "$@"
