#!/usr/bin/env bash
# Builds the benchmarks (release) and runs them: scripts/bench.sh [name-filter]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
[ "${TW_SKIP_DEPS:-0}" = 1 ] || ./scripts/install-deps.sh >&2
source scripts/ccache-env.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null
cmake --build "$build"
for bin in "$build"/bench/bench_*; do
  [ -x "$bin" ] || continue
  case "$(basename "$bin")" in *"${1:-}"*) ;; *) continue ;; esac
  echo "== $(basename "$bin")"
  "$bin"
done
