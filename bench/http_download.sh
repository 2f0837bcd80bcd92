#!/usr/bin/env bash
# One client downloading a 1 GB file from nginx on loopback: the program's fetch command
# against curl on the same file in the same run, each writing to /dev/null. Prints MB/s and
# the CPU seconds (user + system) of each.
#   bench/http_download.sh [build-folder]     (default build/bench, a Release build)
#   SIZE=256M bench/http_download.sh          (another file size)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${1:-build/bench}"
size="${SIZE:-1G}"
program="$build/src/ui/main/tarnwell"
if [ ! -x "$program" ]; then
  source scripts/ccache-env.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=OFF -DTW_BENCH=ON >/dev/null
  cmake --build "$build" --target tarnwell >/dev/null
fi
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "nginx is not installed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www"
truncate -s "$size" "$work/www/big.bin"
bytes="$(stat -c %s "$work/www/big.bin")"
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/cb; proxy_temp_path $work/pt; fastcgi_temp_path $work/ft;
  uwsgi_temp_path $work/ut; scgi_temp_path $work/st;
  sendfile on;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" &
pid=$!
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
url="http://127.0.0.1:$port/big.bin"

# Warm the page cache so that both runs read the file from memory.
curl -s -o /dev/null "$url"

measure() {
  local label="$1"; shift
  local t0 t1 c0 c1
  read -r c0 < <(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  t0="$(date +%s.%N)"
  "$@"
  t1="$(date +%s.%N)"
  read -r c1 < <(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  local hz; hz="$(getconf CLK_TCK)"
  awk -v l="$label" -v b="$bytes" -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v hz="$hz" \
    'BEGIN { s = t1 - t0; printf "%-10s %8.1f MB/s  %6.2f s  CPU %6.2f s\n", l, b / s / 1048576, s, (c1 - c0) / hz }'
}

echo "download of $size from nginx on loopback"
measure tarnwell "$program" fetch --quiet "$url" /dev/null
measure curl curl -s -o /dev/null "$url"
