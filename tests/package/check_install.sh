#!/usr/bin/env bash
# Installs the build into a scratch prefix, as a user would, and builds the
# example programs against that installation twice: as an outside CMake
# project with find_package(keywright), and with a plain compiler command
# from pkg-config. Runs what it built on a scratch store.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1" source="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# shellcheck source=example_output.sh
source "$(dirname "$0")/example_output.sh"

# Runs the examples built in a directory on a store of their own.
check_examples() {
  local dir="$1" program
  export KEYWRIGHT_REGISTRY="$scratch/store-$(basename "$dir").db"
  for program in "${example_programs[@]}"; do
    "$dir/$program" >"$dir/$program.txt"
  done
  check_example_output "$dir"
  echo "check_install: the examples built in $(basename "$dir") run"
}

cmake -S "$source/examples" -B "$scratch/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/with-cmake" >/dev/null
check_examples "$scratch/with-cmake"

# The README's command, as it stands there: the flags must be all a program
# needs to build and to find the libraries when it runs.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
mkdir "$scratch/with-pkg-config"
for example in "${example_programs[@]}"; do
  # shellcheck disable=SC2046 # the flags are words
  c++ -std=c++17 "$source/examples/$example.cpp" -o "$scratch/with-pkg-config/$example" \
    $(pkg-config --cflags --libs keywright)
done
check_examples "$scratch/with-pkg-config"
