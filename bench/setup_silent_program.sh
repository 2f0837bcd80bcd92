#!/usr/bin/env bash
# The real program's silent install ("/S /H") of the full package (scripts/make-installer.sh):
#   - into a fresh home folder;
#   - over an installed copy that runs without a window and downloads from a slow local server
#     (the real peer of this case): the install asks it to quit over its socket, the copy saves
#     its queue and ends, then the files are replaced.
# Prints the median seconds of RUNS installs of each kind and the package's size (goal: under
# 3 s for a fresh install).
#   bench/setup_silent_program.sh
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
runs="${RUNS:-5}"
work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
TW_SKIP_DEPS=1 ./scripts/make-installer.sh "$work/tarnwell-setup" 2>/dev/null
package="$work/tarnwell-setup"
mkdir -m 0700 "$work/run"
in_home() {
  env -i HOME="$work/home" PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR="$work/run" "$@"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() {  # runs the command, prints its wall seconds
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

fresh=()
for i in $(seq 1 "$runs"); do
  rm -rf "$work/home"; mkdir "$work/home"
  fresh+=("$(seconds in_home "$package" /S /H)")
done

# A page that arrives a kilobyte every tenth of a second, for as long as the run lasts.
port_file="$work/port"
python3 - "$port_file" <<'PY' &
import http.server, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(50 << 20))
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"x" * 1024); self.wfile.flush(); time.sleep(0.1)
        except OSError:
            pass
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
s.daemon_threads = True
open(sys.argv[1], "w").write(str(s.server_address[1]))
s.serve_forever()
PY
server=$!
for _ in $(seq 1 100); do [ -s "$port_file" ] && break; sleep 0.1; done
port="$(cat "$port_file")"

over=()
program="$work/home/.local/lib/tarnwell/tarnwell"
for i in $(seq 1 "$runs"); do
  in_home "$program" /donotshow "/new=url=http://127.0.0.1:$port/slow.bin,caption=Bench $i,run=true" \
    >"$work/copy.log" 2>&1 &
  copy=$!
  for _ in $(seq 1 200); do
    ls "$work/run/tarnwell" 2>/dev/null | grep -q "\.run-$copy\$" && break
    sleep 0.05
  done
  over+=("$(seconds in_home "$package" /S /H)")
  wait "$copy" || true
done

printf 'package of %s bytes, %s runs each\n' "$(stat -c %s "$package")" "$runs"
printf 'silent install into a fresh home: median %.3f s\n' "$(printf '%s\n' "${fresh[@]}" | median)"
printf 'silent install over a copy running without a window: median %.3f s\n' \
  "$(printf '%s\n' "${over[@]}" | median)"
