#!/usr/bin/env bash
# Set up, configure, build and run the whole test suite.
#   scripts/test.sh            normal build in build/
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh all        both, one after the other
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-normal}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup.sh

run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

case "$mode" in
  normal) run build -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
  sanitize)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON -DKESTREL_BUILD_BENCH=OFF ;;
  all)
    "$0" normal
    "$0" sanitize ;;
  *) echo "usage: $0 [normal|sanitize|all]" >&2; exit 2 ;;
esac
