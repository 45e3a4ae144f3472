// End-to-end tests of the `update` program: the real binary, started as a
// child process, against nginx and scripted servers on 127.0.0.1, with the
// stand-ins of hdiutil, launchctl and installer doing their work inside a
// sandbox of each test. Every test has its own temporary directory (the
// child's TMPDIR, where the log, the lock file and the download go) and its
// own sandbox; the published tree and the nginx serving it are shared by the
// whole suite and never changed by a test.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/tools/KXSys.h"
#include "Sources/Updater/testing/test_http_server.h"
#include "Sources/Updater/testing/update_child.h"
#include "platform/linux/standins/standins_testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kxstandins::JournalEntry;
using kxstandins::Sandbox;
using kxtest::archDir;
using kxtest::joined;
using kxtest::kNobody;
using kxtest::kNogroup;
using kxtest::machineArch;
using kxtest::md5Hex;
using kxtest::nowMs;
using kxtest::readFile;
using kxtest::toHex;
using kxtest::writeFile;
using RunResult = kxstandins::ProcessResult;

// The program under test, taken from the KX_UPDATE_PROGRAM macro; RunOptions.program can replace
// it, as the unprivileged test does with a copy.
const char kUpdateProgram[] = KX_UPDATE_PROGRAM;
const char kPlist[] = "/Library/LaunchDaemons/com.kxagent.plist";
const char kLabel[] = "com.kxagent";
// Both names sit directly in the child's TMPDIR (tmp_), where the helpers below read them.
const char kLockName[] = "upgrade_qrv.lock";
const char kLogName[] = "agent_upd.log";
// Compared byte for byte with the child's standard output when its arguments are rejected.
const char kUsage[] = "Usage : \nupdate [-D] <url> <version>\n";
// 60 × 60 × 1000 ms, the age under which a lock stamp refuses a new run in the lock tests.
constexpr long long kHourMs = 3600000;

// ---------------------------------------------------------------------------
// Small helpers

// A stamp as the refusal record shows it: local time, "%d-%m-%Y %H:%M:%S".
std::string localTimeOf(long long ms) {
  // Integer division truncates: 1,500 ms gives second 1. TZ is not among the variables
  // childEnvironment drops, so the child formats the time with the same zone.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[100];
  // 100 bytes is far more than the 19 characters of "31-12-2024 23:59:59"-style output.
  std::strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
  return text;
}

// Names in `dir`, sorted.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overload makes a missing directory give an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Iteration order is unspecified; sorting makes the fixed lists stable. "agent_upd.log" <
  // "setup.dmg" < "upgrade_qrv.lock" gives the orders the tests expect.
  std::sort(names.begin(), names.end());
  return names;
}

// `first` is taken by value, so it can be appended to and returned without touching the caller's
// vector.
std::vector<std::string> concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Passes when `expected` appear in `records` in this order (others between).
::testing::AssertionResult HasInOrder(const std::vector<std::string>& records,
                                      const std::vector<std::string>& expected) {
  auto at = records.begin();
  for (const std::string& line : expected) {
    // Each search starts after the previous match, so the order is enforced and each expected line
    // uses a distinct record; a line listed three times needs three matching records.
    at = std::find(at, records.end(), line);
    if (at == records.end()) {
      return ::testing::AssertionFailure()
             << "missing (or out of order): " << line << "\nrecords:\n"
             << joined(records);
    }
    // Step past the match so a repeated expected line cannot match the same record again.
    ++at;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult HasNoRecordContaining(const std::vector<std::string>& records,
                                                 const std::string& text) {
  for (const std::string& line : records) {
    // A substring match, so "Installed" also catches "Agent Installed".
    if (line.find(text) != std::string::npos) {
      return ::testing::AssertionFailure() << "record holds \"" << text << "\": " << line;
    }
  }
  return ::testing::AssertionSuccess();
}

// The seven summary records of a lookup that found `name` below `root` (as
// the log shows it) with the download going to `tmp`.
std::vector<std::string> summaryRecords(const std::string& root, const std::string& tmp,
                                        const std::string& name) {
  // The last record ends with a blank after "-pkg": the package path is not part of it.
  return {"ROOT:NFY - version url = " + root + "/version_long.txt",
          "ROOT:NFY - setup url   = " + root + "/" + name,
          "ROOT:NFY - setup path  = " + tmp + "/" + name,
          "ROOT:NFY - md5 url     = " + root + "/" + name + ".md5",
          "ROOT:NFY - star cmd    = launchctl load /Library/LaunchDaemons/com.kxagent.plist",
          "ROOT:NFY - stop cmd    = launchctl unload /Library/LaunchDaemons/com.kxagent.plist",
          "ROOT:NFY - install cmd = installer -target / -pkg "};
}

// ---------------------------------------------------------------------------
// Running the program

struct RunOptions {
  std::string program = kUpdateProgram;
  // Put before the program, e.g. {"/usr/bin/setarch", "i686"}.
  std::vector<std::string> wrapper;
  // Switch the child to the unprivileged account before it starts.
  bool asNobody = false;
};

// ---------------------------------------------------------------------------
// The published tree, shared by the suite

struct SharedSite {
  // Empty when the suite is ready; SetUp asserts on it, so each test fails at once with the reason
  // instead of at a null server.
  std::string error;  // set when the suite could not be prepared
  std::string dir;
  std::string docroot;
  // Built once by makePackage and published under several trees with different names.
  std::string newPackage;  // version 2.0.0.0, "setup.pkg"
  std::string newImage;    // "setup.dmg" holding it
  std::string oldPackage;  // version 1.0.0.0
  std::string packageBytes;
  std::string packageDigest;
  // Started last in prepareSite; null when preparation stopped earlier, which TearDownTestSuite
  // checks.
  std::unique_ptr<kxstandins::LocalServer> server;

  // The address of one published tree, e.g. url("pkg").
  std::string url(const std::string& tree) const { return server->url() + "/" + tree; }
  // Counts access-log lines of the shared nginx, so tests compare the count before and after a run
  // instead of an absolute value.
  size_t requestCount() const { return server->accessLog().size(); }
};

// A wrong digest in the layout md5sum writes.
const char kWrongDigestLine[] = "00112233445566778899aabbccddeeff  setup.pkg\n";

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Allocated even when preparation fails, so SetUp can report site_->error rather than crash.
    site_ = new SharedSite;
    char pattern[] = "/tmp/kx-update-site.XXXXXX";
    // mkdtemp rewrites the X's of `pattern` in place, which is why its value is copied next.
    if (mkdtemp(pattern) == nullptr) {
      site_->error = "no temporary directory for the site";
      return;
    }
    site_->dir = pattern;
    site_->error = prepareSite(*site_);
  }

  static void TearDownTestSuite() {
    // server is null when prepareSite returned before starting nginx.
    if (site_->server) {
      site_->server->stop();
    }
    std::error_code ignored;
    // Removes the packages, the document root and the nginx directory under site.dir at once.
    fs::remove_all(site_->dir, ignored);
    delete site_;
    site_ = nullptr;
  }

  // Packages built once; trees under the document root, each a server of
  // its own kind:
  //   pkg      setup.pkg 2.0.0.0 with its digest and version file
  //   dmg      setup.dmg 2.0.0.0 (a disk image holding setup.pkg)
  //   badmd5   like pkg, with a digest that never matches
  //   nomd5    like pkg, without the digest file
  //   nosetup  a version file and no package
  //   baddmg   setup.dmg that is no disk image (the package), digest right
  //   badpkg   setup.pkg that is no package (the image), digest right
  static std::string prepareSite(SharedSite& site) {
    site.docroot = site.dir + "/docroot";
    site.newPackage = site.dir + "/setup.pkg";
    site.newImage = site.dir + "/setup.dmg";
    site.oldPackage = site.dir + "/old.pkg";
    fs::create_directories(site.docroot);
    // All three steps run before any is checked; the loop reports the first failure. The image is
    // built from newPackage, so it depends on the first step.
    const kxstandins::ProcessResult steps[] = {
        kxstandins::makePackage("2.0.0.0", site.newPackage),
        kxstandins::makePackage("1.0.0.0", site.oldPackage),
        kxstandins::makeImage(site.newPackage, site.newImage),
    };
    for (const auto& step : steps) {
      if (step.exitCode() != 0) {
        return "cannot build the packages: " + step.describe();
      }
    }
    // Tree, published file, name on the server.
    const std::vector<std::vector<std::string>> trees = {
        {"pkg", site.newPackage, "setup.pkg"},    {"badmd5", site.newPackage, "setup.pkg"},
        {"nomd5", site.newPackage, "setup.pkg"},  {"dmg", site.newImage, "setup.dmg"},
        {"baddmg", site.newPackage, "setup.dmg"}, {"badpkg", site.newImage, "setup.pkg"},
    };
    for (const auto& tree : trees) {
      fs::create_directories(site.docroot + "/" + tree[0]);
      const auto published = kxstandins::publishUpdate(
          {"--name", tree[2], tree[1], "2.0.0.0", site.docroot + "/" + tree[0]});
      if (published.exitCode() != 0) {
        return "cannot publish: " + published.describe();
      }
    }
    // Both architecture folders are edited, so the trees behave the same whatever archDir() picks
    // on this machine. The nosetup tree is not in the table above and is created here with only a
    // version file.
    for (const std::string arch : {"macosx/amd64", "macosx/arm64"}) {
      writeFile(site.docroot + "/badmd5/" + arch + "/setup.pkg.md5", kWrongDigestLine);
      fs::remove(site.docroot + "/nomd5/" + arch + "/setup.pkg.md5");
      fs::create_directories(site.docroot + "/nosetup/" + arch);
      writeFile(site.docroot + "/nosetup/" + arch + "/version_long.txt", "2.0.0.0\n");
    }
    // Cached so tests can build the expected size and digest records without reading the file
    // again.
    site.packageBytes = readFile(site.newPackage);
    site.packageDigest = md5Hex(site.packageBytes);
    // nginx gets its own directory under site.dir, so TearDownTestSuite's remove_all clears it as
    // well.
    site.server = std::make_unique<kxstandins::LocalServer>(site.docroot, site.dir + "/nginx");
    if (!site.server->running()) {
      return "nginx did not start: " + site.server->startResult().describe();
    }
    return "";
  }

  void SetUp() override {
    // ASSERT in SetUp skips the test body when the suite could not be prepared.
    ASSERT_NE(site_, nullptr);
    ASSERT_EQ(site_->error, "");
    char pattern[] = "/tmp/kx-update-e2e.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    // Readable by the unprivileged account, which runs a copy of the program
    // from here.
    ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
    // The log, the lock and the downloads go here; child.out and child.err go to work_, so
    // entriesOf(tmp_) never sees them.
    useTmp(work_ + "/tmp");
    sandbox_ = std::make_unique<Sandbox>(work_ + "/root");
  }

  void TearDown() override {
    if (sandbox_) {
      // Daemons started inside the sandbox are stopped before their directory is deleted.
      sandbox_->killServices();
    }
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  // Makes `dir` (created) the child's temporary directory.
  void useTmp(const std::string& dir) {
    // Tests with several cases call this with a fresh directory per case, so each case starts with
    // no log and no lock.
    fs::create_directories(dir);
    tmp_ = dir;
  }

  std::string tmpPath(const std::string& name) const { return tmp_ + "/" + name; }
  std::string lockPath() const { return tmpPath(kLockName); }

  // The environment of the updater: this process's without proxy settings
  // and agent instance, with TMPDIR, the sandbox and the stand-ins first on
  // PATH.
  std::vector<std::string> childEnvironment() const {
    return kxtest::childEnvironment({kxstandins::standinsDir()},
                                    {"TMPDIR=" + tmp_, "KX_STANDIN_ROOT=" + sandbox_->root()});
  }

  RunResult runUpdate(const std::vector<std::string>& args, const RunOptions& options = {}) {
    // For example, wrapper {setarch, "i686"} gives argv setarch, i686, program, -D, hex, version.
    // argv[0] must be a path, because execve does not search PATH.
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(options.program);
    argv.insert(argv.end(), args.begin(), args.end());
    kxtest::ChildOptions child;
    child.cwd = work_;
    child.outputDir = work_;
    child.asNobody = options.asNobody;
    // The Child is a temporary: wait() with its default limit returns the result, and the
    // destructor then finds it reaped.
    return kxtest::Child(argv, childEnvironment(), child).wait();
  }

  // "-D <address in hexadecimal> <version>"
  RunResult runDebug(const std::string& url, const std::string& version,
                     const RunOptions& options = {}) {
    // The address is passed as hexadecimal text, as toHex produces it.
    return runUpdate({"-D", toHex(url), version}, options);
  }

  // Installs the agent 1.0.0.0 in the sandbox and, when asked, starts its
  // daemon; returns the daemon's pid (0 when not started).
  pid_t installOldAgent(bool startDaemon = true) {
    // EXPECT rather than ASSERT, so the helper still returns a pid and the test reports every
    // failure.
    const auto installed = sandbox_->tool("installer", {"-pkg", site_->oldPackage, "-target", "/"});
    EXPECT_EQ(installed.exitCode(), 0) << installed.describe();
    if (!startDaemon) {
      return 0;
    }
    const auto loaded = sandbox_->tool("launchctl", {"load", kPlist});
    EXPECT_EQ(loaded.exitCode(), 0) << loaded.describe();
    // The pid is recorded so expectDaemonRunning can prove a later restart by a changed pid.
    return sandbox_->servicePid(kLabel);
  }

  // Records of the log file without their "[time] - " prefix, e.g.
  // "ROOT:NFY - Check Update".
  std::vector<std::string> allRecords() const {
    std::vector<std::string> records;
    std::istringstream lines(readFile(tmpPath(kLogName)));
    for (std::string line; std::getline(lines, line);) {
      // "[time] - ROOT:NFY - Check Update" becomes "ROOT:NFY - Check Update"; a line without "] -
      // " is kept whole.
      const size_t prefix = line.find("] - ");
      records.push_back(prefix == std::string::npos ? line : line.substr(prefix + 4));
    }
    return records;
  }

  // The records of the last run (the log file is appended to).
  std::vector<std::string> records() const {
    const std::vector<std::string> all = allRecords();
    // The log is appended across runs, so the search runs backwards for the last "Check Update".
    const auto last = std::find(all.rbegin(), all.rend(), "ROOT:NFY - Check Update");
    // last.base() - 1 is the forward iterator of that record. With two runs in the log, only the
    // second run's records are returned; with none, the whole log is.
    return last == all.rend() ? all : std::vector<std::string>(last.base() - 1, all.end());
  }

  // The first records of a run, up to the lock check.
  std::vector<std::string> startRecords(const std::string& version, const std::string& shownUrl,
                                        bool lockExisted) const {
    // The fourth record is logged at DBG when a lock file was already there, and at NFY otherwise.
    return {"ROOT:NFY - Check Update", "ROOT:NFY - Current version : " + version,
            "ROOT:NFY - Udpate server : " + shownUrl,
            std::string(lockExisted ? "ROOT:DBG" : "ROOT:NFY") + " - Lock file is [" + lockPath() +
                "]"};
  }

  // From the lock check to the architecture.
  std::vector<std::string> discoveryStart(const std::string& version, const std::string& shownUrl,
                                          const std::string& arch = machineArch()) const {
    // Assumes no earlier lock. The architecture defaults to what uname reports here, which the
    // child sees too unless a wrapper such as setarch changes it.
    return concat(startRecords(version, shownUrl, false),
                  {"ROOT:NFY - tempdir is [" + tmp_ + "]", "ROOT:NFY - arch  is [" + arch + "]"});
  }

  std::vector<JournalEntry> journalFrom(size_t first) const {
    const std::vector<JournalEntry> all = sandbox_->journal();
    // Taking the journal size after installOldAgent and passing it here leaves out the set-up's
    // own installer and launchctl calls. A start beyond the end gives an empty list.
    return first >= all.size() ? std::vector<JournalEntry>{}
                               : std::vector<JournalEntry>(all.begin() + first, all.end());
  }

  // The daemon runs again with `version`, under a new pid when `oldPid` is set.
  void expectDaemonRunning(const std::string& version, pid_t oldPid = 0) const {
    const auto status = sandbox_->serviceStatus(kLabel);
    // count() guards at(), which would throw on a missing key; a missing key compares as "".
    EXPECT_EQ(status.count("state") ? status.at("state") : "", "running");
    EXPECT_EQ(status.count("version") ? status.at("version") : "", version);
    const pid_t pid = sandbox_->servicePid(kLabel);
    EXPECT_TRUE(kxstandins::processRunning(pid)) << "pid " << pid;
    // With oldPid given, a new pid and a dead old process prove the daemon was restarted rather
    // than left running.
    if (oldPid > 0) {
      EXPECT_NE(pid, oldPid);
      EXPECT_FALSE(kxstandins::processRunning(oldPid));
    }
  }

  void expectInstalled(const std::string& version) const {
    EXPECT_EQ(sandbox_->installedVersion(), version);
    // The file the installed package puts in the sandbox, holding its version.
    EXPECT_EQ(readFile(sandbox_->root() + "/Library/Application Support/KX/agent/kxagent.txt"),
              "KX agent " + version + "\n");
  }

  // After a run that reached the end: nothing but the log and the lock left.
  void expectDownloadRemoved() const {
    EXPECT_EQ(entriesOf(tmp_), (std::vector<std::string>{kLogName, kLockName}));
  }

  // The lock file: a private regular file holding one stamp in [from, to].
  void expectLockStamp(long long from, long long to) const {
    struct stat info {};
    // lstat, so a symbolic link at the lock path counts as not a regular file instead of being
    // followed.
    ASSERT_EQ(lstat(lockPath().c_str(), &info), 0) << "no lock file";
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string content = readFile(lockPath());
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    // stoll reads the leading number; comparing the content with that number plus "\n" rejects
    // blanks, leading zeros and trailing text. "123\n" passes, " 123\n" and "0123\n" fail.
    const long long stamp = std::stoll(content);
    EXPECT_EQ(content, std::to_string(stamp) + "\n");
    // The caller reads nowMs() before the run and after it, so the stamp must fall within the run.
    EXPECT_GE(stamp, from);
    EXPECT_LE(stamp, to);
  }

  static SharedSite* site_;
  std::string work_;
  std::string tmp_;
  std::unique_ptr<Sandbox> sandbox_;
};

SharedSite* UpdateEndToEndTest::site_ = nullptr;

// The records of a verified download of the shared package, from the
// published version to the computed digest.
std::vector<std::string> verifiedDownloadRecords(const std::string& root, const std::string& name,
                                                 const std::string& digest, size_t size) {
  const std::string bytes = std::to_string(size);
  // The digest is logged twice, as published and as computed, and both equal `digest` when the
  // download is intact.
  return {"ROOT:NFY - Available version is 2.0.0.0",
          "ROOT:NFY - Downloaded md5 is " + digest,
          "ROOT:NFY - File size for " + root + "/" + name + " is " + bytes + " bytes",
          "ROOT:NFY - Loading 100%",
          "ROOT:NFY - Setup downloaded [" + bytes + " bytes]",
          "ROOT:NFY - Computed md5 is " + digest};
}

// The exact record texts, including the trailing quote in the "Upgrading" line.
const std::vector<std::string> kInstallRecords = {
    "ROOT:NFY - Agent Stopping ....", "ROOT:NFY - Agent Stopped", "ROOT:NFY - Upgrading agent ...'",
    "ROOT:NFY - Agent Installed",     "ROOT:NFY - Agent Started", "ROOT:NFY - Agent Update done"};

// --- Result 9: the installation sequence -----------------------------------

TEST_F(UpdateEndToEndTest, PackageIsDownloadedVerifiedInstalledAndTheAgentRestarted) {
  const pid_t oldPid = installOldAgent();
  const size_t journalBefore = sandbox_->journal().size();
  const std::string url = site_->url("pkg");
  const std::string root = url + "/" + archDir();
  const long long before = nowMs();

  // Result 9 is the end of a run that went through the installation.
  const RunResult run = runDebug(url + "/", "1.0.0.0");  // the one trailing slash is dropped

  ASSERT_EQ(run.exitCode(), 9) << run.describe();
  const std::string digest = site_->packageDigest;
  EXPECT_EQ(
      records(),
      concat(concat(discoveryStart("1.0.0.0", url), summaryRecords(root, tmp_, "setup.pkg")),
             concat(verifiedDownloadRecords(root, "setup.pkg", digest, site_->packageBytes.size()),
                    kInstallRecords)));
  // Stop, install and start in this order; the installer gets the downloaded file inside tmp_.
  EXPECT_EQ(journalFrom(journalBefore),
            (std::vector<JournalEntry>{
                {"launchctl", 0, {"unload", kPlist}},
                {"installer", 0, {"-target", "/", "-pkg", tmpPath("setup.pkg")}},
                {"launchctl", 0, {"load", kPlist}},
            }));
  // Then the new version is installed, the daemon runs under a new pid, the download is gone and
  // the lock keeps a stamp from this run.
  expectInstalled("2.0.0.0");
  expectDaemonRunning("2.0.0.0", oldPid);
  expectDownloadRemoved();
  expectLockStamp(before, nowMs());
}

TEST_F(UpdateEndToEndTest, DiskImageIsAttachedBeforeTheStopAndDetachedBeforeTheStart) {
  const pid_t oldPid = installOldAgent();
  const size_t journalBefore = sandbox_->journal().size();
  const std::string url = site_->url("dmg");
  const std::string root = url + "/" + archDir();

  // The dmg tree has no setup.pkg, so the probe for it fails with 404 first and the image is used
  // next.
  const RunResult run = runDebug(url, "1.0.0.0");

  ASSERT_EQ(run.exitCode(), 9) << run.describe();
  const std::string mounted = sandbox_->volumesDir() + "/KX Agent/setup.pkg";
  const std::string digest = md5Hex(readFile(site_->newImage));
  EXPECT_EQ(records(),
            concat(concat(concat(discoveryStart("1.0.0.0", url),
                                 {"ROOT:ERR - Request " + root + "/setup.pkg failed : [404]"}),
                          summaryRecords(root, tmp_, "setup.dmg")),
                   concat(concat(verifiedDownloadRecords(root, "setup.dmg", digest,
                                                         fs::file_size(site_->newImage)),
                                 {"ROOT:DBG - Mounted device is /dev/disk2",
                                  "ROOT:DBG - Mounted device is /dev/disk2s1",
                                  "ROOT:DBG - PKG path is " + mounted}),
                          kInstallRecords)));
  // The image is attached before the stop and detached before the start, so a failed attach never
  // leaves the agent stopped.
  EXPECT_EQ(journalFrom(journalBefore),
            (std::vector<JournalEntry>{
                {"hdiutil", 0, {"attach", tmpPath("setup.dmg"), "-nobrowse"}},
                {"launchctl", 0, {"unload", kPlist}},
                {"installer", 0, {"-target", "/", "-pkg", mounted}},
                {"hdiutil", 0, {"detach", "/dev/disk2s1"}},
                {"launchctl", 0, {"load", kPlist}},
            }));
  // Nothing is left mounted after the detach.
  EXPECT_EQ(entriesOf(sandbox_->volumesDir()), std::vector<std::string>{});
  expectInstalled("2.0.0.0");
  expectDaemonRunning("2.0.0.0", oldPid);
  expectDownloadRemoved();
}

TEST_F(UpdateEndToEndTest, SkipInstallRunsEveryStageButNeverCallsTheInstaller) {
  const pid_t oldPid = installOldAgent();
  const size_t journalBefore = sandbox_->journal().size();

  // -S instead of -D; the address is still hexadecimal.
  const RunResult run = runUpdate({"-S", toHex(site_->url("dmg")), "1.0.0.0"});

  ASSERT_EQ(run.exitCode(), 9) << run.describe();
  EXPECT_TRUE(HasInOrder(
      records(),
      {"ROOT:NFY - Computed md5 is " + md5Hex(readFile(site_->newImage)),
       "ROOT:DBG - Mounted device is /dev/disk2s1", "ROOT:NFY - Agent Stopping ....",
       "ROOT:NFY - Agent Stopped", "ROOT:NFY - Agent Started", "ROOT:NFY - Agent Update done"}));
  EXPECT_TRUE(HasNoRecordContaining(records(), "Upgrading agent"));
  EXPECT_TRUE(HasNoRecordContaining(records(), "Installed"));
  // The journal is the same as in a full run, minus the installer call.
  EXPECT_EQ(journalFrom(journalBefore),
            (std::vector<JournalEntry>{
                {"hdiutil", 0, {"attach", tmpPath("setup.dmg"), "-nobrowse"}},
                {"launchctl", 0, {"unload", kPlist}},
                {"hdiutil", 0, {"detach", "/dev/disk2s1"}},
                {"launchctl", 0, {"load", kPlist}},
            }));
  // The old version stays installed, while the daemon is still stopped and restarted.
  expectInstalled("1.0.0.0");
  expectDaemonRunning("1.0.0.0", oldPid);
  expectDownloadRemoved();
}

TEST_F(UpdateEndToEndTest, StopFailureStillInstallsAndStartsTheAgent) {
  installOldAgent(/*startDaemon=*/false);  // launchctl unload fails: nothing is loaded
  const size_t journalBefore = sandbox_->journal().size();

  const RunResult run = runDebug(site_->url("pkg"), "1.0.0.0");

  // The failed stop is logged, but the run goes on to install and start.
  ASSERT_EQ(run.exitCode(), 9) << run.describe();
  const std::vector<std::string> all = records();
  EXPECT_TRUE(
      HasInOrder(all, {"ROOT:NFY - Agent Stopping ....", "ROOT:ERR - Fail to stop agent: [256]",
                       "ROOT:NFY - Upgrading agent ...'", "ROOT:NFY - Agent Installed",
                       "ROOT:NFY - Agent Started", "ROOT:NFY - Agent Update done"}));
  EXPECT_EQ(all.back(), "ROOT:NFY - Agent Update done");
  EXPECT_TRUE(HasNoRecordContaining(all, "Agent Stopped"));
  EXPECT_EQ(journalFrom(journalBefore),
            (std::vector<JournalEntry>{
                {"launchctl", 1, {"unload", kPlist}},
                {"installer", 0, {"-target", "/", "-pkg", tmpPath("setup.pkg")}},
                {"launchctl", 0, {"load", kPlist}},
            }));
  expectInstalled("2.0.0.0");
  expectDaemonRunning("2.0.0.0");
  expectDownloadRemoved();
}

// A setup whose digest is right but that the tools refuse.
struct ToolFailureCase {
  // Fields: the case label, the tree below the site, the run's last records, the journal of the
  // run, whether the daemon got a new pid, and whether the downloaded image stays in tmp_.
  const char* name;
  std::string tree;
  std::vector<std::string> records;  // the run's last records
  std::vector<JournalEntry> journal;
  bool daemonRestarted;
  bool downloadKept;
};

TEST_F(UpdateEndToEndTest, SetupThatTheToolsRefuseStillEndsWithNine) {
  const std::vector<ToolFailureCase> cases = {
      // Nothing is stopped, nothing detached, and the image stays.
      {"an image that cannot be attached",
       "baddmg",
       {"ROOT:NFY - Computed md5 is " + site_->packageDigest, "ROOT:ERR - Unable to attach setup"},
       {{"hdiutil", 1, {"attach", "@TMP/setup.dmg", "-nobrowse"}}},
       false,
       true},
      // The agent is started again all the same.
      {"a package that the installer refuses",
       "badpkg",
       {"ROOT:NFY - Agent Stopping ....", "ROOT:NFY - Agent Stopped",
        "ROOT:NFY - Upgrading agent ...'", "ROOT:ERR - Fail to install agent : [256]",
        "ROOT:NFY - Agent Started", "ROOT:NFY - Agent Update done"},
       {{"launchctl", 0, {"unload", kPlist}},
        {"installer", 1, {"-target", "/", "-pkg", "@TMP/setup.pkg"}},
        {"launchctl", 0, {"load", kPlist}}},
       true,
       false},
  };
  int index = 0;
  // Taken by value, so the journal's arguments can be rewritten per case.
  for (ToolFailureCase test : cases) {
    SCOPED_TRACE(test.name);
    // The previous case's daemon is stopped before its sandbox is replaced; each case gets a new
    // sandbox and a new tmp directory.
    sandbox_->killServices();
    sandbox_ = std::make_unique<Sandbox>(work_ + "/root" + std::to_string(index));
    useTmp(work_ + "/tmp" + std::to_string(index++));
    for (JournalEntry& entry : test.journal) {
      for (std::string& arg : entry.args) {
        // "@TMP/setup.dmg" becomes tmpPath("setup.dmg"); substr(5) drops the five characters of
        // the prefix.
        if (arg.rfind("@TMP/", 0) == 0) {
          arg = tmpPath(arg.substr(5));
        }
      }
    }
    const pid_t oldPid = installOldAgent();
    const size_t journalBefore = sandbox_->journal().size();

    const RunResult run = runDebug(site_->url(test.tree), "1.0.0.0");

    ASSERT_EQ(run.exitCode(), 9) << run.describe();
    const std::vector<std::string> all = records();
    ASSERT_GE(all.size(), test.records.size());
    // Only the tail is compared: the last test.records.size() records.
    EXPECT_EQ(std::vector<std::string>(all.end() - test.records.size(), all.end()), test.records);
    EXPECT_EQ(journalFrom(journalBefore), test.journal);
    expectInstalled("1.0.0.0");
    if (test.daemonRestarted) {
      expectDaemonRunning("1.0.0.0", oldPid);
    } else {
      // No stop happened, so the daemon keeps the pid from the set-up.
      expectDaemonRunning("1.0.0.0");
      EXPECT_EQ(sandbox_->servicePid(kLabel), oldPid);
    }
    EXPECT_EQ(entriesOf(sandbox_->volumesDir()), std::vector<std::string>{});
    if (test.downloadKept) {
      // Sorted order puts the image between the log and the lock.
      EXPECT_EQ(entriesOf(tmp_), (std::vector<std::string>{kLogName, "setup.dmg", kLockName}));
    } else {
      expectDownloadRemoved();
    }
  }
}

// --- Result 0 and the lock file that it keeps ------------------------------

TEST_F(UpdateEndToEndTest, UpToDateRunEndsWithZeroAndItsLockRefusesTheNextStart) {
  const std::string url = site_->url("pkg");
  const std::string root = url + "/" + archDir();
  const size_t requestsBefore = site_->requestCount();

  // The installed version equals the published one, so the run ends with 0.
  const RunResult first = runDebug(url, "2.0.0.0");

  ASSERT_EQ(first.exitCode(), 0) << first.describe();
  EXPECT_EQ(records(),
            concat(concat(discoveryStart("2.0.0.0", url), summaryRecords(root, tmp_, "setup.pkg")),
                   {"ROOT:NFY - Available version is 2.0.0.0",
                    "ROOT:NFY - Current version is up to date. Nothing to do"}));
  // The version file and one probe; nothing downloaded.
  EXPECT_EQ(site_->requestCount() - requestsBefore, 2u);
  // The stamp written by the first run, kept to rebuild the refusal record and to check that the
  // second run leaves it as it is.
  const std::string lock = readFile(lockPath());
  ASSERT_FALSE(lock.empty());

  // Started within the hour of the first run, so the lock refuses it before any request.
  const RunResult second = runDebug(url, "2.0.0.0");

  ASSERT_EQ(second.exitCode(), 0) << second.describe();
  EXPECT_EQ(records(),
            concat(startRecords("2.0.0.0", url, true),
                   {"ROOT:NFY - Another instance of has been launched less than one hour ago " +
                    localTimeOf(std::stoll(lock)) + " : lock file location is " + lockPath()}));
  EXPECT_EQ(readFile(lockPath()), lock);
  EXPECT_EQ(site_->requestCount() - requestsBefore, 2u);
  // This test installs nothing, so the whole journal must be empty.
  EXPECT_EQ(sandbox_->journal(), std::vector<JournalEntry>{});
}

// What the lock file holds before a run, and whether the run goes ahead. The
// run itself finds the agent up to date (result 0 either way).
struct LockCase {
  const char* name;
  // The lock file's content, from the current time in ms.
  std::function<std::string(long long now)> content;
  bool refused;
  // These come after the lock check. When non-empty, the "Lock file replaced" warning is expected
  // after them.
  std::vector<std::string> extraRecords;  // between the lock check and the run
};

TEST_F(UpdateEndToEndTest, LockFileStampDecidesWhetherTheRunGoesAhead) {
  // The warning logged when the existing lock is not accepted and is rewritten.
  const std::string lockReplaced =
      "ROOT:WRN - Lock file replaced (not a regular file of this user holding a time) : ";
  const std::vector<LockCase> cases = {
      // Ten seconds inside the hour: the start-up delay cannot carry it over.
      {"stamped 3,590,000 ms ago",
       [](long long now) { return std::to_string(now - kHourMs + 10000) + "\n"; },
       true,
       {}},
      // The child reads the clock later still, so its age is above 3,600,000.
      {"stamped 3,600,001 ms ago",
       [](long long now) { return std::to_string(now - kHourMs - 1) + "\n"; },
       false,
       {}},
      {"stamped a day ago",
       [](long long now) { return std::to_string(now - 24 * kHourMs) + "\n"; },
       false,
       {}},
      {"stamped a minute in the future",
       [](long long now) { return std::to_string(now + 60000) + "\n"; },
       true,
       {}},
      {"recent digits followed by letters",
       [](long long now) { return std::to_string(now - 1000) + "abc\n"; },
       true,
       {}},
      {"recent stamp between blanks, then a second line",
       [](long long now) { return "  " + std::to_string(now - 1000) + " \t\nxyz\n"; },
       true,
       {}},
      // No number: replaced, so that a crash cannot block every later run.
      {"empty file",
       [](long long) { return std::string(); },
       false,
       {"ROOT:ERR - checkLockFile error : stoll"}},
      {"letters only",
       [](long long) { return std::string("garbage\n"); },
       false,
       {"ROOT:ERR - checkLockFile error : stoll"}},
  };
  const std::string url = site_->url("pkg");
  int index = 0;
  for (const LockCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh tmp directory per case, so no earlier lock or log interferes.
    useTmp(work_ + "/tmp" + std::to_string(index++));
    // Read just before the lock is written; the child reads its clock later, so ages only grow.
    // now - kHourMs - 1 is at least 3,600,001 ms old by then.
    const long long now = nowMs();
    const std::string content = test.content(now);
    writeFile(lockPath(), content);
    // The mode the program itself gives its lock, so only the content differs between cases.
    ASSERT_EQ(chmod(lockPath().c_str(), 0600), 0);

    const RunResult run = runDebug(url, "2.0.0.0");

    ASSERT_EQ(run.exitCode(), 0) << run.describe();
    std::vector<std::string> expected = startRecords("2.0.0.0", url, true);
    if (test.refused) {
      expected.push_back(
          "ROOT:NFY - Another instance of has been launched less than one hour ago " +
          localTimeOf(std::stoll(content)) + " : lock file location is " + lockPath());
      EXPECT_EQ(records(), expected);
      // A refused run leaves the lock untouched.
      EXPECT_EQ(readFile(lockPath()), content);
      continue;
    }
    expected = concat(expected, test.extraRecords);
    // Only the cases whose content holds no number expect the replacement warning.
    if (!test.extraRecords.empty()) {
      expected.push_back(lockReplaced + lockPath());
    }
    expected.push_back("ROOT:NFY - tempdir is [" + tmp_ + "]");
    EXPECT_TRUE(HasInOrder(records(), expected));
    EXPECT_EQ(records().back(), "ROOT:NFY - Current version is up to date. Nothing to do");
    // An accepted run writes a new stamp from this run.
    expectLockStamp(now, nowMs());
  }
}

// --- Results that end the run before the installation ----------------------

struct EarlyEndCase {
  const char* name;
  std::string tree;     // below the site's address
  std::string version;  // the installed version given
  int result;
  std::vector<std::string> records;  // in this order among the run's records
  bool downloaded;                   // the package was fetched
};

TEST_F(UpdateEndToEndTest, DiscoveryAndVerificationFailuresEndWithTheirResults) {
  // For example "/macosx/amd64", the first root the program tries.
  const std::string dir = "/" + archDir();
  const std::string size = std::to_string(site_->packageBytes.size());
  const std::string digest = site_->packageDigest;
  // The digest written to badmd5 by prepareSite.
  const std::string wrong = "00112233445566778899aabbccddeeff";
  // Computed digest first, then the published one.
  const std::string wrongHash =
      "ROOT:WRN - Re-download setup file because current one has a "
      "wrong hash: " +
      digest + " vs " + wrong;
  const std::string base = site_->server->url();
  const std::vector<EarlyEndCase> cases = {
      {"installed version with three parts",
       "pkg",
       "1.2.3",
       4,
       {"ROOT:ERR - Invalid current version 1.2.3"},
       false},
      {"installed version with negative parts",
       "pkg",
       "-1.-1.-1.-1",
       4,
       {"ROOT:ERR - Invalid current version -1.-1.-1.-1"},
       false},
      {"no version file under any root",
       "nothing",
       "1.0.0.0",
       5,
       {"ROOT:ERR - Request " + base + "/nothing" + dir + "/version_long.txt failed : [404]",
        "ROOT:ERR - Request " + base + "/nothing/macosx/version_long.txt failed : [404]",
        "ROOT:ERR - Failed to get any correct setup paths"},
       false},
      {"a version file but no package",
       "nosetup",
       "1.0.0.0",
       5,
       {"ROOT:ERR - Request " + base + "/nosetup" + dir + "/setup.pkg failed : [404]",
        "ROOT:ERR - Request " + base + "/nosetup" + dir + "/setup.dmg failed : [404]",
        "ROOT:ERR - Request " + base + "/nosetup" + dir + "/Fernview.dmg failed : [404]",
        "ROOT:ERR - Failed to get any correct setup paths"},
       false},
      {"no digest file",
       "nomd5",
       "1.0.0.0",
       7,
       {"ROOT:NFY - Available version is 2.0.0.0",
        "ROOT:ERR - Request " + base + "/nomd5" + dir + "/setup.pkg.md5 failed : [404]",
        "ROOT:ERR - No md5 available for the setup [404]", "ROOT:ERR - Invalid setup md5"},
       false},
      {"a digest that never matches",
       "badmd5",
       "1.0.0.0",
       7,
       {"ROOT:NFY - Downloaded md5 is " + wrong,
        "ROOT:NFY - File size for " + base + "/badmd5" + dir + "/setup.pkg is " + size + " bytes",
        "ROOT:NFY - Setup downloaded [" + size + " bytes]", wrongHash,
        "ROOT:NFY - Setup downloaded [" + size + " bytes]", wrongHash,
        "ROOT:NFY - Setup downloaded [" + size + " bytes]", wrongHash,
        "ROOT:ERR - Invalid setup md5"},
       true},
  };
  int index = 0;
  for (const EarlyEndCase& test : cases) {
    SCOPED_TRACE(test.name);
    useTmp(work_ + "/tmp" + std::to_string(index++));
    const size_t requestsBefore = site_->requestCount();
    const long long before = nowMs();

    const RunResult run = runDebug(base + "/" + test.tree, test.version);

    EXPECT_EQ(run.exitCode(), test.result) << run.describe();
    const std::vector<std::string> all = records();
    EXPECT_TRUE(HasInOrder(all, test.records));
    // The run must end on the case's last expected record.
    EXPECT_EQ(all.back(), test.records.back());
    // The lock stays; nothing was installed, the daemon was never touched.
    expectLockStamp(before, nowMs());
    EXPECT_EQ(sandbox_->journal(), std::vector<JournalEntry>{});
    // A wrong digest deletes each download; none is left behind.
    EXPECT_EQ(entriesOf(tmp_), (std::vector<std::string>{kLogName, kLockName}));
    size_t packageGets = 0;
    const std::vector<std::string> log = site_->server->accessLog();
    for (size_t i = requestsBefore; i < log.size(); ++i) {
      // Counts GETs of setup.pkg after requestsBefore. The blank after the name keeps
      // "setup.pkg.md5" from matching, and the prefix test leaves out HEAD probes.
      packageGets +=
          log[i].rfind("GET ", 0) == 0 && log[i].find("/setup.pkg ") != std::string::npos;
    }
    // Only badmd5 downloads, and does so three times.
    EXPECT_EQ(packageGets, test.downloaded ? 3u : 0u);
    if (test.result == 4) {
      // A rejected version ends the run before any request reaches nginx.
      EXPECT_EQ(site_->requestCount(), requestsBefore) << "no request before the checks pass";
    }
  }
}

TEST_F(UpdateEndToEndTest, UnprivilegedRunEndsWithOneWithoutRequestAndRemovesTheLock) {
  // The program is copied where the unprivileged account can run it, and the
  // account owns the temporary directory.
  const std::string program = work_ + "/update";
  // The copy sits in work_, which SetUp made 0755, so the unprivileged account can reach and run
  // it.
  fs::copy_file(kUpdateProgram, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // The unprivileged account must own tmp_ to create the log there.
  ASSERT_EQ(chown(tmp_.c_str(), kNobody, kNogroup), 0);
  const size_t requestsBefore = site_->requestCount();
  const std::string url = site_->url("pkg");
  RunOptions options;
  options.program = program;
  options.asNobody = true;

  const RunResult run = runDebug(url, "1.0.0.0", options);

  // Result 1 comes after the lock was taken; the run then removes it, as the last record shows.
  ASSERT_EQ(run.exitCode(), 1) << run.describe();
  EXPECT_EQ(records(), concat(startRecords("1.0.0.0", url, false),
                              {"ROOT:ERR - Need priveledged user or root user",
                               "ROOT:NFY - Remove lock file"}));
  struct stat info {};
  ASSERT_EQ(stat(tmpPath(kLogName).c_str(), &info), 0);
  // A log owned by kNobody shows that the child really ran as that account.
  EXPECT_EQ(info.st_uid, kNobody) << "the run did not drop its privileges";
  // Only the log is left: the lock was removed and nothing was downloaded.
  EXPECT_EQ(entriesOf(tmp_), std::vector<std::string>{kLogName});
  EXPECT_EQ(site_->requestCount(), requestsBefore);
}

TEST_F(UpdateEndToEndTest, ArchitectureWithoutServerEntryEndsWithThreeWithoutRequest) {
  const auto probe = kxstandins::run({"setarch", "i686", "uname", "-m"});
  // Skips the test where setarch is missing or cannot report i686.
  if (probe.exitCode() != 0 || probe.out != "i686\n") {
    GTEST_SKIP() << "setarch cannot make this machine report i686: " << probe.describe();
  }
  // execve does not search PATH, so the full path of setarch is looked up in fixed folders. The
  // bare name is a fallback that execve cannot run.
  const std::string setarch = [] {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
      const std::string candidate = std::string(dir) + "/setarch";
      if (access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    return std::string("setarch");
  }();
  const size_t requestsBefore = site_->requestCount();
  const std::string url = site_->url("pkg");
  RunOptions options;
  options.wrapper = {setarch, "i686"};
  const long long before = nowMs();

  const RunResult run = runDebug(url, "1.0.0.0", options);

  ASSERT_EQ(run.exitCode(), 3) << run.describe();
  // The child reports i686, for which the program has no server folder, so the run ends with 3
  // before any request.
  EXPECT_EQ(records(), concat(discoveryStart("1.0.0.0", url, "i686"),
                              {"ROOT:ERR - Failed to get any correct setup paths"}));
  EXPECT_EQ(site_->requestCount(), requestsBefore);
  expectLockStamp(before, nowMs());
}

// --- Servers that nginx cannot imitate -------------------------------------

// An update server held in memory: the version file, the digest and the
// package below /<archDir>; `package` answers HEAD and GET of the package.
class ScriptedServer {
 public:
  using PackageHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // An empty prefix places the files at "/macosx/<arch>/..." of the server. The package handler
  // also answers HEAD, so one function serves both the probe and the download.
  ScriptedServer(const std::string& prefix, const std::string& digest, PackageHandler package) {
    const std::string dir = prefix + "/" + archDir();
    http_.serve(dir + "/version_long.txt", "2.0.0.0\n");
    http_.serve(dir + "/setup.pkg.md5", digest + "  setup.pkg\n");
    http_.server().Get(dir + "/setup.pkg", std::move(package));
    // The server accepts connections once start() returns, before the test starts the child.
    http_.start();
  }

  kxtest::TestHttpServer& http() { return http_; }
  std::string url() const { return http_.url(); }
  // Counts GET requests whose "METHOD path" ends with pathEnd: "GET /macosx/amd64/setup.pkg" ends
  // with "/setup.pkg", while the ".md5" request does not.
  int gets(const std::string& pathEnd) const {
    int count = 0;
    for (const std::string& request : http_.requests()) {
      count += request.rfind("GET ", 0) == 0 && request.size() >= pathEnd.size() &&
               request.compare(request.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0;
    }
    return count;
  }

 private:
  kxtest::TestHttpServer http_;
};

TEST_F(UpdateEndToEndTest, DownloadNotAnsweredEndsWithTwoAndTheNextStartRunsAtOnce) {
  const pid_t oldPid = installOldAgent();
  const size_t journalBefore = sandbox_->journal().size();
  const std::string bytes = site_->packageBytes;
  // The probe finds the package; the download itself is refused.
  ScriptedServer server("", site_->packageDigest,
                        [bytes](const httplib::Request& request, httplib::Response& response) {
                          // The probe sees the full body and thus a length; only the GET is
                          // refused.
                          if (request.method == "HEAD") {
                            response.set_content(bytes, "application/octet-stream");
                          } else {
                            response.status = 404;
                            response.set_content("gone\n", "text/plain");
                          }
                        });
  const std::string package = server.url() + "/" + archDir() + "/setup.pkg";

  const RunResult first = runDebug(server.url(), "1.0.0.0");

  // Result 2 is a download the server refused.
  ASSERT_EQ(first.exitCode(), 2) << first.describe();
  const std::vector<std::string> firstRecords = records();
  EXPECT_TRUE(HasInOrder(firstRecords, {"ROOT:NFY - Lock file is [" + lockPath() + "]",
                                        "ROOT:NFY - Downloaded md5 is " + site_->packageDigest,
                                        "ROOT:ERR - Request " + package + " failed : [404]",
                                        "ROOT:ERR - 'Fail to download setup file: [404]",
                                        "ROOT:NFY - Remove lock file"}));
  EXPECT_EQ(firstRecords.back(), "ROOT:NFY - Remove lock file");
  // symlink_status, so even a dangling link at the lock path would count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(lockPath())));
  // A refused download is not retried.
  EXPECT_EQ(server.gets("/setup.pkg"), 1) << "no second download after a refused one";

  // The lock was removed, so this start is not refused and downloads again at once.
  const RunResult second = runDebug(server.url(), "1.0.0.0");

  ASSERT_EQ(second.exitCode(), 2) << second.describe();
  EXPECT_TRUE(HasInOrder(records(), {"ROOT:NFY - Lock file is [" + lockPath() + "]",
                                     "ROOT:ERR - 'Fail to download setup file: [404]"}));
  EXPECT_EQ(server.gets("/setup.pkg"), 2);
  // The agent was never stopped.
  EXPECT_EQ(journalFrom(journalBefore), std::vector<JournalEntry>{});
  expectDaemonRunning("1.0.0.0");
  EXPECT_EQ(sandbox_->servicePid(kLabel), oldPid);
}

TEST_F(UpdateEndToEndTest, ProbeLengthDifferentFromTheBodyEndsWithSixAndKeepsTheDownload) {
  const std::string bytes = site_->packageBytes;
  ScriptedServer server("", site_->packageDigest,
                        [bytes](const httplib::Request& request, httplib::Response& response) {
                          // The probe announces one byte more than is sent.
                          response.set_content(request.method == "HEAD" ? bytes + "x" : bytes,
                                               "application/octet-stream");
                        });
  const std::string size = std::to_string(bytes.size());
  const std::string announced = std::to_string(bytes.size() + 1);
  // Each attempt compares the received size with the probe's, which is one byte more.
  const std::string retry = "ROOT:WRN - Downloaded size is " + size + " bytes. Expected size is " +
                            announced + " bytes - try again";
  const long long before = nowMs();

  const RunResult run = runDebug(server.url(), "1.0.0.0");

  ASSERT_EQ(run.exitCode(), 6) << run.describe();
  const std::vector<std::string> all = records();
  EXPECT_TRUE(HasInOrder(all, {"ROOT:NFY - File size for " + server.url() + "/" + archDir() +
                                   "/setup.pkg is " + announced + " bytes",
                               "ROOT:NFY - Setup downloaded [" + size + " bytes]", retry,
                               "ROOT:NFY - Setup downloaded [" + size + " bytes]", retry,
                               "ROOT:NFY - Setup downloaded [" + size + " bytes]", retry,
                               "ROOT:ERR - Invalid setup size"}));
  EXPECT_EQ(all.back(), "ROOT:ERR - Invalid setup size");
  // Three GETs before result 6.
  EXPECT_EQ(server.gets("/setup.pkg"), 3);
  // The last download stays, for its owner only; the lock too.
  EXPECT_EQ(readFile(tmpPath("setup.pkg")), bytes);
  struct stat info {};
  ASSERT_EQ(lstat(tmpPath("setup.pkg").c_str(), &info), 0);
  // Owner-only mode on the kept download.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  expectLockStamp(before, nowMs());
  EXPECT_EQ(sandbox_->journal(), std::vector<JournalEntry>{});
}

TEST_F(UpdateEndToEndTest, DigestWrongTwiceThenRightInstallsAfterTheThirdDownload) {
  const pid_t oldPid = installOldAgent();
  const std::string bytes = site_->packageBytes;
  std::string damaged = bytes;
  // XOR with 0x20 flips one bit of the middle byte, so the size stays the same and only the digest
  // differs.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x20);
  // Shared so every copy of the handler uses the same counter.
  auto downloads = std::make_shared<std::atomic<int>>(0);
  ScriptedServer server(
      "", site_->packageDigest,
      [bytes, damaged, downloads](const httplib::Request& request, httplib::Response& response) {
        const bool get = request.method == "GET";
        // fetch_add returns the count before adding, so GETs 0 and 1 get the damaged bytes and GET
        // 2 gets the good ones. HEAD short-circuits and does not count.
        const bool bad = get && downloads->fetch_add(1) < 2;
        response.set_content(bad ? damaged : bytes, "application/octet-stream");
      });
  const std::string wrongHash =
      "ROOT:WRN - Re-download setup file because current one has a "
      "wrong hash: " +
      md5Hex(damaged) + " vs " + site_->packageDigest;

  const RunResult run = runDebug(server.url(), "1.0.0.0");

  ASSERT_EQ(run.exitCode(), 9) << run.describe();
  EXPECT_TRUE(HasInOrder(records(), concat({wrongHash, wrongHash,
                                            "ROOT:NFY - Computed md5 is " + site_->packageDigest},
                                           kInstallRecords)));
  // The third download is the good one, so no more are needed.
  EXPECT_EQ(server.gets("/setup.pkg"), 3);
  expectInstalled("2.0.0.0");
  expectDaemonRunning("2.0.0.0", oldPid);
  expectDownloadRemoved();
}

struct LengthHeaderCase {
  const char* name;
  std::string headerLine;  // in the probe's answer, "" for none
  int result;
  std::string lastRecord;
};

TEST_F(UpdateEndToEndTest, ProbeLengthHeaderThatIsNoNumberEndsWithElevenThroughTheException) {
  const std::vector<LengthHeaderCase> cases = {
      // The client reads a name spelled with a blank before its colon as
      // "Content-Length"; libcurl itself does not, and lets it through.
      {"letters", "Content-Length : abc\r\n", 11, "ROOT:ERR - Exception : stoull"},
      {"beyond 64 bits", "Content-Length: 184467440737095516160\r\n", 11,
       "ROOT:ERR - Exception : stoull"},
      {"no length at all", "", 7, "ROOT:ERR - Failed to get any correct setup paths"},
  };
  const std::string dir = "/" + archDir();
  int index = 0;
  for (const LengthHeaderCase& test : cases) {
    SCOPED_TRACE(test.name);
    useTmp(work_ + "/tmp" + std::to_string(index++));
    const std::string header = test.headerLine;
    // The script gets copies of dir and header, so it does not depend on locals of the loop. Each
    // connection answers one request and is then closed.
    kxtest::RawHttpServer server([dir, header](kxtest::RawConnection& connection) {
      if (connection.method() == "GET" && connection.path() == dir + "/version_long.txt") {
        connection.send(
            "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n2.0.0.0\n");
      } else if (connection.method() == "HEAD" && connection.path() == dir + "/setup.pkg") {
        // The case's header line goes in unchanged; the empty case sends no length at all.
        connection.send("HTTP/1.1 200 OK\r\n" + header + "Connection: close\r\n\r\n");
      } else {
        // Anything else, the digest included, answers 404 with an empty body.
        connection.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
    });
    const long long before = nowMs();

    const RunResult run = runDebug(server.url(), "1.0.0.0");

    EXPECT_EQ(run.exitCode(), test.result) << run.describe();
    const std::vector<std::string> all = records();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), test.lastRecord) << joined(all);
    // The summary records come after the probe, so their absence shows where the run stopped.
    EXPECT_TRUE(HasNoRecordContaining(all, "version url"));  // the run ended at the probe
    expectLockStamp(before, nowMs());
  }
}

// --- The command line ------------------------------------------------------

TEST_F(UpdateEndToEndTest, WrongArgumentsPrintTheUsageAndEndWithOneTouchingNothing) {
  const std::string hex = toHex(site_->url("pkg"));
  // Too few, too many, an unknown or wrong-case flag, and two flags joined: each must give the
  // usage text and result 1.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {hex},
      {"-D", hex, "1.0.0.0", "extra"},
      {"-X", hex, "1.0.0.0"},  // an unknown flag
      {"-d", hex, "1.0.0.0"},  // flags are case-sensitive
      {"-DS", hex, "1.0.0.0"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult run = runUpdate(args);
    EXPECT_EQ(run.exitCode(), 1) << run.describe();
    EXPECT_EQ(run.out, kUsage);
    // The arguments are rejected before the log or the lock is created.
    EXPECT_EQ(entriesOf(tmp_), std::vector<std::string>{}) << "no log and no lock file";
  }
}

TEST_F(UpdateEndToEndTest, ExceptionEscapingToMainEndsWithElevenBeforeAnyLock) {
  // 8192 valid digits would decode to 4096 bytes, leaving no room for the end.
  const std::string hex(8192, '4');

  const RunResult run = runUpdate({"-D", hex, "1.0.0.0"});

  ASSERT_EQ(run.exitCode(), 11) << run.describe();
  // The exception's text ends standard output, without a line end.
  ASSERT_FALSE(run.out.empty());
  EXPECT_NE(run.out.back(), '\n') << run.describe();
  // The exception ends the run before the lock file exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(lockPath())));
}

// --- Safe forms ------------------------------------------------------------

// Something another user planted at the download's name before the run.
struct PlantCase {
  const char* name;
  // Called with the path to plant at and a victim file the test created.
  std::function<void(const std::string& at, const std::string& victim)> plant;
};

// Symbolic links to a victim file, and to where it would be created.
std::vector<PlantCase> symbolicLinkCases() {
  return {
      {"a symbolic link to a victim file",
       [](const std::string& at, const std::string& victim) {
         ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
       }},
      {"a symbolic link to a file that does not exist yet",
       [](const std::string& at, const std::string& victim) {
         // The victim is removed first, so the link dangles and writing through it would create
         // the victim.
         fs::remove(victim);
         ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
       }},
  };
}

TEST_F(UpdateEndToEndTest, WhatIsPlantedAtTheDownloadPathIsReplacedNeverWrittenThrough) {
  // Each case gets its own sandbox, tmp directory and victim, numbered by index.
  std::vector<PlantCase> cases = symbolicLinkCases();
  cases.push_back(
      {"a hard link to a victim file", [](const std::string& at, const std::string& victim) {
         ASSERT_EQ(link(victim.c_str(), at.c_str()), 0);
       }});
  // Its owner could rewrite it between the check and the installation; the
  // victim is a second name of that same file.
  cases.push_back({"a file of another user", [](const std::string& at, const std::string& victim) {
                     // The planted name and the victim are the same inode, owned by kNobody and
                     // writable by all.
                     ASSERT_EQ(chown(victim.c_str(), kNobody, kNogroup), 0);
                     ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
                     ASSERT_EQ(link(victim.c_str(), at.c_str()), 0);
                   }});
  const std::string victimContent = "must stay as it is\n";
  int index = 0;
  for (const PlantCase& test : cases) {
    SCOPED_TRACE(test.name);
    sandbox_->killServices();
    sandbox_ = std::make_unique<Sandbox>(work_ + "/root" + std::to_string(index));
    useTmp(work_ + "/tmp" + std::to_string(index));
    const std::string victim = work_ + "/victim" + std::to_string(index++);
    writeFile(victim, victimContent);
    test.plant(tmpPath("setup.pkg"), victim);
    // An ASSERT inside the lambda only returns from the lambda; this check stops the test as well.
    if (HasFatalFailure()) {
      return;
    }
    struct stat planted {};
    // The victim's state before the run. It is absent in the dangling-link case, where the check
    // becomes that nothing appeared.
    const bool victimExists = lstat(victim.c_str(), &planted) == 0;
    const pid_t oldPid = installOldAgent();

    const RunResult run = runDebug(site_->url("pkg"), "1.0.0.0");

    ASSERT_EQ(run.exitCode(), 9) << run.describe();
    EXPECT_TRUE(HasInOrder(records(), {"ROOT:NFY - Computed md5 is " + site_->packageDigest,
                                       "ROOT:NFY - Agent Installed"}));
    expectInstalled("2.0.0.0");
    expectDaemonRunning("2.0.0.0", oldPid);
    expectDownloadRemoved();
    struct stat after {};
    if (victimExists) {
      ASSERT_EQ(lstat(victim.c_str(), &after), 0);
      EXPECT_EQ(readFile(victim), victimContent);
      // Same inode, owner and mode: the victim was neither rewritten nor replaced.
      EXPECT_EQ(after.st_ino, planted.st_ino);
      EXPECT_EQ(after.st_uid, planted.st_uid);
      EXPECT_EQ(after.st_mode, planted.st_mode);
    } else {
      EXPECT_NE(lstat(victim.c_str(), &after), 0) << "created through the link";
    }
  }
}

TEST_F(UpdateEndToEndTest, LinkPlantedAtTheLockPathIsReplacedWithARecord) {
  std::vector<PlantCase> cases = symbolicLinkCases();
  cases.push_back({"a file of another user holding a recent stamp",
                   [](const std::string& at, const std::string&) {
                     writeFile(at, std::to_string(nowMs()) + "\n");
                     ASSERT_EQ(chown(at.c_str(), kNobody, kNogroup), 0);
                   }});
  // Recent enough to refuse a run if the program read it through the link, so a run that goes
  // ahead shows the link was not followed.
  const std::string victimContent = std::to_string(nowMs()) + "\n";  // a stamp that would refuse
  const std::string url = site_->url("pkg");
  int index = 0;
  for (const PlantCase& test : cases) {
    SCOPED_TRACE(test.name);
    useTmp(work_ + "/tmp" + std::to_string(index));
    const std::string victim = work_ + "/victim" + std::to_string(index++);
    writeFile(victim, victimContent);
    // In the third case the victim is written but never linked, and the lock path holds a file of
    // another user.
    test.plant(lockPath(), victim);
    if (HasFatalFailure()) {
      return;
    }
    const bool victimExisted = fs::exists(victim);
    const long long before = nowMs();

    const RunResult run = runDebug(url, "2.0.0.0");

    // The agent is up to date, so a run that gets past the lock ends with 0.
    ASSERT_EQ(run.exitCode(), 0) << run.describe();
    EXPECT_TRUE(HasInOrder(records(),
                           concat(startRecords("2.0.0.0", url, true),
                                  {"ROOT:WRN - Lock file replaced (not a regular file of this user "
                                   "holding a time) : " +
                                       lockPath(),
                                   "ROOT:NFY - Current version is up to date. Nothing to do"})));
    // A new lock of this user, a regular file, holding a stamp from this run.
    expectLockStamp(before, nowMs());
    if (victimExisted) {
      EXPECT_EQ(readFile(victim), victimContent);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "created through the link";
    }
  }
}

TEST_F(UpdateEndToEndTest, PasswordInTheServerAddressIsUsedButNeverLogged) {
  const std::string user = "kxupdate";
  const std::string password = "S3cr3t-pw";
  const std::string credentials = user + ":" + password;
  unsigned char encoded[64] = {};
  // 18 bytes of credentials encode to 24 Base64 characters plus the end byte, which fits the
  // 64-byte buffer.
  EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(credentials.data()),
                  static_cast<int>(credentials.size()));
  const std::string expected = "Basic " + std::string(reinterpret_cast<char*>(encoded));
  const std::string bytes = site_->packageBytes;
  // The tree lies one level up ("/macosx"), so the first root's version file
  // is a failed request whose record names the address too.
  kxtest::TestHttpServer http;
  auto refused = std::make_shared<std::atomic<int>>(0);
  // Requests carrying the right Authorization go on to the routes; any other is counted and
  // answered 401 with a Basic challenge.
  http.server().set_pre_routing_handler(
      [expected, refused](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Authorization") == expected) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        refused->fetch_add(1);
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"updates\"");
        return httplib::Server::HandlerResponse::Handled;
      });
  http.serve("/macosx/version_long.txt", "2.0.0.0\n");
  http.serve("/macosx/setup.pkg.md5", site_->packageDigest + "  setup.pkg\n");
  http.serve("/macosx/setup.pkg", bytes);
  http.start();
  // The credentials are put in the address, as user:password@ before the host.
  const std::string address = "http://" + credentials + "@127.0.0.1:" + std::to_string(http.port());
  // The form the records must show: the password replaced by "***".
  const std::string shown = "http://" + user + ":***@127.0.0.1:" + std::to_string(http.port());
  const pid_t oldPid = installOldAgent();

  const RunResult run = runDebug(address, "1.0.0.0");

  ASSERT_EQ(run.exitCode(), 9) << run.describe();
  // The counter proves every request, failed ones included, carried the credentials.
  EXPECT_EQ(refused->load(), 0) << "a request went without the credentials";
  const std::vector<std::string> all = records();
  EXPECT_TRUE(HasInOrder(
      all, {"ROOT:NFY - Udpate server : " + shown,
            "ROOT:ERR - Request " + shown + "/" + archDir() + "/version_long.txt failed : [404]",
            "ROOT:NFY - version url = " + shown + "/macosx/version_long.txt",
            "ROOT:NFY - setup url   = " + shown + "/macosx/setup.pkg",
            "ROOT:NFY - md5 url     = " + shown + "/macosx/setup.pkg.md5",
            "ROOT:NFY - File size for " + shown + "/macosx/setup.pkg is " +
                std::to_string(bytes.size()) + " bytes",
            "ROOT:NFY - Agent Update done"}));
  // The whole log, not just the last run, must be free of the password.
  EXPECT_TRUE(HasNoRecordContaining(allRecords(), password));
  EXPECT_EQ(run.out.find(password), std::string::npos) << "echoed on standard output";
  EXPECT_EQ(run.err.find(password), std::string::npos);
  expectInstalled("2.0.0.0");
  expectDaemonRunning("2.0.0.0", oldPid);
  expectDownloadRemoved();
}

TEST_F(UpdateEndToEndTest, TemporaryPathWithShellCharactersReachesEveryToolUnchanged) {
  // Blanks, both quotes, a dollar sign, a command substitution, a semicolon
  // with a command after it and a backslash: a shell that saw the path would
  // change it or run something.
  const std::string odd = "tmp dir 'sq' \"dq\" $HOME `touch bq` ;touch sc; \\ end";
  // A copy of each name per iteration, used both for the tree and for the setup file's extension.
  for (const std::string tree : {"pkg", "dmg"}) {
    SCOPED_TRACE(tree);
    sandbox_->killServices();
    sandbox_ = std::make_unique<Sandbox>(work_ + "/root-" + tree);
    // The odd name is the last folder of tmp_, so every tool that gets a path inside tmp_ sees it.
    useTmp(work_ + "/" + tree + "/" + odd);
    installOldAgent();
    const size_t journalBefore = sandbox_->journal().size();

    const RunResult run = runDebug(site_->url(tree), "1.0.0.0");

    ASSERT_EQ(run.exitCode(), 9) << run.describe();
    EXPECT_TRUE(
        HasInOrder(records(), {"ROOT:NFY - tempdir is [" + tmp_ + "]",
                               "ROOT:NFY - setup path  = " + tmpPath("setup." + tree),
                               "ROOT:NFY - Agent Installed", "ROOT:NFY - Agent Update done"}));
    std::vector<JournalEntry> expected;
    if (tree == "pkg") {
      expected = {{"launchctl", 0, {"unload", kPlist}},
                  {"installer", 0, {"-target", "/", "-pkg", tmpPath("setup.pkg")}},
                  {"launchctl", 0, {"load", kPlist}}};
    } else {
      expected = {{"hdiutil", 0, {"attach", tmpPath("setup.dmg"), "-nobrowse"}},
                  {"launchctl", 0, {"unload", kPlist}},
                  {"installer",
                   0,
                   {"-target", "/", "-pkg", sandbox_->volumesDir() + "/KX Agent/setup.pkg"}},
                  {"hdiutil", 0, {"detach", "/dev/disk2s1"}},
                  {"launchctl", 0, {"load", kPlist}}};
    }
    EXPECT_EQ(journalFrom(journalBefore), expected);
    expectInstalled("2.0.0.0");
    expectDownloadRemoved();
    // work_ is the child's working directory, where a shell running the embedded `touch` commands
    // would create "bq" or "sc".
    for (const char* made : {"bq", "sc"}) {
      EXPECT_FALSE(fs::exists(work_ + "/" + std::string(made)))
          << "a shell ran a command from the path";
    }
  }
}

}  // namespace
