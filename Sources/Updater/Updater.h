// One update run: the lock file, then discovery of a newer setup on the
// update server, its download and verification, and its installation.
//
// The run ends with an integer result that becomes the process's exit status:
//   0  the server's version is not newer      1  not running as root
//   2  downloading the setup failed           3  no architecture, or none served
//   4  the installed version is invalid       5  no version file or no setup
//   6  the size was still wrong at the end    7  no size, no digest or a wrong one
//   9  the installation sequence ran          11 no temporary directory, or an
//                                                exception ended the run
// The lock file is removed after results 1 and 2 only, so a second start
// within the hour after any other result is refused.
#ifndef SOURCES_UPDATER_UPDATER_H_
#define SOURCES_UPDATER_UPDATER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Sources/Updater/HttpClient.h"

class Updater {
 public:
  // What the server lookup found; filled by getSetupRootPath.
  struct SetupInfo {
    std::string rootUrl;        // the directory whose version file answered
    std::string setupUrl;       // rootUrl + "/" + setupName
    std::string setupName;      // "setup.pkg", "setup.dmg", ...
    std::string setupBaseName;  // setupName without its extension
    std::string versionText;    // the version file's whole body
    std::uint64_t setupSize = 0;
    bool isPkg = false;  // an installer package; a disk image otherwise
  };

  explicit Updater(bool skipInstall);
  virtual ~Updater() = default;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Takes the lock file, runs the update and releases the lock file after
  // results 1 and 2. Returns the run's result, or 0 when the lock refused it.
  int checkAndUpdate(const std::string& url, const std::string& version);

  // True when the run may go ahead; fills lockFilePath and writes the lock.
  bool checkLockFile();
  void removeLockFile();

  // The update itself; an exception from any stage ends it with 11.
  int doCheckAndUpdate(const std::string& url, const std::string& version);

  // Finds the server directory for `arch` and the setup package in it.
  // Returns 0, 3 (no entry for arch), 5 (nothing answered) or 7 (no size).
  int getSetupRootPath(const std::string& url, const std::string& arch, SetupInfo& info);

 private:
  // What the discovery stage hands to the next ones.
  struct Plan {
    std::string packageUrl;
    std::string packagePath;
    std::string digestUrl;
    std::string baseName;
    std::uint64_t expectedSize = 0;
    bool isPkg = false;
    std::vector<std::string> startCommand;
    std::vector<std::string> stopCommand;
    std::vector<std::string> installCommand;  // without the package path
  };

  // Each stage returns a result that ends the run, or kGoOn.
  static constexpr int kGoOn = -1;
  int discover(const std::string& url, const std::string& version, Plan& plan);
  int downloadAndVerify(const Plan& plan);
  int install(const Plan& plan);

  bool skipInstall;
  std::string lockFilePath;
  HttpClient httpClient;
};

#endif  // SOURCES_UPDATER_UPDATER_H_
