#!/usr/bin/env bash
# Sets up, builds, and runs the keywright tool on the default store (the
# per-user store, or the file KEYWRIGHT_REGISTRY names).
#   scripts/run.sh                 a short demonstration
#   scripts/run.sh ARGUMENTS...    keywright with your arguments
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" >/dev/null
keywright="${KEYWRIGHT_BUILD_DIR:-$root/build}/tools/keywright/keywright"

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
