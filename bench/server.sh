#!/usr/bin/env bash
# Local web server benchmark: wrk against this program's server and against nginx on the same
# files in the same run, both closing each connection (nginx with keepalive_timeout 0, wrk with
# "Connection: close"): requests per second on a 10 KB page and megabytes per second on a
# 100 MB file; then highlighting a 10 MB page with nine words.
#
# usage: bench/server.sh [seconds] [program]
#   seconds  of each wrk run (default 10)
#   program  the program to measure (default: the release build, built when missing)
# environment: BENCH_CONNS (connections for the page, default 32), BENCH_THREADS (wrk threads,
#   default 2)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-10}"
prog="$(realpath -m "${2:-$top/build/release/src/ui/main/tarnwell}")"
conns="${BENCH_CONNS:-32}"
threads="${BENCH_THREADS:-2}"
if [ ! -x "$prog" ]; then
    (cd "$top" && source scripts/ccache-env.sh &&
        cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_TESTS=OFF >/dev/null &&
        cmake --build build/release --target tarnwell >&2)
fi
for tool in wrk nginx python3; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing: $tool (scripts/deps/server.apt)" >&2; exit 1; }
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
work="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-server-bench.XXXXXX")"
nginx_pid="" prog_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    [ -n "$prog_pid" ] && kill -KILL "$prog_pid" 2>/dev/null && wait "$prog_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The same two files for both servers: in the program's download root and in nginx's root.
home="$work/home"
files="$home/Download/bench.local"
mkdir -p "$files" "$work/tmp"
python3 - "$files" <<'PY'
import os, sys
d = sys.argv[1]
row = "<p>An offline copy of a page, served from the disk by the local web server.</p>\n"
page = "<html><head><title>Bench</title></head><body>\n" + row * 200
page = page[:10 * 1024 - 15] + "</body></html>\n"
open(os.path.join(d, "page.html"), "w").write(page)
with open(os.path.join(d, "big.bin"), "wb") as f:
    block = os.urandom(1 << 20)
    for _ in range(100):
        f.write(block)
PY

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$work/nginx.conf" <<NGX
$([ "$(id -u)" = 0 ] && echo "user root;")
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    keepalive_timeout 0;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    types { text/html html; application/octet-stream bin; }
    server { listen 127.0.0.1:$port; root $home/Download; }
}
NGX
"$NGINX" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!

# The program serves while its one project waits, held (the project's site is never asked).
TARNWELL_HOME="$home" "$prog" /donotshow /suspend "/new=url=http://127.0.0.1:9/,caption=Bench,run=true" \
    2>"$work/prog.log" &
prog_pid=$!
url=""
for _ in $(seq 100); do
    url="$(grep -o 'http://localhost:[0-9]*/' "$work/prog.log" | head -1 || true)"
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { echo "the program's server did not start: $(tail -3 "$work/prog.log")" >&2; exit 1; }
tport="${url#http://localhost:}"; tport="${tport%/}"
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

# wrk's "Requests/sec" and "Transfer/sec" (in MB) of one run.
measure() {
    local out
    out="$(wrk -t"$threads" -c"$1" -d"${secs}s" -H 'Connection: close' "$2")"
    local rps mbs
    rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
    mbs="$(awk '/Transfer\/sec/ {v=$2; if (v ~ /GB/) m=1024; else if (v ~ /KB/) m=1/1024; else m=1; sub(/[A-Z]+/, "", v); print v*m}' <<<"$out")"
    if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then echo "$out" | grep 'Non-2xx\|Socket errors' >&2; fi
    echo "$rps $mbs"
}
page_tw="http://127.0.0.1:$tport/bench.local/page.html"
page_ng="http://127.0.0.1:$port/bench.local/page.html"
curl -sf -o /dev/null "$page_tw" || { echo "the program does not serve the page" >&2; exit 1; }
curl -sf -o /dev/null "$page_ng" || { echo "nginx does not serve the page" >&2; exit 1; }

read -r ng_rps _ <<<"$(measure "$conns" "$page_ng")"
read -r tw_rps _ <<<"$(measure "$conns" "$page_tw")"
read -r _ ng_mbs <<<"$(measure 4 "http://127.0.0.1:$port/bench.local/big.bin")"
read -r _ tw_mbs <<<"$(measure 4 "http://127.0.0.1:$tport/bench.local/big.bin")"
printf '10 KB page, %s connections, requests/s: tarnwell %s, nginx %s (%.2f times)\n' "$conns" "$tw_rps" "$ng_rps" \
    "$(python3 -c "print($tw_rps / $ng_rps)")"
printf '100 MB file, 4 connections, MB/s: tarnwell %s, nginx %s (%.2f times)\n' "$tw_mbs" "$ng_mbs" \
    "$(python3 -c "print($tw_mbs / $ng_mbs)")"

# Highlighting, a Google Benchmark of the bench build.
(cd "$top" && source scripts/ccache-env.sh &&
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null &&
    cmake --build build/bench --target bench_web_highlight >&2)
"$top/build/bench/bench/bench_web_highlight" --benchmark_min_time=1
