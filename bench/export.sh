#!/usr/bin/env bash
# Export benchmark, in one run against the same generated project: a folder export without
# rewriting against "cp -r", a ZIP export against "zip -r" (default compression both), and the
# help file with contents and search (target 6) of 10,000 pages.
#
# usage: bench/export.sh [files] [help-file pages]
#   files            files of the generated project (default 20000: a fifth pages of about
#                    10 KB, the rest binary files of 4 to 64 KB)
#   help-file pages  pages exported to the help file (default 10000)
# Goals: folder export at least 0.8 times cp -r's MB/s, ZIP at least 0.8 times zip -r's, the
# help file of 10,000 pages in under 60 s.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-20000}"
chm_pages="${2:-10000}"
build="$top/build/bench"
(cd "$top" && source scripts/ccache-env.sh &&
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null &&
    cmake --build "$build" -j3 --target tw_export_bench >&2)
tool="$build/bench/tw_export_bench"
work="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-export-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TARNWELL_HOME="$work/home"

gen() {  # <folder> <files> <pages only>
python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
root, n, pages_only = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
rng = random.Random(5)
words = ["alpha", "beta", "gamma", "delta", "export", "archive", "folder", "manual", "page", "site"]
host = os.path.join(root, "bench.example.com")
for i in range(n):
    d = os.path.join(host, "d%03d" % (i // 500))
    os.makedirs(d, exist_ok=True)
    if pages_only or i % 5 == 0:
        body = " ".join(rng.choice(words) + str(rng.randrange(5000)) for _ in range(1400))
        links = "".join('<a href="p%d.html">next</a> ' % (i + 1) for _ in range(3))
        with open(os.path.join(d, "p%d.html" % i), "w") as f:
            f.write("<html><head><title>Page %d</title></head><body>%s<p>%s</p></body></html>\n" % (i, links, body))
    else:
        with open(os.path.join(d, "f%d.bin" % i), "wb") as f:
            f.write(os.urandom(rng.randrange(4096, 65536)))
PY
}
secs() { python3 -c 'import sys,time; t=time.monotonic(); import subprocess; subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); print("%.3f" % (time.monotonic()-t))' "$@"; }

echo "== generating $files files"
gen "$work/store" "$files" 0
mb=$(du -sm "$work/store" | cut -f1)
echo "project: $files files, $mb MB"
sync

cp_s=$(secs cp -r "$work/store" "$work/cp")
# The export reports its end only once its files are on the disk; cp never waits for that, so
# the time cp's copies take to reach the disk is printed beside it.
sync_s=$(secs sync)
rm -rf "$work/cp"
sync
ex_s=$("$tool" "$work/store" "$work/folder" 000000000000000)
echo "folder: cp -r ${cp_s} s ($(python3 -c "print(round($mb/$cp_s,1))") MB/s), export ${ex_s} s ($(python3 -c "print(round($mb/$ex_s,1))") MB/s), ratio $(python3 -c "print(round($cp_s/$ex_s,2))"); cp -r then sync $(python3 -c "print(round($cp_s+$sync_s,3))") s, ratio $(python3 -c "print(round(($cp_s+$sync_s)/$ex_s,2))")"
rm -rf "$work/folder"

zip_s=$(cd "$work/store" && secs zip -qr "$work/ref.zip" .)
ez_s=$("$tool" "$work/store" "$work/out.zip" 000100000000000)
echo "zip: zip -r ${zip_s} s ($(du -m "$work/ref.zip" | cut -f1) MB), export ${ez_s} s ($(du -m "$work/out.zip" | cut -f1) MB), ratio $(python3 -c "print(round($zip_s/$ez_s,2))")"
rm -f "$work/ref.zip" "$work/out.zip"

echo "== help file with contents and search of $chm_pages pages"
gen "$work/pages" "$chm_pages" 1
chm_s=$("$tool" "$work/pages" "$work/site.chm" 000600100000000 rewrite)
echo "help file: ${chm_s} s, $(du -m "$work/site.chm" | cut -f1) MB (goal under 60 s)"
