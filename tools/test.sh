#!/usr/bin/env bash
# Builds the native, i386 and sanitizer targets from scratch and runs every test on each.
# Usage: tools/test.sh [preset ...]   (default: native i386 asan)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native i386 asan)
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
