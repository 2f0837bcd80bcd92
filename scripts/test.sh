#!/usr/bin/env bash
# Installs what the build needs, builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (fuzz targets included), runs every test, then runs each fuzz
# target briefly on its seed corpus.
#   FUZZ_SECONDS   seconds per fuzz target (default 3; 0 skips fuzzing); targets run one per core
#   TW_SKIP_DEPS=1 skip the apt-get step
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
[ "${TW_SKIP_DEPS:-0}" = 1 ] || ./scripts/install-deps.sh
source scripts/ccache-env.sh

build=build/test
# Line tables only: sanitizer reports keep their files and lines, and the build tree (about 3 GB
# with the fuzz targets) is a fifth smaller. The free space is printed first, since a full disk
# shows up only as a failed link.
df -h . | tail -1
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTW_SANITIZE=ON -DTW_FUZZ=ON -DTW_TESTS=ON -DTW_BENCH=OFF -DTW_TEST_SHARDS=ON -DTW_PCH=ON \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only >/dev/null
cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# One test more than processors: many end-to-end and window tests spend most of their time
# waiting for their peers, windows and child programs, not computing.
ctest --test-dir "$build" --output-on-failure -j "$(( $(nproc) + 1 ))"

./scripts/tsan-tests.sh

# Three seconds a target: every seed is run again and each target fuzzes briefly beyond them.
# With 138 targets that is about five minutes on two processors (six seconds took about eight
# and a half); longer runs are for FUZZ_SECONDS.
secs="${FUZZ_SECONDS:-3}"
if [ "$secs" != 0 ]; then
  # The targets run side by side, one per core; a failing target prints its log and fails the run.
  fuzz_one() {
    bin="$1"; secs="$2"
    name="$(basename "$bin")"; name="${name#fuzz_}"
    work="$(mktemp -d)"
    seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
    if "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        "$work" "${seeds[@]}" >"$work.log" 2>&1; then
      echo "fuzz $name: ${secs}s, no failure"
      rm -rf "$work" "$work.log"
    else
      echo "fuzz $name FAILED"; tail -50 "$work.log"; return 1
    fi
  }
  export -f fuzz_one
  # Programs only: the build also keeps a folder named after the target whose precompiled
  # headers the others share.
  for b in "$build"/fuzz/fuzz_*; do if [ -f "$b" ] && [ -x "$b" ]; then echo "$b"; fi; done |
    xargs -P "$(nproc)" -I{} bash -c 'fuzz_one "$@"' _ {} "$secs"
fi
echo "all tests passed"
