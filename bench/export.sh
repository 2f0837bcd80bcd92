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
#
# The folder figures come twice: with the page cache as the generation left it, and (as root)
# with a clean one: the cache is emptied before cp -r and before the export (the bench tool
# empties it once it has made its URL map, so that neither starts with the tree's folders read).
# No measured command follows the deletion of a tree: copies are kept until every folder figure
# is taken (ext4 without a journal makes new files slowly for a minute after many were
# deleted). The export says it is done only once its files are on the disk; cp never waits for
# that, so cp's time plus a sync after it is printed too.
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

ratio() { python3 -c "print(round($1/$2,2))"; }
folder() {  # <label> <cp seconds> <sync seconds> <export seconds>
    echo "folder ($1): cp -r ${2} s ($(ratio "$mb" "$2") MB/s), export ${4} s ($(ratio "$mb" "$4") MB/s), ratio $(ratio "$2" "$4"); cp -r then sync $(python3 -c "print(round($2+$3,3))") s, ratio $(python3 -c "print(round(($2+$3)/$4,2))")"
}
cp_s=$(secs cp -r "$work/store" "$work/cp")
sync_s=$(secs sync)
ex_s=$("$tool" "$work/store" "$work/folder" 000000000000000)
folder "page cache as left" "$cp_s" "$sync_s" "$ex_s"
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
    sync && echo 3 >/proc/sys/vm/drop_caches
    cpc_s=$(secs cp -r "$work/store" "$work/cp-cold")
    syncc_s=$(secs sync)
    exc_s=$("$tool" "$work/store" "$work/folder-cold" 000000000000000 cold)
    folder "clean page cache" "$cpc_s" "$syncc_s" "$exc_s"
else
    echo "folder (clean page cache): not measured (emptying the page cache needs root)"
fi
rm -rf "$work/cp" "$work/folder" "$work/cp-cold" "$work/folder-cold"
sync

zip_s=$(cd "$work/store" && secs zip -qr "$work/ref.zip" .)
ez_s=$("$tool" "$work/store" "$work/out.zip" 000100000000000)
echo "zip: zip -r ${zip_s} s ($(du -m "$work/ref.zip" | cut -f1) MB), export ${ez_s} s ($(du -m "$work/out.zip" | cut -f1) MB), ratio $(python3 -c "print(round($zip_s/$ez_s,2))")"
rm -f "$work/ref.zip" "$work/out.zip"

echo "== help file with contents and search of $chm_pages pages"
gen "$work/pages" "$chm_pages" 1
chm_s=$("$tool" "$work/pages" "$work/site.chm" 000600100000000 rewrite)
echo "help file: ${chm_s} s, $(du -m "$work/site.chm" | cut -f1) MB (goal under 60 s)"
