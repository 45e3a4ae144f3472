// Toolkit file and directory wrapper benchmarks against their peers:
//  - walking a tree of 100,000 files in 1,000 directories with KXDir::browse,
//    against find (output to /dev/null);
//  - copying a 1 GiB file with KXFile::copy, against dd with 32 KiB blocks
//    (the target is removed, untimed, before each copy);
//  - removing a tree like the first with KXDir::removeRec, against rm -rf
//    (the tree is built again, untimed, before each removal). These run
//    last: the file system's own work after mass removals would weigh on
//    whatever comes next.
// Everything is warm in the page cache, and the logger keeps its default
// thresholds, as in a real run. The trees and files live in one directory
// under /tmp, removed when the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BASE/basestd/src/tools/KXDir.h"
#include "BASE/basestd/src/tools/KXFile.h"
#include "bench/bench_files.h"

namespace {

constexpr int kDirectories = 1000;
constexpr int kFilesPerDirectory = 100;
constexpr unsigned long long kBigSize = 1ull << 30;

const unsigned char* u(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.c_str());
}

class Workspace {
 public:
  // The tree that the walks read, built on first use.
  const std::string& walkTree() {
    if (walkTree_.empty()) {
      walkTree_ = scratch_.root() + "/walk";
      buildTree(walkTree_);
    }
    return walkTree_;
  }

  // A fresh tree for one removal.
  std::string newTree() {
    const std::string tree = scratch_.root() + "/remove" + std::to_string(trees_++);
    buildTree(tree);
    return tree;
  }

  // A file of 1 GiB, on the device before the first copy.
  const std::string& big() {
    if (big_.empty()) {
      big_ = scratch_.writeBigFile("big.dat", kBigSize);
    }
    return big_;
  }

  std::string copyTarget() { return scratch_.root() + "/copy.dat"; }

 private:
  // kDirectories directories of kFilesPerDirectory empty files each.
  static void buildTree(const std::string& tree) {
    if (mkdir(tree.c_str(), 0700) != 0) {
      std::abort();
    }
    const int top = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int d = 0; top >= 0 && d < kDirectories; ++d) {
      char name[32];
      std::snprintf(name, sizeof(name), "dir_%04d", d);
      if (mkdirat(top, name, 0700) != 0) {
        std::abort();
      }
      const int dir = openat(top, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (int f = 0; dir >= 0 && f < kFilesPerDirectory; ++f) {
        std::snprintf(name, sizeof(name), "file_%04d.dat", f);
        const int fd = openat(dir, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
          std::abort();
        }
        ::close(fd);
      }
      if (dir < 0) {
        std::abort();
      }
      ::close(dir);
    }
    if (top < 0) {
      std::abort();
    }
    ::close(top);
  }

  kxbench::ScratchDir scratch_{"kxbench_tools"};
  std::string walkTree_;
  std::string big_;
  int trees_ = 0;
};

Workspace workspace;

constexpr long kTreeItems =
    1L + kDirectories + static_cast<long>(kDirectories) * kFilesPerDirectory;

class Counter : public ZRDir_cbArgBrowse {
 public:
  bool processItem(const unsigned char* /*path*/, KXFileType /*type*/) override {
    ++items;
    return true;
  }
  long items = 0;
};

void BM_Walk_Ours(benchmark::State& state) {
  const std::string& tree = workspace.walkTree();
  for (auto _ : state) {
    Counter counter;
    KXDir::browse(u(tree), true, true, false, counter, false);
    if (counter.items != kTreeItems) {
      state.SkipWithError("wrong count");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTreeItems);
}
BENCHMARK(BM_Walk_Ours)
    ->Name("walk_100k_files_1k_dirs/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Walk_Find(benchmark::State& state) {
  const std::string& tree = workspace.walkTree();
  for (auto _ : state) {
    if (!kxbench::runCommand({"find", tree})) {
      state.SkipWithError("find failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTreeItems);
}
BENCHMARK(BM_Walk_Find)
    ->Name("walk_100k_files_1k_dirs/peer:find")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A copy of the big file per iteration, onto a target removed beforehand.
template <typename Copy>
void copyBigFile(benchmark::State& state, Copy copy) {
  const std::string& source = workspace.big();
  const std::string target = workspace.copyTarget();
  for (auto _ : state) {
    state.PauseTiming();
    unlink(target.c_str());
    sync();  // no write-back left over from the previous pass
    state.ResumeTiming();
    if (!copy(source, target)) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  struct stat info {};
  if (stat(target.c_str(), &info) != 0 ||
      static_cast<unsigned long long>(info.st_size) != kBigSize) {
    state.SkipWithError("incomplete copy");
  }
  unlink(target.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

void BM_Copy_Ours(benchmark::State& state) {
  copyBigFile(state, [](const std::string& from, const std::string& to) {
    KXFile::copy(u(from), u(to), false);
    return true;
  });
}
BENCHMARK(BM_Copy_Ours)
    ->Name("copy_1GiB/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

void BM_Copy_Dd(benchmark::State& state) {
  copyBigFile(state, [](const std::string& from, const std::string& to) {
    return kxbench::runCommand({"dd", "if=" + from, "of=" + to, "bs=32K", "status=none"});
  });
}
BENCHMARK(BM_Copy_Dd)
    ->Name("copy_1GiB/peer:dd bs=32K")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// Removal of a fresh tree per iteration; `remove` returns false on failure.
template <typename Remove>
void removeTrees(benchmark::State& state, Remove remove) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string tree = workspace.newTree();
    sync();  // the build's writes do not land in the timed part
    state.ResumeTiming();
    if (!remove(tree) || access(tree.c_str(), F_OK) == 0) {
      state.SkipWithError("tree not removed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTreeItems);
}

void BM_RemoveTree_Ours(benchmark::State& state) {
  removeTrees(state, [](const std::string& tree) { return KXDir::removeRec(u(tree)); });
}
BENCHMARK(BM_RemoveTree_Ours)
    ->Name("remove_100k_files_1k_dirs/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_RemoveTree_Rm(benchmark::State& state) {
  removeTrees(state, [](const std::string& tree) {
    return kxbench::runCommand({"rm", "-rf", tree});
  });
}
BENCHMARK(BM_RemoveTree_Rm)
    ->Name("remove_100k_files_1k_dirs/peer:rm -rf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
