#!/usr/bin/env bash
# Builds the Linux tree and makes the Debian package of the library, its
# headers, the CMake and pkg-config files, the keywright tool and its manual
# page, in build/packages/. Install it with: sudo apt install ./build/packages/keywright_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KEYWRIGHT_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$build"
cpack -G DEB -B "$build/packages"
ls "$build"/packages/*.deb
