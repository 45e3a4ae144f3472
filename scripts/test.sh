#!/usr/bin/env bash
# The test command: installs what is needed, builds every test program twice
# (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) and runs all
# tests of both builds (among them the fault-injection suite, label "faults",
# and the log sink's load test, label "load"); runs the plain build's tests
# once more under valgrind's memcheck (scripts/valgrind.sh says what it
# leaves out); runs the tests labelled "threads" under ThreadSanitizer; and
# runs each libFuzzer target for a short while (scripts/fuzz.sh, the longer
# command, with 15 seconds a target). Exits non-zero on the first failure and
# ends with the time each step took.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
# step NAME COMMAND...: runs the command under a heading and notes its time.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%6d s  %s' $((SECONDS - start)) "$name")")
}

./scripts/install-deps.sh

jobs=$(nproc)
configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}
build_thread_tests() {
  # Only the base library's tests hold thread tests: build just those.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=thread \
    -DKX_BUILD_CHOOSER=OFF
  cmake --build build-tsan -j "$jobs" --target base_tests
}

step "build (plain)" configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "build (address and undefined-behaviour sanitizers)" \
  configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=address,undefined
step "build (thread sanitizer)" build_thread_tests

step "tests (plain build)" ctest --test-dir build --output-on-failure -j "$jobs"

step "tests (plain build) under valgrind memcheck" ./scripts/valgrind.sh build

step "tests (address and undefined-behaviour sanitizers)" \
  env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "thread tests (thread sanitizer)" \
  env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -L threads --output-on-failure -j "$jobs"

step "fuzzers, 15 s each" ./scripts/fuzz.sh 15

echo "== all tests passed; time per step:"
printf '%s\n' "${timings[@]}"
echo "$(printf '%6d s' "$SECONDS")  in all"
