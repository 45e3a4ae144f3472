/*
 * Measures pairs of child-process benchmarks and feeds the results to Google Benchmark. spawn
 * starts a command with an adjusted environment, and reap waits for it and turns its resource
 * usage into a Usage. then merges two such runs. measurePair runs both sides for every round and
 * caches the pair under its name, so the two benchmarks of a pair share one measurement. report
 * then replays the recorded times as manual iteration times.
 */
#include "bench/paired_runs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "BASE/basestd/src/testing/kxtest_exec.h"

extern char** environ;

namespace kxbench {

namespace {

// prepare runs before the clock starts, so it stays untimed. One failed run marks the whole side
// failed; peak memory keeps the largest run, and CPU time is summed.
void runOnce(Side& side, const Run& run, const PairPlan& plan) {
  if (plan.prepare) {
    plan.prepare();
  }
  const auto begin = std::chrono::steady_clock::now();
  const Usage usage = run();
  side.seconds.push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  side.failed = side.failed || !usage.ok;
  side.peakMiB = std::max(side.peakMiB, usage.peakMiB);
  side.cpuSeconds += usage.cpuSeconds;
}

}  // namespace

Usage reap(pid_t pid, int expectedExit) {
  int status = 0;
  rusage usage{};
  Usage result;
  // A pid of 0 or less skips wait4, leaving ok false and the usage zero. A child killed by a
  // signal also gives false.
  result.ok = pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
              WEXITSTATUS(status) == expectedExit;
  result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return result;
}

Usage then(const Usage& first, const Usage& second) {
  Usage both;
  both.ok = first.ok && second.ok;
  both.peakMiB = std::max(first.peakMiB, second.peakMiB);
  both.cpuSeconds = first.cpuSeconds + second.cpuSeconds;
  return both;
}

pid_t spawn(const std::vector<std::string>& argv, bool quiet,
            const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its '=', so a setting for "PATH=" does not also match "PATHX=".
    const std::string name = text.substr(0, text.find('=') + 1);
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
      return s.compare(0, name.size(), name) == 0;
    });
    if (!replaced && !kxtest::isProxyVariable(text.substr(0, text.find('=')))) {
      environment.push_back(text);
    }
  }
  // Settings go last, after the inherited variables they replace.
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<std::string> args = argv;
  std::vector<char*> argPointers = kxtest::execVector(args);
  std::vector<char*> envPointers = kxtest::execVector(environment);
  const pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvpe(argPointers[0], argPointers.data(), envPointers.data());
    // Reached only when exec fails; 127 never matches an expected exit of 0.
    _exit(127);
  }
  return pid;
}

const std::pair<Side, Side>& measurePair(const std::string& name, const PairPlan& plan) {
  // A later call with the same name returns the cached pair and ignores its plan. References stay
  // valid because map nodes do not move.
  static std::map<std::string, std::pair<Side, Side>> results;
  auto found = results.find(name);
  if (found != results.end()) {
    return found->second;
  }
  std::pair<Side, Side> result;
  for (int round = 0; round < plan.rounds; ++round) {
    // Over 6 rounds, each side goes first 3 times.
    if (round % 2 == 0) {
      runOnce(result.first, plan.ours, plan);
      runOnce(result.second, plan.peer, plan);
    } else {
      runOnce(result.second, plan.peer, plan);
      runOnce(result.first, plan.ours, plan);
    }
  }
  return results[name] = result;
}

void report(benchmark::State& state, const Side& side, size_t bytes) {
  size_t round = 0;
  for (auto _ : state) {
    // Cycles through the recorded rounds; with rounds iterations, each round is reported once.
    state.SetIterationTime(side.seconds[round++ % side.seconds.size()]);
  }
  if (side.failed) {
    state.SkipWithError("a run failed");
  }
  state.counters["peak_rss_MiB"] = side.peakMiB;
  // CPU time per run: less disturbed than wall time by other load.
  state.counters["cpu_ms"] = 1000.0 * side.cpuSeconds / static_cast<double>(side.seconds.size());
  if (bytes > 0) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  }
}

}  // namespace kxbench
