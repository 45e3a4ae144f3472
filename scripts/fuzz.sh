#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each for the given number of seconds (default 60),
# starting from its seed corpus in fuzz/corpus/<name>/. New inputs go to a
# scratch directory, not into the repository. A finding stops the script with
# the crashing input saved as build-fuzz/findings/<name>/crash-*.
#   scripts/fuzz.sh [seconds] [name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
filter=${2:-}
./scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX_BUILD_FUZZERS=ON -DKX_BUILD_TESTS=OFF -DKX_BUILD_CHOOSER=OFF
cmake --build build-fuzz -j "$(nproc)"

for fuzzer in build-fuzz/fuzz/fuzz_*; do
  name=${fuzzer##*/}
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  scratch=$(mktemp -d)
  findings=build-fuzz/findings/$name
  mkdir -p "$findings"
  echo "== $name (${seconds}s)"
  # -close_fd_mask=3: the targets' own output (the logger's reports on
  # standard error) is dropped; libFuzzer keeps its own.
  # The fuzzer's status, not grep's: a finding must stop the script.
  status=0
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$findings/" \
    "$scratch" "fuzz/corpus/$name" 2>&1 | grep -E "^(stat::number_of_executed_units|==|SUMMARY)|Done" ||
    status=${PIPESTATUS[0]}
  rm -rf "$scratch"
  if ((status != 0)); then
    echo "fuzz: $name found a problem; see $findings" >&2
    exit "$status"
  fi
done
echo "== fuzzing done"
