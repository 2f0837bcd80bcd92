#!/usr/bin/env bash
# Maintenance-tool benchmark, in one run against the same generated files, each pair run in
# turn (tool, reference, tool, reference, ...) and the medians compared:
#   backup of one project mapping every file   vs  zip -r of the same folder
#   restore of that backup                     vs  unzip of the same archive
#   clean-up scan of a tree of many files      vs  find -type f of that tree
#   plain content search of one project        vs  grep -rliF (the same question: which
#                                                  files hold the word, any case)
#
# usage: bench/tools.sh [files] [scan files] [runs]
#   files       files of the generated project (default 20000: a fifth pages of about 10 KB,
#               the rest binary files of 4 to 64 KB)
#   scan files  empty files of the clean-up tree (default 1000000, 1000 a folder; the map
#               lists every second one)
#   runs        runs of each command (default 3)
# Goals: backup and restore at least 0.8 times the MB/s of zip -r and unzip; the scan within
# 3 times find's time; the search within 3 times grep's.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-20000}"
scan_files="${2:-1000000}"
runs="${3:-3}"
build="$top/build/bench"
(cd "$top" && source scripts/ccache-env.sh &&
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null &&
    cmake --build "$build" --target tw_tools_bench >&2)
tool="$build/bench/tw_tools_bench"
work="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-tools-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TARNWELL_HOME="$work/home"

# Wall seconds of a command, its output thrown away.
secs() { python3 -c 'import sys,time,subprocess; t=time.monotonic(); subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); print("%.3f" % (time.monotonic()-t))' "$@"; }
median() { python3 -c 'import statistics,sys; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
ratio() { python3 -c "print(round($1/$2, 2))"; }
mbs() { python3 -c "print(round($1/$2, 1))"; }

echo "== generating $files files"
python3 - "$work/store" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
words = ["alpha", "beta", "gamma", "delta", "backup", "archive", "folder", "manual", "page", "site"]
host = os.path.join(root, "bench.example.com")
for i in range(n):
    d = os.path.join(host, "d%03d" % (i // 500))
    os.makedirs(d, exist_ok=True)
    if i % 5 == 0:
        body = " ".join(rng.choice(words) + str(rng.randrange(5000)) for _ in range(1400))
        # One page in fifty holds the searched word.
        if i % 250 == 0: body += " Needleword"
        with open(os.path.join(d, "p%d.html" % i), "w") as f:
            f.write("<html><head><title>Page %d</title></head><body><p>%s</p></body></html>\n" % (i, body))
    else:
        with open(os.path.join(d, "f%d.bin" % i), "wb") as f:
            f.write(os.urandom(rng.randrange(4096, 65536)))
PY
mb=$(du -sm "$work/store" | cut -f1)
echo "project: $files files, $mb MB"
sync

echo "== backup vs zip -r, restore vs unzip ($runs runs each)"
bk=() zp=() rs=() uz=()
for _ in $(seq "$runs"); do
    rm -f "$work/b.bzq" "$work/ref.zip"
    bk+=("$("$tool" backup "$work/store" "$work/b.bzq")")
    zp+=("$(cd "$work/store" && secs zip -qr "$work/ref.zip" .)")
    rs+=("$("$tool" restore "$work/b.bzq" "$work/restored" 2>/dev/null)")
    rm -rf "$work/unzipped"
    uz+=("$(secs unzip -qo "$work/b.bzq" -d "$work/unzipped")")
    rm -rf "$work/restored" "$work/unzipped"
done
b=$(median "${bk[@]}") z=$(median "${zp[@]}") r=$(median "${rs[@]}") u=$(median "${uz[@]}")
echo "backup:  ${b} s ($(mbs "$mb" "$b") MB/s, $(du -m "$work/b.bzq" | cut -f1) MB), zip -r ${z} s ($(mbs "$mb" "$z") MB/s, $(du -m "$work/ref.zip" | cut -f1) MB), speed ratio $(ratio "$z" "$b") (goal >= 0.8)"
echo "restore: ${r} s ($(mbs "$mb" "$r") MB/s), unzip ${u} s ($(mbs "$mb" "$u") MB/s), speed ratio $(ratio "$u" "$r") (goal >= 0.8)"

echo "== content search vs grep -rliF ($runs runs each)"
se=() gr=()
for _ in $(seq "$runs"); do
    out=$("$tool" search "$work/store" Needleword)
    se+=("$(echo "$out" | head -1)")
    found=$(echo "$out" | tail -1)
    gr+=("$(secs grep -rliF Needleword "$work/store")")
done
s=$(median "${se[@]}") g=$(median "${gr[@]}")
echo "search: ${s} s ($found files), grep ${g} s ($(grep -rliF Needleword "$work/store" | wc -l) files), time ratio $(ratio "$s" "$g") (goal <= 3)"
rm -rf "$work/store" "$work/b.bzq" "$work/ref.zip"

echo "== generating the clean-up tree of $scan_files files"
python3 - "$work/scan" "$scan_files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "site%d" % (i // 100000), "d%04d" % (i // 1000))
    if i % 1000 == 0: os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "f%d.htm" % i), "wb").close()
PY
sync
sc=() fd=()
for _ in $(seq "$runs"); do
    out=$("$tool" scan "$work/scan" 2)
    sc+=("$(echo "$out" | head -1)")
    unused=$(echo "$out" | tail -1)
    fd+=("$(secs find "$work/scan" -type f)")
done
c=$(median "${sc[@]}") f=$(median "${fd[@]}")
echo "clean-up scan: ${c} s ($unused unused of $scan_files), find -type f ${f} s, time ratio $(ratio "$c" "$f") (goal <= 3)"
