#!/usr/bin/env bash
# Installs what building and running the program needs (nothing when it is there), builds the
# program (release) and runs it with the given arguments in the caller's working folder, so
# that relative file names mean what the caller typed.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
[ "${TW_SKIP_DEPS:-0}" = 1 ] || "$top/scripts/install-deps.sh" --program >&2
source "$top/scripts/ccache-env.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_TESTS=OFF >/dev/null
cmake --build "$build" --target tarnwell >&2
exec "$build/src/ui/main/tarnwell" "$@"
