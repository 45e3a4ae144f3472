/*
 * Tests the updater's utilities: running a shell command and collecting its output lines, checking
 * for a real root user, hashing a file with MD5, reading the machine name, finding the temporary
 * directory and reading a Content-Length header. ScopedEnv and ScopedSigchld change process-wide
 * state for one scope and put the earlier state back in their destructors, so each test leaves the
 * process as it found it. runExec wraps utils::exec and also checks that the command string comes
 * back unchanged. inChild runs uid-changing checks in a forked child so the test process keeps its
 * own ids.
 */
#include "Sources/Updater/utils.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "BASE/basestd/src/testing/kxtest.h"

namespace {

using kxtest::HasNoRecord;
using kxtest::HasRecords;

// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : _name(name) {
    // getenv's pointer may be invalidated by the setenv or unsetenv below, so the old text is
    // copied into _old first.
    const char* old = getenv(name);
    _had = old != nullptr;
    if (_had) {
      _old = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An absent variable is unset again rather than set to an empty value, so the environment
  // matches its state before the constructor ran.
  ~ScopedEnv() {
    if (_had) {
      setenv(_name.c_str(), _old.c_str(), 1);
    } else {
      unsetenv(_name.c_str());
    }
  }

 private:
  std::string _name;
  std::string _old;
  // Tells the destructor whether to restore _old or to remove the name.
  bool _had = false;
};

// Puts a SIGCHLD disposition in place for the scope.
class ScopedSigchld {
 public:
  // The value-initialized action leaves sa_flags at zero; the disposition in force before is saved
  // in _saved for the destructor.
  explicit ScopedSigchld(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, &_saved);
  }
  ~ScopedSigchld() { sigaction(SIGCHLD, &_saved, nullptr); }

 private:
  struct sigaction _saved {};
};

// A null new action makes sigaction only report the current disposition; tests compare it with the
// one they installed.
void (*currentSigchld())(int) {
  struct sigaction now {};
  sigaction(SIGCHLD, nullptr, &now);
  return now.sa_handler;
}

// Does nothing; it only gives a distinct handler address that the tests can compare against.
void countingHandler(int) {}

// utils::exec gets a copy so the check below can compare it with the caller's text.
int runExec(const std::string& command, std::vector<std::string>& lines) {
  std::string copy = command;
  const int status = utils::exec(copy, lines);
  EXPECT_EQ(copy, command);  // taken by reference, never changed
  return status;
}

TEST(UtilsExecTest, SuccessfulCommandAppendsItsLinesAfterExistingOnes) {
  std::vector<std::string> lines = {"kept"};
  EXPECT_EQ(runExec("printf 'one\\ntwo\\n'", lines), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"kept", "one", "two"}));
}

TEST(UtilsExecTest, OutputSplitsAtLineFeedsOnly) {
  struct Case {
    const char* command;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"true", {}},                                      // no output, no line
      {"printf 'a\\r\\n\\nlast'", {"a\r", "", "last"}},  // CR kept, empty line, no final LF
      {"printf '\\n'", {""}},                            // one empty line
      {"printf 'x\\ty  z\\n'", {"x\ty  z"}},             // blanks untouched
      {"echo err >&2; echo out", {"out"}},               // standard error is not captured
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> lines;
    EXPECT_EQ(runExec(c.command, lines), 0);
    EXPECT_EQ(lines, c.lines);
  }
}

// Lines are added only on success, so "out" from the failing commands must not appear; 127 is the
// shell's status for a command it cannot find.
TEST(UtilsExecTest, FailingCommandReturnsItsStatusAndLeavesLinesAlone) {
  std::vector<std::string> lines = {"kept"};
  EXPECT_EQ(runExec("echo out; exit 3", lines), 3);
  EXPECT_EQ(runExec("echo out; exit 255", lines), 255);
  EXPECT_EQ(runExec("/nonexistent/program", lines), 127);
  EXPECT_EQ(lines, (std::vector<std::string>{"kept"}));
}

// `$$` is the shell's own pid, so the shell kills itself; the expected result is the signal
// number, 9 for SIGKILL and 15 for SIGTERM.
TEST(UtilsExecTest, CommandKilledBySignalReturnsTheSignalNumber) {
  std::vector<std::string> lines;
  EXPECT_EQ(runExec("echo out; kill -9 $$", lines), 9);
  EXPECT_EQ(runExec("kill -TERM $$", lines), 15);
  EXPECT_TRUE(lines.empty());
}

// A child writing more than the pipe holds blocks until someone reads, so the output has to be
// drained while the child still runs, before its status is collected.
TEST(UtilsExecTest, OutputLargerThanThePipeIsReadWhole) {
  std::vector<std::string> lines;
  // About 170 KB, well beyond what a pipe buffers.
  EXPECT_EQ(runExec("seq 1 30000", lines), 0);
  // ASSERT stops the test on a wrong count, before the loop indexes lines that do not exist.
  ASSERT_EQ(lines.size(), 30000u);
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], std::to_string(i + 1));
  }
}

// With SIGCHLD ignored the kernel reaps children by itself, so their status cannot be waited for;
// the test expects exec to report 4 anyway and to leave SIG_IGN in place afterwards.
TEST(UtilsExecTest, StatusIsCollectedAndDispositionRestoredWhenSigchldIsIgnored) {
  ScopedSigchld ignore(SIG_IGN);
  std::vector<std::string> lines;
  // The child ends well after it was started: it must still be waited for.
  EXPECT_EQ(runExec("sleep 0.2; echo late; exit 4", lines), 4);
  EXPECT_EQ(runExec("sleep 0.2; echo late", lines), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"late"}));
  EXPECT_EQ(currentSigchld(), SIG_IGN);
}

TEST(UtilsExecTest, InstalledSigchldHandlerIsRestored) {
  ScopedSigchld handler(countingHandler);
  std::vector<std::string> lines;
  EXPECT_EQ(runExec("exit 0", lines), 0);
  EXPECT_EQ(currentSigchld(), countingHandler);
}

// mkdtemp fills in the X characters in place, so the template must be a writable array.
TEST(UtilsExecTest, ShellThatCannotBeFoundRaisesTheProcessError) {
  char directory[] = "/tmp/kxexec.XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  {
    ScopedEnv path("PATH", directory);  // no sh there
    ScopedSigchld handler(countingHandler);
    std::vector<std::string> lines;
    std::string command = "echo never";
    EXPECT_THROW(utils::exec(command, lines), std::exception);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(currentSigchld(), countingHandler);  // restored on the error path too
  }
  // The directory is empty, so rmdir can remove it; PATH was already restored when the inner scope
  // closed.
  rmdir(directory);
}

// Runs `body` in a child process and returns its exit code.
template <typename Body>
int inChild(Body body) {
  // The child ends with _exit, so it never runs the parent's gtest teardown, atexit handlers or
  // buffered stdio output a second time.
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which matches neither of the 0 and 1 that the bodies
  // return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The expected rule is that only the real user id counts. setreuid(65534, 0) gives another real
// user with effective root, so the check must fail; setresuid(0, 65534, 0) keeps root as the real
// user with another effective user, so the check must pass.
TEST(UtilsCheckAdminTest, TrueOnlyForARealRootUser) {
  if (getuid() != 0) {
    EXPECT_FALSE(utils::checkAdmin());
    GTEST_SKIP() << "the other cases need root";
  }
  EXPECT_TRUE(utils::checkAdmin());
  // Another real user fails even with root as the effective user.
  EXPECT_EQ(inChild([] { return setreuid(65534, 0) == 0 && !utils::checkAdmin() ? 0 : 1; }), 0);
  // Root as the real user passes with another effective user.
  EXPECT_EQ(inChild([] { return setresuid(0, 65534, 0) == 0 && utils::checkAdmin() ? 0 : 1; }), 0);
}

// Reference digest made in one EVP_Digest call over the whole buffer; each of the 16 MD5 bytes
// becomes two lowercase hex digits, and pair holds two digits plus the terminator.
std::string oneShotMD5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string text;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

class UtilsMD5Test : public kxtest::TempDirTest {};

// MD5 of zero bytes, the expected result whenever computeMD5 reads nothing.
constexpr char kEmptyMD5[] = "d41d8cd98f00b204e9800998ecf8427e";

TEST_F(UtilsMD5Test, KnownDigestsInLowerCaseHex) {
  kxtest::writeFile(path("abc"), "abc");
  EXPECT_EQ(utils::computeMD5(path("abc")), "900150983cd24fb0d6963f7d28e17f72");
  kxtest::writeFile(path("fox"), "The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(utils::computeMD5(path("fox")), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(UtilsMD5Test, DigestDoesNotDependOnWhereTheReadsAreCut) {
  // Sizes around the 4096-byte and 64 KiB block boundaries.
  for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{65535},
                      size_t{65536}, size_t{65537}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      // The i / 300 term stops the bytes from repeating with a short period, so a lost or repeated
      // block would change the digest.
      bytes[i] = static_cast<char>(i * 7 + i / 300);
    }
    kxtest::writeFile(path("data"), bytes);
    EXPECT_EQ(utils::computeMD5(path("data")), oneShotMD5(bytes));
  }
}

// The test expects an empty file, a missing file and a directory to give the same digest, and none
// of them to log a record.
TEST_F(UtilsMD5Test, UnreadableInputGivesTheDigestOfNothingSilently) {
  kxtest::LogCapture capture("ROOT:9;");
  kxtest::writeFile(path("empty"), "");
  EXPECT_EQ(utils::computeMD5(path("empty")), kEmptyMD5);
  EXPECT_EQ(utils::computeMD5(path("missing")), kEmptyMD5);
  EXPECT_EQ(utils::computeMD5(dir_), kEmptyMD5);  // opens, but reading fails
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST(UtilsGetArchTest, IsTheMachineFieldOfUname) {
  utsname system{};
  ASSERT_EQ(uname(&system), 0);
  EXPECT_EQ(utils::getArch(), system.machine);
  EXPECT_FALSE(utils::getArch().empty());
}

class UtilsTempDirTest : public kxtest::TempDirTest {};

// With TMPDIR set, its value is expected back; with all four variables removed, the default "/tmp"
// is expected.
TEST_F(UtilsTempDirTest, FollowsTheEnvironmentAndDefaultsToTmp) {
  kxtest::LogCapture capture("ROOT:9;");
  {
    ScopedEnv tmpdir("TMPDIR", dir_.c_str());
    EXPECT_EQ(utils::getTempDir(), dir_);
  }
  {
    ScopedEnv tmpdir("TMPDIR", nullptr);
    ScopedEnv tmp("TMP", nullptr);
    ScopedEnv temp("TEMP", nullptr);
    ScopedEnv tempdir("TEMPDIR", nullptr);
    EXPECT_EQ(utils::getTempDir(), "/tmp");
  }
  EXPECT_TRUE(HasNoRecord(capture));
}

// The expected message comes from Boost's own exception for the same missing TMPDIR, so the test
// does not fix the library's wording.
TEST_F(UtilsTempDirTest, MissingDirectoryGivesEmptyTextAndTheLibraryError) {
  ScopedEnv tmpdir("TMPDIR", path("gone").c_str());
  std::string expected;
  try {
    boost::filesystem::temp_directory_path();
  } catch (const std::exception& error) {
    expected = error.what();
  }
  ASSERT_FALSE(expected.empty());
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(utils::getTempDir(), "");
  EXPECT_TRUE(HasRecords(capture, {"ROOT:ERR getTempDir Error: " + expected}));
}

// length starts at 77 so that a case with result -1 can show it was left untouched. When both
// spellings are present, the lower-case one wins: 10 rather than 20. The largest case is the
// maximum 64-bit unsigned value.
TEST(UtilsContentLengthTest, ReadsOnlyTheTwoKnownSpellings) {
  struct Case {
    std::map<std::string, std::string> headers;
    int result;
    unsigned long long length;
  };
  const std::vector<Case> cases = {
      {{{"content-length", "10"}, {"Content-Length", "20"}}, 0, 10},  // lower case first
      {{{"Content-Length", "20"}}, 0, 20},
      {{{"content-length", "0"}}, 0, 0},
      {{{"CONTENT-LENGTH", "30"}}, -1, 77},  // no other spelling; length untouched
      {{{"Content-length", "30"}}, -1, 77},
      {{}, -1, 77},
      {{{"Content-Length", " \t42abc"}}, 0, 42},  // leading blanks, trailing junk
      {{{"Content-Length", std::string("12\0"
                                       "99",
                                       5)}},
       0,
       12},  // ends at the NUL
      {{{"Content-Length", "18446744073709551615"}}, 0, 18446744073709551615ull},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> headers = c.headers;
    unsigned long long length = 77;
    EXPECT_EQ(utils::getContentLength(headers, length), c.result);
    EXPECT_EQ(length, c.length);
  }
}

// Text with no digits, including a NUL as the first character, is expected to throw
// std::invalid_argument; 18446744073709551616, one more than the largest 64-bit value, is expected
// to throw std::out_of_range.
TEST(UtilsContentLengthTest, ValueThatIsNoNumberThrows) {
  unsigned long long length = 77;
  std::map<std::string, std::string> headers = {{"Content-Length", "abc"}};
  EXPECT_THROW(utils::getContentLength(headers, length), std::invalid_argument);
  headers = {{"content-length", std::string("\0"
                                            "12",
                                            3)}};
  EXPECT_THROW(utils::getContentLength(headers, length), std::invalid_argument);
  headers = {{"content-length", "18446744073709551616"}};
  EXPECT_THROW(utils::getContentLength(headers, length), std::out_of_range);
  // A throwing call must not have changed the output argument.
  EXPECT_EQ(length, 77u);
}

}  // namespace
