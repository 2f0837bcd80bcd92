#!/usr/bin/env bash
# Full-text index benchmark: generated pages of about 10 KB (words of Debian's wamerican list)
# are indexed by the indexing thread; then random dictionary words are searched through the
# search thread and, in the same run, with grep -rliwF over the same pages, and one word is
# searched by the plain FindWordsInFile scan of every page.
#
# usage: bench/index.sh [pages] [queries]
#   pages    generated pages (default 100000)
#   queries  searched words (default 200; grep runs for the first 10 of them)
# Goals: at least 1,000 pages/s indexed; p99 of a query under 50 ms and at least 10 times
# faster than grep; the FindWordsInFile scan within 3 times grep's time.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
pages="${1:-100000}"
queries="${2:-200}"
dict=/usr/share/dict/words
[ -f "$dict" ] || { echo "missing: $dict (Debian package wamerican)" >&2; exit 1; }
build="$top/build/bench"
(cd "$top" && source scripts/ccache-env.sh &&
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null &&
    cmake --build "$build" --target tw_index_bench >&2)
tool="$build/bench/tw_index_bench"
work="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-index.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "== generating $pages pages"
python3 - "$work/pages" "$pages" "$dict" "$work/queries.txt" "$queries" <<'PY'
import os, random, re, sys
root, n, dict_file, qfile, nq = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
words = [w for w in open(dict_file, encoding="utf-8", errors="replace").read().split()
         if re.fullmatch(r"[a-z]{3,}", w)]
rng = random.Random(9)
os.makedirs(root)
for i in range(n):
    d = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d)
    paras = []
    size = 0
    while size < 9500:
        p = " ".join(rng.choice(words) for _ in range(60))
        paras.append("<p>%s</p>" % p)
        size += len(p) + 7
    with open(os.path.join(d, "p%d.html" % i), "w") as f:
        f.write("<html><head><title>Page %d</title></head><body>%s</body></html>\n" % (i, "\n".join(paras)))
with open(qfile, "w") as f:
    f.write("\n".join(rng.sample(words, nq)) + "\n")
PY
find "$work/pages" -type f | sort >"$work/files.txt"
echo "pages: $(wc -l <"$work/files.txt"), $(du -sh "$work/pages" | cut -f1)"

echo "== indexing"
"$tool" index "$work/index" "$work/files.txt"
echo "index: $(du -sh "$work/index" | cut -f1)"

echo "== searching"
searched=$("$tool" search "$work/index" "$work/queries.txt")
echo "$searched"
p99=$(echo "$searched" | sed -n 's/.*p99 \([0-9.]*\) ms.*/\1/p')
cat "$work/files.txt" | xargs cat >/dev/null  # the pages in the page cache for grep too
total=0
n=0
for w in $(head -10 "$work/queries.txt"); do
    s=$(date +%s.%N)
    grep -rliwF -- "$w" "$work/pages" >/dev/null || true
    e=$(date +%s.%N)
    total=$(echo "$total + $e - $s" | bc -l)
    n=$((n + 1))
done
grep_ms=$(echo "scale=1; 1000 * $total / $n" | bc -l)
echo "grep -rliwF: $grep_ms ms a word (mean of $n)"
echo "grep / query p99: $(echo "scale=1; $grep_ms / $p99" | bc -l) (goal: at least 10)"
w=$(head -1 "$work/queries.txt")
scanned=$("$tool" words "$work/files.txt" "$w")
echo "$scanned"
scan_s=$(echo "$scanned" | sed -n 's/.* in \([0-9.]*\) s.*/\1/p')
s=$(date +%s.%N); grep -rliwF -- "$w" "$work/pages" | wc -l; e=$(date +%s.%N)
grep_s=$(echo "$e - $s" | bc -l)
echo "grep -rliwF for the same word: $grep_s s"
echo "FindWordsInFile / grep: $(echo "scale=2; $scan_s / $grep_s" | bc -l) (goal: at most 3)"
