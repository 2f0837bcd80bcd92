#!/usr/bin/env bash
# Writes cmake/tarnwell.order: the program's functions that command-line crawls run, those the
# crawl runs again and again first (the most used first), then those it runs only a few times
# (its start and its end, the most used first). Optimised builds linked by lld lay the code out in that order, so the code a crawl
# runs sits in few pages instead of being spread over the whole program (the kernel maps code in
# blocks around each page touched: spread out, a crawl maps nearly all of it).
#
# usage: scripts/code-order.sh [program]
#   program  an optimised build of the program (default: build/bench/src/ui/main/tarnwell)
# Runs bench/crawl.sh under callgrind on a one-page site, a generated site and the documentation
# sites bench/doc_crawl.sh installs, where installed (needs valgrind and nginx).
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
# Self cost and calls per function of the program's own object, summed over the runs.
obj, cost, calls = sys.argv[1], collections.Counter(), collections.Counter()
def ours(name):
    return name and name.endswith("/" + obj)
for path in sys.argv[2:]:
    ob = fn = cfn = None
    cob = None
    call_line = False
    for line in open(path, errors="replace"):
        if line.startswith("ob="):
            ob = line[3:].strip()
        elif line.startswith("fn="):
            fn = re.sub(r"'\d+$", "", line[3:].strip())
            cob = None
            if ours(ob) and not fn.startswith(("0x", "(")):
                cost[fn] += 0
            else:
                fn = None
        elif line.startswith("cob="):
            cob = line[4:].strip()
        elif line.startswith("cfn="):
            cfn = re.sub(r"'\d+$", "", line[4:].strip())
        elif line.startswith("calls="):
            call_line = True
            callee_ob = cob if cob else ob
            if cfn and ours(callee_ob) and not cfn.startswith(("0x", "(")):
                calls[cfn] += int(line[6:].split()[0])
            cob = None
        elif line[:1].isdigit() or line[:1] in "+-*":
            if fn and not call_line:
                parts = line.split()
                if len(parts) > 1 and parts[1].isdigit():
                    cost[fn] += int(parts[1])
            call_line = False
# Run again and again: called many times over the crawls, or running long once called (a
# thread's loop). The rest ran at the start or the end of a run, or rarely: put after, so that
# the pages of the code a crawl keeps running are not shared with them.
def repeated(fn):
    return calls[fn] >= 50 or cost[fn] >= 1000000
for fn, _ in sorted(cost.items(), key=lambda kv: (not repeated(kv[0]), -kv[1], kv[0])):
    print(fn)
PY
echo "$(wc -l <"$top/cmake/tarnwell.order") functions in cmake/tarnwell.order" >&2
