#!/usr/bin/env bash
# Writes cmake/tarnwell.order: the program's functions in three groups. First those command-line
# crawls run while they download (between the release of the start's read-only pages and the one
# as the run's end begins), those that more of the profiled crawls run first and then the most
# used; then those that only the end of a run runs (its files closed, its map saved, its summary
# and shutdown); then those that only the start runs, the most used first. Optimised builds
# linked by lld lay the code out in that order. The kernel maps code in blocks around each page
# touched and a run lets go of the start's pages once it is going, so the code a crawl keeps
# running should share its blocks with nothing else: a crawl then maps few blocks of the program
# instead of most of it.
#
# usage: scripts/code-order.sh [program]
#   program  an optimised build of the program (default: build/bench/src/ui/main/tarnwell)
# Runs bench/crawl.sh under callgrind on a one-page site, a generated site and the documentation
# sites bench/doc_crawl.sh installs, where installed (needs valgrind and nginx). Each run's
# profile is cut at every release of read-only pages (platform/memory_trim), so the parts of a
# run (start, crawl, end) are told apart.
# Functions that no longer exist are skipped by the linker, so an old list only loses effect.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
prog="$(realpath "${1:-$top/build/bench/src/ui/main/tarnwell}")"
[ -x "$prog" ] || { echo "no program at $prog" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "missing: valgrind" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-order.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/one"
printf '<html><body><a href="b.html">b</a><img src="c.png"></body></html>\n' >"$work/one/index.html"
printf '<html><body>b</body></html>\n' >"$work/one/b.html"
wrap="valgrind --tool=callgrind --demangle=no --dump-instr=no --compress-strings=no --compress-pos=no"
wrap="$wrap --dump-before=*ReleaseReadOnlyFilePages*"
run() {  # run <name> <site folder or "">, pages
    local name="$1" site="$2" pages="$3"
    echo "profiling $name" >&2
    BENCH_SITE="$site" BENCH_TOOLS=tarnwell BENCH_WRAP="$wrap --callgrind-out-file=$work/cg-$name.%p" \
        "$top/bench/crawl.sh" "$pages" 8 "$prog" >&2
}
run one "$work/one" 0
run generated "" 2000
for site in /usr/share/doc/postgresql-doc-15/html /usr/share/doc/python3.11/html \
    /usr/share/doc/gcc-12-base/libstdc++/user; do
    [ -d "$site" ] && run "$(basename "$(dirname "$site")")" "$site" 0
done
python3 - "$(basename "$prog")" "$work"/cg-* >"$top/cmake/tarnwell.order" <<'PY'
import collections, re, sys
obj = sys.argv[1]
def ours(name):
    return name and name.endswith("/" + obj)
def self_costs(path):
    """Self cost of each function of the program's own object in one profile part."""
    cost = collections.Counter()
    ob = fn = None
    call_line = False
    for line in open(path, errors="replace"):
        if line.startswith("ob="):
            ob = line[3:].strip()
        elif line.startswith("fn="):
            fn = re.sub(r"'\d+$", "", line[3:].strip())
            if ours(ob) and not fn.startswith(("0x", "(")):
                cost[fn] += 0
            else:
                fn = None
        elif line.startswith("calls="):
            call_line = True
        elif line[:1].isdigit() or line[:1] in "+-*":
            if fn and not call_line:
                parts = line.split()
                if len(parts) > 1 and parts[1].isdigit():
                    cost[fn] += int(parts[1])
            call_line = False
    return cost
# A run's profile: cg-<name>.<pid>.<n> for the part before the n-th release of read-only pages,
# cg-<name>.<pid> for the rest (after the last one: the shutdown). The last numbered part is the
# run's end (from the release as it begins to the one when the downloads are over), the one
# before it the crawl.
runs = collections.defaultdict(dict)
for path in sys.argv[2:]:
    m = re.search(r"cg-(.+?)\.(\d+)(?:\.(\d+))?$", path)
    if m:
        runs[(m.group(1), m.group(2))][int(m.group(3) or 0)] = path
crawl, crawl_runs, end, rest = collections.Counter(), collections.Counter(), collections.Counter(), collections.Counter()
for parts in runs.values():
    numbered = sorted(n for n in parts if n > 0)
    for n, path in parts.items():
        c = self_costs(path)
        if len(numbered) >= 2 and n == numbered[-2]:
            crawl.update(c)
            crawl_runs.update(c.keys())
        elif len(numbered) >= 2 and (n == 0 or n == numbered[-1]):
            end.update(c)
        else:
            rest.update(c)
ordered = sorted(crawl, key=lambda f: (-crawl_runs[f], -crawl[f], f))
ordered += sorted((f for f in end if f not in crawl), key=lambda f: (-end[f], f))
ordered += sorted((f for f in rest if f not in crawl and f not in end), key=lambda f: (-rest[f], f))
for fn in ordered:
    print(fn)
PY
echo "$(wc -l <"$top/cmake/tarnwell.order") functions in cmake/tarnwell.order" >&2
