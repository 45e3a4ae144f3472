// Running the update program as a child process in tests: with exactly the
// environment the test gives (never a proxy, so requests stay on 127.0.0.1),
// its outputs in files, optionally as the unprivileged account or inside a
// mount namespace of the test's making, and with the means to kill it the
// way a crash would.
#ifndef SOURCES_UPDATER_TESTING_UPDATE_CHILD_H_
#define SOURCES_UPDATER_TESTING_UPDATE_CHILD_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/linux/standins/standins_testing.h"

namespace kxtest {

// The unprivileged account (and its group) a child can be switched to.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// "NAME=value" entries for the update program: this process's environment
// without proxy settings, TMPDIR and any KX_* variable; PATH with the folders
// `pathFirst` before this process's PATH; then `added`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& pathFirst,
                                          const std::vector<std::string>& added);

struct ChildOptions {
  std::string cwd = "/";
  std::string outputDir;    // standard output and error go to child.out and child.err here
  bool asNobody = false;    // switched to kNobody before the program starts
  int mountNamespace = -1;  // entered before the program starts, when open
};

// `argv` (argv[0] a path) started at once with exactly `environment` and
// standard input from /dev/null.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> environment,
        const ChildOptions& options);
  // Kills and reaps a child still running.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return _pid; }
  // SIGKILL to the child alone, as a crash would end it: its own children
  // live on.
  void crash();
  // Waits for the end, at most `seconds`; then kills the child's process
  // group (the update program leads one) and the child.
  kxstandins::ProcessResult wait(int seconds = 120);

 private:
  std::string _outPath;
  std::string _errPath;
  pid_t _pid = -1;
  bool _reaped = false;
};

// The machine field of uname ("" when the call fails), and the folder of the
// update server that the update program tries first on this machine.
std::string machineArch();
std::string archDir();

// Milliseconds since the epoch, the unit of the lock file's time.
long long nowMs();

// `lines`, each indented on a line of its own, for failure messages.
std::string joined(const std::vector<std::string>& lines);

// Lower-case hexadecimal of `bytes`, and of their MD5 digest.
std::string toHex(const std::string& bytes);
std::string md5Hex(const std::string& bytes);

}  // namespace kxtest

#endif  // SOURCES_UPDATER_TESTING_UPDATE_CHILD_H_
