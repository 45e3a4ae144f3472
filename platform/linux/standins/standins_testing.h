// Test support for the Linux stand-ins of the macOS disk-image, launch and
// package tools, and for the local update server: run a program as a child
// and collect its output, read a sandbox's journal and service status, build
// packages and images, publish them and serve them on 127.0.0.1.
//
// The stand-ins and the scripts run from the source tree; a test that starts
// the updater puts Sandbox::env() into its environment so that the updater
// finds the stand-ins first on PATH and they work inside the sandbox.
#ifndef PLATFORM_LINUX_STANDINS_STANDINS_TESTING_H_
#define PLATFORM_LINUX_STANDINS_STANDINS_TESTING_H_

#include <sys/types.h>

#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kxstandins {

using Environment = std::vector<std::pair<std::string, std::string>>;

// What a finished child process left behind.
struct ProcessResult {
  int status = -1;        // wait status; -1 when the child could not be started
  bool timedOut = false;  // killed after the time limit
  std::string out;        // standard output
  std::string err;        // standard error

  // The exit code of a normal exit, -1 otherwise.
  int exitCode() const;
  // Status and both outputs, for failure messages.
  std::string describe() const;
};

// Runs `argv` with this process's environment changed by `env` (each pair sets
// one variable), in `cwd` when not empty, standard input from /dev/null, and
// waits for it (at most `seconds`, then it is killed). A program name without
// a slash is looked up on the PATH of the changed environment.
ProcessResult run(const std::vector<std::string>& argv, const Environment& env = {},
                  const std::string& cwd = "", int seconds = 60);

// The stand-ins' folder and the scripts folder in the source tree.
std::string standinsDir();
std::string scriptsDir();

// True while `pid` runs; a zombie has ended.
bool processRunning(pid_t pid);

// One call of a stand-in as its journal records it.
struct JournalEntry {
  std::string tool;  // "hdiutil", "launchctl", "installer"
  int exitStatus = -1;
  std::vector<std::string> args;  // exactly as received

  bool operator==(const JournalEntry& other) const {
    return tool == other.tool && exitStatus == other.exitStatus && args == other.args;
  }
};
std::ostream& operator<<(std::ostream& out, const JournalEntry& entry);

// A sandbox root of the stand-ins (KX_STANDIN_ROOT).
class Sandbox {
 public:
  explicit Sandbox(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  // KX_STANDIN_ROOT set to the root and PATH with the stand-ins first.
  Environment env() const;
  // Runs stand-in `tool` (or any program on the stand-ins' PATH) in the sandbox.
  ProcessResult tool(const std::string& name, const std::vector<std::string>& args) const;

  std::vector<JournalEntry> journal() const;
  // The key=value lines of a service's status file ("state", "version", "pid").
  std::map<std::string, std::string> serviceStatus(const std::string& label) const;
  // The pid of a loaded service from its pid file, 0 when there is none.
  pid_t servicePid(const std::string& label) const;
  // First line of the installed-version record, "" when none.
  std::string installedVersion() const;
  std::string volumesDir() const { return root_ + "/Volumes"; }
  std::string statePath(const std::string& name) const { return root_ + "/.standin/" + name; }
  // Ends every service daemon still running in the sandbox (test clean-up).
  void killServices() const;

 private:
  std::string root_;
};

// The stand-ins' package and image builders and the publishing command.
ProcessResult makePackage(const std::string& version, const std::string& output,
                          const std::vector<std::string>& options = {});
ProcessResult makeImage(const std::string& package, const std::string& output,
                        const std::vector<std::string>& options = {});
ProcessResult publishUpdate(const std::vector<std::string>& args);

// nginx serving `docroot` on 127.0.0.1 from its start to its destruction.
class LocalServer {
 public:
  LocalServer(const std::string& docroot, const std::string& stateDir);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  bool running() const { return port_ > 0; }
  const ProcessResult& startResult() const { return start_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The master process's pid, 0 when unknown.
  pid_t pid() const;
  // One "<method> <uri> <status> <bytes>" line a request, oldest first.
  std::vector<std::string> accessLog() const;
  // Stops the server now; returns the stop command's result.
  ProcessResult stop();

 private:
  std::string state_;
  ProcessResult start_;
  int port_ = 0;
};

}  // namespace kxstandins

#endif  // PLATFORM_LINUX_STANDINS_STANDINS_TESTING_H_
