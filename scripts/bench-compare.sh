#!/usr/bin/env bash
# Builds the comparison benchmark for Linux and for x86_64 Windows (Release),
# runs it on our registry service (a store file on disk) and on the Windows
# registry under wine64, and prints one table: per operation, our time, wine's
# time and their ratio, and the class's overhead over the raw calls on each.
#   scripts/bench-compare.sh [SECONDS_PER_MEASUREMENT] [LISTING_ENTRIES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-1}"
entries="${2:-1000}"
build="$root/build-release"
"$root/scripts/setup.sh" windows
# shellcheck source=wine-run.sh
source "$root/scripts/wine-run.sh"

configure_and_build() {
  local dir="$1"
  shift
  [[ -f "$dir/CMakeCache.txt" ]] || cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKEYWRIGHT_BUILD_TESTS=OFF -DKEYWRIGHT_BUILD_TOOLS=OFF "$@" >/dev/null
  cmake --build "$dir" --target registry_compare >/dev/null
}
configure_and_build "$build"
configure_and_build "$build/windows-x86_64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake"

store="$(mktemp -d)"
trap 'rm -rf "$store"' EXIT
echo "measuring on our registry service..." >&2
KEYWRIGHT_REGISTRY="$store/bench.db" "$build/bench/registry_compare" "$seconds" "$entries" >"$store/ours.tsv"
echo "measuring on the Windows registry under wine64..." >&2
wine_run "$build/windows-x86_64" "$build/windows-x86_64/bench/registry_compare.exe" "$seconds" "$entries" \
  >"$store/wine.tsv"

grep -v '^#' "$store/ours.tsv" >"$store/ours-operations.tsv"
paste "$store/ours-operations.tsv" "$store/wine.tsv" | awk -F'\t' '
  BEGIN {
    printf "%-24s %12s %12s %9s %14s %14s\n", "operation (ns per step)", "ours", "wine64", "wine/ours", "class/raw ours", "class/raw wine"
  }
  {
    printf "%-24s %12.0f %12.0f %8.1fx %13.1f%% %13.1f%%\n", $1, $2, $5, $5 / $2, ($2 / $3 - 1) * 100, ($5 / $6 - 1) * 100
  }'

# A registry write against the least any write costs: one row committed
# straight through SQLite beside the store, in alternating rounds of one run.
awk -F'\t' '
  $1 == "#bare-commit" {
    printf "\n%-24s %12.0f\n", "bare SQLite commit", $2
    printf "%-24s %12.0f %8.2fx the bare commit\n", "SetValue REG_DWORD raw", $3, $3 / $2
    printf "%-24s %12.0f %8.2fx the bare commit\n", "SetValue text raw", $4, $4 / $2
  }' "$store/ours.tsv"
