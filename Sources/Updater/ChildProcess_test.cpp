#include "Sources/Updater/ChildProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "BASE/basestd/src/testing/kxtest.h"

namespace {

class ChildProcessTest : public kxtest::TempDirTest {};

TEST_F(ChildProcessTest, ReturnsTheWaitStatus) {
  EXPECT_EQ(utils::runAndWait({"true"}), 0);
  EXPECT_EQ(utils::runAndWait({"false"}), 256);  // exit code 1, shifted
  EXPECT_EQ(utils::runAndWait({"sh", "-c", "exit 3"}), 3 << 8);
  const int killed = utils::runAndWait({"sh", "-c", "kill -9 $$"});
  EXPECT_TRUE(WIFSIGNALED(killed));
  EXPECT_EQ(WTERMSIG(killed), 9);
}

TEST_F(ChildProcessTest, ProgramThatCannotStartGivesMinusOne) {
  EXPECT_EQ(utils::runAndWait({"no-such-program-anywhere"}), -1);
  EXPECT_EQ(utils::runAndWait({}), -1);
  kxtest::writeFile(path("not-executable"), "#!/bin/sh\n");
  EXPECT_EQ(utils::runAndWait({path("not-executable")}), -1);
}

TEST_F(ChildProcessTest, ArgumentsReachTheProgramUnchanged) {
  // No shell sees the arguments: blanks, quotes, dollars and semicolons stay.
  const std::string tricky = "a b'c\"d$HOME;e`f`\\g*";
  const std::string out = path("out");
  ASSERT_EQ(utils::runAndWait({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out}), 0);
  EXPECT_EQ(kxtest::readFile(out), tricky);
}

}  // namespace
