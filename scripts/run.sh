#!/usr/bin/env bash
# Installs what the build needs, builds the program (release) and runs it with the given
# arguments.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
[ "${TW_SKIP_DEPS:-0}" = 1 ] || ./scripts/install-deps.sh >&2
source scripts/ccache-env.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_TESTS=OFF >/dev/null
cmake --build "$build" --target tarnwell >&2
exec "$build/src/ui/main/tarnwell" "$@"
