#include "Sources/base/osal/osalnet.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"

namespace {

struct SysInfo {
  std::string description;
  std::string architecture;
  unsigned int value = 0;
};

// Runs the description with `command` printing the version line; the buffers
// start full of stale text.
SysInfo describeWith(const char* command) {
  char description[OSAL_SYSINFO_TEXT_SIZE];
  char architecture[OSAL_SYSINFO_TEXT_SIZE];
  std::memset(description, 'z', sizeof description - 1);
  description[sizeof description - 1] = '\0';
  std::memset(architecture, 'z', sizeof architecture - 1);
  architecture[sizeof architecture - 1] = '\0';
  SysInfo info;
  info.value = 1;
  osalnet_internal::getsysinfoFrom(command, description, architecture, &info.value);
  info.description = description;
  info.architecture = architecture;
  return info;
}

std::string printing(const std::string& output) {
  return "printf '" + output + "'";
}

std::string machine() {
  utsname system{};
  return uname(&system) == 0 ? system.machine : "";
}

constexpr char kUnknownZero[] = "Unknown OS (Apple - 0.0.0)";

TEST(GetsysinfoTest, VersionLineGivesItsDescription) {
  struct Case {
    const char* output;  // the command's output, newline included
    const char* description;
  };
  const std::vector<Case> cases = {
      {"10.15.7\\n", "macOS 10.15.7 (Catalina)"},
      {"10.11.6\\n", "OS X 10.11.6 (El Capitan)"},
      {"10.7.5\\n", "Mac OS X 10.7.5 (Lion)"},
      {"10.16\\n", "macOS 11.0 (Big Sur)"},
      {"10.17.1\\n", "macOS 12.1 (Monterey)"},
      {"10.18.2\\n", "macOS 13.2"},
      {"10.25.3\\n", "macOS 20.3"},
      {"11.6.8\\n", "macOS 11.6 (Big Sur)"},
      {"12.6\\n", "macOS 12.6 (Monterey)"},
      {"13.2.1\\n", "Unknown OS (Apple - 13.2.1)"},
      {"9.8.7\\n", "Unknown OS (Apple - 9.8.7)"},
      {"10.-3.1\\n", "Mac OS X 10.-3.1"},            // negative minor: no name
      {"10.1\\n", "Mac OS X 10.1.0 (Puma)"},         // 5 characters: the shortest taken
      {"10.15.70\\n", "macOS 10.15.70 (Catalina)"},  // 9 characters: the longest taken
      {"10.x.4\\n", "Mac OS X 10.0.0 (Cheetah)"},    // parsing stops at the x
      {"abcd\\n", kUnknownZero},                     // taken, but no number
      // Rejected lines fall back to the platform's source, which has nothing
      // on this system.
      {"10.15.7.1\\n", kUnknownZero},  // 10 characters
      {"1.2\\n", kUnknownZero},        // 4 characters
      {"10.15.7", kUnknownZero},       // no newline
      {"", kUnknownZero},              // no output
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const SysInfo info = describeWith(printing(c.output).c_str());
    EXPECT_EQ(info.description, c.description);
    EXPECT_EQ(info.architecture, machine());
    EXPECT_EQ(info.value, 768u);
  }
}

TEST(GetsysinfoTest, EveryTenReleaseHasItsName) {
  const std::vector<std::string> expected = {
      "Mac OS X 10.0.1 (Cheetah)",
      "Mac OS X 10.1.1 (Puma)",
      "Mac OS X 10.2.1 (Jaguar)",
      "Mac OS X 10.3.1 (Panther)",
      "Mac OS X 10.4.1 (Tiger)",
      "Mac OS X 10.5.1 (Leopard)",
      "Mac OS X 10.6.1 (Snow Leopard)",
      "Mac OS X 10.7.1 (Lion)",
      "OS X 10.8.1 (Mountain Lion)",
      "OS X 10.9.1 (Mavericks)",
      "OS X 10.10.1 (Yosemite)",
      "OS X 10.11.1 (El Capitan)",
      "macOS 10.12.1 (Sierra)",
      "macOS 10.13.1 (High Sierra)",
      "macOS 10.14.1 (Mojave)",
      "macOS 10.15.1 (Catalina)",
      "macOS 11.1 (Big Sur)",
      "macOS 12.1 (Monterey)",
      "macOS 13.1",
  };
  for (size_t minor = 0; minor < expected.size(); ++minor) {
    const std::string line = "10." + std::to_string(minor) + ".1\\n";
    EXPECT_EQ(describeWith(printing(line).c_str()).description, expected[minor]);
  }
}

TEST(GetsysinfoTest, LongOutputIsRejected) {
  const std::string command = "printf '%0300d\\n' 10";
  EXPECT_EQ(describeWith(command.c_str()).description, kUnknownZero);
}

TEST(GetsysinfoTest, ThisSystemIsUnknownWithItsMachineName) {
  char description[OSAL_SYSINFO_TEXT_SIZE] = "stale";
  char architecture[OSAL_SYSINFO_TEXT_SIZE] = "stale";
  unsigned int value = 0;
  getsysinfo(description, architecture, &value);
  EXPECT_STREQ(description, kUnknownZero);
  EXPECT_EQ(architecture, machine());
  EXPECT_EQ(value, 768u);
}

// The pipe's child cannot be started by a user that may not have another
// process. Run in a child process of the test, which takes that user; the
// exit code says whether the record and the fallback were right.
TEST(GetsysinfoTest, PipeThatCannotBeOpenedIsLoggedAndFallsBack) {
  if (getuid() != 0) {
    GTEST_SKIP() << "needs root to take another user";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit none{0, 0};
    if (setresuid(65534, 65534, 65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) {
      _exit(2);
    }
    kxtest::LogCapture capture("OSAL:9;");
    const SysInfo info = describeWith(printing("10.15.7\\n").c_str());
    const bool right =
        info.description == kUnknownZero && info.architecture == machine() &&
        capture.lines() == std::vector<std::string>{"OSAL:ERR popen failed on command sysctl"};
    if (!right) {
      std::fprintf(stderr, "%s\n%s", info.description.c_str(), capture.dump().c_str());
    }
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
