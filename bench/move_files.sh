#!/usr/bin/env bash
# Files-move benchmark: a project's downloaded files moved to a download root on another file
# system (copied, flushed, then deleted, and the URL map written again), against `cp -a` of
# the same tree followed by `rm -r` of it, each pair run in turn on fresh copies of one
# generated tree and the medians compared.
#
# usage: bench/move_files.sh [files] [runs] [direction]
#   files      files of the tree (default 100000: 100 to a folder, 1 to 16 KB each)
#   runs       runs of each (default 3)
#   direction  "to-memory" (default): from the disk to a tmpfs; "to-disk": from a tmpfs to
#              the disk (each copy is flushed to the disk before its original goes; cp is not)
# The second file system is a tmpfs mounted for the run when run as root, else /dev/shm.
# Goal: the move takes at most 1.5 times cp -a plus rm -r.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-100000}"
runs="${2:-3}"
direction="${3:-to-memory}"
build="$top/build/bench"
(cd "$top" && source scripts/ccache-env.sh &&
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null &&
    cmake --build "$build" --target tw_move_bench -j 4 >&2)
tool="$build/bench/tw_move_bench"
disk="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-move-bench.XXXXXX")"
memory="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-move-mem.XXXXXX")"
mounted=0
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=8g tw-move-bench "$memory" 2>/dev/null; then
    mounted=1
else
    rmdir "$memory"
    memory="$(mktemp -d /dev/shm/tw-move-bench.XXXXXX)"
fi
cleanup() {
    rm -rf "$disk"
    if [ "$mounted" = 1 ]; then umount "$memory" && rmdir "$memory"; else rm -rf "$memory"; fi
}
trap cleanup EXIT
export TARNWELL_HOME="$disk/home"
if [ "$direction" = to-disk ]; then from="$memory" to="$disk"; else from="$disk" to="$memory"; fi
if [ "$(stat -c %d "$from")" = "$(stat -c %d "$to")" ]; then
    echo "the two folders lie on one file system" >&2
    exit 1
fi

secs() { python3 -c 'import sys,time,subprocess; t=time.monotonic(); subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); print("%.3f" % (time.monotonic()-t))' "$@"; }
median() { python3 -c 'import statistics,sys; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
ratio() { python3 -c "print(round($1/$2, 2))"; }

echo "== generating $files files ($direction: $from -> $to)"
python3 - "$from/tree" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
made = set()
for i in range(n):
    d = os.path.join(root, "site%d" % (i % 4), "d%04d" % (i // 100))
    if d not in made:
        made.add(d)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "descr.qb3"), "wb") as f: f.write(b"descr")
    with open(os.path.join(d, "p%d.html" % i), "wb") as f:
        f.write(os.urandom(rng.randrange(1024, 16384)))
PY
echo "tree: $files files, $(du -sm "$from/tree" | cut -f1) MB"

mv_=() ref=()
for r in $(seq "$runs"); do
    rm -rf "$from/a" "$to/a" "$from/b" "$to/b"
    cp -a "$from/tree" "$from/a"
    sync
    out=$("$tool" "$from/a" "$to/a")
    mv_+=("$(echo "$out" | head -1)")
    test "$(echo "$out" | sed -n 2p)" = "$files"
    rm -rf "$to/a" "$from/a"
    cp -a "$from/tree" "$from/b"
    sync
    ref+=("$(secs sh -c 'cp -a "$1" "$2" && rm -r "$1"' sh "$from/b" "$to/b")")
    rm -rf "$to/b"
    echo "run $r: move ${mv_[-1]} s, cp -a + rm -r ${ref[-1]} s"
done
m=$(median "${mv_[@]}") c=$(median "${ref[@]}")
echo "move: ${m} s, cp -a + rm -r: ${c} s, ratio $(ratio "$m" "$c") (goal <= 1.5)"
