#!/usr/bin/env bash
# Makes the Debian package from the build, unpacks it into a scratch root,
# and checks its metadata, its file list (against deb_files.txt) and that
# the unpacked tool runs; then runs its postinst and postrm, with the tool
# unpacked, on a machine store in the scratch directory.
#   check_deb.sh BUILD_DIR EXPECTED_FILE_LIST
set -euo pipefail
build="$1" expected="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch" >/dev/null)
deb=$(ls "$scratch"/*.deb)

dpkg-deb --field "$deb" Package Version Depends
[[ $(dpkg-deb --field "$deb" Package) == keywright ]]
dpkg-deb --field "$deb" Depends | grep libsqlite3-0 >/dev/null

dpkg-deb -x "$deb" "$scratch/root"
(cd "$scratch/root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$scratch/files.txt"
if ! diff -u "$expected" "$scratch/files.txt"; then
  echo "check_deb: the package's files differ from $expected (- expected, + packaged)" >&2
  exit 1
fi
KEYWRIGHT_REGISTRY=:memory: "$scratch/root/usr/bin/keywright" --version

dpkg-deb -e "$deb" "$scratch/control"
machine="$scratch/var/lib/keywright/machine.db"
in_package() {
  PATH="$scratch/root/usr/bin:$PATH" KEYWRIGHT_REGISTRY="$scratch/user.db" KEYWRIGHT_MACHINE_REGISTRY="$machine" "$@"
}
fail() {
  echo "check_deb: $*" >&2
  exit 1
}
in_package "$scratch/control/postinst" configure
[[ -f "$machine" ]] || fail "postinst configure made no machine store at $machine"
[[ $(stat -c %a "$machine") == 644 ]] || fail "postinst made the machine store with mode $(stat -c %a "$machine")"
in_package keywright store check --machine
in_package keywright add 'HKLM\Software\Kept' --value v --data kept
# Configured again (an upgrade, a reinstall): the store and its settings stay.
in_package "$scratch/control/postinst" configure
in_package keywright query 'HKLM\Software\Kept' --value v | grep kept >/dev/null ||
  fail "postinst configure over an existing machine store lost its settings"
in_package "$scratch/control/postrm" remove
[[ -f "$machine" ]] || fail "postrm remove took the machine store away"
in_package "$scratch/control/postrm" purge
[[ ! -e "$machine" && ! -e "$machine-wal" && ! -e "$machine-shm" && ! -e "$machine-changes" ]] || fail "postrm purge left the machine store"
[[ ! -e "$(dirname "$machine")" ]] || fail "postrm purge left the machine store's empty directory"
echo "check_deb: $(basename "$deb") holds the $(wc -l <"$expected") expected files"
