#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" windows
"$root/scripts/build.sh"
cd "${KEYWRIGHT_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j2
