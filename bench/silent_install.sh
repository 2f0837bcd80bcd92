#!/usr/bin/env bash
# A silent install of the full package (scripts/make-installer.sh) into a fresh home folder:
# unpacking, checksums, the program copy, the desktop files and the database refreshes. Prints
# the median seconds of RUNS installs and the package's size (goal: under 3 s).
#   bench/silent_install.sh [build-folder]     (default build/bench, a Release build)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${1:-build/bench}"
runs="${RUNS:-5}"
source scripts/ccache-env.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null
cmake --build "$build" --target bench_install_package >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
TW_SKIP_DEPS=1 ./scripts/make-installer.sh "$work/tarnwell-setup" 2>/dev/null
times=()
for i in $(seq 1 "$runs"); do
  rm -rf "$work/home"; mkdir "$work/home"
  s=$(date +%s.%N)
  "$build/bench/bench_install_package" "$work/tarnwell-setup" "$work/home"
  e=$(date +%s.%N)
  times+=("$(echo "$e - $s" | bc -l)")
done
median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf 'silent install of %s bytes: median %.3f s over %s runs\n' \
  "$(stat -c %s "$work/tarnwell-setup")" "$median" "$runs"
