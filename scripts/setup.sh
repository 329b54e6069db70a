#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian packages, when it
# is missing. Safe to run again: it does nothing when all is there.
#   scripts/setup.sh            the Linux build and its tests
#   scripts/setup.sh windows    also the mingw-w64 cross compilers and wine64
#   scripts/setup.sh fuzz       also clang and its sanitizer and libFuzzer runtimes
#   scripts/setup.sh lint       also clang-format and clang-tidy
# The extras may be combined: scripts/setup.sh windows fuzz lint
set -euo pipefail

packages=(cmake ninja-build g++ ccache pkg-config binutils libsqlite3-dev libicu-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  zsh fish)  # the shells whose completion scripts the tests load
for extra in "$@"; do
  case "$extra" in
    windows) packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    lint) packages+=(clang-format clang-tidy) ;;
    *) echo "setup: unknown extra '$extra' (windows, fuzz, lint)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
