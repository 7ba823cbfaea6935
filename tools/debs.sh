#!/usr/bin/env bash
# Builds the Debian packages (debian/: libqorrun1, qorasc, qorasc-dev and their -dbgsym
# packages) from a copy of the sources, so the source folder gets no build files, and puts the
# .deb files in OUTPUT. Needs the build dependencies of debian/control (tools/setup.sh --all).
# Usage: tools/debs.sh OUTPUT
set -euo pipefail
[ $# -eq 1 ] || {
  echo "usage: tools/debs.sh OUTPUT" >&2
  exit 2
}
cd "$(dirname "$0")/.."
output=$(realpath -m "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/qorasc-debs.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Everything but build trees and the repository itself.
mkdir "$work/qorasc"
tar -c --exclude=./build --exclude=./.git . | tar -x -C "$work/qorasc"
(cd "$work/qorasc" && dpkg-buildpackage -b --no-sign -j"$(nproc)") >"$work/build.log" 2>&1 || {
  tail -n 30 "$work/build.log" >&2
  echo "debs: dpkg-buildpackage failed" >&2
  exit 1
}
mkdir -p "$output"
rm -f "$output"/*.deb
mv "$work"/*.deb "$output"/
ls "$output"
