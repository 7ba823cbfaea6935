#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for a bounded time, starting from its seed corpus in fuzz/corpus/<target>/. The
# inputs a run adds go to the build folder, never into the repository; an input that crashes
# or breaks a target's checks is kept there too (its path is printed), to become a regression
# test in tests/reliability/ and a regression case in fuzz/regressions/<target>/.
# Before fuzzing, each target runs once over its regression cases (inputs that once crashed
# it), which no minimising of the seed corpus may drop; they seed the run as well.
# Usage: tools/fuzz.sh [seconds per target] [target ...]   (default: 60 seconds, every target)
#        tools/fuzz.sh --minimise [target ...]
# --minimise keeps in fuzz/corpus/<target>/ only the inputs that add coverage (libFuzzer's
# merge); to keep what a run found, copy it into the seed corpus first, then minimise.
# QOR_FUZZ_SEED=N fixes libFuzzer's seed, so a run repeats the mutations of an earlier one (CI
# sets it: what CI explores is what was explored before landing, only as far as time allows).
# Prints one line per target: seconds, executions, corpus size. Exit status 1 when a target
# found something or a regression case fails again.
set -euo pipefail
cd "$(dirname "$0")/.."
minimise=0
if [ "${1:-}" = --minimise ]; then
  minimise=1
  shift
  seconds=0
else
  seconds=${1:-60}
  shift || true
fi
build=${QOR_FUZZ_BUILD:-build/fuzz}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_FUZZ=ON \
  -DQOR_SANITIZE=ON -DQOR_WERROR=ON -DQOR_TESTS=OFF -DQOR_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$jobs" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzzer.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# The host catches processor faults inside the driver's frames itself (error 90, which the
# targets treat as a finding); the sanitizers keep out of its way, as in the asan preset.
export ASAN_OPTIONS=detect_leaks=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for target in "${targets[@]}"; do
  regressions="fuzz/regressions/$target"
  if [ $minimise = 1 ]; then
    # A merge into an empty folder keeps the smallest inputs that together reach every edge
    # the whole corpus reaches. Edges only: counted by how often each edge ran, nearly every
    # input a run saved adds a count of its own, and the merge would keep nearly all of them.
    # A run from the edge-minimal seeds reaches as many edges as one from the whole corpus,
    # and runs faster; most of the counts come back within its first minute.
    merged="$build/merged/$target"
    rm -rf "$merged"
    mkdir -p "$merged"
    before=$(find "fuzz/corpus/$target" -type f | wc -l)
    "$build/bin/$target" -merge=1 -use_counters=0 -timeout=20 -rss_limit_mb=2560 "$merged" "fuzz/corpus/$target" \
      >"$build/$target.merge.log" 2>&1
    rm -rf "fuzz/corpus/$target"
    mv "$merged" "fuzz/corpus/$target"
    printf '%-20s %6s inputs before, %6s after\n' "$target" "$before" \
      "$(find "fuzz/corpus/$target" -type f | wc -l)"
    continue
  fi
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  log="$build/$target.log"
  seeds=("fuzz/corpus/$target")
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    seeds+=("$regressions")
    # Given files rather than folders, libFuzzer runs each once and stops at the first fault.
    if ! "$build/bin/$target" -timeout=20 -rss_limit_mb=2560 "$regressions"/* \
      >"$build/$target.regressions.log" 2>&1; then
      printf '%-20s regression case fails again (see %s)\n' "$target" \
        "$build/$target.regressions.log"
      status=1
      continue
    fi
  fi
  if "$build/bin/$target" -max_total_time="$seconds" ${QOR_FUZZ_SEED:+-seed="$QOR_FUZZ_SEED"} \
    -timeout=20 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" \
    >"$log" 2>&1; then
    result=ok
  else
    result="FOUND (see $log and $findings/)"
    status=1
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf '%-20s %4ss %10s executions %6s inputs  %s\n' "$target" "$seconds" "${executions:-?}" \
    "$(find "$corpus" "${seeds[@]}" -type f | wc -l)" "$result"
done
exit $status
