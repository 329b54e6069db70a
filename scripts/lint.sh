#!/usr/bin/env bash
# Checks the tree's hygiene: every C++ file is formatted as .clang-format
# says, and clang-tidy (.clang-tidy) finds nothing in the library, the
# header-only layer, the registry service and the tool. Needs a configured
# build for its compile commands (scripts/build.sh makes one).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KEYWRIGHT_BUILD_DIR:-$root/build}"
cd "$root"

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"

# The header-only layer (include/keywright/) has no sources of its own: its
# cases are what instantiate it.
mapfile -t checked < <(git ls-files 'src/*.cpp' 'registry/*.cpp' 'tools/*.cpp' 'tests/layer/*.cpp')
run-clang-tidy -p "$build" -quiet -j "$(nproc)" "${checked[@]/#/$root/}" >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
  echo "lint: clang-tidy found the problems above" >&2
  exit 1
}
echo "lint: formatting and clang-tidy clean (${#sources[@]} files formatted, ${#checked[@]} analysed)" >&2
