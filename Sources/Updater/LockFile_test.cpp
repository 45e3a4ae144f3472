#include "Sources/Updater/LockFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/testing/kxtest_env.h"

namespace {

TEST(LockFileDecisionTest, OneHourBoundary) {
  const long long now = 1700000000000;
  EXPECT_TRUE(lockfile::refusesRun(now, now));
  EXPECT_TRUE(lockfile::refusesRun(now, now - 3600000));   // exactly an hour: refused
  EXPECT_FALSE(lockfile::refusesRun(now, now - 3600001));  // one millisecond more: runs
  EXPECT_TRUE(lockfile::refusesRun(now, now + 1));         // in the future: refused
  EXPECT_TRUE(lockfile::refusesRun(now, LLONG_MAX));
  EXPECT_FALSE(lockfile::refusesRun(now, 0));
  EXPECT_FALSE(lockfile::refusesRun(now, LLONG_MIN));  // the age would overflow: old
}

class LockFileTest : public kxtest::TempDirTest {};

TEST_F(LockFileTest, WritesTheCurrentTimeForTheOwnerOnly) {
  const std::string lock = path("upgrade_qrv.lock");
  const long long before = lockfile::nowMs();
  ASSERT_TRUE(lockfile::writeStamp(lock));
  const long long after = lockfile::nowMs();
  const std::string content = kxtest::readFile(lock);
  ASSERT_EQ(content.back(), '\n');
  const long long stamp = std::stoll(content);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  struct stat info {};
  ASSERT_EQ(stat(lock.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LockFileTest, WritingReplacesALinkInsteadOfFollowingIt) {
  const std::string victim = path("victim");
  kxtest::writeFile(victim, "precious");
  const std::string lock = path("upgrade_qrv.lock");
  ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
  ASSERT_TRUE(lockfile::writeStamp(lock));
  EXPECT_EQ(kxtest::readFile(victim), "precious");
  struct stat info {};
  ASSERT_EQ(lstat(lock.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(LockFileTest, ReadsTheFirstLinesNumber) {
  struct Case {
    const char* content;
    long long stamp;
  };
  const Case cases[] = {
      {"1700000000000\n", 1700000000000},
      {"  1700000000000  \nsecond line 5\n", 1700000000000},
      {"123abc\n", 123},  // trailing characters are ignored
      {"-5\n", -5},
      {"42", 42},  // no line end
  };
  const std::string lock = path("lock");
  for (const Case& c : cases) {
    kxtest::writeFile(lock, c.content);
    long long stamp = 0;
    ASSERT_EQ(lockfile::readStamp(lock, stamp), lockfile::Content::kStamp) << c.content;
    EXPECT_EQ(stamp, c.stamp) << c.content;
  }
}

TEST_F(LockFileTest, FirstLineWithoutANumberThrows) {
  const char* bad[] = {
      "",                        // empty, as a crash may leave it
      "\n1700000000000\n",       // the number is not on the first line
      "abc\n",                   // letters
      "99999999999999999999\n",  // beyond 64 bits
  };
  const std::string lock = path("lock");
  for (const char* content : bad) {
    kxtest::writeFile(lock, content);
    long long stamp = 0;
    EXPECT_THROW(lockfile::readStamp(lock, stamp), std::logic_error) << '"' << content << '"';
  }
}

TEST_F(LockFileTest, OnlyARegularFileOfThisUserIsTrusted) {
  long long stamp = 0;
  const std::string target = path("target");
  kxtest::writeFile(target, "1\n");
  ASSERT_EQ(symlink(target.c_str(), path("link").c_str()), 0);
  EXPECT_EQ(lockfile::readStamp(path("link"), stamp), lockfile::Content::kUntrusted);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  EXPECT_EQ(lockfile::readStamp(path("dir"), stamp), lockfile::Content::kUntrusted);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(lockfile::readStamp(path("fifo"), stamp), lockfile::Content::kUntrusted);
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  EXPECT_EQ(lockfile::readStamp(target, stamp), lockfile::Content::kUntrusted);
}

TEST(LockFileFormatTest, LocalTime) {
  kxtest::ScopedTimeZone zone("UTC0");
  EXPECT_EQ(lockfile::formatLocalTime(1715933039123), "17-05-2024 08:03:59");
  kxtest::ScopedTimeZone east("XXX-1");
  EXPECT_EQ(lockfile::formatLocalTime(1715933039123), "17-05-2024 09:03:59");
  // Far future stamps still format (a 64-bit time and an int year hold them).
  EXPECT_FALSE(lockfile::formatLocalTime(LLONG_MAX).empty());
}

}  // namespace
