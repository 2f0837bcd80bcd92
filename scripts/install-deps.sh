#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, fuzzing and benchmarking need.
# With --program, only what building and running the program needs (scripts/run.sh).
# Does nothing when everything is installed.
set -euo pipefail
# lld lays out an optimised build's code in the order a crawl runs it (cmake/Toolchain.cmake).
PROGRAM_PKGS=(
  build-essential cmake ninja-build ccache pkg-config lld
  qt6-base-dev libssl-dev zlib1g-dev libsqlite3-dev libcurl4-openssl-dev
  libidn2-dev libpsl-dev libzip-dev libavformat-dev libavcodec-dev libavutil-dev
)
install_missing() {
  local missing
  # One query for all: the packages not fully installed (unknown ones are missing too).
  # dpkg-query fails when it has never heard of a package; those count as missing too.
  missing=$({ dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null || true; } |
            awk '$1 == "ii" {print $2}' | sort -u | comm -13 - <(printf '%s\n' "$@" | sort -u))
  [ -n "$missing" ] || return 0
  local SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing
}
if [ "${1:-}" = --program ]; then
  install_missing "${PROGRAM_PKGS[@]}"
  exit 0
fi
PKGS=("${PROGRAM_PKGS[@]}"
  build-essential cmake ninja-build ccache pkg-config git
  clang-14 libclang-rt-14-dev lld-14
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqscintilla2-qt6-dev qt6-multimedia-dev
  libssl-dev zlib1g-dev libsqlite3-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 coreutils idn2
  libpcre2-dev
  nginx-light tinyproxy microsocks socat
  desktop-file-utils xdg-utils locales-all
  tzdata
  curl gzip
  chromium
)
# Each area of the code lists the extra Debian packages its tests need in scripts/deps/*.apt
# (one name a line, "#" starts a comment), and npm packages in scripts/deps/*.npm.
deps_dir="$(cd "$(dirname "$0")" && pwd)/deps"
for f in "$deps_dir"/*.apt; do
  [ -f "$f" ] || continue
  while read -r line; do
    line="${line%%#*}"; line="${line//[[:space:]]/}"
    [ -n "$line" ] && PKGS+=("$line")
  done <"$f"
done
install_missing "${PKGS[@]}"

# npm packages go to .deps/node under the checkout (tests look there), installed once.
npm_pkgs=()
for f in "$deps_dir"/*.npm; do
  [ -f "$f" ] || continue
  while read -r line; do
    line="${line%%#*}"; line="${line//[[:space:]]/}"
    [ -n "$line" ] && npm_pkgs+=("$line")
  done <"$f"
done
if [ ${#npm_pkgs[@]} -gt 0 ]; then
  command -v npm >/dev/null 2>&1 || {
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
  }
  node_dir="$(cd "$deps_dir/../.." && pwd)/.deps/node"
  mkdir -p "$node_dir"
  need=()
  for p in "${npm_pkgs[@]}"; do
    name="${p%@*}"; [ -n "$name" ] || name="$p"
    [ -d "$node_dir/node_modules/$name" ] || need+=("$p")
  done
  if [ ${#need[@]} -gt 0 ]; then
    (cd "$node_dir" && [ -f package.json ] || echo '{"private":true}' >"$node_dir/package.json"
     cd "$node_dir" && npm install --no-audit --no-fund --silent "${need[@]}")
  fi
fi
