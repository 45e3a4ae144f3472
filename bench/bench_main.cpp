// Entry point of every benchmark program. Benchmarks come in pairs measured
// in the same run: one named "<case>/ours" and one "<case>/peer:<what>". After
// the usual console report, a table gives for each case the ratio of our time
// to the peer's (below 1: we are faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Pair {
  double ours = -1;
  double peer = -1;
  std::string peerName;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) {
        continue;
      }
      record(run.benchmark_name(), run.GetAdjustedRealTime());
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-48s %14s %14s %8s  %s\n", "case", "ours", "peer", "ratio", "peer");
    for (const auto& [name, pair] : pairs_) {
      if (pair.ours < 0 || pair.peer <= 0) {
        continue;
      }
      std::printf("%-48s %14.1f %14.1f %8.3f  %s\n", name.c_str(), pair.ours, pair.peer,
                  pair.ours / pair.peer, pair.peerName.c_str());
    }
    std::printf("(times per iteration in the console report's unit; ratio = ours / peer)\n");
  }

 private:
  // "hex/encode/ours/1048576/real_time" -> case "hex/encode/1048576", side "ours".
  void record(const std::string& name, double time) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
      parts.push_back(name.substr(start, slash - start));
    }
    parts.push_back(name.substr(start));
    std::string key;
    std::string side;
    for (const std::string& part : parts) {
      if (part == "ours" || part.rfind("peer:", 0) == 0) {
        side = part;
      } else if (part != "real_time" && part != "process_time") {
        key += key.empty() ? part : "/" + part;
      }
    }
    if (side == "ours") {
      pairs_[key].ours = time;
    } else if (!side.empty()) {
      pairs_[key].peer = time;
      pairs_[key].peerName = side.substr(5);
    }
  }

  std::map<std::string, Pair> pairs_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
