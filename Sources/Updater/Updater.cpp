#include "Sources/Updater/Updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <exception>
#include <string>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/Updater/Redact.h"

static const char kLogSource[] = "Sources/Updater/Updater";

namespace {

constexpr char kLockFileName[] = "upgrade_qrv.lock";
// A lock younger than this (in milliseconds) refuses the run.
constexpr long long kLockLifetimeMs = 3600000;

// Milliseconds since the epoch: the system clock in microseconds, divided
// by 1000 with truncation.
long long nowMs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

// Replaces whatever is at `path` by a new lock file holding the current time.
// The file is created exclusively and never through a link, so nothing that
// another user planted at the name in the shared temporary directory is
// written to. Returns false when the file cannot be created.
bool writeLockStamp(const std::string& path) {
  unlink(path.c_str());  // a link is removed, not followed
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const std::string line = std::to_string(nowMs()) + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return close(fd) == 0 && written;
}

enum class LockContent { kStamp, kUntrusted };

// Reads the stamp on the lock file's first line. A file that is not a regular
// file owned by this user is not trusted. Throws std::invalid_argument or
// std::out_of_range when the line holds no number, and
// boost::filesystem::filesystem_error when the file cannot be read.
LockContent readLockStamp(const std::string& path, long long& stamp) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      return LockContent::kUntrusted;  // a symbolic link
    }
    throw boost::filesystem::filesystem_error(
        "cannot open the lock file", path,
        boost::system::error_code(errno, boost::system::system_category()));
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd);
    return LockContent::kUntrusted;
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
  std::string line(buffer, static_cast<size_t>(count));
  line = line.substr(0, line.find('\n'));
  boost::algorithm::trim(line);
  stamp = std::stoll(line);  // leading digits; no digits at all throws
  return LockContent::kStamp;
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

}  // namespace

Updater::Updater(bool skipInstall) : skipInstall(skipInstall) {}

int Updater::checkAndUpdate(const std::string& url, const std::string& version) {
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Check Update");
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Current version : " << version);
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Udpate server : " << utils::hidePassword(url));
  if (!checkLockFile()) {
    return 0;
  }
  const int result = doCheckAndUpdate(url, version);
  if (result == 1 || result == 2) {
    removeLockFile();
  }
  return result;
}

bool Updater::checkLockFile() {
  try {
    lockFilePath = (boost::filesystem::temp_directory_path() / kLockFileName).string();
    const boost::filesystem::file_status status = boost::filesystem::symlink_status(lockFilePath);
    if (!boost::filesystem::exists(status)) {
      KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Lock file is [" << lockFilePath << "]");
      if (!writeLockStamp(lockFilePath)) {
        KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Failed to open lock file");
      }
      return true;
    }

    KXLOG(KXLOGM_ROOT, KXLOG_DBG, "Lock file is [" << lockFilePath << "]");
    long long stamp = 0;
    LockContent content;
    try {
      content = readLockStamp(lockFilePath, stamp);
    } catch (const std::logic_error& e) {
      // No number on the first line (a crash can leave an empty file): such
      // a file would refuse every later run, so it is replaced.
      KXLOG(KXLOGM_ROOT, KXLOG_ERR, "checkLockFile error : " << e.what());
      content = LockContent::kUntrusted;
    }
    if (content == LockContent::kUntrusted) {
      KXLOG(
          KXLOGM_ROOT, KXLOG_WRN,
          "Lock file replaced (not a regular file of this user holding a time) : " << lockFilePath);
    } else {
      long long age = 0;
      if (!__builtin_sub_overflow(nowMs(), stamp, &age) && age <= kLockLifetimeMs) {
        // Younger than an hour, or stamped in the future.
        KXLOG(KXLOGM_ROOT, KXLOG_NFY,
              "Another instance of has been launched less than one hour ago "
                  << formatLocalTime(stamp) << " : lock file location is " << lockFilePath);
        return false;
      }
    }
    if (!writeLockStamp(lockFilePath)) {
      KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Failed to open lock file");
    }
    return true;
  } catch (const std::exception& e) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "checkLockFile error : " << e.what());
    return false;
  }
}

void Updater::removeLockFile() {
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Remove lock file");
  unlink(lockFilePath.c_str());
}

int Updater::doCheckAndUpdate(const std::string& url, const std::string& version) {
  try {
    Plan plan;
    int result = discover(url, version, plan);
    if (result != kGoOn) {
      return result;
    }
    result = downloadAndVerify(plan);
    if (result != kGoOn) {
      return result;
    }
    return install(plan);
  } catch (const std::exception& e) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Exception : " << e.what());
    return 11;
  }
}
