/*
 * Tests the host helpers: the host name against gethostname, the output trimming and error records
 * of resultOfCommand and resultOfProgram, and osal_getLastLogonName against fake "last", "sudo"
 * and "defaults" scripts. LastLogonTest makes a temporary bin directory the whole search path, so
 * only scripts written there, plus links to the real cut and head, can run. Each test writes its
 * scripts before the call, then checks the result and what the fake sudo recorded in sudo.args.
 */
#include "Sources/base/osal/MacOS/UxosalHost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/testing/kxtest_env.h"

namespace {

using ::kxtest::HasNoRecord;
using ::kxtest::HasRecords;
using ::kxtest::LogCapture;
using ::kxtest::ScopedEnv;

TEST(UxosalHostTest, HostnameIsTheNetworkName) {
  // The same 1025-byte buffer with one byte kept back as osal_getHostname uses, so even a
  // truncated name compares equal.
  char expected[1025] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  EXPECT_EQ(osal_getHostname(), expected);
}

TEST(UxosalHostTest, CommandOutputLosesItsLastCharacter) {
  struct Case {
    const char* command;
    const char* output;
  };
  const Case cases[] = {
      {"printf 'a\\nb\\n'", "a\nb"},
      {"printf abc", "ab"},  // the last character goes even without a line end
      {"true", ""},
      {"printf 'x\\n'; exit 3", "x"},  // the exit status is not examined
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so a record from one command cannot fail another.
    LogCapture capture("OSAL:9;");
    EXPECT_EQ(resultOfCommand(c.command), c.output) << c.command;
    EXPECT_TRUE(HasNoRecord(capture));
  }
  // Output longer than one read chunk arrives whole.
  EXPECT_EQ(resultOfCommand("head -c 1000 /dev/zero | tr '\\0' a; echo").size(), 1000u);
}

TEST(UxosalHostTest, ProgramArgumentsReachItWithoutAShell) {
  LogCapture capture("OSAL:9;");
  // printf reuses "%s|" for each of the three arguments, giving "a b|$(id);`id`|*|", and the final
  // "|" is dropped; a shell would have split "a b", substituted $(id) and expanded *.
  EXPECT_EQ(resultOfProgram({"printf", "%s|", "a b", "$(id);`id`", "*"}), "a b|$(id);`id`|*");
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST(UxosalHostTest, ProgramThatCannotStartIsReported) {
  LogCapture capture("OSAL:9;");
  // posix_spawnp finds no such program, so the output is empty and the record shows the arguments
  // joined by spaces.
  EXPECT_EQ(resultOfProgram({"kx-no-such-program", "x"}), "");
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR popen failed on command \"kx-no-such-program x\""}));
}

// A search path of fake commands: "last" prints the given login history,
// "sudo" records its arguments in the file "sudo.args" and prints a locale.
class LastLogonTest : public kxtest::TempDirTest {
 protected:
  void SetUp() override {
    kxtest::TempDirTest::SetUp();
    bin_ = path("bin");
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    // The fixed command line pipes through these two.
    for (const char* tool : {"cut", "head"}) {
      // Looked up before PATH is replaced; the dropped last character is the line end after the
      // path that command -v prints.
      const std::string real = resultOfCommand(std::string("command -v ") + tool);
      ASSERT_FALSE(real.empty()) << tool;
      ASSERT_EQ(symlink(real.c_str(), (bin_ + "/" + tool).c_str()), 0);
    }
    // With only bin_ on the path, a script that is not written counts as a program that is not
    // there.
    path_.reset(new ScopedEnv("PATH", bin_.c_str()));
  }

  void TearDown() override {
    // PATH is restored before the base class removes the directory it names.
    path_.reset();
    kxtest::TempDirTest::TearDown();
  }

  void script(const std::string& name, const std::string& body) {
    const std::string file = bin_ + "/" + name;
    kxtest::writeFile(file, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  }

  // The lines sit inside single quotes in the script, so they must hold no single quote of their
  // own.
  void loginHistory(const std::string& lines) { script("last", "printf '%s' '" + lines + "'\n"); }

  void fakeSudo() {
    // One argument per line in sudo.args; the printed "fr_FR\n" comes back as "fr_FR" once the
    // last character is dropped.
    script("sudo", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + path("sudo.args") +
                       "'\nprintf 'fr_FR\\n'\n");
  }
  void fakeDefaults() { script("defaults", "exit 0\n"); }

  std::string sudoArgs() { return kxtest::readFile(path("sudo.args")); }

  std::string bin_;
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(LastLogonTest, UserAndLocale) {
  loginHistory("alice    ttys000                   Mon Mar  4 10:12   still logged in\n");
  fakeSudo();
  fakeDefaults();
  LogCapture capture("OSAL:9;");
  // Starts as "stale" to show that the locale is overwritten, not appended to.
  std::string locale = "stale";
  EXPECT_EQ(osal_getLastLogonName(locale), "alice");
  EXPECT_EQ(locale, "fr_FR");
  EXPECT_EQ(sudoArgs(), "-u\nalice\ndefaults\nread\n-g\nAppleLocale\n");
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(LastLogonTest, EmptyHistoryStartsNoSecondCommand) {
  loginHistory("");
  fakeSudo();
  fakeDefaults();
  std::string locale = "stale";
  EXPECT_EQ(osal_getLastLogonName(locale), "");
  EXPECT_EQ(locale, "");
  EXPECT_EQ(sudoArgs(), "");  // never started
}

TEST_F(LastLogonTest, UserNameIsOneArgumentThatNoShellReads) {
  // Whatever the history holds up to the first space reaches sudo verbatim.
  loginHistory("eve;touch${IFS}pwned;$(id)`id` ttys001\n");
  fakeSudo();
  fakeDefaults();
  std::string locale;
  EXPECT_EQ(osal_getLastLogonName(locale), "eve;touch${IFS}pwned;$(id)`id`");
  EXPECT_EQ(sudoArgs(), "-u\neve;touch${IFS}pwned;$(id)`id`\ndefaults\nread\n-g\nAppleLocale\n");
  // Had a shell read the name, touch would have created "pwned" in the current directory.
  EXPECT_EQ(access("pwned", F_OK), -1);
}

TEST_F(LastLogonTest, NoLocaleWithoutThePreferencesCommand) {
  loginHistory("bob ttys000\n");
  // onSearchPath fails, so sudo never runs and leaves no sudo.args.
  fakeSudo();  // no "defaults" on the search path
  LogCapture capture("OSAL:9;");
  std::string locale = "stale";
  EXPECT_EQ(osal_getLastLogonName(locale), "bob");
  EXPECT_EQ(locale, "");
  EXPECT_EQ(sudoArgs(), "");
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(LastLogonTest, SudoThatCannotStartGivesNoLocale) {
  loginHistory("bob ttys000\n");
  // The check for "defaults" passes, but posix_spawnp cannot find sudo.
  fakeDefaults();  // no "sudo" on the search path
  LogCapture capture("OSAL:9;");
  std::string locale = "stale";
  EXPECT_EQ(osal_getLastLogonName(locale), "bob");
  EXPECT_EQ(locale, "");
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:ERR popen failed on command \"sudo -u bob defaults read -g AppleLocale\""}));
}

}  // namespace
