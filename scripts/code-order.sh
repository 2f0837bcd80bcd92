#!/usr/bin/env bash
# Writes cmake/tarnwell.order: the program's functions that command-line crawls run, the most
# used first. Optimised builds linked by lld lay the code out in that order, so the code a crawl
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
# Self cost per function of the program's own object, summed over the runs.
obj, cost = sys.argv[1], collections.Counter()
for path in sys.argv[2:]:
    ob = fn = None
    call_line = False
    for line in open(path, errors="replace"):
        head = line[:4]
        if line.startswith("ob="):
            ob = line[3:].strip()
        elif line.startswith("fn="):
            fn = re.sub(r"'\d+$", "", line[3:].strip())
            if ob and ob.endswith("/" + obj) and not fn.startswith(("0x", "(")):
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
for fn, _ in sorted(cost.items(), key=lambda kv: (-kv[1], kv[0])):
    print(fn)
PY
echo "$(wc -l <"$top/cmake/tarnwell.order") functions in cmake/tarnwell.order" >&2
