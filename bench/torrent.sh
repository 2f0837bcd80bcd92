#!/usr/bin/env bash
# A torrent of 1 GiB seeded by aria2c, downloaded in the same run by the program (headless, a
# "bttp://" URL), by transmission-cli and by aria2c through opentracker, from a network
# namespace joined by a veth pair: first without delay, then with 20 ms each way (tc netem;
# where the kernel has no netem, a delay line on TUN devices). Prints each one's speed and the
# program's ratio to transmission-cli's (goal: at least 0.8). A downloader that does not finish
# within LEECH_LIMIT seconds (default 600) is reported as such. Needs root.
#   bench/torrent.sh [build-folder]      (default build/bench, a Release build)
#   SIZE_MB=256 DELAY_MS=50 bench/torrent.sh
#   ROUNDS=1 bench/torrent.sh            (only the delayed round; ROUNDS=0 only the first)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${1:-build/bench}"
program="$build/src/ui/main/tarnwell"
if [ ! -x "$program" ]; then
  source scripts/ccache-env.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null
  cmake --build "$build" --target tarnwell >/dev/null
fi
for p in aria2c transmission-cli opentracker mktorrent ip tc /usr/bin/python3; do
  command -v "$p" >/dev/null || { echo "$p is not installed" >&2; exit 1; }
done
exec /usr/bin/python3 "$top/bench/torrent_bench.py" "$(cd "$(dirname "$program")" && pwd)/tarnwell"
