#!/usr/bin/env bash
# Compares the symbols a shared library or DLL exports (demangled) with the
# lists of what it is meant to export.
#   check_exports.sh LIBRARY EXPECTED_LIST...
set -euo pipefail
library="$1"
shift
case "$library" in
  *.dll)
    # The export table's name column, from the tool of the DLL's own architecture.
    objdump="objdump"
    for prefix in x86_64-w64-mingw32 i686-w64-mingw32; do
      if "$prefix-objdump" -f "$library" >/dev/null 2>&1; then objdump="$prefix-objdump"; break; fi
    done
    actual="$("$objdump" -p "$library" | awk '/\[Ordinal\/Name Pointer\] Table/ {table=1; next} table && /^[ \t]*\[/ {print $NF; next} table {table=0}' | c++filt | LC_ALL=C sort -u)"
    ;;
  *)
    actual="$(nm -D --defined-only -C "$library" | cut -d' ' -f3- | LC_ALL=C sort -u)"
    ;;
esac
expected="$(cat "$@" | grep -v '^#' | grep -v '^$' | LC_ALL=C sort -u)"
if ! diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"); then
  echo "check_exports: $library does not export exactly what $* list" >&2
  exit 1
fi
echo "check_exports: $library exports the $(printf '%s\n' "$actual" | wc -l) symbols listed"
