#!/usr/bin/env bash
# Builds the native, i386 and sanitizer targets and runs every test on each; on request also
# the ThreadSanitizer build (tsan: every test but those that catch processor faults or limit
# memory, which it cannot run), a plain Release tree as a user configures it (no preset:
# `cmake -DCMAKE_BUILD_TYPE=Release`, warnings not errors) with its tests, the whole suite under
# valgrind's memcheck (tools/valgrind.sh), every fuzz target for a minute from its seed corpus
# (tools/fuzz.sh), and the install, consumer, subproject and Debian package tests
# (tools/package_test.sh).
# Usage: tools/test.sh [target ...]   targets: native i386 asan tsan release valgrind fuzz
#                                     package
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
    release)
      cmake -S . -B build/release-plain -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build build/release-plain -j "$jobs"
      ctest --test-dir build/release-plain -j "$jobs" --output-on-failure
      ;;
    *)
      cmake --preset "$target" >/dev/null
      cmake --build --preset "$target" -j "$jobs"
      ctest --preset "$target" -j "$jobs"
      ;;
  esac
done
