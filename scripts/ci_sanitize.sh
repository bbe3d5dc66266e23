#!/bin/sh
# CI: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (tree build-asan/). Any sanitizer report fails
# the test it happens in: UBSan stops at the first finding, ASan at the
# first bad access, LeakSanitizer at a test's exit.
#   scripts/ci_sanitize.sh          (BUILD_DIR overrides build-asan)
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
./setup.sh
BUILD=${BUILD_DIR:-build-asan}
JOBS=$(nproc)
cmake -S . -B "$BUILD" -DZDR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DZDR_BUILD_BENCH=OFF
cmake --build "$BUILD" -j"$JOBS"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$BUILD"
exec "$ROOT/scripts/isolated.sh" ctest --output-on-failure -j"$JOBS"
