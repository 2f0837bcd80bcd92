#!/usr/bin/env bash
# End to end: a Debian documentation site (the Valgrind manual of the valgrind package) served by
# nginx on loopback, downloaded by the program and exported to every target from the command
# line ("/export="), each result checked with the tools that read it: headless Chromium offline
# and linkchecker for the folders, xorriso and isoinfo for Joliet names, unzip, zipinfo and
# bsdtar for ZIP and MAFF, Python's e-mail parser for MHT, extract_chmLib, archmage, chmls and
# python3-chm for the help files.
#
# usage: run_export_doc.sh <tarnwell program> [documentation root]
set -euo pipefail
prog="$(realpath "$1")"
docs="${2:-/usr/share/doc/valgrind/html}"
here="$(cd "$(dirname "$0")" && pwd)"
e2e="$here/../../e2e"
work="$(mktemp -d /tmp/tw-export.XXXXXX)"
chmod 755 "$work"  # linkchecker reads as an unprivileged user
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    [ -n "${KEEP_E2E:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A run ends 3 when some files failed (links to hosts out of reach offline, missing pages):
# that is not this test's concern; any other status is.

[ -f "$docs/index.html" ] || fail "no documentation at $docs (Debian package valgrind)"
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
port="$(python3 "$here/../../scripts/free_port.py")"
mkdir -p "$work/tmp"
cat >"$work/nginx.conf" <<CONF
$([ "$(id -u)" = 0 ] && echo "user root;")
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
    access_log $work/access.log;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    include /etc/nginx/mime.types;
    server { listen 127.0.0.1:$port; root $docs; }
}
CONF
"$NGINX" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
# shellcheck source=../../scripts/server_ready.sh
source "$here/../../scripts/server_ready.sh"
why="$(wait_for_nginx "$nginx_pid" "$work")" || fail "nginx did not start: $why"

run() {  # the program with the test's home, standard error to the log
    TARNWELL_HOME="$work/home" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" timeout 600 "$prog" /donotshow "$@" 2>>"$work/run.log"
}
echo "== downloading the Valgrind manual"
run /downloadsdelay=0 "/new=url=http://127.0.0.1:$port/index.html,caption=Valgrind,level=1000000,run=true" /close \
    || { rc=$?; [ "$rc" = 3 ] || { tail -20 "$work/run.log"; fail "the download ended with $rc"; }; }
host="127.0.0.1_3a$port"

export_to() {  # destination;options
    run "/export=$1" Default/Valgrind || { tail -20 "$work/run.log"; fail "export $1 ended with $?"; }
    grep -q "Valgrind: exported" "$work/run.log" || { tail -5 "$work/run.log"; fail "export $1 not reported"; }
}

echo "== folder"
export_to "$work/folder;100000100100000"
[ -f "$work/folder/$host/index.html" ] || fail "no exported start page"
[ -f "$work/folder/contents.htm" ] || fail "no contents page"
# The manual's style sheet names images/li-brown.png, which the package does not ship.
missing=li-brown.png
timeout 600 node "$e2e/browse_offline.js" "$work/folder" "$missing" || fail "exported pages load resources that fail offline"
if command -v linkchecker >/dev/null; then
    # Links to sites that were not downloaded lead into their own (missing) host folders.
    linkchecker --no-status --no-warnings -r 100 --ignore-url "^file://$work/folder/(?!$host/)" \
        --ignore-url "$missing\$" "$work/folder/contents.htm" >"$work/linkcheck.log" 2>&1 \
        || { tail -30 "$work/linkcheck.log"; fail "linkchecker found broken local links"; }
fi

echo "== text"
export_to "$work/text;100900100100000"
n_txt=$(find "$work/text/$host" -name '*.txt' | wc -l)
[ "$n_txt" -gt 10 ] || fail "only $n_txt text pages"
! grep -rl "<p>" "$work/text/$host" --include='*.txt' | grep . >/dev/null || fail "tags left in text pages"

echo "== Joliet names on an ISO image"
export_to "$work/joliet;120000100100000"
xorriso -as mkisofs -J -quiet -o "$work/j.iso" "$work/joliet" 2>"$work/xorriso.log" || fail "xorriso: $(tail -3 "$work/xorriso.log")"
(cd "$work/joliet" && find . -type f | sed 's|^\./||' | sort) >"$work/j.files"
isoinfo -J -f -i "$work/j.iso" | sed 's|^/||' | sort >"$work/j.iso.files"
diff "$work/j.files" <(grep -Fxf "$work/j.files" "$work/j.iso.files") >/dev/null || fail "Joliet names changed on the image"

echo "== ZIP and MAFF"
export_to "$work/site.zip;100100100100000"
export_to "$work/site.maff;110800100100000"
for a in site.zip site.maff; do
    unzip -tq "$work/$a" >/dev/null || fail "unzip -t $a"
    bsdtar -tf "$work/$a" >"$work/$a.list" || fail "bsdtar $a"
    ! grep -q '\\' "$work/$a.list" || fail "backslash in $a names"
    zipinfo "$work/$a" >/dev/null || fail "zipinfo $a"
done
! grep -v '^1/' "$work/site.maff.list" | grep . >/dev/null || fail "MAFF entries outside 1/"
mkdir -p "$work/maff" && (cd "$work/maff" && unzip -q "$work/site.maff")
timeout 300 node "$e2e/browse_offline.js" "$work/maff/1" "$missing" || fail "the MAFF pages fail offline"

echo "== MHT"
export_to "$work/site.mht;100200100100000"
/usr/bin/python3 - "$work/site.mht" "$docs" <<'PY' || fail "MHT parts"
import email, os, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'))
assert m.get_content_type() == 'multipart/related'
parts = m.get_payload()
images = [p for p in parts if p.get_content_type().startswith('image/')]
assert images, 'no image parts'
for p in images:
    name = p['Content-Location'].split('/', 3)[3]
    want = open(os.path.join(sys.argv[2], name), 'rb').read()
    assert p.get_payload(decode=True) == want, name
print(len(parts), 'parts,', len(images), 'images equal to the served files')
PY

echo "== help files"
export_to "$work/plain.chm;100400100100000"
export_to "$work/site.chm;110600100100000"
for c in plain site; do
    extract_chmLib "$work/$c.chm" "$work/$c.x" >/dev/null || fail "extract_chmLib $c"
    # archmage lists pages through the contents file and fails on a help file without one: it
    # reads the plain file's pages as extract_chmLib's.
    if [ "$c" = site ]; then
        archmage -x "$work/$c.chm" "$work/$c.a" >/dev/null 2>&1 || fail "archmage $c"
    else
        cp -r "$work/$c.x" "$work/$c.a"
    fi
    # Files the export does not rewrite come out byte for byte as the folder export has them.
    (cd "$work/folder/$host" && find . -type f ! -name '*.htm*' | while read -r f; do
        cmp -s "$f" "$work/$c.x/$host/$f" || echo "extract_chmLib $c: $f"
        cmp -s "$f" "$work/$c.a/$host/$f" || echo "archmage $c: $f"
    done) >"$work/chm.diff"
    [ ! -s "$work/chm.diff" ] || { head "$work/chm.diff"; fail "help file contents differ"; }
    [ "$(cd "$work/$c.x/$host" && find . -name '*.htm*' | wc -l)" = "$(cd "$work/folder/$host" && find . -name '*.htm*' | wc -l)" ] \
        || fail "pages missing from $c.chm"
done
chmls-3.2.2 printsystem "$work/site.chm" | grep "Contents file from \[options\]  :toc.hhc" >/dev/null || fail "chmls #SYSTEM"
chmls-3.2.2 printwindows "$work/site.chm" | grep "toc.hhc" >/dev/null || fail "chmls #WINDOWS"
chmls-3.2.2 printtopics "$work/site.chm" | grep "manual" >/dev/null || fail "chmls #TOPICS"
/usr/bin/python3 - "$work/site.chm" <<'PY' || fail "python3-chm"
import sys
from chm import chm
f = chm.CHMFile()
assert f.LoadCHM(sys.argv[1])
assert f.IsSearchable()
assert b'manual' in f.GetTopicsTree()
for word in (b'memcheck', b'cachegrind', b'helgrind'):
    partial, found = f.Search(word, 1, 0)
    assert found, word
    print(word.decode(), len(found), 'pages')
PY
echo "PASS"
