#!/usr/bin/env bash
# The test command: installs what is needed, builds every test program twice
# (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) and runs all
# tests of both builds, then runs the tests labelled "threads" once more under
# ThreadSanitizer. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=address,undefined
# Only the base library's tests hold thread tests: build just those.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=thread \
  -DKX_BUILD_CHOOSER=OFF
cmake --build build-tsan -j "$jobs" --target base_tests

echo "== tests (plain build)"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== tests (address and undefined-behaviour sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread tests (thread sanitizer)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -L threads --output-on-failure -j "$jobs"

echo "== all tests passed"
