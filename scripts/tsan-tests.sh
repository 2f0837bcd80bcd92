#!/usr/bin/env bash
# Builds the test suites under ThreadSanitizer and runs the tests labelled as concurrency
# tests (their names contain "Concurrent").
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
source scripts/ccache-env.sh
build=build/tsan
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTW_TSAN=ON -DTW_TESTS=ON -DTW_PCH=ON \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only >/dev/null
# The test programs and what they need only: the program itself, its helper programs and the
# probes serve the end-to-end tests, which this build does not run (about 20 s of a two-processor
# build).
mapfile -t programs < <(ninja -C "$build" -t targets all | sed -n 's|^tests/\([a-z_]*_tests\): .*|\1|p' | sort -u)
[ "${#programs[@]}" -gt 0 ] || { echo "no test programs in $build" >&2; exit 1; }
cmake --build "$build" --target "${programs[@]}"
# Qt's own functions that the tool cannot judge are named one by one in the suppression file.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan-suppressions.txt"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R Concurrent
