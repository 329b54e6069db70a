#!/usr/bin/env bash
# The Windows side of the tests: cross-builds keywright.dll with mingw-w64,
# checks its exports, and runs Windows test programs under wine64 on the
# Windows registry as wine implements it. Called by CTest; each step is one test.
#   windows-test.sh build ARCH              cross-build for ARCH (x86_64 or i686), check the DLL's exports
#   windows-test.sh boundary                run exception_boundary.exe (x86_64) under wine
#   windows-test.sh compare NAME NATIVE_EXE run a scenario program (tests/NAME.exe) natively and under
#                                           wine; both must succeed and print the same lines
#   windows-test.sh examples                run the example programs (x86_64) under wine
#   windows-test.sh server start|stop       keep one wine server running for the x86_64 prefix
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
  compare)
    name="${2:?scenario name}" native="${3:?native scenario program}"
    dir="$(windows_build_dir x86_64)"
    failed=()
    KEYWRIGHT_REGISTRY=:memory: "$native" >"$dir/$name-ours.txt" || failed+=(ours)
    wine_run "$dir" "$dir/tests/$name.exe" >"$dir/$name-windows.txt" || failed+=(Windows)
    if ! diff -u "$dir/$name-windows.txt" "$dir/$name-ours.txt"; then
      echo "windows-test: $name: our registry service and the Windows registry differ (- Windows, + ours)" >&2
      exit 1
    fi
    if ((${#failed[@]})); then
      cat "$dir/$name-ours.txt" >&2
      echo "windows-test: $name failed on ${failed[*]}, with the same output on both" >&2
      exit 1
    fi
    echo "windows-test: $(wc -l <"$dir/$name-ours.txt") $name cases, the same on both"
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
  server)
    mkdir -p "$(windows_build_dir x86_64)"
    wine_server "${2:?start or stop}" "$(windows_build_dir x86_64)"
    ;;
  *)
    sed -n '2,11p' "$0" >&2
    exit 2
    ;;
esac
