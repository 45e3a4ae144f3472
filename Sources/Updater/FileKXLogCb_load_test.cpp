// Load on the rolling file sink: many threads log through the real logger
// while the sink rolls its file over and over. Built as its own program
// (ctest label "load"), apart from the quick unit tests.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"
#include "Sources/Updater/FileKXLogCb.h"

namespace {

static const char kLogSource[] = "Sources/Updater/FileKXLogCb_load_test";

constexpr int kThreads = 8;
constexpr int kRecords = 200000;

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* stream = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(stream)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(stream);
  }
  return names;
}

// What a thread that lists the log's folder while the load runs has seen.
struct Watch {
  size_t mostFiles = 0;
  std::set<std::string> names;
  int rolls = 0;  // times the log was seen smaller than the time before
};

// Lets threads go on only together, every `kStride` records, so that they
// all log up to the end (a thread that ran ahead would have its last records
// in files rolled away long before) and keep colliding on the logger's lock.
class Barrier {
 public:
  explicit Barrier(int parties) : _parties(parties) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(_mutex);
    const long generation = _generation;
    if (++_arrived == _parties) {
      _arrived = 0;
      ++_generation;
      _changed.notify_all();
      return;
    }
    _changed.wait(lock, [&] { return _generation != generation; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  const int _parties;
  int _arrived = 0;
  long _generation = 0;
};

constexpr int kStride = 1000;

class FileKXLogCbLoadTest : public kxtest::TempDirTest {};

TEST_F(FileKXLogCbLoadTest, ManyThreadsAcrossManyRollsLoseNoRecordAndNeverKeepMoreThanTwoFiles) {
  const std::string log = path("agent_upd.log");
  const std::string backup = path("agent_upd.bak");
  std::atomic<bool> done{false};
  Watch watch;
  std::thread watcher([&] {
    off_t lastSize = 0;
    while (!done.load()) {
      const std::vector<std::string> names = namesIn(dir_);
      watch.mostFiles = std::max(watch.mostFiles, names.size());
      watch.names.insert(names.begin(), names.end());
      struct stat info {};
      if (stat(log.c_str(), &info) == 0) {
        watch.rolls += info.st_size < lastSize;
        lastSize = info.st_size;
      }
    }
  });
  {
    FileKXLogCb sink(log, false);
    KXLog* logger = KXLog::getLogger();
    logger->setSink(&sink);
    Barrier together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &together] {
        for (int i = 0; i < kRecords; ++i) {
          if (i % kStride == 0) {
            together.arriveAndWait();
          }
          KXLOG(KXLOGM_ROOT, KXLOG_NFY, "t" << t << " r" << i << " of the load");
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    logger->resetSink();
  }
  done.store(true);
  watcher.join();

  // Never a third file, never another name; and the log rolled many times
  // while the watcher looked (about 80 MB of records: some 15 rolls).
  EXPECT_LE(watch.mostFiles, 2u);
  EXPECT_EQ(watch.names, (std::set<std::string>{"agent_upd.bak", "agent_upd.log"}));
  EXPECT_GE(watch.rolls, 10);

  // The backup holds the records before the last roll, the log the rest:
  // together, per thread, an unbroken run of whole records that ends with the
  // thread's last one.
  const std::regex shape(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] - ROOT:NFY - t(\d) r(\d+) of the load)");
  std::vector<int> first(kThreads, -1);
  std::vector<int> last(kThreads, -1);
  size_t lines = 0;
  for (const std::string& file : {backup, log}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line); ++lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, shape)) << "torn line " << lines << ": " << line;
      const int t = std::stoi(match[1]);
      const int i = std::stoi(match[2]);
      if (last[t] >= 0) {
        ASSERT_EQ(i, last[t] + 1) << "gap in thread " << t << " at line " << lines;
      } else {
        first[t] = i;
      }
      last[t] = i;
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(last[t], kRecords - 1) << "thread " << t;
    EXPECT_GT(first[t], 0) << "thread " << t << ": its first records should be gone";
  }
  struct stat info {};
  ASSERT_EQ(stat(backup.c_str(), &info), 0);
  // A full backup: it was rolled away only when the next line did not fit.
  EXPECT_LE(info.st_size, FileKXLogCb::kMaxFileSize + 1);  // the limit, then a line end
  EXPECT_GT(info.st_size, FileKXLogCb::kMaxFileSize - 100);
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_LE(info.st_size, FileKXLogCb::kMaxFileSize + 1);  // the limit, then a line end
}

}  // namespace
