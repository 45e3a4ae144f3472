// Pairs of benchmarks whose runs are child processes: ours and the peer's
// run alternately, one after the other in each round (the order swapped
// every round), so that both meet the same load on a shared machine; each
// side's benchmark then reports its own rounds through manual timing, with
// the peak resident memory and processor time of its children as counters.
#ifndef BENCH_PAIRED_RUNS_H_
#define BENCH_PAIRED_RUNS_H_

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kxbench {

// What the child processes of one run used.
struct Usage {
  bool ok = false;        // every child ended as expected
  double peakMiB = 0;     // largest peak resident memory
  double cpuSeconds = 0;  // user + system time, summed
};

// Waits for `pid`; ok when it exits with `expectedExit`.
Usage reap(pid_t pid, int expectedExit = 0);
// Usage of two runs one after the other.
Usage then(const Usage& first, const Usage& second);

// Starts `argv` (looked up on PATH) with this process's environment without
// proxy settings (every peer talks to 127.0.0.1 directly), changed by
// `settings` ("NAME=value" each). `quiet` sends both outputs to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, bool quiet,
            const std::vector<std::string>& settings = {});

// One timed run: starts its child processes and waits for them.
using Run = std::function<Usage()>;

struct PairPlan {
  Run ours;
  Run peer;
  std::function<void()> prepare;  // untimed, before every run of either side
  int rounds = 1;
};

struct Side {
  std::vector<double> seconds;
  double peakMiB = 0;
  double cpuSeconds = 0;  // summed over the runs
  bool failed = false;
};

// Measures the pair `name` once per program (later calls return the same
// rounds): first ours, second the peer.
const std::pair<Side, Side>& measurePair(const std::string& name, const PairPlan& plan);

// Reports one side of a measured pair; `bytes` per run (0: no throughput).
void report(benchmark::State& state, const Side& side, size_t bytes);

}  // namespace kxbench

// Registers one side of a pair: `rounds` iterations, manual time in ms.
#define KX_PAIRED(function, name, rounds)                                     \
  BENCHMARK(function)->Name(name)->Iterations(rounds)->UseManualTime()->Unit( \
      benchmark::kMillisecond)

#endif  // BENCH_PAIRED_RUNS_H_
