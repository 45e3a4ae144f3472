#include "Sources/Updater/FileKXLogCb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"

namespace {

static const char kLogSource[] = "Sources/Updater/FileKXLogCb_test";

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class FileKXLogCbTest : public kxtest::TempDirTest {
 protected:
  // Writes one record the way the logger hands it over.
  static void emit(FileKXLogCb& sink, const std::string& message, const char* level = "ERR") {
    sink.log(1, 2, "ROOT", level, "file", 3, "", message.c_str());
  }

  static std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  static long long sizeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
  }
};

TEST_F(FileKXLogCbTest, WritesTimestampedLines) {
  const std::string log = path("agent_upd.log");
  const std::time_t before = std::time(nullptr);
  {
    FileKXLogCb sink(log, false);
    emit(sink, "x");
    emit(sink, "two\nlines", "NFY");
  }
  const std::time_t after = std::time(nullptr);
  const std::vector<std::string> lines = linesOf(log);
  ASSERT_EQ(lines.size(), 3u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, std::regex(R"(\[(.{19})\] - ROOT:ERR - x)")))
      << lines[0];
  // The stamp is the local time of the write.
  bool stampMatches = false;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    stampMatches = stampMatches || match[1] == text;
  }
  EXPECT_TRUE(stampMatches) << lines[0];
  EXPECT_EQ(lines[1].substr(21), " - ROOT:NFY - two");  // a message's line end is kept
  EXPECT_EQ(lines[2], "lines");
}

TEST_F(FileKXLogCbTest, AppendsToAnExistingFile) {
  const std::string log = path("agent_upd.log");
  kxtest::writeFile(log, "old line\n");
  {
    FileKXLogCb sink(log, false);
    emit(sink, "new");
  }
  const std::vector<std::string> lines = linesOf(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old line");
  EXPECT_EQ(lines[1].substr(21), " - ROOT:ERR - new");
}

// Length of a line of this sink without its line end: the 21-character
// stamp, " - ROOT:ERR - " and the message.
constexpr long long kPrefix = 35;

TEST_F(FileKXLogCbTest, LineThatReachesTheLimitExactlyStaysInTheFile) {
  const std::string log = path("agent_upd.log");
  kxtest::writeFile(log, std::string(FileKXLogCb::kMaxFileSize - kPrefix - 1, 'o'));
  {
    FileKXLogCb sink(log, false);
    emit(sink, "m");  // size + line = 5,242,880 exactly: no roll
  }
  EXPECT_FALSE(std::filesystem::exists(path("agent_upd.bak")));
  EXPECT_EQ(sizeOf(log), FileKXLogCb::kMaxFileSize + 1);
}

TEST_F(FileKXLogCbTest, LineThatPassesTheLimitRollsFirst) {
  const std::string log = path("agent_upd.log");
  const std::string backup = path("agent_upd.bak");
  const std::string old(FileKXLogCb::kMaxFileSize - kPrefix - 1, 'o');
  kxtest::writeFile(log, old);
  {
    FileKXLogCb sink(log, false);
    emit(sink, "mm");  // one byte more: the old file becomes the backup
    emit(sink, "next");
  }
  EXPECT_EQ(kxtest::readFile(backup), old);
  const std::vector<std::string> lines = linesOf(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(21), " - ROOT:ERR - mm");
  EXPECT_EQ(lines[1].substr(21), " - ROOT:ERR - next");
}

TEST_F(FileKXLogCbTest, SecondRollReplacesTheBackup) {
  const std::string log = path("agent_upd.log");
  const std::string backup = path("agent_upd.bak");
  kxtest::writeFile(backup, "oldest backup");
  kxtest::writeFile(log, std::string(FileKXLogCb::kMaxFileSize, 'a'));
  {
    FileKXLogCb sink(log, false);
    emit(sink, "first roll");  // 46 bytes with its line end, in a new file
    // One long record brings the new file to 5 bytes below the limit.
    emit(sink, std::string(FileKXLogCb::kMaxFileSize - 5 - 46 - (kPrefix + 1), 'f'));
    emit(sink, "second roll");
  }
  EXPECT_EQ(sizeOf(backup), FileKXLogCb::kMaxFileSize - 5);
  const std::vector<std::string> backupLines = linesOf(backup);
  ASSERT_EQ(backupLines.size(), 2u);
  EXPECT_EQ(backupLines[0].substr(21), " - ROOT:ERR - first roll");
  const std::vector<std::string> lines = linesOf(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(21), " - ROOT:ERR - second roll");
}

TEST_F(FileKXLogCbTest, BackupNameOfAShortPath) {
  // A path of fewer than four characters keeps them all: "ab" -> "ab.bak".
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  {
    FileKXLogCb sink("ab", false);
    sink.rollLogFiles();
    emit(sink, "after roll");
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(path("ab.bak")));
  EXPECT_EQ(linesOf(path("ab")).size(), 1u);
}

TEST_F(FileKXLogCbTest, DebugEchoesEveryLineOnStandardOutput) {
  const std::string log = path("agent_upd.log");
  CaptureStdout();
  {
    FileKXLogCb quiet(log, false);
    emit(quiet, "not echoed");
  }
  EXPECT_EQ(GetCapturedStdout(), "");
  CaptureStdout();
  {
    FileKXLogCb debug(log, true);
    emit(debug, "echoed");
  }
  const std::string out = GetCapturedStdout();
  ASSERT_EQ(out.size(), 21u + 20u + 1u) << out;
  EXPECT_EQ(out.substr(21), " - ROOT:ERR - echoed\n");
  EXPECT_EQ(linesOf(log).back() + "\n", out);
}

TEST_F(FileKXLogCbTest, MissingDirectoryLosesFileLinesQuietly) {
  const std::string log = path("missing/agent_upd.log");
  CaptureStdout();
  {
    FileKXLogCb sink(log, true);
    emit(sink, "still echoed");
    emit(sink, std::string(100, 'x'));
  }
  EXPECT_EQ(GetCapturedStdout().substr(21, 26), " - ROOT:ERR - still echoed");
  EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

TEST_F(FileKXLogCbTest, CountsLinesOfAllSinks) {
  const int before = FileKXLogCb::g_cpt;
  FileKXLogCb sink(path("a.log"), false);
  for (int i = 0; i < 150; ++i) {
    emit(sink, "line");
  }
  EXPECT_EQ(FileKXLogCb::g_cpt, before + 150);
}

// Records of many threads through the real logger: every line whole, none
// lost, also across the rolls that the volume causes.
TEST_F(FileKXLogCbTest, ManyThreadsThroughTheLoggerLoseNoRecord) {
  const std::string log = path("agent_upd.log");
  constexpr int kThreads = 8;
  constexpr int kRecords = 50000;
  {
    FileKXLogCb sink(log, false);
    KXLog* logger = KXLog::getLogger();
    logger->setSink(&sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kRecords; ++i) {
          KXLOG(KXLOGM_ROOT, KXLOG_NFY, "t" << t << " r" << i);
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    logger->resetSink();
  }
  // The backup holds the records before the last roll, the log the rest; the
  // two together must hold, per thread, an unbroken run of records that ends
  // with the last one.
  std::vector<std::string> lines = linesOf(path("agent_upd.bak"));
  const std::vector<std::string> current = linesOf(log);
  lines.insert(lines.end(), current.begin(), current.end());
  const std::regex shape(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] - ROOT:NFY - t(\d) r(\d+))");
  std::vector<int> last(kThreads, -1);
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << "torn line: " << line;
    const int t = std::stoi(match[1]);
    const int i = std::stoi(match[2]);
    if (last[t] >= 0) {
      ASSERT_EQ(i, last[t] + 1) << "gap in thread " << t;
    }
    last[t] = i;
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(last[t], kRecords - 1) << "thread " << t;
  }
  EXPECT_LE(sizeOf(log), FileKXLogCb::kMaxFileSize + 1);
  EXPECT_GT(lines.size(), 100000u);  // the two files hold more than one roll's worth
}

}  // namespace
