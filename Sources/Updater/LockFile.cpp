#include "Sources/Updater/LockFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

namespace lockfile {

namespace {

// A lock younger than this (in milliseconds) refuses the run.
constexpr long long kLockLifetimeMs = 3600000;

}  // namespace

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

bool writeStamp(const std::string& path) {
  unlink(path.c_str());  // a link is removed, not followed
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const std::string line = std::to_string(nowMs()) + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return close(fd) == 0 && written;
}

Content readStamp(const std::string& path, long long& stamp) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      return Content::kUntrusted;  // a symbolic link
    }
    throw boost::filesystem::filesystem_error(
        "cannot open the lock file", path,
        boost::system::error_code(errno, boost::system::system_category()));
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd);
    return Content::kUntrusted;
  }
  // Only the first line counts; a stamp needs at most 20 digits.
  char buffer[256];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  const int readError = errno;
  close(fd);
  if (count < 0) {
    throw boost::filesystem::filesystem_error(
        "cannot read the lock file", path,
        boost::system::error_code(readError, boost::system::system_category()));
  }
  stamp = parseStamp(std::string(buffer, static_cast<size_t>(count)));
  return Content::kStamp;
}

long long parseStamp(const std::string& content) {
  std::string line = content.substr(0, content.find('\n'));
  boost::algorithm::trim(line);
  return std::stoll(line);  // leading digits; no digits at all throws
}

std::string formatLocalTime(long long ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  char text[100] = "";
  if (localtime_r(&seconds, &local) != nullptr) {
    std::strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
  }
  return text;
}

bool refusesRun(long long now, long long stamp) {
  long long age = 0;
  if (__builtin_sub_overflow(now, stamp, &age)) {
    return false;  // a stamp so far in the past that the age overflows
  }
  return age <= kLockLifetimeMs;  // also every stamp in the future
}

}  // namespace lockfile
