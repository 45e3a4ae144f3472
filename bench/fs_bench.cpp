// File layer benchmarks against their peers:
//  - listing a directory of 100,000 entries (names and types) with OSAL_Dir,
//    against std::filesystem::directory_iterator;
//  - reading a 1 GiB file in 1 MiB calls with OSAL_File, against dd with the
//    same block size (the file is in the page cache for both).
// The files live in one directory under /tmp, made on first use and removed
// when the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BASE/basestd/src/osal/osal_fs.h"
#include "bench/bench_files.h"

namespace {

// Number of empty files the listing directory gets, and the count each listing iteration must find
// as regular files before it counts as valid; it is also the items-per-iteration figure.
constexpr int kEntries = 100000;
// Size of one read call on our side, chosen to match the peer's `bs=1M`, so both sides move the
// file in the same number of 1 MiB steps.
constexpr unsigned int kBlock = 1u << 20;
// 1 GiB is 1024 blocks of kBlock; a read iteration whose bytes do not add up to exactly this is
// reported as a short read.
constexpr unsigned long long kBigSize = 1ull << 30;

// Builds each input on its first request, so a run filtered to one pair builds only that pair's
// files; both inputs sit in one ScratchDir, which deletes them when the global Workspace is
// destroyed at program end.
class Workspace {
 public:
  // A directory of kEntries empty files.
  const std::string& listing() {
    // An empty path means not built yet; later calls return the same path without touching the
    // disk.
    if (listing_.empty()) {
      const std::string dir = scratch_.root() + "/entries";
      // mkdir fails if the directory already exists, which cannot happen here because the root is
      // a fresh mkdtemp directory and the path is stored once built.
      if (mkdir(dir.c_str(), 0700) != 0) {
        std::abort();
      }
      for (int i = 0; i < kEntries; ++i) {
        char name[32];
        // Six zero-padded digits give names entry_000000 to entry_099999, all the same length and
        // well inside the 32-byte buffer.
        std::snprintf(name, sizeof(name), "/entry_%06d.dat", i);
        const int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
          std::abort();
        }
        ::close(fd);
      }
      listing_ = dir;
    }
    return listing_;
  }

  // A file of 1 GiB of non-zero data.
  const std::string& big() {
    // writeBigFile fsyncs before it returns, so no write-back of this 1 GiB overlaps a timed read.
    if (big_.empty()) {
      big_ = scratch_.writeBigFile("big.dat", kBigSize);
    }
    return big_;
  }

 private:
  kxbench::ScratchDir scratch_{"kxbench_fs"};
  std::string listing_;
  std::string big_;
};

// One global instance lets both sides of each pair use the very same directory and file, built by
// whichever benchmark asks first.
Workspace workspace;

void BM_ListDirectory_Ours(benchmark::State& state) {
  const std::string& dir = workspace.listing();
  const unsigned char* path = reinterpret_cast<const unsigned char*>(dir.c_str());
  for (auto _ : state) {
    // A fresh reader each iteration puts the open of the directory inside the timing, as
    // constructing a directory_iterator does on the peer side.
    OSAL_Dir reader;
    if (reader.openDir(path) != 0) {
      state.SkipWithError("openDir failed");
      break;
    }
    long entries = 0;
    long files = 0;
    char name[256];
    KXFileType type = KX_FILETYPE_UNKNOWN;
    // The loop stops on a non-zero result or on an empty name, which it takes as the end of the
    // listing.
    while (reader.readDir(name, sizeof(name), &type) == 0 && name[0] != '\0') {
      ++entries;
      // The check below uses `files`, not `entries`, so non-regular entries the reader may report
      // do not fail it.
      files += type == KX_FILETYPE_REG;
    }
    // A listing that misses entries or mistypes them is reported as an error rather than timed.
    if (files != kEntries) {
      state.SkipWithError("wrong count");
      break;
    }
    benchmark::DoNotOptimize(entries);
  }
  // Items here are directory entries, so the report's rate is entries per second.
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListDirectory_Ours)->Name("list_100k_entries/ours")->Unit(benchmark::kMillisecond);

void BM_ListDirectory_Std(benchmark::State& state) {
  const std::string& dir = workspace.listing();
  for (auto _ : state) {
    long entries = 0;
    long files = 0;
    // The standard iterator skips "." and "..", so `files` should be exactly kEntries.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      ++entries;
      files += entry.is_regular_file();
    }
    if (files != kEntries) {
      state.SkipWithError("wrong count");
      break;
    }
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListDirectory_Std)
    ->Name("list_100k_entries/peer:std::filesystem::directory_iterator")
    ->Unit(benchmark::kMillisecond);

void BM_ReadBigFile_Ours(benchmark::State& state) {
  const std::string& file = workspace.big();
  // Allocated once outside the loop, so the 1 MiB allocation is not part of the timed read.
  std::vector<char> buffer(kBlock);
  for (auto _ : state) {
    OSAL_File reader;
    if (reader.open(reinterpret_cast<const unsigned char*>(file.c_str()), KX_OPENMODE_RDONLY, 0,
                    false) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    unsigned long long total = 0;
    for (;;) {
      // `length` goes in as the buffer size and comes back as the count read, so it must be reset
      // before every call; a count of 0 ends the loop at end of file.
      unsigned int length = kBlock;
      if (reader.read(buffer.data(), &length, false) != 0 || length == 0) {
        break;
      }
      total += length;
    }
    reader.close(false, true);
    // Exactly kBigSize bytes must arrive, for example 1024 full reads of 1048576 bytes.
    if (total != kBigSize) {
      state.SkipWithError("short read");
      break;
    }
  }
  // The product is computed in unsigned long long and then cast for the framework's signed
  // counter.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}
// Wall-clock time is used because dd's work happens in a child process whose CPU time this process
// does not see; both sides must be timed the same way.
BENCHMARK(BM_ReadBigFile_Ours)
    ->Name("read_1GiB_by_1MiB/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReadBigFile_Dd(benchmark::State& state) {
  // Built once outside the loop so that string work stays out of the measurement.
  const std::string input = "if=" + workspace.big();
  for (auto _ : state) {
    // runCommand waits for dd to exit and sends its output to /dev/null, and `status=none`
    // silences its statistics, so each iteration includes process start-up as well as the read.
    if (!kxbench::runCommand({"dd", input, "of=/dev/null", "bs=1M", "status=none"})) {
      state.SkipWithError("dd failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}
BENCHMARK(BM_ReadBigFile_Dd)
    ->Name("read_1GiB_by_1MiB/peer:dd bs=1M")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
