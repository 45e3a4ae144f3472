#include "Sources/Updater/RestartGuardian.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <initializer_list>

#include "BASE/basestd/src/log/KXLog.h"

static const char kLogSource[] = "Sources/Updater/Updater";

namespace {

// Where the guardian keeps its end of the pipe, right above the standard
// streams, and, until it has told update that it is ready, the ready pipe's
// writing end; everything above is closed.
constexpr int kGuardianPipe = 3;
constexpr int kReadyPipe = 4;

// The highest descriptor number plus one that this process may hold, for the
// slow path of closeDescriptorsFrom. Read before the fork.
int descriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
    return 1 << 16;
  }
  return static_cast<int>(limit.rlim_cur);
}

// A pipe whose two ends are closed on exec; false (errno set) on failure.
bool closeOnExecPipe(int ends[2]) {
  if (pipe(ends) != 0) {
    return false;
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
}

void closeAll(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

// The guardian's whole life, in the child after the fork: system calls only.
[[noreturn]] void guard(int pipeEnd, int readyEnd, int devNull, char* const* argv, int limit) {
  // A session of its own: no signal to update's process group or terminal
  // reaches it.
  setsid();
  // All three are moved above the descriptors they are copied to first: any
  // may be a standard stream when update was started with one closed.
  const int pipeCopy = fcntl(pipeEnd, F_DUPFD, kReadyPipe + 1);
  const int readyCopy = fcntl(readyEnd, F_DUPFD, kReadyPipe + 1);
  const int nullCopy = fcntl(devNull, F_DUPFD, kReadyPipe + 1);
  if (pipeCopy < 0 || readyCopy < 0 || nullCopy < 0 || dup2(nullCopy, STDIN_FILENO) < 0 ||
      dup2(nullCopy, STDOUT_FILENO) < 0 || dup2(nullCopy, STDERR_FILENO) < 0 ||
      dup2(pipeCopy, kGuardianPipe) < 0 || dup2(readyCopy, kReadyPipe) < 0) {
    _exit(126);
  }
  restartguardian_internal::closeDescriptorsFrom(kReadyPipe + 1, limit);
  const char ready = 'r';
  while (write(kReadyPipe, &ready, 1) < 0 && errno == EINTR) {
  }
  close(kReadyPipe);

  char byte = 0;
  ssize_t got;
  while ((got = read(kGuardianPipe, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (got == 1) {
    _exit(0);  // update ran the command itself
  }
  // End of file: update is gone before its start command ran (or a read
  // error, which is treated the same: starting a started agent only fails).
  close(kGuardianPipe);
  execvp(argv[0], argv);
  _exit(127);
}

}  // namespace

RestartGuardian::RestartGuardian(const std::vector<std::string>& command) : _command(command) {
  if (_command.empty()) {
    return;
  }
  // Everything the guardian needs is made before the fork.
  std::vector<char*> argv;
  argv.reserve(_command.size() + 1);
  for (std::string& arg : _command) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const int limit = descriptorLimit();

  // Children that update starts itself must not hold the writing end of the
  // guardian's pipe, or the guardian would not see update's death while they
  // run: every descriptor here is closed on exec.
  int guardianPipe[2] = {-1, -1};
  int readyPipe[2] = {-1, -1};
  int devNull = -1;
  int error = -1;  // stays -1 when the guardian ends before it is ready
  pid_t pid = -1;
  if (!closeOnExecPipe(guardianPipe) || !closeOnExecPipe(readyPipe) ||
      (devNull = open("/dev/null", O_RDWR | O_CLOEXEC)) < 0 || (pid = fork()) < 0) {
    error = errno;
  } else if (pid == 0) {
    guard(guardianPipe[0], readyPipe[1], devNull, argv.data(), limit);
  }
  closeAll({guardianPipe[0], readyPipe[1], devNull});
  if (pid > 0) {
    // Wait until the guardian is in its own session: a kill of update's
    // process group from now on cannot take it along.
    char ready = 0;
    ssize_t got;
    while ((got = read(readyPipe[0], &ready, 1)) < 0 && errno == EINTR) {
    }
    if (got == 1) {
      _pid = pid;
      _pipe = guardianPipe[1];
      guardianPipe[1] = -1;
    } else {
      waitpid(pid, nullptr, 0);
    }
  }
  closeAll({guardianPipe[1], readyPipe[0]});
  if (_pid < 0) {
    KXLOG(KXLOGM_ROOT, KXLOG_WRN, "Cannot start the restart guardian (" << error << ")");
  }
}

RestartGuardian::~RestartGuardian() {
  release();
}

void RestartGuardian::coverChildren(bool on) {
  if (_pipe >= 0) {
    fcntl(_pipe, F_SETFD, on ? 0 : FD_CLOEXEC);
  }
}

void RestartGuardian::disarm() {
  if (_pipe >= 0) {
    // A guardian that is gone already makes the write fail with EPIPE; the
    // signal that comes with it must not end update.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction saved {};
    const bool replaced = sigaction(SIGPIPE, &ignore, &saved) == 0;
    const char done = 'd';
    while (write(_pipe, &done, 1) < 0 && errno == EINTR) {
    }
    if (replaced) {
      sigaction(SIGPIPE, &saved, nullptr);
    }
  }
  release();
}

void RestartGuardian::release() {
  if (_pipe >= 0) {
    close(_pipe);
    _pipe = -1;
  }
  if (_pid > 0) {
    int status = 0;
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _pid = -1;
  }
}
