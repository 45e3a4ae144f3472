// Helpers shared by the tests of the file layer: descriptors held by this
// process, the quoted form of paths in records and a temporary creation mask.
#ifndef BASE_BASESTD_SRC_OSAL_OSAL_FS_TEST_SUPPORT_H_
#define BASE_BASESTD_SRC_OSAL_OSAL_FS_TEST_SUPPORT_H_

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace osaltest {

// Descriptors that this process holds open on `path` (links of /proc/self/fd).
inline int descriptorsOn(const std::string& path, int* first = nullptr) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) {
    return -1;
  }
  const int own = dirfd(fds);
  for (struct dirent* entry; (entry = readdir(fds)) != nullptr;) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
      continue;
    }
    char target[PATH_MAX] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length > 0 && path == std::string(target, static_cast<size_t>(length))) {
      if (count++ == 0 && first != nullptr) {
        *first = std::atoi(entry->d_name);
      }
    }
  }
  closedir(fds);
  return count;
}

// The one descriptor open on `path`, or -1 when there is none (or several).
inline int descriptorOn(const std::string& path) {
  int fd = -1;
  return descriptorsOn(path, &fd) == 1 ? fd : -1;
}

// The descriptor that the next open of this process will get.
inline int nextDescriptor() {
  const int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

// A path as the layer takes it. A temporary string would leave it dangling.
inline const unsigned char* u(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}
inline const unsigned char* u(const std::string& text) {
  return u(text.c_str());
}
const unsigned char* u(std::string&& text) = delete;

// A path as the layer's records show it.
inline std::string quotedPath(const std::string& path) {
  return "\"" + (path.empty() ? std::string("(root)") : path) + "\"";
}

// Sets the process's file-creation mask for its lifetime.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// Limits the size of files the process writes for its lifetime: a write
// beyond the limit is cut short, the next one fails with EFBIG (the signal
// that would stop the process is ignored meanwhile).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) : handler_(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  bool active() const { return active_; }

 private:
  sighandler_t handler_;
  struct rlimit saved_ {};
  bool active_ = false;
};

// Permission bits of `path` (links not followed), or -1.
inline int modeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

}  // namespace osaltest

#endif  // BASE_BASESTD_SRC_OSAL_OSAL_FS_TEST_SUPPORT_H_
