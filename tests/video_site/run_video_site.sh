#!/usr/bin/env bash
# Video pages end to end: a small video site on loopback whose watch pages embed a player. With a
# rule file for the site's host in the data folder, the crawl saves the media file (reached in
# one step, in two steps over an info request whose answer a rule script reads, and in three
# steps over a page of its own before the info request) and puts a
# <video> element in place of the player, which headless Chromium plays from the saved copy with
# the network blocked. Without rule files the page keeps its player and no media is requested.
#
# usage: run_video_site.sh <tarnwell program>
set -euo pipefail
prog="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/tw-video.XXXXXX)"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    [ -n "${KEEP_VIDEO_SITE:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A run ends 3 when some files failed (links to hosts out of reach offline, missing pages):
# that is not this test's concern; any other status is.

command -v ffmpeg >/dev/null || fail "ffmpeg is not installed"
command -v python3 >/dev/null || fail "python3 is not installed"
[ -x /usr/bin/chromium ] || fail "chromium is not installed"
[ -d "$here/../../.deps/node/node_modules/playwright-core" ] || fail "playwright-core is not installed (scripts/install-deps.sh)"

# The clip: one second of the test pattern, VP9 in MP4 (every Chromium build plays it).
ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=320x240:rate=10 -c:v libvpx-vp9 -b:v 200k \
    -pix_fmt yuv420p "$work/clip.mp4" || fail "ffmpeg could not make the clip"

python3 "$here/video_site.py" "$work" "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "the video site did not start"
port="$(cat "$work/port")"
base="http://127.0.0.1:$port"

script_b64="$(printf '%s' 'function Main(s) { var i = s.indexOf("\"media\": \""); var r = s.substring(i + 10); return "m=" + r.substring(0, r.indexOf("\"")) + "\n"; }' | base64 -w0)"

write_rules() {  # write_rules <home> one|two|three
    mkdir -p "$1/data/rules"
    if [ "$2" = three ]; then
        # watch page -> step page (HTML, its address holds a key of the rule) -> info -> media
        printf '%s\n' "Name=Fake site, three steps" "KeySubstrings=/watch/three,/api/step" "StepCount=3" \
            "0.ParamParsingCount=1" "0.0.ParsingSourceCount=1" "0.0.0.ParsingSource=param	flashvars" \
            "0.0.ParsingRulesCount=1" "0.0.0.ParsingRule=urlparams" "0.DomainNames=127.0.0.1" \
            "0.TemplateRequestURL=$base/api/step?v={:vid}" \
            "1.ParamParsingCount=1" "1.0.ParsingSourceCount=1" "1.0.0.ParsingSource=url" \
            "1.0.ParsingRulesCount=1" "1.0.0.ParsingRule=urlparams" \
            "1.TemplateRequestURL=$base/api/info?v={:v}" \
            "2.ParamParsingCount=1" "2.0.ParsingSourceCount=1" "2.0.0.ParsingSource=string	{	" \
            "2.0.ParsingRulesCount=1" "2.0.0.ParsingRule=script	{:SOURCEHTML}	$script_b64" \
            "2.TemplateDirectDownloadURL=$base{:m}" >"$1/data/rules/fake-three.fmc"
    elif [ "$2" = one ]; then
        printf '%s\n' "Name=Fake site, one step" "KeySubstrings=/watch/one" "StepCount=1" \
            "0.ParamParsingCount=1" "0.0.ParsingSourceCount=1" "0.0.0.ParsingSource=param	flashvars" \
            "0.0.ParsingRulesCount=1" "0.0.0.ParsingRule=urlparams" "0.DomainNames=127.0.0.1" \
            "0.TemplateDirectDownloadURL=$base/media/{:vid}.mp4" >"$1/data/rules/fake-one.fmc"
    else
        printf '%s\n' "Name=Fake site, two steps" "KeySubstrings=/watch/two,/api/info" "StepCount=2" \
            "0.ParamParsingCount=1" "0.0.ParsingSourceCount=1" "0.0.0.ParsingSource=param	flashvars" \
            "0.0.ParsingRulesCount=1" "0.0.0.ParsingRule=urlparams" "0.DomainNames=127.0.0.1" \
            "0.TemplateRequestURL=$base/api/info?v={:vid}" \
            "1.ParamParsingCount=1" "1.0.ParsingSourceCount=1" "1.0.0.ParsingSource=string	{	" \
            "1.0.ParsingRulesCount=1" "1.0.0.ParsingRule=script	{:SOURCEHTML}	$script_b64" \
            "1.TemplateDirectDownloadURL=$base{:m}" >"$1/data/rules/fake-two.fmc"
    fi
}

run() {  # run <home> <log>
    TARNWELL_HOME="$1" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" timeout 120 \
        "$prog" /donotshow /downloadsdelay=0 /channels=2 \
        "/new=url=$base/index.html,caption=Video,level=3,run=true" /close 2>"$2" \
        || { rc=$?; [ "$rc" = 3 ] || { tail -20 "$2"; fail "the crawl ended with $rc"; }; }
}
host_folder() { echo "$1/Download/127.0.0.1_3A$port"; }

check() {  # check <home> <page> <media path>
    python3 - "$(host_folder "$1")" "$2" <<'PY' || fail "the saved page of $2 has no playable local video"
import os, re, sys
root, page = sys.argv[1], sys.argv[2]
path = os.path.join(root, page)
text = open(path, encoding="utf-8", errors="replace").read()
m = re.search(r'<video src="([^"]+)"', text)
if not m:
    sys.exit(f"no <video src> in {path}:\n{text}")
src = m.group(1)
if "://" in src:
    sys.exit(f"the video's source is not local: {src}")
target = os.path.normpath(os.path.join(os.path.dirname(path), src.split("?")[0].replace("%20", " ")))
if not os.path.isfile(target):
    sys.exit(f"the video file {target} is missing")
head = open(target, "rb").read(12)
if head[4:8] != b"ftyp":
    sys.exit(f"{target} is not the MP4 clip")
if "<object" in text.lower():
    sys.exit("the old player is still there")
print(f"{page}: <video src=\"{src}\"> -> {os.path.relpath(target, root)}")
PY
    timeout 120 node "$here/play_saved.js" "$(host_folder "$1")/$2" || fail "Chromium did not play the saved video of $2"
    grep -q "GET $3" "$work/access.log" || fail "$3 was not requested"
}

echo "== one-step rule"
write_rules "$work/home1" one
: >"$work/access.log"
run "$work/home1" "$work/run1.log"
check "$work/home1" watch/one.html /media/clip1.mp4

echo "== two-step rule (info request, rule script)"
write_rules "$work/home2" two
: >"$work/access.log"
run "$work/home2" "$work/run2.log"
grep -q "GET /api/info?v=clip2" "$work/access.log" || fail "the info request was not made"
check "$work/home2" watch/two.html /media/clip2.mp4

echo "== three-step rule (an HTML step page whose address holds a rule key)"
write_rules "$work/home4" three
: >"$work/access.log"
run "$work/home4" "$work/run4.log"
# The step page goes on with its session only: the rule is not started again from it.
[ "$(grep -c "GET /api/step" "$work/access.log")" = 1 ] || { cat "$work/access.log"; fail "the step page was not requested once"; }
[ "$(grep -c "GET /api/info" "$work/access.log")" = 1 ] || { cat "$work/access.log"; fail "the info page was not requested once"; }
grep -q "GET /api/step?v=clip3" "$work/access.log" || fail "the step request is not the clip's"
# The media replaces the file the player's link points at (the step page's).
check "$work/home4" watch/three.html /media/clip3.mp4

echo "== no rule files: rules are off"
: >"$work/access.log"
run "$work/home3" "$work/run3.log"
grep -q "GET /media/" "$work/access.log" && fail "media was requested without rules"
grep -q "<object" "$(host_folder "$work/home3")/watch/one.html" || fail "the player was replaced without rules"
echo "video site: ok"
