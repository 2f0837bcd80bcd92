#!/usr/bin/env bash
# Bookmark reading benchmark: firefox-esr and chromium import one generated bookmark file of
# 50,000 links in 500 folders (tests/tools/bookmarks/browser_fixtures.py), then, in turn
# (reader, reference, reader, reference, ...) and compared by their medians:
#   the program's reader of places.sqlite (copy and read)   vs  the sqlite3 shell's query of the
#                                                                same rows (bookmarks joined with
#                                                                their places)
#   the program's reader of chromium's "Bookmarks"           vs  python3's json.load of the file
# Each command is a process of its own, timed whole.
#
# usage: bench/bookmarks.sh [links] [runs]
#   links  links of the generated file (default 50000, 100 a folder)
#   runs   runs of each command (default 5)
# Goal: each store of 50,000 links read in under 1 s.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
links="${1:-50000}"
runs="${2:-5}"
build="$top/build/bench"
(cd "$top" && source scripts/ccache-env.sh &&
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null &&
    cmake --build "$build" --target tw_bookmarks_bench >&2)
tool="$build/bench/tw_bookmarks_bench"
work="$(mktemp -d "${TMPDIR:-/var/tmp}/tw-bookmarks-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

secs() { python3 -c 'import sys,time,subprocess; t=time.monotonic(); subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); print("%.3f" % (time.monotonic()-t))' "$@"; }
median() { python3 -c 'import statistics,sys; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
ratio() { python3 -c "print(round($1/$2, 2))"; }

echo "== generating $links links"
python3 - "$work/bookmarks.html" "$links" <<'PY'
import sys
out, n = sys.argv[1], int(sys.argv[2])
lines = ['<!DOCTYPE NETSCAPE-Bookmark-file-1>',
         '<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">',
         '<TITLE>Bookmarks</TITLE>', '<H1>Bookmarks</H1>', '<DL><p>']
made = 0
folder = 0
while made < n:
    lines += ['    <DT><H3>Ordner %d – Straße</H3>' % folder, '    <DL><p>']
    for sub in range(5):
        lines += ['        <DT><H3>Sub %d.%d 日本</H3>' % (folder, sub), '        <DL><p>']
        for _ in range(100):
            if made < n:
                lines.append('            <DT><A HREF="https://site%d.example/page/%d?q=1&amp;r=2">Seite %d café</A>'
                             % (folder, made, made))
                made += 1
        lines.append('        </DL><p>')
    lines.append('    </DL><p>')
    folder += 1
lines.append('</DL><p>')
with open(out, 'w', encoding='utf-8') as f:
    f.write('\n'.join(lines) + '\n')
PY
echo "== firefox-esr and chromium import it"
python3 "$top/tests/tools/bookmarks/browser_fixtures.py" "$work/stores" "$work/bookmarks.html"
profile=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["firefox_profile"])' "$work/stores/expected.json")
places="$profile/places.sqlite"
chromium="$work/stores/home/.config/chromium/Default/Bookmarks"
for store in "$places" "$chromium"; do
    got=$("$tool" "$store")
    echo "$(basename "$store"): $(du -k "$store" | cut -f1) KB, $got links read"
done

query="SELECT b.id, b.type, b.parent, b.position, b.title, p.url FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk"
ours_p=(); ref_p=(); ours_c=(); ref_c=()
for _ in $(seq "$runs"); do
    ours_p+=("$(secs "$tool" "$places")")
    ref_p+=("$(secs sqlite3 -readonly "$places" "$query")")
    ours_c+=("$(secs "$tool" "$chromium")")
    ref_c+=("$(secs python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$chromium")")
done
op=$(median "${ours_p[@]}"); rp=$(median "${ref_p[@]}")
oc=$(median "${ours_c[@]}"); rc=$(median "${ref_c[@]}")
echo "places.sqlite: reader ${op} s, sqlite3 ${rp} s (reader/sqlite3 $(ratio "$op" "$rp"))"
echo "Bookmarks:     reader ${oc} s, json.load ${rc} s (reader/json.load $(ratio "$oc" "$rc"))"
