#!/usr/bin/env bash
# The installer's LZH decoder against Debian's lhasa on the same "-lh1-" data: 50 MB of text
# packed by our encoder into an LHA archive, extracted by "lha x" and decoded by our decoder
# into a file, alternating which goes first. Prints the median seconds of each and the ratio.
#   bench/lzh_vs_lha.sh [build-folder]     (default build/bench, a Release build)
#   SIZE=10000000 RUNS=7 bench/lzh_vs_lha.sh
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${1:-build/bench}"
size="${SIZE:-52428800}"
runs="${RUNS:-5}"
tool="$build/bench/bench_lzh_decode"
if [ ! -x "$tool" ]; then
  source scripts/ccache-env.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null
  cmake --build "$build" --target bench_lzh_decode >/dev/null
fi
command -v lha >/dev/null || { echo "lha (lhasa) is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$tool" --write "$size" "$work/t.lzh"

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
ours=(); theirs=()
for i in $(seq 1 "$runs"); do
  rm -rf "$work/x" "$work/ours.out"; mkdir "$work/x"
  if [ $((i % 2)) = 1 ]; then
    theirs+=("$(seconds lha xqw="$work/x" "$work/t.lzh")")
    ours+=("$(seconds "$tool" --decode "$work/t.lzh" "$work/ours.out")")
  else
    ours+=("$(seconds "$tool" --decode "$work/t.lzh" "$work/ours.out")")
    theirs+=("$(seconds lha xqw="$work/x" "$work/t.lzh")")
  fi
  cmp -s "$work/x/text" "$work/ours.out" || { echo "the outputs differ" >&2; exit 1; }
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours=$(median "${ours[@]}"); m_theirs=$(median "${theirs[@]}")
printf 'lzh decode of %s bytes: ours %.3f s, lha x %.3f s, lha/ours %.2f\n' \
  "$size" "$m_ours" "$m_theirs" "$(echo "$m_theirs / $m_ours" | bc -l)"
