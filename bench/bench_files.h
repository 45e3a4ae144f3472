// Files and commands for the benchmarks that work on the file system: a
// directory under /tmp per program, a large file of non-zero data, and peer
// commands run to completion.
#ifndef BENCH_BENCH_FILES_H_
#define BENCH_BENCH_FILES_H_

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kxbench {

// A directory under /tmp, made on first use and removed with everything in
// it when the object goes. Set-up failures abort: a benchmark without its
// files measures nothing.
class ScratchDir {
 public:
  explicit ScratchDir(std::string prefix) : prefix_(std::move(prefix)) {}
  ~ScratchDir() {
    if (!root_.empty()) {
      std::error_code error;
      std::filesystem::remove_all(root_, error);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& root() {
    if (root_.empty()) {
      std::string pattern = "/tmp/" + prefix_ + ".XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
      }
      root_ = pattern;
    }
    return root_;
  }

  // Writes `size` bytes of letters (a multiple of 1 MiB) to `name` in the
  // directory and flushes them to the device, so that their write-back does
  // not run during a measurement. Returns the file's path.
  std::string writeBigFile(const std::string& name, unsigned long long size) {
    constexpr unsigned int kBlock = 1u << 20;
    const std::string file = root() + "/" + name;
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    std::vector<char> block(kBlock);
    for (unsigned int i = 0; i < kBlock; ++i) {
      block[i] = static_cast<char>('a' + i % 26);
    }
    for (unsigned long long written = 0; fd >= 0 && written < size; written += kBlock) {
      if (::write(fd, block.data(), kBlock) != static_cast<ssize_t>(kBlock)) {
        std::abort();
      }
    }
    if (fd < 0 || fsync(fd) != 0 || ::close(fd) != 0) {
      std::abort();
    }
    return file;
  }

 private:
  std::string prefix_;
  std::string root_;
};

// Runs a command found on the PATH and waits for it, its standard output
// sent to /dev/null. True when it ended with status 0.
inline bool runCommand(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int status = 0;
  const bool ok = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                  waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

}  // namespace kxbench

#endif  // BENCH_BENCH_FILES_H_
