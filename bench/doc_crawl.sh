#!/usr/bin/env bash
# Documentation sites side by side: wget2 and this program crawl, in one run, three manuals from
# Debian (a database manual in one flat folder, a language manual in nested folders, a C++
# library's API reference with more than 7,000 names in one folder), a generated site of
# 10,000 pages in one folder and one of 100,000 pages in folders of 100. For each site it prints
# the median of BENCH_ROUNDS runs of files, wall, CPU and peak RSS of both, and the files/s
# ratio (this program's files per second over wget2's). Each run starts with the programs read
# in (see BENCH_SETTLE in crawl.sh); a cold start is printed after the sites. Then the system
# calls per saved file of one crawl of the API reference under strace.
#
# usage: bench/doc_crawl.sh [program]
# environment:
#   BENCH_ROUNDS  runs of each tool on each site (default 3)
#   BENCH_SITES   the sites to run, of "pgdoc pydoc cxxapi flat10k tree100k" (default: all
#                 five), and two shapes run only when named: "wide10k" (one index page linking
#                 to 10,000 pages in one folder) and "gallery" (an index page linking to 2,000
#                 JPEG files of 20-200 KB, 220 MB in all)
#   BENCH_CONNS   connections of both (default 8)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
prog="$(realpath -m "${1:-$top/build/release/src/ui/main/tarnwell}")"
rounds="${BENCH_ROUNDS:-3}"
conns="${BENCH_CONNS:-8}"
sites=" ${BENCH_SITES:-pgdoc pydoc cxxapi flat10k tree100k} "

declare -A folder=(
    [pgdoc]=/usr/share/doc/postgresql-doc-15/html
    [pydoc]=/usr/share/doc/python3.11/html
    [cxxapi]=/usr/share/doc/gcc-12-base/libstdc++/user
)
declare -A package=([pgdoc]=postgresql-doc-15 [pydoc]=python3.11-doc [cxxapi]=libstdc++-12-doc)
missing=()
for s in pgdoc pydoc cxxapi; do
    [[ "$sites" == *" $s "* && ! -f "${folder[$s]}/index.html" ]] && missing+=("${package[$s]}")
done
if [ "${#missing[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi
command -v strace >/dev/null || { echo "missing: strace" >&2; exit 1; }

gen="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-docsites.XXXXXX")"
trap 'rm -rf "$gen"' EXIT
# make_pages <root> <pages> <per folder>: pages linking to their neighbours and to the index of
# their folder; the start page links to every folder's index.
make_pages() {
    python3 - "$@" <<'EOF'
import os, sys
root, count, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
folders = (count + per - 1) // per
def rel(n):
    return "p%d.html" % n if folders == 1 else "d%d/p%d.html" % (n // per, n)
os.makedirs(root, exist_ok=True)
body = "<p>" + "text of the page " * 40 + "</p>"
for n in range(count):
    path = os.path.join(root, rel(n))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    up = "" if folders == 1 else "../"
    links = "".join('<a href="%s%s">%d</a> ' % (up, rel(m), m) for m in (n - 1, n + 1, n + 7) if 0 <= m < count)
    with open(path, "w") as f:
        f.write("<html><head><title>%d</title></head><body>%s%s</body></html>\n" % (n, links, body))
with open(os.path.join(root, "index.html"), "w") as f:
    f.write("<html><body>" + "".join('<a href="%s">%d</a>\n' % (rel(k * per), k) for k in range(folders)) + "</body></html>\n")
EOF
}
[[ "$sites" != *" flat10k "* ]] || { make_pages "$gen/flat10k" 10000 10000; folder[flat10k]="$gen/flat10k"; }
[[ "$sites" != *" tree100k "* ]] || { make_pages "$gen/tree100k" 100000 100; folder[tree100k]="$gen/tree100k"; }
if [[ "$sites" == *" wide10k "* ]]; then
    make_pages "$gen/wide10k" 10000 10000
    python3 -c '
print("<html><body>" + "".join("<a href=\"p%d.html\">%d</a>\n" % (n, n) for n in range(10000)) + "</body></html>")' \
        >"$gen/wide10k/index.html"
    folder[wide10k]="$gen/wide10k"
fi
if [[ "$sites" == *" gallery "* ]]; then
    python3 - "$gen/gallery" <<'EOF2'
import os, random, sys
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
random.seed(1)
links = []
for n in range(2000):
    with open(os.path.join(root, "img%d.jpg" % n), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0" + os.urandom(random.randint(20000, 200000)))
    links.append('<a href="img%d.jpg"><img src="img%d.jpg"></a>' % (n, n))
with open(os.path.join(root, "index.html"), "w") as f:
    f.write("<html><body>" + "\n".join(links) + "</body></html>\n")
EOF2
    folder[gallery]="$gen/gallery"
fi

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf "%-9s %-9s %7s %8s %8s %10s %8s\n" site tool files wall_s cpu_s peak_rss_kb files/s
for s in pgdoc pydoc cxxapi flat10k tree100k wide10k gallery; do
    [[ "$sites" == *" $s "* ]] || continue
    out="$gen/$s.txt"
    : >"$out"
    for _ in $(seq "$rounds"); do
        BENCH_SITE="${folder[$s]}" BENCH_TOOLS="wget2 tarnwell" bash "$top/bench/crawl.sh" 0 "$conns" "$prog" |
            awk '$1 == "wget2" || $1 == "tarnwell"' >>"$out"
    done
    declare -A rate=()
    for tool in wget2 tarnwell; do
        files=$(awk -v t=$tool '$1 == t {print $2}' "$out" | median)
        wall=$(awk -v t=$tool '$1 == t {print $4}' "$out" | median)
        cpu=$(awk -v t=$tool '$1 == t {print $5}' "$out" | median)
        rss=$(awk -v t=$tool '$1 == t {print $6}' "$out" | median)
        rate[$tool]=$(echo "$files / $wall" | bc -l)
        printf "%-9s %-9s %7d %8.2f %8.2f %10d %8.0f\n" "$s" "$tool" "$files" "$wall" "$cpu" "$rss" "${rate[$tool]}"
    done
    printf "%-9s files/s ratio %.2f\n" "$s" "$(echo "${rate[tarnwell]} / ${rate[wget2]}" | bc -l)"
done

# A cold start: a one-page site crawled right after the page cache is dropped, the programs and
# their libraries left on the disk (the runs above read them back in first).
mkdir -p "$gen/one"
echo '<html><body><p>one page</p></body></html>' >"$gen/one/index.html"
: >"$gen/cold.txt"
for _ in $(seq "$rounds"); do
    BENCH_COLD=1 BENCH_SITE="$gen/one" BENCH_TOOLS="wget2 tarnwell" bash "$top/bench/crawl.sh" 0 "$conns" "$prog" |
        awk '$1 == "wget2" || $1 == "tarnwell"' >>"$gen/cold.txt"
done
printf "cold start, one page, page cache dropped: wget2 %.2f s, this program %.2f s\n" \
    "$(awk '$1 == "wget2" {print $4}' "$gen/cold.txt" | median)" \
    "$(awk '$1 == "tarnwell" {print $4}' "$gen/cold.txt" | median)"

# System calls per saved file: one crawl of the API reference (or the first site run) under strace.
for s in cxxapi pgdoc pydoc flat10k tree100k wide10k gallery; do
    [[ "$sites" == *" $s "* ]] && break
done
BENCH_SITE="${folder[$s]}" BENCH_TOOLS="tarnwell" BENCH_WRAP="strace -c -f -o $gen/strace.txt" \
    bash "$top/bench/crawl.sh" 0 "$conns" "$prog" >"$gen/strace-run.txt"
files=$(awk '$1 == "tarnwell" {print $2}' "$gen/strace-run.txt")
calls=$(awk '$NF == "total" {print $4}' "$gen/strace.txt")
printf "%s: %d system calls for %d files, %.1f per saved file; the most frequent:\n" "$s" "$calls" "$files" \
    "$(echo "$calls / $files" | bc -l)"
awk '/^-/ {n++; next} n == 1' "$gen/strace.txt" |
    sort -k4 -n -r | head -8 | awk -v f="$files" '{printf "  %-16s %8d  %.1f per file\n", $NF, $4, $4 / f}'
