#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines (demangled) with the
# list it is meant to export.
#   check_exports.sh LIBRARY EXPECTED_LIST
set -euo pipefail
library="$1"
expected="$2"
actual="$(nm -D --defined-only -C "$library" | cut -d' ' -f3- | LC_ALL=C sort -u)"
if ! diff -u <(grep -v '^#' "$expected" | grep -v '^$' | LC_ALL=C sort) <(printf '%s\n' "$actual"); then
  echo "check_exports: $library does not export exactly what $expected lists" >&2
  exit 1
fi
echo "check_exports: $(printf '%s\n' "$actual" | wc -l) symbols as listed"
