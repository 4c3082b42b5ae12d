#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what clang-format
# makes of it (.clang-format at the root). Run "clang-format -i <file>" to mend.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.h' '*.cpp' '*.c' | xargs -0 clang-format --dry-run -Werror
