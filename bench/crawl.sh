#!/usr/bin/env bash
# Crawl benchmark: one generated site served by nginx on loopback, downloaded in the same run by
# wget2, wget and this program at the same number of connections. Prints files, bytes, wall
# time, CPU time and peak RSS of each.
#
# usage: bench/crawl.sh [pages] [connections] [program]
#   pages        pages of the generated site (default 2000)
#   connections  connections of wget2 and of this program (default 8); wget uses one
#   program      the program to measure (default: the release build, built when missing)
# environment:
#   BENCH_TOOLS  the tools to run, of "wget2 wget tarnwell" (default: all three)
#   BENCH_WRAP   a command put before this program, e.g. "perf record -g -o /tmp/crawl.data"
#   BENCH_TLS    1: the site is served over HTTPS (a test authority made for the run); the
#                connections nginx accepted for each tool are printed too
#   BENCH_BEFORE another build of this program, measured in the same run as "before" (the
#                program under test is then "after"), each BENCH_ROUNDS times (default 3),
#                the two alternating
#   BENCH_SITE   a folder served as the site instead of a generated one (pages is then ignored)
#   BENCH_START  the start page's path on the site (default index.html)
#   BENCH_SETTLE 1 (default): before each tool's run the disk's dirty data is written back and,
#                when run as root, the page cache dropped and the site read back in. ext4 without
#                a journal checks, for every free inode it passes when it makes a file, whether
#                the inode was freed in the last minute (six while its table is unwritten), as
#                long as the inode table's block is in memory; a run after the previous tree's
#                deletion so pays a scan per new file that depends on the order of the runs, not
#                on the tool. The measured program and its libraries are read back in too, so
#                that the run measures the crawl rather than a cold start from the disk (which
#                depends on the disk's read-ahead: 8 MB on the machine this was tuned on, where
#                a start reads whole libraries). 0: nothing of this
#   BENCH_COLD   1: the programs are not read back in after the page cache is dropped (a cold
#                start is measured with the crawl)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
pages="${1:-2000}"
conns="${2:-8}"
prog="$(realpath -m "${3:-$top/build/release/src/ui/main/tarnwell}")"
if [ ! -x "$prog" ]; then
    (cd "$top" && source scripts/ccache-env.sh &&
        cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_TESTS=OFF >/dev/null &&
        cmake --build build/release --target tarnwell >&2)
fi
for tool in wget2 wget /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/deps/h32.apt)" >&2; exit 1; }
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
work="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-crawl.XXXXXX")"
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${BENCH_SITE:-}" ]; then
    ln -s "$(realpath "$BENCH_SITE")" "$work/site"
    : >"$work/redirects.conf"
else
    python3 "$top/tests/e2e/make_site.py" "$work/site" "$pages"
fi
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/tmp"
sed -e "s|@DIR@|$work|g" -e "s|@PORT@|$port|g" "$top/tests/e2e/nginx.conf.in" >"$work/nginx.conf"
if [ "${BENCH_TLS:-0}" = 1 ]; then
    tls_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
    (cd "$work" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=tw bench CA" &&
        openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj "/CN=127.0.0.1" &&
        printf 'subjectAltName=IP:127.0.0.1\n' >ext.cnf &&
        openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 \
            -extfile ext.cnf) >/dev/null 2>&1 || { echo "openssl could not make the test certificates" >&2; exit 1; }
    # One line per request with its connection number: the connections each tool opened.
    sed -i -e "s|@TLSPORT@|$tls_port|g" -e "s|access_log .*;|log_format conn '\$connection'; access_log $work/conn.log conn;|" \
        "$work/nginx.conf"
else
    sed -i -e "s|access_log .*;|access_log off;|" -e "/@TLSPORT@/d" -e "/ssl_certificate/d" "$work/nginx.conf"
fi
: >"$work/htpasswd"  # the members' area answers 401 to everybody
if [ "$(id -u)" = 0 ]; then sed -i '1i user root;' "$work/nginx.conf"; fi
"$NGINX" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
up=""
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { up=1; break; }
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$up" ] || { echo "nginx did not start (see $work/error.log)" >&2; cat "$work/error.log" >&2 || true; exit 1; }
start="${BENCH_START:-index.html}"
url="http://127.0.0.1:$port/$start"
ca_args=()
tw_env=()
if [ "${BENCH_TLS:-0}" = 1 ]; then
    url="https://127.0.0.1:$tls_port/$start"
    ca_args=(--ca-certificate="$work/ca.pem")
    tw_env=(TARNWELL_CA_FILE="$work/ca.pem")
fi

printf "%-10s %8s %12s %8s %8s %10s %8s %8s\n" tool files bytes wall_s cpu_s peak_rss_kb threads files/s
measure() {  # measure <name> <output folder> <program> <command...>
    local name="$1" out="$2" program="$3"
    shift 3
    rm -rf "$out"
    mkdir -p "$out"
    if [ "${BENCH_SETTLE:-1}" != 0 ]; then
        sync
        if [ "$(id -u)" = 0 ] && echo 1 >/proc/sys/vm/drop_caches 2>/dev/null; then
            find -L "$work/site" -type f -print0 | xargs -0 -r cat >/dev/null
            if [ "${BENCH_COLD:-0}" != 1 ]; then
                { echo "$program"; ldd "$program" | awk '$3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'; } |
                    xargs -r cat >/dev/null
            fi
        fi
    fi
    (cd "$out" && exec /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1) &
    local timer=$! threads=0 n child
    # The most threads the measured program had at once, sampled every 10 ms.
    while kill -0 "$timer" 2>/dev/null; do
        for child in $(ps -o pid= --ppid "$timer" 2>/dev/null); do
            n=$(awk '/^Threads:/ {print $2}' "/proc/$child/status" 2>/dev/null || echo 0)
            [ "${n:-0}" -gt "$threads" ] && threads=$n
        done
        sleep 0.01
    done
    wait "$timer" || true
    read -r wall user sys rss < <(tail -n 1 "$work/$name.time")
    local files bytes
    files=$(find "$out" -type f ! -iname descr.qb3 ! -iname '%&ovrl.tmp' | wc -l)
    bytes=$(find "$out" -type f ! -iname descr.qb3 ! -iname '%&ovrl.tmp' -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    [ "$files" -gt 0 ] || tail -n 5 "$work/$name.log" >&2
    printf "%-10s %8d %12d %8.2f %8.2f %10d %8d %8.0f" "$name" "$files" "$bytes" "$wall" \
        "$(echo "$user + $sys" | bc)" "$rss" "$threads" "$(echo "$files / $wall" | bc -l)"
    if [ -f "$work/conn.log" ]; then
        printf " %6d connections" "$(sort -u "$work/conn.log" | wc -l)"
        : >"$work/conn.log"
    fi
    printf "\n"
}
tools=" ${BENCH_TOOLS:-wget2 wget tarnwell} "
[[ "$tools" != *" wget2 "* ]] ||
measure wget2 "$work/out-wget2" "$(command -v wget2)" wget2 -q -r -l inf -np -k -p --max-threads="$conns" --robots=off "${ca_args[@]}" "$url"
[[ "$tools" != *" wget "* ]] ||
measure wget "$work/out-wget" "$(command -v wget)" wget -q -r -l inf -np -k -p -e robots=off "${ca_args[@]}" "$url"
crawl() {  # crawl <name> <program>
    rm -rf "$work/home"
    # shellcheck disable=SC2086
    measure "$1" "$work/home/Download" "$2" env TARNWELL_HOME="$work/home" "${tw_env[@]}" ${BENCH_WRAP:-} "$2" /donotshow \
        /downloadsdelay=0 "/channels=$conns" "/new=url=$url,caption=Bench,level=1000000,run=true" /close
}
if [[ "$tools" == *" tarnwell "* ]]; then
    if [ -n "${BENCH_BEFORE:-}" ]; then
        before="$(realpath "$BENCH_BEFORE")"
        for _ in $(seq "${BENCH_ROUNDS:-3}"); do
            crawl before "$before"
            crawl after "$prog"
        done
    else
        crawl tarnwell "$prog"
    fi
fi
