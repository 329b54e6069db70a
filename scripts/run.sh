#!/usr/bin/env bash
# Sets up, builds, and runs the keywright tool on the default store (the
# per-user store, or the file KEYWRIGHT_REGISTRY names).
#   scripts/run.sh                 a short demonstration
#   scripts/run.sh ARGUMENTS...    keywright with your arguments
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KEYWRIGHT_BUILD_DIR:-$root/build}"
keywright="$build/tools/keywright/keywright"
"$root/scripts/setup.sh"

# Builds only the tool, and says so when there is anything to build.
if [[ ! -f "$build/build.ninja" ]] || ninja -C "$build" -n keywright_tool 2>/dev/null | grep -q '^\['; then
  first=""
  [[ -x "$keywright" ]] || first=" (the first build takes a minute or two)"
  echo "run.sh: building keywright in $build$first" >&2
  "$root/scripts/build.sh" --target keywright_tool >&2
  echo "run.sh: built" >&2
fi

if (($#)); then
  exec "$keywright" "$@"
fi

demo='HKCU\Software\Keywright Demo'
show() { printf '\n$ keywright'; printf ' %q' "$@"; printf '\n'; "$keywright" "$@"; }
show add "$demo" --value Greeting --data "Hello from Keywright" --force
show add "$demo" --value Runs --type REG_DWORD --data "$(date +%s)" --force
show add "$demo\\Window" --value Size --type REG_BINARY --data 80022003 --force
show query "$demo" --recursive
show export "$demo" - --encoding utf-8
printf '\nThe store: %s\n' "$("$keywright" --help | sed -n 's/^The store is //p')"
