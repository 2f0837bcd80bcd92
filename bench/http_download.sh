#!/usr/bin/env bash
# One client downloading a 1 GB file from nginx on loopback: the program's fetch command
# against curl on the same file in the same run, alternating which goes first, writing to
# /dev/null, to a tmpfs file and to a disk file. Prints per destination the median MB/s and
# CPU seconds (user + system) of each and the program's ratios to curl.
#   bench/http_download.sh [build-folder]     (default build/bench, a Release build)
#   SIZE=256M RUNS=3 bench/http_download.sh   (another file size, runs per destination)
#   DISK_DIR=/var/tmp bench/http_download.sh  (where the disk runs write)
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

# One timed run: prints "label dest seconds cpu-seconds".
measure() {
  local label="$1" dest="$2"; shift 2
  local t0 t1 c0 c1
  read -r c0 < <(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  t0="$(date +%s.%N)"
  "$@"
  t1="$(date +%s.%N)"
  read -r c1 < <(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  local hz; hz="$(getconf CLK_TCK)"
  awk -v l="$label" -v d="$dest" -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v hz="$hz" \
    'BEGIN { printf "%s %s %.4f %.4f\n", l, d, t1 - t0, (c1 - c0) / hz }' >>"$work/runs.txt"
}

# Where the downloads go: nowhere, memory and disk. The disk file goes to a folder under
# /var/tmp (which is on disk where /tmp may be memory) unless DISK_DIR names another; each
# run's file is removed after it.
runs="${RUNS:-5}"
shm_dir="$(mktemp -d /dev/shm/tw-bench.XXXXXX)"
if [ -n "${DISK_DIR:-}" ]; then
  disk_dir="$DISK_DIR"; own_disk_dir=""
else
  disk_dir="$(mktemp -d /var/tmp/tw-bench.XXXXXX)"; own_disk_dir="$disk_dir"
fi
trap 'rm -rf "$shm_dir" ${own_disk_dir:+"$own_disk_dir"}; cleanup' EXIT
target_of() {
  case "$1" in
    null) echo /dev/null ;;
    tmpfs) echo "$shm_dir/out.bin" ;;
    disk) echo "$disk_dir/out.bin" ;;
  esac
}
run_one() {
  local who="$1" dest="$2" out
  out="$(target_of "$dest")"
  if [ "$who" = tarnwell ]; then
    measure tarnwell "$dest" "$program" fetch --quiet "$url" "$out"
  else
    measure curl "$dest" curl -s -o "$out" "$url"
  fi
  [ "$out" = /dev/null ] || rm -f "$out"
}

echo "download of $size from nginx on loopback, $runs runs per destination, alternating order"
: >"$work/runs.txt"
for dest in null tmpfs disk; do
  for i in $(seq 1 "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then
      run_one tarnwell "$dest"; run_one curl "$dest"
    else
      run_one curl "$dest"; run_one tarnwell "$dest"
    fi
  done
done
# Medians per program and destination, and the program's ratios to curl.
awk -v b="$bytes" '
  { key = $1 " " $2; n[key]++; wall[key, n[key]] = $3; cpu[key, n[key]] = $4 }
  function median(arr, key, cnt,   i, j, t, v) {
    for (i = 1; i <= cnt; i++) v[i] = arr[key, i]
    for (i = 2; i <= cnt; i++) for (j = i; j > 1 && v[j-1] > v[j]; j--) { t = v[j]; v[j] = v[j-1]; v[j-1] = t }
    return cnt % 2 ? v[(cnt + 1) / 2] : (v[cnt / 2] + v[cnt / 2 + 1]) / 2
  }
  END {
    split("null tmpfs disk", dests, " ")
    for (d = 1; d <= 3; d++) {
      dest = dests[d]
      tw = "tarnwell " dest; cu = "curl " dest
      if (!n[tw] || !n[cu]) continue
      tws = median(wall, tw, n[tw]); twc = median(cpu, tw, n[tw])
      cus = median(wall, cu, n[cu]); cuc = median(cpu, cu, n[cu])
      printf "%-6s tarnwell %8.1f MB/s CPU %6.2f s | curl %8.1f MB/s CPU %6.2f s | wall %.2fx CPU %.2fx\n",
        dest, b / tws / 1048576, twc, b / cus / 1048576, cuc, tws / cus, (cuc > 0 ? twc / cuc : 0)
    }
  }' "$work/runs.txt"
