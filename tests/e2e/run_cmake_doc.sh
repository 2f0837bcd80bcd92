#!/usr/bin/env bash
# End-to-end on a real documentation site: the CMake manual of the Debian package cmake-doc,
# served by nginx on loopback (gzip on), downloaded from the command line. Every file reachable
# from the start page must be saved (byte for byte where the program does not rewrite it), and
# every saved page opened from file:// in headless Chromium with the network blocked must load
# without a failed request.
#
# usage: run_cmake_doc.sh <tarnwell program> [documentation root] [settings probe]
# With the settings probe the saved copy is then also browsed through the program's local web
# server (tests/server/web_e2e_browse.sh).
set -euo pipefail
prog="$(realpath "$1")"
docs="${2:-/usr/share/doc/cmake-data/html}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/tw-cmakedoc.XXXXXX)"
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    [ -n "${KEEP_E2E:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A run ends 3 when some files failed (links to hosts out of reach offline, missing pages):
# that is not this test's concern; any other status is.

[ -f "$docs/index.html" ] || fail "no documentation at $docs (Debian package cmake-doc)"
command -v nginx >/dev/null || command -v /usr/sbin/nginx >/dev/null || fail "nginx is not installed"
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[ -d "$here/../../.deps/node/node_modules/playwright-core" ] || fail "playwright-core is not installed (scripts/install-deps.sh)"

port="$(python3 "$here/../scripts/free_port.py")"
mkdir -p "$work/tmp"
cat >"$work/nginx.conf" <<EOF
$([ "$(id -u)" = 0 ] && echo "user root;")
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
    access_log $work/access.log;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    include /etc/nginx/mime.types;
    gzip on;
    gzip_min_length 20;
    gzip_types text/css text/plain application/javascript application/json;
    server {
        listen 127.0.0.1:$port;
        root $docs;
    }
}
EOF
"$NGINX" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
# shellcheck source=../scripts/server_ready.sh
source "$here/../scripts/server_ready.sh"
why="$(wait_for_nginx "$nginx_pid" "$work")" || fail "nginx did not start: $why"

echo "== downloading the CMake documentation ($(find "$docs" -type f -o -type l | wc -l) files served)"
start_time=$(date +%s)
TARNWELL_HOME="$work/home" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" timeout 900 \
    "$prog" /donotshow /downloadsdelay=0 /channels=8 \
    "/new=url=http://127.0.0.1:$port/index.html,caption=CMakeDoc,level=1000000,run=true" /close \
    2>"$work/run.log" || { rc=$?; [ "$rc" = 3 ] || { tail -20 "$work/run.log"; fail "the download ended with $rc"; }; }
echo "download: $(( $(date +%s) - start_time )) s, $(wc -l <"$work/access.log") requests"
host="$work/home/Download/127.0.0.1_3A$port"
python3 "$here/doc_check.py" "$host" "$docs" /index.html || fail "the saved copy is incomplete"

echo "== every saved page opened from file:// in headless Chromium, network blocked"
start_time=$(date +%s)
timeout 900 node "$here/browse_offline.js" "$host" || fail "saved pages load resources that fail offline"
echo "browser: $(( $(date +%s) - start_time )) s"
if [ -n "${3:-}" ]; then
    "$here/../server/web_e2e_browse.sh" "$prog" "$3" "$work/home" "127.0.0.1_3A$port" ||
        fail "the saved copy does not browse through the local web server"
fi
echo "PASS"
