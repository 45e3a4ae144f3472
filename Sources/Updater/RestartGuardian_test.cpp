#include "Sources/Updater/RestartGuardian.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kxtest::HasNoRecord;
using kxtest::LogCapture;

// The guardian's command is a script that writes its arguments, one a line,
// to a marker file (whole, by renaming), so the test sees whether it ran and
// what it was given.
class RestartGuardianTest : public kxtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    marker_ = path("marker");
    script_ = path("start-agent");
    kxtest::writeFile(script_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker_ + ".tmp' && mv '" +
                                   marker_ + ".tmp' '" + marker_ + "'\n");
    ASSERT_EQ(chmod(script_.c_str(), 0755), 0);
  }

  std::vector<std::string> command() const { return {script_, "load", "a plist 'quoted' $X"}; }

  // Waits up to `seconds` for the marker; its content, "" when it never came.
  std::string awaitMarker(double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!fs::exists(marker_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return kxtest::readFile(marker_);
  }

  static std::string linkOf(const std::string& path) {
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? "" : target.string();
  }

  std::string marker_;
  std::string script_;
  const std::string kArguments = "load\na plist 'quoted' $X\n";
};

TEST_F(RestartGuardianTest, DisarmedGuardianEndsWithoutRunningTheCommand) {
  LogCapture capture("ROOT:9;");
  RestartGuardian guardian(command());
  const pid_t pid = guardian.pid();
  ASSERT_GT(pid, 0);

  guardian.disarm();

  EXPECT_EQ(guardian.pid(), -1);
  // disarm() reaped the guardian: had it run the script, the marker would be
  // there already.
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_NE(waitpid(pid, nullptr, WNOHANG), pid);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(RestartGuardianTest, GuardianLeftArmedRunsTheCommandBeforeTheOwnerGoesOn) {
  LogCapture capture("ROOT:9;");
  {
    RestartGuardian guardian(command());
    ASSERT_GT(guardian.pid(), 0);
  }
  // The destructor waited for the command: its arguments arrived unchanged.
  EXPECT_EQ(kxtest::readFile(marker_), kArguments);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(RestartGuardianTest, CommandThatCannotRunEndsTheGuardianQuietly) {
  LogCapture capture("ROOT:9;");
  {
    RestartGuardian guardian({path("no-such-program")});
    ASSERT_GT(guardian.pid(), 0);
  }
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(RestartGuardianTest, GuardianHoldsOnlyItsPipeInASessionOfItsOwn) {
  // A descriptor of the owner that any child would inherit.
  const std::string held = path("held");
  kxtest::writeFile(held, "x");
  const int fd = open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RestartGuardian guardian(command());
  const pid_t pid = guardian.pid();
  ASSERT_GT(pid, 0);
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  const std::set<std::string> expected = {"0", "1", "2", "3"};
  std::set<std::string> names;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    names.clear();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fdDir, error)) {
      names.insert(entry.path().filename().string());
    }
    if (names == expected) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);

  EXPECT_EQ(names, expected);
  for (const char* stream : {"0", "1", "2"}) {
    EXPECT_EQ(linkOf(fdDir + "/" + stream), "/dev/null") << "descriptor " << stream;
  }
  EXPECT_EQ(linkOf(fdDir + "/3").rfind("pipe:", 0), 0u) << linkOf(fdDir + "/3");
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_NE(getpgid(pid), getpgrp());
  close(fd);
  guardian.disarm();
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(RestartGuardianTest, GuardianThatIsGoneLetsTheOwnerDisarmWithoutASignal) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
  RestartGuardian guardian(command());
  ASSERT_GT(guardian.pid(), 0);
  ASSERT_EQ(kill(guardian.pid(), SIGKILL), 0);
  // Let the kill land, so that the write meets a closed pipe.
  const std::string stat = "/proc/" + std::to_string(guardian.pid()) + "/stat";
  for (int i = 0; i < 1000 && kxtest::readFile(stat).find(") Z") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  guardian.disarm();  // EPIPE, no SIGPIPE: this test goes on

  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_FALSE(fs::exists(marker_));
}

// A program the owner started while its children were covered holds the
// guardian's pipe: once the owner is gone, the guardian waits for it before
// it runs the command. One started uncovered does not hold the guardian up.
TEST_F(RestartGuardianTest, GuardianWaitsForTheCoveredChildrenOfItsOwner) {
  const std::string childDone = path("child-done");
  const std::string check = path("check-child");
  kxtest::writeFile(check, "#!/bin/sh\nif [ -e '" + childDone +
                               "' ]; then r=after; else r=before; fi\n" + "echo $r > '" + marker_ +
                               ".tmp' && mv '" + marker_ + ".tmp' '" + marker_ + "'\n");
  ASSERT_EQ(chmod(check.c_str(), 0755), 0);
  for (const bool covered : {true, false}) {
    SCOPED_TRACE(covered ? "covered" : "not covered");
    fs::remove(marker_);
    fs::remove(childDone);
    pid_t child = -1;
    {
      RestartGuardian guardian({check});
      ASSERT_GT(guardian.pid(), 0);
      guardian.coverChildren(covered);
      // A slow command under way, as a stop or an installation may be.
      const std::string script = "sleep 1; touch '" + childDone + "'";
      const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
      ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ),
                0);
      guardian.coverChildren(false);
      // Left without disarm: the owner's end closes here, as at its death.
    }
    EXPECT_EQ(kxtest::readFile(marker_), covered ? "after\n" : "before\n");
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
  }
}

// The owner dies by SIGKILL sent to its whole process group, as a crash or a
// kill of the group that started it would: the guardian, in a session of its
// own, survives and starts the agent.
TEST_F(RestartGuardianTest, OwnerKilledWithItsGroupBeforeDisarmingHasTheCommandRun) {
  // The owner is a forked copy of this process, which must then have one
  // thread only.
  const std::string status = kxtest::readFile("/proc/self/status");
  if (status.find("\nThreads:\t1\n") == std::string::npos) {
    GTEST_SKIP() << "the test program runs other threads; a fork could not allocate safely";
  }
  const std::vector<std::string> startCommand = command();
  const pid_t owner = fork();
  if (owner == 0) {
    setpgid(0, 0);
    RestartGuardian guardian(startCommand);
    kill(0, SIGKILL);  // the owner's whole group
    _exit(1);
  }
  ASSERT_GT(owner, 0);
  int ownerStatus = 0;
  ASSERT_EQ(waitpid(owner, &ownerStatus, 0), owner);
  ASSERT_TRUE(WIFSIGNALED(ownerStatus));
  EXPECT_EQ(WTERMSIG(ownerStatus), SIGKILL);

  EXPECT_EQ(awaitMarker(30), kArguments);
}

}  // namespace
