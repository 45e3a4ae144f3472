#include "Sources/base/osal/MacOS/UxosalHost.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "BASE/basestd/src/log/KXLog.h"

static const char kLogSource[] = "Sources/base/osal/MacOS/UxosalConf";

extern char** environ;

namespace {

// User name of the most recent entry of the login history. Fixed text: it
// must never contain anything that comes from outside.
constexpr char kLastLogonCommand[] = "last -1 | cut -f 1 -d \" \" | head -n 1";
constexpr char kPreferencesProgram[] = "defaults";

// Reads everything from `stream` and drops its last character (the final line end).
std::string readOutput(FILE* stream) {
  std::string output;
  char chunk[255];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
    output.append(chunk, got);
  }
  if (!output.empty()) {
    output.pop_back();
  }
  return output;
}

void reportNotStarted(const std::string& command) {
  KXLOG(KXLOGM_OSAL, KXLOG_ERR, "popen failed on command \"" << command << "\"");
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) {
    text += (text.empty() ? "" : " ") + arg;
  }
  return text;
}

// Whether an executable `program` is found on the search path.
bool onSearchPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) {
      end = dirs.size();
    }
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (access((dir + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string resultOfCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    reportNotStarted(command);
    return std::string();
  }
  std::string output = readOutput(pipe);
  pclose(pipe);
  return output;
}

std::string resultOfProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    return std::string();
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    reportNotStarted(joined(argv));
    return std::string();
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto standard output clears close-on-exec for the child's copy only.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t child = -1;
  const int rc = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    reportNotStarted(joined(argv));
    return std::string();
  }
  std::string output;
  if (FILE* stream = fdopen(fds[0], "r")) {
    output = readOutput(stream);
    std::fclose(stream);
  } else {
    close(fds[0]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

std::string osal_getHostname() {
  char name[1025] = {};
  // One byte is kept back so that a truncated name stays terminated.
  if (gethostname(name, sizeof name - 1) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_getHostname -> error " << errno);
    return std::string();
  }
  return std::string(name);
}

std::string osal_getLastLogonName(std::string& locale) {
  const std::string user = resultOfCommand(kLastLogonCommand);
  locale.clear();
  if (user.empty()) {
    return user;
  }
  if (onSearchPath(kPreferencesProgram)) {
    // The user name is one argument of its own: no shell sees it.
    locale =
        resultOfProgram({"sudo", "-u", user, kPreferencesProgram, "read", "-g", "AppleLocale"});
  }
  return user;
}
