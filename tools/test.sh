#!/usr/bin/env bash
# Builds the native, i386 and sanitizer targets and runs every test on each; on request also
# the ThreadSanitizer build (tsan: every test but those that catch processor faults or limit
# memory, which it cannot run), the whole suite under valgrind's memcheck (tools/valgrind.sh)
# and every fuzz target for a minute from its seed corpus (tools/fuzz.sh), and the install,
# consumer, subproject and Debian package tests (tools/package_test.sh).
# Usage: tools/test.sh [target ...]   targets: native i386 asan tsan valgrind fuzz package
#                                     (default: native i386 asan)
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(native i386 asan)
jobs=$(nproc)
for target in "${targets[@]}"; do
  echo "=== $target ==="
  case $target in
    valgrind) bash tools/valgrind.sh ;;
    fuzz) bash tools/fuzz.sh 60 ;;
    package) bash tools/package_test.sh ;;
    *)
      cmake --preset "$target" >/dev/null
      cmake --build --preset "$target" -j "$jobs"
      ctest --preset "$target" -j "$jobs"
      ;;
  esac
done
