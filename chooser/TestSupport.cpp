/*
 * Implements the test helpers: hex text of bytes, whole-file reads and writes, a self-removing
 * temporary folder, an environment copy with changes, and child processes started through
 * posix_spawnp. Child holds one process id; wait and kill reap the process and set the id to -1,
 * after which kill and the destructor do nothing. XServer reads its display number from a pipe
 * Xvfb writes to, and runCommand reads a command's output file only after a clean exit.
 */
#include "chooser/TestSupport.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace choosertest {

namespace {

// Each byte gives its high nibble, then its low one, read as unsigned so bytes above 0x7F index
// the table correctly; UTF-8 "é" (C3 A9) gives "C3A9" or "c3a9".
std::string hex(const std::string& bytes, const char* digits) {
  std::string text;
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The pointers borrow the strings' buffers, so `strings` must outlive the list; the trailing
// nullptr ends the array as exec-style calls expect.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (const std::string& s : strings) {
    list.push_back(const_cast<char*>(s.c_str()));
  }
  list.push_back(nullptr);
  return list;
}

}  // namespace

std::string upperHex(const std::string& bytes) {
  return hex(bytes, "0123456789ABCDEF");
}

std::string lowerHex(const std::string& bytes) {
  return hex(bytes, "0123456789abcdef");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the X's in place.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/chooser_test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  _path = pattern;
}

// FTW_DEPTH removes each folder's contents before the folder itself, and FTW_PHYS removes links
// rather than following them into their targets; errors are ignored.
TempDir::~TempDir() {
  nftw(
      _path.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        ::remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    // The name is the text before the first '='; unchanged entries keep environ's order and the
    // changed ones follow in the map's name order.
    const std::string name = item.substr(0, item.find('='));
    if (changes.count(name) == 0) {
      env.push_back(item);
    }
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) {
      env.push_back(name + "=" + value);
    }
  }
  return env;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& outPath, const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> vars = pointers(env);
  const int error = posix_spawnp(&_pid, args[0], &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    _pid = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
}

Child::~Child() {
  kill();
}

bool Child::wait(int timeoutMs, int* status) {
  if (_pid < 0) {
    return false;
  }
  // Polls every 10 ms until the deadline; a waitpid error also gives false, and `status` is
  // meaningful only on true.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const pid_t done = waitpid(_pid, status, WNOHANG);
    if (done == _pid) {
      _pid = -1;
      return true;
    }
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Child::kill() {
  if (_pid < 0) {
    return;
  }
  ::kill(_pid, SIGKILL);
  int status = 0;
  waitpid(_pid, &status, 0);
  _pid = -1;
}

XServer::XServer() {
  // Xvfb writes the display number it took on this pipe once it accepts
  // connections.
  int fds[2];
  if (pipe(fds) != 0) {
    return;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  try {
    _server = new Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         "1280x800x24", "-nolisten", "tcp", "-noreset"},
                        environmentWith({}));
  } catch (const std::exception&) {
    _server = nullptr;
  }
  // With its own write end closed, the parent's read sees end of file if Xvfb dies, instead of
  // blocking until the 20-second poll runs out.
  close(fds[1]);
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  char c;
  while (_server != nullptr && poll(&ready, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 &&
         c != '\n') {
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) {
    _display = ":" + number;
  }
}

XServer::~XServer() {
  delete _server;
}

std::string runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int timeoutMs, bool* ok) {
  // dir is declared before child, so the child is killed and reaped before the folder holding its
  // output is removed.
  TempDir dir;
  const std::string out = dir.path("out");
  int status = 0;
  Child child(argv, env, out);
  *ok = child.wait(timeoutMs, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return *ok ? readFile(out) : std::string();
}

}  // namespace choosertest
