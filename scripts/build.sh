#!/usr/bin/env bash
# Configures (once) and builds the Linux tree in build/; any arguments go to
# cmake --build (--target NAME builds one target).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KEYWRIGHT_BUILD_DIR:-$root/build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" "$@"
