#!/usr/bin/env bash
# The program crawls a hostile site (hostile_site.py): the run must end, its peak memory stay
# bounded, and nothing be written outside the project's download folder. The program runs as an
# unprivileged user (nobody, when the test runs as root) with a system temporary folder of the
# test's own: nothing may be left there, a reply that broke off or whose header never ended is
# no file under its final name, and the exit status and summary say that files failed.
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
fail() {
    echo "FAIL: $*" >&2
    # What the run said of each failed file, and the end of the site's log: the folder goes.
    [ -s "$work/run.log" ] && grep '^tarnwell: ' "$work/run.log" | tail -n 40 >&2
    [ -s "$work/server.log" ] && tail -n 10 "$work/server.log" >&2
    exit 1
}
[ -x /usr/bin/time ] || fail "GNU time is not installed (package time)"
marker=tw_hostile_escape_marker
find /tmp / -maxdepth 2 -name "$marker*" -delete 2>/dev/null || true

# The site takes its own port and names it once it serves: a port chosen beforehand could be
# taken by another test's server while the site makes its bomb, and the crawl go there.
python3 "$here/hostile_site.py" "$work/port" 2>"$work/server.log" &
server=$!
# shellcheck source=../scripts/server_ready.sh
source "$here/../scripts/server_ready.sh"
port="$(wait_for_port_file "$server" "$work/port")" || fail "the hostile site did not start: $(tail -5 "$work/server.log")"
chmod 755 "$work"
mkdir -p "$work/home" "$work/systmp"
chmod 1777 "$work/systmp"
as_user=()
if [ "$(id -u)" = 0 ]; then
    chown 65534:65534 "$work/home"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
touch "$work/before"
limit_kb=$(( ${HOSTILE_RSS_LIMIT_MB:-600} * 1024 ))
rc=0
# Leaks are not this test's concern, the exit status is.
TARNWELL_HOME="$work/home" TMPDIR="$work/systmp" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    /usr/bin/time -v -o "$work/time.txt" timeout 240 "${as_user[@]}" "$prog" /donotshow /downloadsdelay=0 \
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
# Saved files beside failed ones: exit 3, the failures named in the summary.
[ "$rc" -eq 3 ] || fail "exit $rc, expected 3 (files saved, some failed)"
summary=$(grep '^tarnwell: "Hostile"' "$work/run.log" || true)
[[ "$summary" == *" failed ("* ]] || fail "the summary does not count the failed files: $summary"
# Each cut reply is named with its reason on its own line. The summary names its most frequent
# reasons and counts the rest as "other": any further failure of a run (a slow reply timing out
# on a busy machine, say) can take a place among them.
for cut in "lie.html:broken reply" "headers:header too long"; do
    words="${cut#*:}"
    grep -qF "tarnwell: http://127.0.0.1:$port/${cut%%:*}: $words" "$work/run.log" ||
        fail "the run does not say ${cut%%:*} failed with a $words"
    [[ "$summary" == *"$words"* || "$summary" == *" other)"* ]] ||
        fail "the summary does not count a $words: $summary"
done
site="$work/home/Download/127.0.0.1_3A$port"
for cut in lie.html headers; do
    [ ! -e "$site/$cut" ] || fail "$cut is saved under its final name although it failed"
done
# (the per-user folder of the program's own sockets may stay, empty and owner-only)
left=$(find "$work/systmp" -mindepth 1 ! -type d 2>/dev/null; find "$work/home" -name 'htt*.tmp' 2>/dev/null)
[ -z "$left" ] || fail "left in the temporary folders: $left"
echo "PASS"
