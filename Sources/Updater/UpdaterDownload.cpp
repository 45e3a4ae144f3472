// The second stage of an update run: fetch the setup's digest, download the
// setup and check its size and digest, at most three downloads in all.
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>

#include <boost/filesystem.hpp>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/Updater/Redact.h"
#include "Sources/Updater/Updater.h"
#include "Sources/Updater/utils.h"

static const char kLogSource[] = "Sources/Updater/Updater";

namespace {

constexpr int kMaxDownloads = 3;

// The download lands in a directory that every user can write to, while the
// run is root. Whatever another user put at the name (a link to a file of
// theirs or of the system, a file they can rewrite later) is removed, and the
// file is created anew, exclusively and for the owner only.
bool createPrivateFile(const std::string& path) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd >= 0 && close(fd) == 0;
}

}  // namespace

int Updater::downloadAndVerify(const Plan& plan) {
  std::map<std::string, std::string> headers;
  std::string body;
  std::string digest;
  const int digestResult = httpClient.get(plan.digestUrl, body, headers);
  if (digestResult == 0) {
    // "<digest> <file name>", as MD5 listing tools write it.
    const size_t blank = body.find(' ');
    if (blank != std::string::npos) {
      digest = body.substr(0, blank);
      KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Downloaded md5 is " << digest);
    }
  } else {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "No md5 available for the setup [" << digestResult << "]");
  }
  if (digest.empty()) {
    // Without a digest the package cannot be verified, so it is not fetched.
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Invalid setup md5");
    return 7;
  }

  KXLOG(KXLOGM_ROOT, KXLOG_NFY,
        "File size for " << utils::hidePassword(plan.packageUrl) << " is " << plan.expectedSize
                         << " bytes");
  bool lastFailureIsSize = false;
  for (int attempt = 0; attempt < kMaxDownloads; ++attempt) {
    if (!createPrivateFile(plan.packagePath)) {
      KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Cannot create the setup file " << plan.packagePath);
      return 2;
    }
    const int result = httpClient.download(plan.packageUrl, plan.packagePath, headers);
    if (result != 0) {
      KXLOG(KXLOGM_ROOT, KXLOG_ERR, "'Fail to download setup file: [" << result << "]");
      return 2;
    }
    const std::uint64_t size = boost::filesystem::file_size(plan.packagePath);
    KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Setup downloaded [" << size << " bytes]");
    if (size != plan.expectedSize) {
      KXLOG(KXLOGM_ROOT, KXLOG_WRN,
            "Downloaded size is " << size << " bytes. Expected size is " << plan.expectedSize
                                  << " bytes - try again");
      lastFailureIsSize = true;
      continue;
    }
    const std::string computed = utils::computeMD5(plan.packagePath);
    if (computed == digest) {
      KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Computed md5 is " << computed);
      return kGoOn;
    }
    KXLOG(KXLOGM_ROOT, KXLOG_WRN,
          "Re-download setup file because current one has a wrong hash: " << computed << " vs "
                                                                          << digest);
    unlink(plan.packagePath.c_str());
    lastFailureIsSize = false;
  }
  if (lastFailureIsSize) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Invalid setup size");
    return 6;
  }
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Invalid setup md5");
  return 7;
}
