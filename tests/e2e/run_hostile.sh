#!/usr/bin/env bash
# The program crawls a hostile site (hostile_site.py): the run must end, its peak memory stay
# bounded, and nothing be written outside the project's download folder.
#
# usage: run_hostile.sh <tarnwell program>
set -euo pipefail
prog="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/tw-hostile.XXXXXX)"
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
    [ -n "${KEEP_E2E:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x /usr/bin/time ] || fail "GNU time is not installed (package time)"
marker=tw_hostile_escape_marker
find /tmp / -maxdepth 2 -name "$marker*" -delete 2>/dev/null || true

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
python3 "$here/hostile_site.py" "$port" 2>"$work/server.log" &
server=$!
for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done
touch "$work/before"
limit_kb=$(( ${HOSTILE_RSS_LIMIT_MB:-600} * 1024 ))
rc=0
TARNWELL_HOME="$work/home" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    /usr/bin/time -v -o "$work/time.txt" timeout 240 "$prog" /donotshow /downloadsdelay=0 \
    /channels=8 "/new=url=http://127.0.0.1:$port/,caption=Hostile,level=6,run=true" /close \
    2>"$work/run.log" || rc=$?
tail -3 "$work/run.log"
[ "$rc" -ne 124 ] || fail "the run did not end within 240 s"
rss=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
echo "exit $rc, peak RSS ${rss} kB"
[ "$rss" -le "$limit_kb" ] || fail "peak RSS ${rss} kB above ${limit_kb} kB"
escaped=$(find /tmp / "$HOME" -maxdepth 3 -name "$marker*" 2>/dev/null | grep -v "^$work/home/Download/" || true)
[ -z "$escaped" ] || fail "written outside the download folder: $escaped"
outside=$(find "$work" -newer "$work/before" -type f | grep -v -e "^$work/home/Download/127.0.0.1_3A$port/" \
    -e "^$work/home/data/" -e "^$work/home/settings/" -e "^$work/time.txt" -e "^$work/run.log" \
    -e "^$work/server.log" || true)
[ -z "$outside" ] || fail "files outside the download folder: $outside"
if grep -rqs "root:x:0:0" "$work/home/Download"; then fail "a local file was read into the project"; fi
echo "PASS"
