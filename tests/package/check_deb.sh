#!/usr/bin/env bash
# Makes the Debian package from the build, unpacks it into a scratch root,
# and checks its metadata, its file list (against deb_files.txt) and that
# the unpacked tool runs.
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
echo "check_deb: $(basename "$deb") holds the $(wc -l <"$expected") expected files"
