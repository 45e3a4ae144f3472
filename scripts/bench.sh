#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizer) and runs every one of them.
# Each program prints, after its report, the ratio of our time to the peer's.
# Extra arguments go to every benchmark program (e.g. --benchmark_filter=hex).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_BENCHMARKS=ON \
  -DKX_BUILD_TESTS=OFF -DKX_BUILD_CHOOSER=OFF
cmake --build build-bench -j "$(nproc)"

for program in build-bench/bench/bench_*; do
  echo "== ${program##*/}"
  "$program" "$@"
done
