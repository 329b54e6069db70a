#!/usr/bin/env bash
# The Windows side of the tests: cross-builds keywright.dll with mingw-w64,
# checks its exports, and runs Windows test programs under wine64 on the
# Windows registry as wine implements it. Called by CTest; each step is one test.
#   windows-test.sh build ARCH              cross-build for ARCH (x86_64 or i686), check the DLL's exports
#   windows-test.sh boundary                run exception_boundary.exe (x86_64) under wine
#   windows-test.sh conformance NATIVE_EXE  run the conformance scenario natively and under wine; compare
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

# Runs a program of the x86_64 build under wine64, in a private prefix.
run_under_wine() {
  local dir gcc_dlls
  dir="$(windows_build_dir x86_64)"
  if ! command -v /usr/lib/wine/wine64 >/dev/null; then
    echo "windows-test: wine64 is not installed (scripts/setup.sh windows installs it)" >&2
    exit 1
  fi
  gcc_dlls="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
  export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64 WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPATH="Z:${dir//\//\\}\\src;Z:${gcc_dlls//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib"
  local output status=0
  output="$(/usr/lib/wine/wine64 "$@" 2>"$dir/wine-stderr.txt")" || status=$?
  if ((status != 0)) && [[ -z "$output" ]]; then
    echo "windows-test: wine64 could not run $1 (status $status); it must run for these tests to pass:" >&2
    cat "$dir/wine-stderr.txt" >&2
    exit 1
  fi
  printf '%s\n' "${output//$'\r'/}"
  return "$status"
}

case "${1:-}" in
  build)
    cross_build "${2:?architecture}"
    ;;
  boundary)
    run_under_wine "$(windows_build_dir x86_64)/tests/exception_boundary.exe"
    ;;
  conformance)
    native="${2:?native scenario program}"
    dir="$(windows_build_dir x86_64)"
    KEYWRIGHT_REGISTRY=:memory: "$native" >"$dir/conformance-ours.txt"
    run_under_wine "$dir/tests/conformance_scenario.exe" >"$dir/conformance-windows.txt"
    if ! diff -u "$dir/conformance-windows.txt" "$dir/conformance-ours.txt"; then
      echo "windows-test: our registry service and the Windows registry differ (- Windows, + ours)" >&2
      exit 1
    fi
    echo "windows-test: $(wc -l <"$dir/conformance-ours.txt") conformance cases, the same on both"
    ;;
  *)
    sed -n '2,8p' "$0" >&2
    exit 2
    ;;
esac
