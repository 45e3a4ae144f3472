/*
 * Runs one update under a lock file. checkAndUpdate takes the lock through checkLockFile, then
 * runs doCheckAndUpdate, which chains discover, downloadAndVerify and install; each stage either
 * ends the run with its result or returns kGoOn so the next one runs. checkLockFile stores the
 * lock's path in lockFilePath, and removeLockFile unlinks that path, so removeLockFile needs
 * checkLockFile to have run first.
 */
#include "Sources/Updater/Updater.h"

#include <unistd.h>

#include <exception>
#include <string>

#include <boost/filesystem.hpp>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/Updater/LockFile.h"
#include "Sources/Updater/Redact.h"

static const char kLogSource[] = "Sources/Updater/Updater";

namespace {

constexpr char kLockFileName[] = "upgrade_qrv.lock";

}  // namespace

Updater::Updater(bool skipInstall) : skipInstall(skipInstall) {}

int Updater::checkAndUpdate(const std::string& url, const std::string& version) {
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Check Update");
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Current version : " << version);
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Udpate server : " << utils::hidePassword(url));
  // A refused lock, or a lock check that threw, returns 0, the same value as a run that found
  // nothing newer.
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
    // symlink_status does not follow links, so a symlink at the lock's name counts as an existing
    // file rather than as its target.
    const boost::filesystem::file_status status = boost::filesystem::symlink_status(lockFilePath);
    if (!boost::filesystem::exists(status)) {
      KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Lock file is [" << lockFilePath << "]");
      // A failed write is only logged; the run still goes ahead without a lock on disk.
      if (!lockfile::writeStamp(lockFilePath)) {
        KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Failed to open lock file");
      }
      return true;
    }

    KXLOG(KXLOGM_ROOT, KXLOG_DBG, "Lock file is [" << lockFilePath << "]");
    long long stamp = 0;
    lockfile::Content content;
    try {
      content = lockfile::readStamp(lockFilePath, stamp);
    } catch (const std::logic_error& e) {
      // No number on the first line (a crash can leave an empty file): such
      // a file would refuse every later run, so it is replaced.
      KXLOG(KXLOGM_ROOT, KXLOG_ERR, "checkLockFile error : " << e.what());
      // Treated as untrusted content, so the file is rewritten below instead of refusing the run.
      content = lockfile::Content::kUntrusted;
    }
    if (content == lockfile::Content::kUntrusted) {
      KXLOG(
          KXLOGM_ROOT, KXLOG_WRN,
          "Lock file replaced (not a regular file of this user holding a time) : " << lockFilePath);
    } else {
      // Only content that passed as trusted can refuse the run; untrusted content skips this check
      // and is overwritten.
      if (lockfile::refusesRun(lockfile::nowMs(), stamp)) {
        KXLOG(KXLOGM_ROOT, KXLOG_NFY,
              "Another instance of has been launched less than one hour ago "
                  << lockfile::formatLocalTime(stamp) << " : lock file location is "
                  << lockFilePath);
        return false;
      }
    }
    if (!lockfile::writeStamp(lockFilePath)) {
      KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Failed to open lock file");
    }
    return true;
  } catch (const std::exception& e) {
    // Also reached when temp_directory_path throws, for example when there is no temporary
    // directory; the run is then refused.
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "checkLockFile error : " << e.what());
    return false;
  }
}

void Updater::removeLockFile() {
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Remove lock file");
  // The result of unlink is ignored, so a lock file that is already gone is not an error.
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
    // Shares code 11 with the missing temporary directory that discover reports.
    return 11;
  }
}
