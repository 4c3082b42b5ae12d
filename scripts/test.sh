#!/usr/bin/env bash
# Builds everything and runs every test in parallel inside a private network
# namespace.
#   scripts/test.sh [--asan | --tsan] [arguments for ctest, e.g. -R <regex>]
# --asan runs the suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, --tsan with ThreadSanitizer; the first report
# fails the test. Under a sanitizer the tests labelled "slow" (runs over
# gigabytes) and "browser" (the web pages in chromium) are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
mode=""
case "${1:-}" in
  --asan) dir=build-asan; mode="$1"; shift ;;
  --tsan) dir=build-tsan; mode="$1"; shift ;;
esac
./scripts/build.sh $mode
extra=()
if [ -n "$mode" ]; then
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:suppressions=$PWD/scripts/asan-suppressions.txt"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt"
  extra=(-LE "slow|browser")
fi
exec ./scripts/in-netns.sh ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --timeout 300 "${extra[@]}" "$@"
