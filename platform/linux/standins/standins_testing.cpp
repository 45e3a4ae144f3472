#include "platform/linux/standins/standins_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/testing/kxtest_exec.h"

extern char** environ;

namespace kxstandins {

namespace {

// Each line of the file, without its newline; a missing or unreadable file gives an empty vector.
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// "NAME=value" entries: this process's environment with `changes` applied.
std::vector<std::string> mergedEnvironment(const Environment& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // An inherited variable is dropped when any change names it, so each changed name appears
    // once, after all inherited entries. For example, with PATH=/bin inherited and {PATH, /s:/bin}
    // requested, only PATH=/s:/bin remains, and it is last.
    bool replaced = false;
    for (const auto& change : changes) {
      replaced = replaced || change.first == name;
    }
    if (!replaced) {
      result.push_back(text);
    }
  }
  for (const auto& change : changes) {
    result.push_back(change.first + "=" + change.second);
  }
  return result;
}

// The file that `program` names on `path` (a colon-separated list), or
// `program` itself when it holds a slash or is not found.
std::string lookUp(const std::string& program, const std::vector<std::string>& environment) {
  if (program.find('/') != std::string::npos) {
    return program;
  }
  // Used only when the merged environment has no PATH entry.
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& entry : environment) {
    // The last PATH entry wins, and mergedEnvironment puts changed variables last.
    if (entry.rfind("PATH=", 0) == 0) {
      path = entry.substr(5);
    }
  }
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty component, as in "a::b" or a trailing colon, means the current directory, so "a::b"
    // tries a, "." and b in that order.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return program;
}

// A monotonic clock, so a change of wall-clock time cannot move a deadline.
double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Reads both pipes to their ends (or until `deadline`), so a child with more
// output than a pipe holds cannot stall. Returns false on time-out.
bool drain(int outFd, int errFd, std::string& out, std::string& err, double deadline) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[8192];
  while (open > 0) {
    const double left = deadline - monotonicSeconds();
    if (left <= 0) {
      return false;
    }
    // The time left is truncated to milliseconds, and 1 is added so that a remainder under a
    // millisecond waits 1 ms instead of polling without waiting; for example, 0.0004 s gives 0 + 1
    // = 1 ms.
    const int ready = poll(fds, 2, static_cast<int>(left * 1000) + 1);
    // An EINTR goes round the loop again, recomputing the time left from the same deadline.
    if (ready < 0 && errno != EINTR) {
      return false;
    }
    // When poll fails with EINTR, ready is negative and revents cannot be relied on, so no pipe is
    // read.
    for (int i = 0; i < 2 && ready > 0; ++i) {
      // A retired pipe has fd -1, which poll ignores and which this check skips.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

int ProcessResult::exitCode() const {
  // A child that never started (status -1) or that ended by a signal, such as the SIGKILL sent on
  // time-out, gives -1.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProcessResult::describe() const {
  std::ostringstream text;
  text << "wait status " << status << " (exit code " << exitCode() << ")"
       << (timedOut ? ", killed after the time limit" : "") << "\n--- stdout:\n"
       << out << "\n--- stderr:\n"
       << err << "\n";
  return text.str();
}

ProcessResult run(const std::vector<std::string>& argv, const Environment& env,
                  const std::string& cwd, int seconds) {
  ProcessResult result;
  std::vector<std::string> environment = mergedEnvironment(env);
  std::vector<std::string> arguments = argv;
  const std::string program = lookUp(argv.at(0), environment);
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the pipe ends out of this child and of any other spawned children; the
  // dup2 copies on 1 and 2 are not close-on-exec. A stray write end held elsewhere would keep
  // drain from ever seeing end of file.
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    // On failure the result keeps status -1 and empty outputs.
    return result;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so a child that reads input gets end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }
  std::vector<char*> argPointers = kxtest::execVector(arguments);
  std::vector<char*> envPointers = kxtest::execVector(environment);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must be closed before draining, or the pipes never reach end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned == 0) {
    const double deadline = monotonicSeconds() + seconds;
    if (!drain(outPipe[0], errPipe[0], result.out, result.err, deadline)) {
      result.timedOut = true;
      // The killed child is still reaped below, and its status then reports the signal.
      kill(pid, SIGKILL);
    }
    // The child is waited for again only while waitpid is interrupted.
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
  } else {
    // posix_spawn returns an error number rather than setting errno; status stays -1.
    result.err = "cannot start " + program + ": " + std::to_string(spawned);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return result;
}

std::string standinsDir() {
  // Both folders come from preprocessor macros defined outside this file.
  return KX_STANDINS_DIR;
}

std::string scriptsDir() {
  return KX_SCRIPTS_DIR;
}

bool processRunning(pid_t pid) {
  if (pid <= 0) {
    return false;
  }
  // /proc/<pid>/stat reads "pid (comm) state ...", and comm may itself hold ')' or spaces, so the
  // state letter is found two characters after the last ')'. A missing file reads as empty and
  // gives false.
  const std::string stat = kxtest::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) {
    return false;
  }
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

std::ostream& operator<<(std::ostream& out, const JournalEntry& entry) {
  // Each argument is bracketed so that empty arguments and arguments with spaces stay visible in
  // failure messages.
  out << entry.tool << " " << entry.exitStatus;
  for (const std::string& arg : entry.args) {
    out << " [" << arg << "]";
  }
  return out;
}

Environment Sandbox::env() const {
  const char* path = getenv("PATH");
  return {{"KX_STANDIN_ROOT", root_},
          {"PATH", standinsDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
}

ProcessResult Sandbox::tool(const std::string& name, const std::vector<std::string>& args) const {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, env());
}

std::vector<JournalEntry> Sandbox::journal() const {
  std::vector<JournalEntry> entries;
  for (const std::string& line : linesOf(statePath("journal"))) {
    std::istringstream fields(line);
    JournalEntry entry;
    // A line holds the tool, the exit status, and then one field for each argument.
    fields >> entry.tool >> entry.exitStatus;
    for (std::string field; fields >> field;) {
      std::string arg;
      // The first character of each field is skipped, and the rest is read as pairs of hex digits.
      // A field with one character gives an empty argument, and a field whose last four characters
      // are 4142 gives "AB". A non-hex pair makes std::stoi throw.
      for (size_t i = 1; i + 1 < field.size(); i += 2) {
        arg.push_back(static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16)));
      }
      entry.args.push_back(arg);
    }
    entries.push_back(entry);
  }
  return entries;
}

std::map<std::string, std::string> Sandbox::serviceStatus(const std::string& label) const {
  std::map<std::string, std::string> status;
  for (const std::string& line : linesOf(statePath("launchd/" + label + ".status"))) {
    const size_t equal = line.find('=');
    // Lines without '=' are ignored. The value may itself contain '=', and a repeated key keeps
    // its last value.
    if (equal != std::string::npos) {
      status[line.substr(0, equal)] = line.substr(equal + 1);
    }
  }
  return status;
}

pid_t Sandbox::servicePid(const std::string& label) const {
  std::istringstream in(kxtest::readFile(statePath("launchd/" + label + ".pid")));
  pid_t pid = 0;
  in >> pid;
  // A missing, empty or non-numeric pid file fails the read and gives 0.
  return in ? pid : 0;
}

std::string Sandbox::installedVersion() const {
  const std::vector<std::string> lines =
      linesOf(root_ + "/Library/Application Support/KX/installed_version");
  return lines.empty() ? "" : lines.front();
}

void Sandbox::killServices() const {
  if (access(statePath("launchd").c_str(), F_OK) != 0) {
    return;  // nothing was ever loaded
  }
  // The list names only daemons that still run as started (pid and start time).
  const ProcessResult listed = tool("launchctl", {"list"});
  std::istringstream lines(listed.out);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    pid_t pid = 0;
    // A row whose first field is not a number leaves pid at 0 and is skipped. Daemons are killed
    // without waiting for them.
    fields >> pid;
    if (pid > 0) {
      kill(pid, SIGKILL);
    }
  }
}

namespace {

// Runs `program` with `options` first and then `operands`.
ProcessResult runWith(const std::string& program, const std::vector<std::string>& options,
                      const std::vector<std::string>& operands) {
  // Runs with this process's environment, the current directory and the 60-second limit.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), operands.begin(), operands.end());
  return run(argv);
}

}  // namespace

ProcessResult makePackage(const std::string& version, const std::string& output,
                          const std::vector<std::string>& options) {
  return runWith(standinsDir() + "/make-agent-package", options, {version, output});
}

ProcessResult makeImage(const std::string& package, const std::string& output,
                        const std::vector<std::string>& options) {
  return runWith(standinsDir() + "/make-agent-image", options, {package, output});
}

ProcessResult publishUpdate(const std::vector<std::string>& args) {
  return runWith(scriptsDir() + "/publish-update", args, {});
}

LocalServer::LocalServer(const std::string& docroot, const std::string& stateDir)
    : state_(stateDir) {
  // On success the script prints the port on standard output, and atoi reads its leading number,
  // so "8123\n" gives 8123. A failed start leaves port_ at 0, so running() is false and stop()
  // does nothing.
  start_ = run({scriptsDir() + "/serve-local", "start", docroot, state_});
  if (start_.exitCode() == 0) {
    port_ = std::atoi(start_.out.c_str());
  }
}

LocalServer::~LocalServer() {
  stop();
}

std::string LocalServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

pid_t LocalServer::pid() const {
  // A missing or empty pid file gives 0.
  return std::atoi(kxtest::readFile(state_ + "/nginx.pid").c_str());
}

std::vector<std::string> LocalServer::accessLog() const {
  return linesOf(state_ + "/access.log");
}

ProcessResult LocalServer::stop() {
  if (port_ <= 0) {
    return ProcessResult{};
  }
  // port_ is cleared before stopping, so a later call, including the one from the destructor,
  // returns an empty result without running the script again.
  port_ = 0;
  return run({scriptsDir() + "/serve-local", "stop", state_});
}

}  // namespace kxstandins
