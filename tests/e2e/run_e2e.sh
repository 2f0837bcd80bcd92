#!/usr/bin/env bash
# End-to-end: the program downloads a generated site served by nginx on loopback, from its
# command line, and the saved copy is checked; then the same command runs again as an update,
# and a crawl killed with SIGKILL is completed by running the command again. The projects come
# from definition files ("/new=textfile=") that hold the user name and password of the site's
# Basic-authentication area; the password must show up in no saved file, file name, queue or log.
#
# usage: run_e2e.sh <tarnwell program> [pages]   (pages: default $E2E_PAGES, else 2000)
set -euo pipefail
prog="$(realpath "$1")"
pages="${2:-${E2E_PAGES:-2000}}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/tw-e2e.XXXXXX)"
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    [ -n "${KEEP_E2E:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A run ends 3 when some files failed (links to hosts out of reach offline, missing pages):
# that is not this test's concern; any other status is.

command -v nginx >/dev/null || command -v /usr/sbin/nginx >/dev/null || fail "nginx is not installed"
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

python3 "$here/make_site.py" "$work/site" "$pages"
port="$(python3 "$here/../scripts/free_port.py")"
tls_port="$(python3 "$here/../scripts/free_port.py")"
mkdir -p "$work/tmp"
# A test certificate authority and the server's certificate for 127.0.0.1.
(cd "$work" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=tw test CA" &&
    openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj "/CN=127.0.0.1" &&
    printf 'subjectAltName=IP:127.0.0.1\n' >ext.cnf &&
    openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 \
        -extfile ext.cnf) >/dev/null 2>&1 || fail "openssl could not make the test certificates"
# The protected area's account; the password is written to the server's file as a hash only.
user=member
password="Tw-pw-$RANDOM$RANDOM-secret"
printf '%s:%s\n' "$user" "$(printf '%s' "$password" | openssl passwd -apr1 -stdin)" >"$work/htpasswd" \
    || fail "openssl could not hash the test password"
sed -e "s|@DIR@|$work|g" -e "s|@PORT@|$port|g" -e "s|@TLSPORT@|$tls_port|g" "$here/nginx.conf.in" >"$work/nginx.conf"
if [ "$(id -u)" = 0 ]; then sed -i '1i user root;' "$work/nginx.conf"; fi
"$NGINX" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
# shellcheck source=../scripts/server_ready.sh
source "$here/../scripts/server_ready.sh"
why="$(wait_for_nginx "$nginx_pid" "$work")" || fail "nginx did not start: $why"

url="http://127.0.0.1:$port/index.html"
# A project definition (object text) with the starting address and the site's credentials.
define() {  # define <file> <caption> <url>
    printf '[Object]\r\nType=0\r\nCaption=%s\r\nURL=%s\r\nUser=%s\r\nPsw=%s\r\n' \
        "$2" "$3" "$user" "$password" >"$1"
}
define "$work/e2e.prj" E2E "$url"
define "$work/tls.prj" TLS "https://127.0.0.1:$tls_port/index.html"
new_e2e="/new=textfile=$work/e2e.prj,caption=E2E,level=1000000,run=true"
run() {  # run <home> [timeout]
    TARNWELL_HOME="$1" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" timeout "${2:-300}" \
        "$prog" /donotshow /downloadsdelay=0 /channels=8 "$new_e2e" /close
}
host_folder() { echo "$1/Download/127.0.0.1_3A$port"; }
requests() { wc -l <"$work/access.log"; }

echo "== first download ($pages pages)"
start=$(requests)
run "$work/home" 2>"$work/run1.log" || { rc=$?; [ "$rc" = 3 ] || { tail -20 "$work/run1.log"; fail "first run ended with $rc"; }; }
grep -q "files " "$work/run1.log" || fail "no progress lines on standard error"
python3 "$here/verify.py" "$(host_folder "$work/home")" "$work/manifest.json" || fail "the saved copy is incomplete"
first=$(( $(requests) - start ))
echo "requests of the first run: $first"
echo "== every saved page opened from file:// in headless Chromium, network blocked"
[ -d "$here/../../.deps/node/node_modules/playwright-core" ] || fail "playwright-core is not installed (scripts/install-deps.sh)"
# The pages' style sheet is saved as "site.css@v=N" (the query kept in the name); Chromium does not
# apply a sheet read from file:// whose name does not end in ".css" to a standards-mode page, so
# its url() image is not shown there. The image itself must be saved (verify.py); the browser's
# part is reported as PENDING.
timeout 600 node "$here/browse_offline.js" "$(host_folder "$work/home")" --expect=/pages/:/static/bg.png \
    || fail "saved pages load resources that fail offline"

echo "== the same site over HTTPS (nginx with a test certificate authority)"
TARNWELL_HOME="$work/home-tls" TARNWELL_CA_FILE="$work/ca.pem" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    timeout 300 "$prog" /donotshow /downloadsdelay=0 /channels=8 \
    "/new=textfile=$work/tls.prj,caption=TLS,level=1000000,run=true" /close \
    2>"$work/run-tls.log" || { rc=$?; [ "$rc" = 3 ] || { tail -20 "$work/run-tls.log"; fail "the HTTPS run ended with $rc"; }; }
python3 "$here/verify.py" "$work/home-tls/Download/https@127.0.0.1_3A$tls_port" "$work/manifest.json" \
    || fail "the HTTPS copy is incomplete"
# The copy over HTTPS is the same, file for file, as the one Chromium opened above.
diff -r -q -x Descr.QB3 "$(host_folder "$work/home")" "$work/home-tls/Download/https@127.0.0.1_3A$tls_port" \
    || fail "the HTTPS copy differs from the HTTP copy"

echo "== the same command again: an update run"
start=$(requests)
run "$work/home" 2>"$work/run2.log" || { rc=$?; [ "$rc" = 3 ] || { tail -20 "$work/run2.log"; fail "update run ended with $rc"; }; }
tail -n +"$((start + 1))" "$work/access.log" >"$work/run2.access"
refetched=$(awk '$9 == 200 && $7 ~ /^\/pages\//' "$work/run2.access" | wc -l)
unchanged=$(awk '$9 == 304' "$work/run2.access" | wc -l)
# The log's last field is the request's If-Modified-Since ("-" when there was none).
unasked=$(awk -F'"' '$(NF-1) == "-" && $2 ~ /^GET \/pages\//' "$work/run2.access" | wc -l)
echo "update run: $(wc -l <"$work/run2.access") requests, $unchanged unchanged, $refetched pages fetched again" \
    "($unasked asked without If-Modified-Since)"
# No saved page is fetched whole again, in the update run or after the kill (pages are put in
# place whole by one rename, so a page on disk is asked for with a date even when its description
# record was lost). E2E_STRICT=0 allows up to 5% of the pages, to look at a run that misses some.
allowed=$(( ${E2E_STRICT:-1} == 1 ? 0 : pages / 20 ))
[ "$refetched" -le "$allowed" ] || fail "the update run fetched $refetched unchanged pages again"
# Every page the first run saved is asked for with a date.
[ "$unasked" -le "$allowed" ] || { awk -F'"' '$(NF-1) == "-" && $2 ~ /^GET \/pages\//' "$work/run2.access" | head -5
    fail "the update run asked for $unasked saved pages without If-Modified-Since"; }
python3 "$here/verify.py" "$(host_folder "$work/home")" "$work/manifest.json" || fail "the update run damaged the copy"
[ "$(grep -c '' "$work/home/data/quelby.dat" 2>/dev/null || echo 0)" -gt 0 ] || fail "no project list"
[ "$(grep -c '^Caption=E2E' "$work/home/data/quelby.dat")" -eq 1 ] || fail "the project was made twice"

echo "== killed mid-crawl, then run again"
start=$(requests)
TARNWELL_HOME="$work/home2" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$prog" /donotshow /downloadsdelay=0 /channels=2 "$new_e2e" /close 2>"$work/run3.log" &
victim=$!
for _ in $(seq 400); do
    [ $(( $(requests) - start )) -ge $(( pages / 3 )) ] && break
    kill -0 "$victim" 2>/dev/null || break
    sleep 0.02
done
kill -9 "$victim" 2>/dev/null || true
wait "$victim" 2>/dev/null || true
before=$(find "$(host_folder "$work/home2")" -name '*.html' 2>/dev/null | wc -l)
echo "saved before the kill: $before pages"
# No saved page is cut short (the checker reports pages without their end).
python3 "$here/verify.py" "$(host_folder "$work/home2")" "$work/manifest.json" >"$work/partial.txt" || true
if grep -q "cut short" "$work/partial.txt"; then grep "cut short" "$work/partial.txt" | head; fail "a file was left cut short"; fi
find "$(host_folder "$work/home2")" -name '*.html' | sed "s|$(host_folder "$work/home2")||" | sort >"$work/before.txt"
# The run after the kill is itself interrupted with SIGINT part way and then run to its end, so
# one crawl serves both: neither rerun may fetch again a page finished before the kill.
echo "== run again after the kill, interrupted with SIGINT, then run again"
start=$(requests)
TARNWELL_HOME="$work/home2" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$prog" /donotshow /downloadsdelay=0 /channels=2 "$new_e2e" /close 2>"$work/run4.log" &
victim=$!
remaining=$(( pages - $(wc -l <"$work/before.txt") ))
for _ in $(seq 400); do
    [ $(( $(requests) - start )) -ge $(( remaining / 3 )) ] && break
    kill -0 "$victim" 2>/dev/null || break
    sleep 0.02
done
kill -INT "$victim" 2>/dev/null || true
rc=0
wait "$victim" || rc=$?
[ "$rc" -eq 130 ] || { tail -5 "$work/run4.log"; fail "an interrupted run ended with $rc, not 130"; }
grep -q '^Caption=E2E' "$work/home2/data/quelby.dat" || fail "the project list was not written on SIGINT"
python3 "$here/verify.py" "$(host_folder "$work/home2")" "$work/manifest.json" >"$work/partial2.txt" || true
if grep -q "cut short" "$work/partial2.txt"; then grep "cut short" "$work/partial2.txt" | head; fail "a file was left cut short on SIGINT"; fi
run "$work/home2" 2>"$work/run5.log" || { rc=$?; [ "$rc" = 3 ] || { tail -20 "$work/run5.log"; fail "the run after SIGINT ended with $rc"; }; }
python3 "$here/verify.py" "$(host_folder "$work/home2")" "$work/manifest.json" || fail "the runs after the kill did not complete the site"
tail -n +"$((start + 1))" "$work/access.log" | awk '$9 == 200 {print $7}' | sort >"$work/after200.txt"
again=$(comm -12 "$work/before.txt" "$work/after200.txt" | wc -l)
echo "pages saved before the kill and fetched whole again: $again"
[ "$again" -le "$allowed" ] || fail "$again finished pages were fetched again"
echo "== the protected area from a start address that carries the user name and password"
TARNWELL_HOME="$work/home4" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" timeout 300 \
    "$prog" /donotshow /downloadsdelay=0 \
    "/new=url=http://$user:$password@127.0.0.1:$port/private/doc0.html,caption=Members,level=1,run=true" \
    /close 2>"$work/run7.log" || { rc=$?; [ "$rc" = 3 ] || { tail -20 "$work/run7.log"; fail "the run with credentials in the address ended with $rc"; }; }
for k in 0 1; do
    grep -q "private-$k-marker" "$(host_folder "$work/home4")/private/doc$k.html" 2>/dev/null \
        || fail "private/doc$k.html was not saved with credentials in the address"
done
# The project list keeps the start address as given (that is the user's own text); everything
# else must be free of the password.
rm -f "$work"/home4/data/quelby.*
echo "== the password of the protected area is nowhere in the project's files, names or output"
auth=$(printf '%s:%s' "$user" "$password" | base64)
for home in "$work"/home*; do
    if find "$home" | grep -F "$password" >/dev/null; then fail "a file name under $home holds the password"; fi
    if grep -rlaF -e "$password" -e "$auth" "$home"; then fail "a file under $home holds the password"; fi
done
if grep -laF -e "$password" -e "$auth" "$work"/run*.log; then fail "the program's output shows the password"; fi
grep -q '^Psw=' "$work/home/data/quelby.dat" || fail "the project list lost the stored password"
echo "PASS"
