#!/usr/bin/env bash
# End to end: a downloaded site browsed through the program's local web server. The program
# runs with its project held (/suspend) so that it serves until it is stopped; headless Chromium
# opens every saved page through the server with no other network, a video page seeks, and the
# server's request log may hold no 404 or 500.
#
# usage: web_e2e_browse.sh <tarnwell program> <settings probe> <download home> <host folder>
#   the home is the TARNWELL_HOME of a finished download whose projects are in the folder
#   "Default", the host folder the saved site's folder under its download root
set -euo pipefail
prog="$1"; probe="$2"; home="$3"; hostdir="$4"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/tw-web-browse.XXXXXX)"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    [ -n "${KEEP_E2E:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v ffmpeg >/dev/null || fail "ffmpeg is not installed (scripts/deps/server.apt)"

root="$home/Download/$hostdir"
[ -d "$root" ] || fail "no saved site at $root"
# A video page for the seek: a ten-second video with its page, saved as a project's files are.
mkdir -p "$root/tw-video"
ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=10:size=160x120:rate=10 -c:v libvpx -b:v 100k \
    "$root/tw-video/clip.webm"
echo '<!DOCTYPE html><html><body><video src="clip.webm" preload="auto"></video></body></html>' \
    >"$root/tw-video/clip.html"

# The server's requests go to the program log.
TARNWELL_HOME="$home" "$probe" FIntWebSrv=bool:1 HTTPStart=bool:1 HTTPPort=int:0 || fail "settings"
# Port 0 is "no server": take a free one.
port="$(python3 "$here/../scripts/free_port.py")"
TARNWELL_HOME="$home" "$probe" HTTPPort=int:"$port" || fail "settings"

TARNWELL_HOME="$home" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$prog" /donotshow /suspend "/log=$work/program.log" /logfilter=11111111 Default/all 2>"$work/run.log" &
pid=$!
for _ in $(seq 200); do
    grep -q "local web server at" "$work/run.log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended: $(tail -5 "$work/run.log")"
    sleep 0.1
done
url="$(grep -o 'http://localhost:[0-9]*/' "$work/run.log" | head -1)"
[ -n "$url" ] || fail "the server did not start: $(tail -5 "$work/run.log")"
port="${url#http://localhost:}"; port="${port%/}"
origin="http://127.0.0.1:$port"

# Every saved page, its path escaped for a URL, below the folder's segment.
(cd "$root" && find . -name '*.html' -not -path './tw-video/*' | sed 's|^\./||' | sort) |
    python3 -c 'import sys, urllib.parse
for line in sys.stdin:
    print("Default/'"$hostdir"'/" + urllib.parse.quote(line.rstrip("\n")))' >"$work/pages.txt"
echo "== $(wc -l <"$work/pages.txt") saved pages opened through $origin in headless Chromium"
start_time=$(date +%s)
timeout 1200 node "$here/web_browse_server.js" "$origin" "$work/pages.txt" "Default/$hostdir/tw-video/clip.html" ||
    fail "pages browsed through the server failed"
echo "browser through the server: $(( $(date +%s) - start_time )) s"

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=""
[ "$rc" -eq 143 ] || fail "the program ended with $rc after SIGTERM, not 143: $(tail -5 "$work/run.log")"
# Lines of the server: "SERVER", the time, then the status and the path.
grep -P '^SERVER\t' "$work/program.log" >"$work/server.log" || true
served=$(wc -l <"$work/server.log")
[ "$served" -gt 0 ] || fail "the server logged no request"
grep -P '\t(404|500) ' "$work/server.log" | head -5 >"$work/errors.txt" || true
[ -s "$work/errors.txt" ] && fail "the server log holds errors: $(cat "$work/errors.txt")"
grep -qP '\t206 ' "$work/server.log" || fail "no 206 in the server log"
echo "server log lines: $served, no 404 or 500"
echo "PASS"
