#!/usr/bin/env bash
# Runs the test programs of a plain build under valgrind's memcheck. Any
# invalid read or write, use of uninitialised memory, bad free, or memory
# definitely or indirectly lost at exit fails the step. The update program
# that the end-to-end and fault tests start runs under memcheck too
# (--trace-children): a finding there changes its exit status, which fails
# the test that started it. The shell scripts, stand-ins and system tools that
# the tests start run natively (--trace-children-skip).
#   scripts/valgrind.sh [build-dir]          (default: build)
# Logs go to <build-dir>/valgrind/<program>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
logs=$build/valgrind
mkdir -p "$logs"

# shellcheck disable=SC2054 # the commas belong to the options' values
options=(
  --tool=memcheck --leak-check=full
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
  --error-exitcode=99 --num-callers=40
  # A test's own fork before an exec, and the update program's restart
  # guardian, would report the memory of the parent they copy.
  --child-silent-after-fork=yes
  --trace-children=yes
  --trace-children-skip='/usr/*,/bin/*,/sbin/*,/tmp/*,/var/*,*/standins/*,*/scripts/*,*/fault-tools/*'
)

# What memcheck cannot run faithfully, left out of every program below:
#  - *CannotStart*: under valgrind a program that cannot be started (not
#    found, not executable) makes posix_spawn succeed and the child exit with
#    127, instead of failing the call as the tests expect.
#  - OsalFileTest.NoCacheDropsTheFilesCachedPages: valgrind reads the pages of
#    every file a process maps, which this test counts as still cached.
#  - RestartGuardianTest.GuardianHoldsOnlyItsPipeInASessionOfItsOwn: valgrind
#    keeps descriptors of its own in every process, which the guardian does
#    not close.
#  - *ChosenMoments*: the fault tests' tools find the program to kill by its
#    executable, which under memcheck is valgrind's.
#  - ChooserProgramTest.*: the chooser program on an Xvfb server, driven by
#    xdotool with timed waits; the chooser's other tests run.
#  - updater_load_tests: 1.6 million log records, a load test rather than a
#    memory check (the sink's own tests run in updater_tests).
always_out='*CannotStart*'
declare -A filters=(
  [base_tests]="-$always_out:OsalFileTest.NoCacheDropsTheFilesCachedPages"
  [updater_tests]="-$always_out:RestartGuardianTest.GuardianHoldsOnlyItsPipeInASessionOfItsOwn"
  [standins_tests]="-$always_out"
  [update_e2e_tests]="-$always_out"
  [update_fault_tests]="-$always_out:*ChosenMoments*"
  [chooser_tests]="-$always_out:ChooserProgramTest.*"
)
programs=(base_tests updater_tests standins_tests update_e2e_tests update_fault_tests chooser_tests)

failed=()
for program in "${programs[@]}"; do
  binary=$build/tests/$program
  if [[ ! -x $binary ]]; then
    echo "== valgrind: $program not built, left out"
    continue
  fi
  log=$logs/$program.log
  start=$SECONDS
  status=0
  valgrind "${options[@]}" "$binary" --gtest_filter="${filters[$program]}" >"$log" 2>&1 ||
    status=$?
  summary=$(grep -E '^\[  (PASSED|FAILED) ' "$log" | tail -1 || true)
  echo "== valgrind: $program: exit $status, $((SECONDS - start)) s; $summary"
  if ((status != 0)); then
    failed+=("$program")
    grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Mismatched|Syscall param|.*definitely lost|.*indirectly lost)|^\[  FAILED  \]' "$log" | head -40 || true
    echo "   (whole log: $log)"
  fi
done

if ((${#failed[@]})); then
  echo "valgrind: memcheck failed in ${failed[*]}" >&2
  exit 1
fi
echo "== valgrind: no finding"
