#!/usr/bin/env bash
# Runs the whole test suite under valgrind's memcheck: every GoogleTest program, and the script,
# example and runner tests with qorrun under valgrind. Memcheck reports invalid reads and
# writes, jumps on memory that nothing wrote (such as scratch bytes no read filled) and bad
# frees; any report fails the run. Leaks are the sanitizer build's to find: memcheck cannot
# see the pointers kept in the byte-packed host records, and forked test children end with
# _exit, so its leak report would be noise.
# Usage: tools/valgrind.sh   (builds into build/valgrind, or $QOR_VALGRIND_BUILD)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${QOR_VALGRIND_BUILD:-build/valgrind}")
jobs=$(nproc)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
# --fair-sched: the tests that race threads against each other spin-wait on a start line,
# which memcheck's default scheduling (one thread at a time) drags out to minutes.
memcheck="valgrind --tool=memcheck --error-exitcode=99 --leak-check=no --num-callers=30 --fair-sched=yes"

# The appends property test forks a process for many of its scenarios, which memcheck makes
# slow: a fifth of its seeds here (the other builds run them all).
export QOR_APPENDS_SCENARIOS=${QOR_APPENDS_SCENARIOS:-200}

# Tests that valgrind reports by design, and why they stay out: they make real processor faults
# on purpose (a write through null, a stack overflow, faults inside the driver's protected
# frame) to check that the host catches them, and memcheck reports each such access before the
# host's handler sees it. They run in the native, i386 and sanitizer builds.
declare -A excluded=(
  [host_tests]='ProtectedRun*'
  [driver_tests]='*FaultReport.*:Fault.FaultInsideTheLockGivesTheLockBack:Fault.FaultInsideANestedLockKeepsTheOuterHold:Fault.FaultInNestedCallIsReportedAndOuterCallContinues:Fault.FaultWhileTheBlockIsMadeLeavesItForDisposal'
)

# qorrun as the script and runner tests call it, under memcheck.
cat >"$logs/qorrun" <<EOF
#!/usr/bin/env bash
exec $memcheck --log-file="$logs/qorrun.%p.log" "$build/bin/qorrun" "\$@"
EOF
chmod +x "$logs/qorrun"
# The runner's own tests look for the driver next to the qorrun they are given.
ln -s "$build/bin/libqorasc.so" "$logs/libqorasc.so"

# One line per job: name, then the command (run from $build/tests).
{
  for program in "$build"/bin/*_tests; do
    name=$(basename "$program")
    filter=${excluded[$name]:+--gtest_filter=-${excluded[$name]}}
    echo "$name	$memcheck --log-file=$logs/$name.%p.log $program $filter"
  done
  # The other ctest tests, with qorrun replaced by its memcheck wrapper.
  (cd "$build" && ctest --show-only=json-v1) | python3 -c '
import json, shlex, sys
qorrun, wrapper = sys.argv[1], sys.argv[2]
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command", [])
    # The packaging checks read the built files (run paths, exports): nothing to run. The
    # faults script makes processor faults on purpose, as the excluded tests above do.
    if qorrun not in command or test["name"].startswith("packaging.") or \
            test["name"] == "script.faults":
        continue
    directory = next((p["value"] for p in test.get("properties", [])
                      if p["name"] == "WORKING_DIRECTORY"), ".")
    words = [wrapper if word == qorrun else word for word in command]
    print(test["name"] + "\t" + "cd " + shlex.quote(directory) + " && " + shlex.join(words))
' "$build/bin/qorrun" "$logs/qorrun"
} >"$logs/jobs"

export QOR_BIN_DIR="$build/bin" logs build
start=$(date +%s)
# Each job's status goes to its own file; the programs run $jobs at a time.
tr '\n' '\0' <"$logs/jobs" | xargs -0 -P "$jobs" -I{} bash -c '
  name=${1%%	*}
  command=${1#*	}
  begin=$(date +%s)
  if (cd "$build/tests" && eval "$command") >"$logs/$name.out" 2>&1; then status=ok; else status=FAILED; fi
  echo "$status $(( $(date +%s) - begin ))s $name" >"$logs/$name.status"
' _ {}

failed=0
for status in "$logs"/*.status; do
  line=$(cat "$status")
  case $line in ok*) ;; *) echo "$line (see $logs/)"; failed=1 ;; esac
done
echo "valgrind: $(wc -l <"$logs/jobs") jobs in $(( $(date +%s) - start ))s," \
  "$(grep -c '^ok' "$logs"/*.status | awk -F: '{s+=$2} END {print s}') clean"
exit $failed
