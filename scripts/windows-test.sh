#!/usr/bin/env bash
# The Windows side of the tests: cross-builds keywright.dll with mingw-w64,
# checks its exports, and runs Windows test programs under wine64 on the
# Windows registry as wine implements it. Called by CTest; each step is one test.
#   windows-test.sh build ARCH              cross-build for ARCH (x86_64 or i686), check the DLL's exports
#   windows-test.sh boundary                run exception_boundary.exe (x86_64) under wine
#   windows-test.sh conformance NATIVE_EXE  run the conformance scenario natively and under wine; compare
#   windows-test.sh examples                run the example programs (x86_64) under wine
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KEYWRIGHT_BUILD_DIR:-$root/build}"

windows_build_dir() { echo "$build/windows-$1"; }

cross_build() {
  local arch="$1" dir
  dir="$(windows_build_dir "$arch")"
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" >/dev/null
  fi
  cmake --build "$dir"
  "$root/tests/check_exports.sh" "$dir/src/keywright.dll" "$root/tests/keywright_exports.txt"
}

# shellcheck source=wine-run.sh
source "$root/scripts/wine-run.sh"

case "${1:-}" in
  build)
    cross_build "${2:?architecture}"
    ;;
  boundary)
    wine_run "$(windows_build_dir x86_64)" "$(windows_build_dir x86_64)/tests/exception_boundary.exe"
    ;;
  conformance)
    native="${2:?native scenario program}"
    dir="$(windows_build_dir x86_64)"
    KEYWRIGHT_REGISTRY=:memory: "$native" >"$dir/conformance-ours.txt"
    wine_run "$dir" "$dir/tests/conformance_scenario.exe" >"$dir/conformance-windows.txt"
    if ! diff -u "$dir/conformance-windows.txt" "$dir/conformance-ours.txt"; then
      echo "windows-test: our registry service and the Windows registry differ (- Windows, + ours)" >&2
      exit 1
    fi
    echo "windows-test: $(wc -l <"$dir/conformance-ours.txt") conformance cases, the same on both"
    ;;
  examples)
    # shellcheck source=../tests/package/example_output.sh
    source "$root/tests/package/example_output.sh"
    dir="$(windows_build_dir x86_64)"
    for example in "${example_programs[@]}"; do
      wine_run "$dir" "$dir/examples/$example.exe" >"$dir/$example.txt"
    done
    check_example_output "$dir"
    echo "windows-test: the examples run on the Windows registry"
    ;;
  *)
    sed -n '2,9p' "$0" >&2
    exit 2
    ;;
esac
