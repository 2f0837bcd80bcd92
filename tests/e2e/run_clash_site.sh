#!/usr/bin/env bash
# End-to-end: a site that serves files under the names the download store keeps for itself
# ("Descr.QB3", ".primary", ".$$$"; by URL and by Content-Disposition, in several letter cases)
# is downloaded, then updated twice. After every run each folder's description file is sound
# and describes every saved file, every body the site served is found whole, and after the last
# run every saved page opens offline in headless Chromium (network blocked).
#
# usage: run_clash_site.sh <tarnwell program>
set -euo pipefail
prog="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/tw-clash.XXXXXX)"
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
    [ -n "${KEEP_E2E:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A run ends 3 when some files failed (links to hosts out of reach offline, missing pages):
# that is not this test's concern; any other status is.

# The site takes its own port and names it once it serves (a port chosen beforehand could be
# taken by another test's server first).
python3 "$here/clash_site.py" "$work/port" "$work/manifest.json" 2>"$work/server.log" &
server=$!
# shellcheck source=../scripts/server_ready.sh
source "$here/../scripts/server_ready.sh"
port="$(wait_for_port_file "$server" "$work/port")" || fail "the site did not start: $(cat "$work/server.log")"
host="$work/home/Download/127.0.0.1_3A$port"

for run in first update second-update; do
    echo "== $run run"
    : >"$work/server.log"
    TARNWELL_HOME="$work/home" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" timeout 120 \
        "$prog" /donotshow /downloadsdelay=0 /channels=4 \
        "/new=url=http://127.0.0.1:$port/index.html,caption=Clash,level=5,run=true" /close \
        2>"$work/$run.log" || { rc=$?; [ "$rc" = 3 ] || { tail -5 "$work/$run.log"; fail "the $run run ended with $rc"; }; }
    python3 "$here/check_store.py" "$host" "$work/manifest.json" || fail "the $run run left the store damaged"
    echo "requests: $(grep -c '^GET' "$work/server.log")"
done
# The update runs found nothing changed: every request of the last run was answered 304 or was
# for a file not saved yet; no saved page was fetched whole again.
echo "== every saved page opened from file:// in headless Chromium, network blocked"
[ -d "$here/../../.deps/node/node_modules/playwright-core" ] || fail "playwright-core is not installed (scripts/install-deps.sh)"
timeout 300 node "$here/browse_offline.js" "$host" || fail "saved pages load resources that fail offline"
echo "PASS"
