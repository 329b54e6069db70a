#!/usr/bin/env bash
# Sets up, builds and runs every test: the ordinary build (with the Windows
# build under wine64), the formatting and clang-tidy checks, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of
# each fuzz target.
#   KEYWRIGHT_FUZZ_SECONDS   how long each fuzz target runs (default 20)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" windows fuzz lint
"$root/scripts/build.sh"
(cd "${KEYWRIGHT_BUILD_DIR:-$root/build}" && ctest --output-on-failure -j2)
"$root/scripts/lint.sh"
"$root/scripts/sanitize-test.sh"
"$root/scripts/fuzz.sh" "${KEYWRIGHT_FUZZ_SECONDS:-20}"
