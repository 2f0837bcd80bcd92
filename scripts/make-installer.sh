#!/usr/bin/env bash
# Builds the install package: the release program, stripped, with the archive of its files
# appended (the program installs itself from it for one user; see README.md).
#   ./scripts/make-installer.sh [OUTPUT]     default: build/release/tarnwell-setup
# The archive holds every file under data/ (as "data/..."), and the window module and the
# stream recorder module beside the program (the installer's own windows come from the
# window module it carries). The program's installed copy is the stripped image before the archive.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
[ "${TW_SKIP_DEPS:-0}" = 1 ] || ./scripts/install-deps.sh >&2
source scripts/ccache-env.sh
build=build/release
out="${1:-$build/tarnwell-setup}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_TESTS=OFF >/dev/null
cmake --build "$build" --target tarnwell tw_window tarnwell-pack tw_streamrec >&2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
strip --strip-unneeded -o "$work/tarnwell" "$build/src/ui/main/tarnwell"
members=()
strip --strip-unneeded -o "$work/libtw_window.so" "$build/src/ui/main/libtw_window.so"
members+=("libtw_window.so=$work/libtw_window.so")
module="$build/src/ui/main/libtw_streamrec.so"
if [ -f "$module" ]; then
  strip --strip-unneeded -o "$work/libtw_streamrec.so" "$module"
  members+=("libtw_streamrec.so=$work/libtw_streamrec.so")
fi
while IFS= read -r -d '' f; do
  members+=("${f}=${f}")
done < <(find data -type f -print0 | sort -z)
"$build/src/setup/tarnwell-pack" "$work/tarnwell" "$out" "${members[@]}"
echo "$out" >&2
