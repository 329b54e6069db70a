#!/usr/bin/env bash
# Builds the library, the service, the tool and their tests with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, and runs the
# tests there (the Windows tests and the benchmarks have their own builds).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KEYWRIGHT_ASAN_BUILD_DIR:-$root/build-asan}"
# -O1 with line tables only: the sanitizers find the same faults, stacks still
# name file and line, and the build takes half the time of -O2 -g.
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYWRIGHT_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DKEYWRIGHT_WINDOWS_TESTS=OFF -DKEYWRIGHT_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build"
cd "$build"
# Leaks count as failures too; a report stops the program with its stack.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --output-on-failure -j2
