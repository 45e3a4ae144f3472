/*
 * Tests the updater against a local HTTP server and a per-test temporary directory: the lock file
 * under TMPDIR, the lookup of the setup's root and name on the server, and whole runs of download,
 * verification and installation. The fixture puts first on PATH scripts that append their own name
 * and arguments to a journal file, so the install stage shows up as journal lines instead of real
 * tool runs. Log records are captured per test and compared by module, level and message. The
 * server's answers are scripted per path, and the requests it saw are compared in order.
 */
#include "Sources/Updater/Updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/testing/kxtest_env.h"
#include "Sources/Updater/LockFile.h"
#include "Sources/Updater/testing/test_http_server.h"
#include "Sources/Updater/utils.h"

namespace {

using ::kxtest::HasRecord;
using ::kxtest::LogCapture;
using ::kxtest::TestHttpServer;

// A temporary directory that the run uses as TMPDIR, and stand-ins of the
// tools that the installation starts, which only note how they were called.
class UpdaterTest : public kxtest::TempDirTest {
 protected:
  // The base SetUp runs first so that path() resolves inside the test's own directory; the
  // directories exist before the scripts and the environment refer to them.
  void SetUp() override {
    TempDirTest::SetUp();
    tmp_ = path("tmp");
    tools_ = path("tools");
    journal_ = path("journal");
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tools_.c_str(), 0700), 0);
    for (const char* tool : {"launchctl", "installer", "hdiutil"}) {
      const std::string script = tools_ + "/" + tool;
      kxtest::writeFile(script, "#!/bin/sh\necho \"${0##*/} $*\" >> '" + journal_ + "'\n");
      ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    }
    // The tools directory goes first so commands looked up by PATH find these scripts; the
    // inherited PATH, or a minimal system path when there is none, follows so other commands still
    // resolve.
    const char* oldPath = getenv("PATH");
    path_ = std::make_unique<kxtest::ScopedEnv>(
        "PATH", (tools_ + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin")).c_str());
    // TMPDIR decides where the lock file and the download land, as lockPath and the checks on tmp_
    // below rely on.
    tmpdir_ = std::make_unique<kxtest::ScopedEnv>("TMPDIR", tmp_.c_str());
  }

  // The variables are restored in reverse order of setting, before the base class removes the
  // directory.
  void TearDown() override {
    tmpdir_.reset();
    path_.reset();
    TempDirTest::TearDown();
  }

  // Splits the journal at newlines; text after the last newline would be dropped, but each
  // script's echo ends its line.
  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    const std::string text = kxtest::readFile(journal_);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // The lock has this fixed name under TMPDIR, so tests can create, age and remove it directly.
  std::string lockPath() const { return tmp_ + "/upgrade_qrv.lock"; }

  std::string tmp_;
  std::string tools_;
  std::string journal_;

 private:
  // Held by pointer so that TearDown restores each variable at a chosen moment.
  std::unique_ptr<kxtest::ScopedEnv> path_;
  std::unique_ptr<kxtest::ScopedEnv> tmpdir_;
};

// ---------------------------------------------------------------------------
// The lock file.

TEST_F(UpdaterTest, MissingLockIsCreatedAndTheRunGoesAhead) {
  // With "ROOT:5;" the capture also holds ROOT's debug records; a newly made lock reports its path
  // at NFY level, the refusing test below sees the same text at DBG.
  LogCapture capture("ROOT:5;");
  Updater updater(false);
  ASSERT_TRUE(updater.checkLockFile());
  EXPECT_TRUE(HasRecord(capture, "ROOT:NFY Lock file is [" + lockPath() + "]"));
  // The new lock holds the current time in milliseconds; 5000 ms leaves room for a slow machine.
  long long stamp = 0;
  ASSERT_EQ(lockfile::readStamp(lockPath(), stamp), lockfile::Content::kStamp);
  EXPECT_LE(lockfile::nowMs() - stamp, 5000);
}

TEST_F(UpdaterTest, RecentLockRefusesTheRunAndStaysAsItWas) {
  // 3590000 ms is ten seconds under an hour, so the lock is still recent: the run must be refused
  // and the bytes left unchanged.
  const std::string content = std::to_string(lockfile::nowMs() - 3590000) + "\n";
  kxtest::writeFile(lockPath(), content);
  // Mode 0600 keeps it a regular file of this user, so it is judged by its time and not replaced
  // as in the link test below.
  ASSERT_EQ(chmod(lockPath().c_str(), 0600), 0);
  LogCapture capture("ROOT:5;");
  Updater updater(false);
  EXPECT_FALSE(updater.checkLockFile());
  EXPECT_EQ(kxtest::readFile(lockPath()), content);
  const std::vector<std::string> lines = capture.lines();
  // Exactly two records: the path at debug level and the refusal, with no error and no rewrite.
  ASSERT_EQ(lines.size(), 2u) << capture.dump();
  EXPECT_EQ(lines[0], "ROOT:DBG Lock file is [" + lockPath() + "]");
  // rfind(text, 0) == 0 tests that the line starts with the text; the part between it and the
  // location changes with the time.
  EXPECT_EQ(lines[1].rfind("ROOT:NFY Another instance of has been launched less than one hour "
                           "ago ",
                           0),
            0u);
  EXPECT_NE(lines[1].find(" : lock file location is " + lockPath()), std::string::npos);

  // A run that the lock refuses returns 0 without asking the server anything.
  EXPECT_EQ(updater.checkAndUpdate("http://127.0.0.1:1", "1.0.0.0"), 0);
}

TEST_F(UpdaterTest, OldLockIsRewrittenWithTheNewTime) {
  // 3600001 ms is one millisecond past an hour, and the extra minute keeps the lock old even if
  // the test runs slowly.
  kxtest::writeFile(lockPath(), std::to_string(lockfile::nowMs() - 3600001 - 60000) + "\n");
  Updater updater(false);
  const long long before = lockfile::nowMs();
  EXPECT_TRUE(updater.checkLockFile());
  long long stamp = 0;
  ASSERT_EQ(lockfile::readStamp(lockPath(), stamp), lockfile::Content::kStamp);
  // The stamp is at least the time read just before the check, so the lock was rewritten rather
  // than kept.
  EXPECT_GE(stamp, before);
}

TEST_F(UpdaterTest, FutureLockRefusesTheRun) {
  // A stamp a day (86400000 ms) in the future is refused like a recent one.
  kxtest::writeFile(lockPath(), std::to_string(lockfile::nowMs() + 86400000) + "\n");
  Updater updater(false);
  EXPECT_FALSE(updater.checkLockFile());
}

TEST_F(UpdaterTest, LockWithoutANumberIsReplacedAndTheRunGoesAhead) {
  kxtest::writeFile(lockPath(), "");  // as a crash may leave it
  LogCapture capture("ROOT:5;");
  Updater updater(false);
  EXPECT_TRUE(updater.checkLockFile());
  // Empty content fails the number conversion, whose error names stoll; the lock is then rewritten
  // with a valid stamp.
  EXPECT_TRUE(HasRecord(capture, "ROOT:ERR checkLockFile error : stoll"));
  long long stamp = 0;
  EXPECT_EQ(lockfile::readStamp(lockPath(), stamp), lockfile::Content::kStamp);
}

TEST_F(UpdaterTest, LinkPlantedAtTheLockIsReplacedNotFollowed) {
  const std::string victim = path("victim");
  kxtest::writeFile(victim, "1\n");  // an old-looking stamp, to tempt a rewrite
  // The lock path is a symbolic link to a file outside TMPDIR; the check must replace the link
  // with a regular file and leave the target's content untouched.
  ASSERT_EQ(symlink(victim.c_str(), lockPath().c_str()), 0);
  LogCapture capture("ROOT:5;");
  Updater updater(false);
  EXPECT_TRUE(updater.checkLockFile());
  EXPECT_EQ(kxtest::readFile(victim), "1\n");
  // lstat looks at the path itself, so S_ISREG holds only if the link was replaced rather than
  // written through.
  struct stat info {};
  ASSERT_EQ(lstat(lockPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_TRUE(HasRecord(capture,
                        "ROOT:WRN Lock file replaced (not a regular file of this user holding a "
                        "time) : " +
                            lockPath()));
}

TEST_F(UpdaterTest, UnreadableTemporaryDirectoryRefusesTheRun) {
  // TMPDIR names a directory that does not exist, so no lock can be made and the run is refused
  // with a single error; the scoped value overrides the fixture's until the test ends.
  kxtest::ScopedEnv missing("TMPDIR", path("missing").c_str());
  LogCapture capture;
  Updater updater(false);
  EXPECT_FALSE(updater.checkLockFile());
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u) << capture.dump();
  EXPECT_EQ(lines[0].rfind("ROOT:ERR checkLockFile error : ", 0), 0u);
}

TEST_F(UpdaterTest, RemoveLockFile) {
  Updater updater(false);
  ASSERT_TRUE(updater.checkLockFile());
  // The capture starts after the check, so only the removal's records are looked at.
  LogCapture capture;
  updater.removeLockFile();
  EXPECT_TRUE(HasRecord(capture, "ROOT:NFY Remove lock file"));
  // access fails once the file is gone.
  EXPECT_NE(access(lockPath().c_str(), F_OK), 0);
}

// ---------------------------------------------------------------------------
// The server lookup.

struct Lookup {
  // The lookup's return code: 0 found, 3 unknown architecture, 5 nothing found, 7 candidate
  // without a length, as the tests below show.
  int result;
  Updater::SetupInfo info;
  std::vector<std::string> requests;
};

// Starts the server only after the test registered its routes, runs one lookup and keeps the
// requests the server saw in order.
Lookup lookUp(TestHttpServer& server, const std::string& arch) {
  server.start();
  Updater updater(false);
  Lookup lookup;
  lookup.result = updater.getSetupRootPath(server.url(), arch, lookup.info);
  lookup.requests = server.requests();
  return lookup;
}

// For x86_64 the first root is /macosx/amd64: its version file is fetched with GET, then
// candidates are probed with HEAD until one answers. setupSize is the probe's length (1234 here)
// and the base name is the name without its extension.
TEST(GetSetupRootPathTest, FirstRootAndFirstCandidate) {
  TestHttpServer server;
  server.serve("/macosx/amd64/version_long.txt", "1.2.3.4\n");
  server.serve("/macosx/amd64/setup.pkg", std::string(1234, 'p'));
  const Lookup lookup = lookUp(server, "x86_64");
  ASSERT_EQ(lookup.result, 0);
  EXPECT_EQ(lookup.info.rootUrl, server.url("/macosx/amd64"));
  EXPECT_EQ(lookup.info.setupUrl, server.url("/macosx/amd64/setup.pkg"));
  EXPECT_EQ(lookup.info.setupName, "setup.pkg");
  EXPECT_EQ(lookup.info.setupBaseName, "setup");
  // The version text is kept as served, newline included.
  EXPECT_EQ(lookup.info.versionText, "1.2.3.4\n");
  EXPECT_EQ(lookup.info.setupSize, 1234u);
  EXPECT_TRUE(lookup.info.isPkg);
  EXPECT_EQ(lookup.requests, (std::vector<std::string>{"GET /macosx/amd64/version_long.txt",
                                                       "HEAD /macosx/amd64/setup.pkg"}));
}

// "amd64" maps to the same roots as x86_64. The first root has no version file, so the lookup
// moves to /macosx and probes four candidate names before the fifth answers; the failed GET and
// the four failed HEADs leave one client record each, five in all.
TEST(GetSetupRootPathTest, FallsBackToTheNextRootAndCandidate) {
  TestHttpServer server;
  server.serve("/macosx/version_long.txt", "2.0.0.0");
  server.serve("/macosx/Fernview.dmg", "image");
  LogCapture capture;
  const Lookup lookup = lookUp(server, "amd64");
  ASSERT_EQ(lookup.result, 0);
  EXPECT_EQ(lookup.info.rootUrl, server.url("/macosx"));
  EXPECT_EQ(lookup.info.setupName, "Fernview.dmg");
  EXPECT_EQ(lookup.info.setupBaseName, "Fernview");
  // A .dmg name is not a package, so installation attaches the image before running the installer.
  EXPECT_FALSE(lookup.info.isPkg);
  EXPECT_EQ(lookup.info.setupSize, 5u);
  EXPECT_EQ(lookup.requests,
            (std::vector<std::string>{"GET /macosx/amd64/version_long.txt",
                                      "GET /macosx/version_long.txt", "HEAD /macosx/setup.pkg",
                                      "HEAD /macosx/setup.dmg", "HEAD /macosx/Vora_x64.pkg",
                                      "HEAD /macosx/Vora_x64.dmg", "HEAD /macosx/Fernview.dmg"}));
  // Every probe that did not answer 200 left the client's record.
  EXPECT_EQ(capture.records().size(), 5u) << capture.dump();
}

// The first request still goes to /macosx/arm64; the root that answers here is /macosx-arm64,
// where the candidate has an ARM64 name.
TEST(GetSetupRootPathTest, ArmRootsAndNames) {
  TestHttpServer server;
  server.serve("/macosx-arm64/version_long.txt", "2.0.0.0");
  server.serve("/macosx-arm64/Vora_ARM64.pkg", "pkg");
  const Lookup lookup = lookUp(server, "arm64");
  ASSERT_EQ(lookup.result, 0);
  EXPECT_EQ(lookup.info.setupName, "Vora_ARM64.pkg");
  EXPECT_EQ(lookup.info.setupBaseName, "Vora_ARM64");
  EXPECT_TRUE(lookup.info.isPkg);
  EXPECT_EQ(lookup.requests.front(), "GET /macosx/arm64/version_long.txt");
}

TEST(GetSetupRootPathTest, UnknownArchitectureAsksNothing) {
  // Architecture names match exactly, case included: i386, empty, upper case and arm all give 3
  // before any request is made.
  for (const char* arch : {"i386", "", "X86_64", "arm"}) {
    TestHttpServer server;
    const Lookup lookup = lookUp(server, arch);
    EXPECT_EQ(lookup.result, 3) << arch;
    EXPECT_TRUE(lookup.requests.empty()) << arch;
    EXPECT_TRUE(lookup.info.rootUrl.empty());
  }
}

TEST(GetSetupRootPathTest, NoVersionFileOrNoCandidateGivesFive) {
  TestHttpServer nothing;
  // With no routes every version file answers 404 and the result is 5.
  EXPECT_EQ(lookUp(nothing, "x86_64").result, 5);

  // A root that answers the version file but has no candidate: the next
  // root is not tried.
  TestHttpServer noSetup;
  noSetup.serve("/macosx/amd64/version_long.txt", "2.0.0.0");
  // This setup.pkg under /macosx would be found if that root were tried; the loop below shows no
  // request went there.
  noSetup.serve("/macosx/setup.pkg", "elsewhere");
  const Lookup lookup = lookUp(noSetup, "x86_64");
  EXPECT_EQ(lookup.result, 5);
  for (const std::string& request : lookup.requests) {
    EXPECT_EQ(request.find("/macosx/setup"), std::string::npos) << request;
  }
}

// A probe that answers without Content-Length ends the lookup with 7 and does not move on to
// setup.dmg, although that one has a length.
TEST(GetSetupRootPathTest, FirstAnsweringCandidateWithoutALengthGivesSeven) {
  TestHttpServer server;
  server.serve("/macosx/amd64/version_long.txt", "2.0.0.0");
  // setup.pkg answers without a length; setup.dmg would have one.
  server.server().Get("/macosx/amd64/setup.pkg",
                      [](const httplib::Request&, httplib::Response& response) {
                        // A chunked answer carries no Content-Length; the provider ends it at once
                        // with no data.
                        response.set_chunked_content_provider("application/octet-stream",
                                                              [](size_t, httplib::DataSink& sink) {
                                                                sink.done();
                                                                return true;
                                                              });
                      });
  server.serve("/macosx/amd64/setup.dmg", "image");
  const Lookup lookup = lookUp(server, "x86_64");
  EXPECT_EQ(lookup.result, 7);
  EXPECT_EQ(lookup.info.setupName, "setup.pkg");
  // The pkg probe is the last request, so setup.dmg was never asked for.
  EXPECT_EQ(lookup.requests.back(), "HEAD /macosx/amd64/setup.pkg");
}

// ---------------------------------------------------------------------------
// Download and verification, through a whole run against a scripted server.

constexpr char kGood[] = "the real package";

// Serves a version, a digest and a package whose successive downloads return
// `bodies` in turn (the last one again when they run out). The probe
// announces `probeSize`.
class ScriptedServer {
 public:
  // HEAD probes announce probeSize whatever the body, so a test can make the downloaded size
  // differ from the announced one; only GET advances the download counter.
  ScriptedServer(std::vector<std::string> bodies, const std::string& digestFile, size_t probeSize)
      : bodies_(std::move(bodies)) {
    server_.serve("/macosx/amd64/version_long.txt", "2.0.0.0\n");
    server_.serve("/macosx/amd64/setup.pkg.md5", digestFile);
    server_.server().Get(
        "/macosx/amd64/setup.pkg",
        [this, probeSize](const httplib::Request& request, httplib::Response& response) {
          if (request.method == "HEAD") {
            response.set_header("Content-Length", std::to_string(probeSize));
            return;
          }
          // downloads_ counts every GET; once the list runs out the last body repeats, so bodies
          // must hold at least one entry.
          const size_t index = std::min(downloads_++, bodies_.size() - 1);
          response.set_content(bodies_[index], "application/octet-stream");
        });
    // Started here because every route is registered by this point.
    server_.start();
  }
  std::string url() const { return server_.url(); }
  size_t downloads() const { return downloads_; }

 private:
  std::vector<std::string> bodies_;
  // Atomic because the handler runs on the server's thread while the test reads the count.
  std::atomic<size_t> downloads_{0};
  TestHttpServer server_;
};

// Hashes through the same function the updater uses, giving the digest text the run will compare
// against.
std::string md5Of(const std::string& content, const std::string& file) {
  kxtest::writeFile(file, content);
  return utils::computeMD5(file);
}

// WRN and ERR records of module ROOT, apart from the client's own.
std::vector<std::string> warningsAndErrors(const LogCapture& capture) {
  // Client records start with "Request " and are skipped, so only the updater's own warnings and
  // errors are compared.
  std::vector<std::string> lines;
  for (const kxtest::Record& record : capture.records()) {
    if (record.module == "ROOT" && (record.level == "WRN" || record.level == "ERR") &&
        record.message.rfind("Request ", 0) != 0) {
      lines.push_back(record.level + " " + record.message);
    }
  }
  return lines;
}

// Each case scripts the bodies of successive downloads; a run downloads at most three times,
// checks the size before the digest, and its result follows the last failure: 6 for size, 7 for
// digest, 9 once installed.
TEST_F(UpdaterTest, DownloadRetriesAndEndsByTheLastFailure) {
  const std::string good = kGood;
  const std::string digest = md5Of(good, path("good"));
  // Same length as the good body, so it passes the size check and fails only on the digest.
  const std::string sameSizeBad(good.size(), 'x');
  const std::string badDigest = md5Of(sameSizeBad, path("bad"));
  const std::string tooShort = "short";
  // 5 and 16 are the lengths of "short" and of kGood.
  const std::string sizeWarning =
      "WRN Downloaded size is 5 bytes. Expected size is 16 bytes - "
      "try again";
  const std::string digestWarning =
      "WRN Re-download setup file because current one has a wrong "
      "hash: " +
      badDigest + " vs " + digest;
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    int result;
    size_t downloads;
    std::vector<std::string> records;
  };
  // Trace of the fourth case: "short" fails the size, then sameSizeBad is served twice (the last
  // body repeats) and fails the digest twice; the third failure is the digest, so the result is 7.
  const Case cases[] = {
      {"right at once", {good}, 9, 1, {}},
      {"wrong size three times",
       {tooShort},
       6,
       3,
       {sizeWarning, sizeWarning, sizeWarning, "ERR Invalid setup size"}},
      {"wrong digest twice, then right",
       {sameSizeBad, sameSizeBad, good},
       9,
       3,
       {digestWarning, digestWarning}},
      {"wrong size, then wrong digest twice",
       {tooShort, sameSizeBad},
       7,
       3,
       {sizeWarning, digestWarning, digestWarning, "ERR Invalid setup md5"}},
      {"wrong digest twice, then wrong size",
       {sameSizeBad, sameSizeBad, tooShort},
       6,
       3,
       {digestWarning, digestWarning, sizeWarning, "ERR Invalid setup size"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without lock and journal, so nothing left by the previous case counts.
    unlink(lockPath().c_str());
    unlink(journal_.c_str());
    // The digest file holds the good digest, two blanks and the name; the probe announces the good
    // body's size.
    ScriptedServer server(c.bodies, digest + "  setup.pkg\n", good.size());
    LogCapture capture("ROOT:5;");
    Updater updater(false);
    EXPECT_EQ(updater.doCheckAndUpdate(server.url(), "1.0.0.0"), c.result);
    EXPECT_EQ(server.downloads(), c.downloads);
    EXPECT_EQ(warningsAndErrors(capture), c.records) << capture.dump();
    // Any line in the journal means the install stage ran tools, which must happen only for result
    // 9.
    const bool installed = !journal().empty();
    EXPECT_EQ(installed, c.result == 9);
    // The download stays only after a size failure.
    EXPECT_EQ(access((tmp_ + "/setup.pkg").c_str(), F_OK) == 0, c.result == 6);
  }
}

// Both digest files are refused before any download: one has no blank after the digest, the other
// starts with a blank; either gives 7 and a single error.
TEST_F(UpdaterTest, UnusableDigestStopsBeforeAnyDownload) {
  const std::string good = kGood;
  const std::string digest = md5Of(good, path("good"));
  struct Case {
    const char* name;
    std::string digestFile;
  };
  const Case cases[] = {
      {"digest without a blank", digest + "\n"},
      {"digest file starting with a blank", " " + digest + "  setup.pkg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({good}, c.digestFile, good.size());
    LogCapture capture("ROOT:5;");
    Updater updater(false);
    EXPECT_EQ(updater.doCheckAndUpdate(server.url(), "1.0.0.0"), 7);
    EXPECT_EQ(server.downloads(), 0u);
    EXPECT_EQ(warningsAndErrors(capture), (std::vector<std::string>{"ERR Invalid setup md5"}));
  }

  // No digest file at all: the request's result is named.
  TestHttpServer server;
  // Without a digest file the 404 is named in a first error, followed by the same error and result
  // 7 as a malformed digest.
  server.serve("/macosx/amd64/version_long.txt", "2.0.0.0\n");
  server.serve("/macosx/amd64/setup.pkg", good);
  server.start();
  LogCapture capture("ROOT:5;");
  Updater updater(false);
  EXPECT_EQ(updater.doCheckAndUpdate(server.url(), "1.0.0.0"), 7);
  EXPECT_EQ(warningsAndErrors(capture),
            (std::vector<std::string>{"ERR No md5 available for the setup [404]",
                                      "ERR Invalid setup md5"}));
}

// The digest is compared as text, so an upper-case copy of the right digest fails all three
// downloads and ends with 7; a single blank before the name is accepted.
TEST_F(UpdaterTest, UpperCaseDigestNeverMatches) {
  const std::string good = kGood;
  std::string digest = md5Of(good, path("good"));
  for (char& c : digest) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  ScriptedServer server({good}, digest + " setup.pkg", good.size());
  Updater updater(false);
  EXPECT_EQ(updater.doCheckAndUpdate(server.url(), "1.0.0.0"), 7);
  EXPECT_EQ(server.downloads(), 3u);
}

// A download answered with 404 stops the run after one GET with result 2; the lock is removed and
// the error body stays in TMPDIR as setup.pkg.
TEST_F(UpdaterTest, FailedDownloadEndsAtOnceWithTwo) {
  TestHttpServer server;
  server.serve("/macosx/amd64/version_long.txt", "2.0.0.0\n");
  server.serve("/macosx/amd64/setup.pkg.md5", "0123456789abcdef0123456789abcdef setup.pkg\n");
  int gets = 0;
  server.server().Get("/macosx/amd64/setup.pkg",
                      [&gets](const httplib::Request& request, httplib::Response& response) {
                        if (request.method == "HEAD") {
                          response.set_header("Content-Length", "10");
                          return;
                        }
                        ++gets;
                        response.status = 404;
                        response.set_content("<h1>not here</h1>", "text/html");
                      });
  server.start();
  LogCapture capture("ROOT:5;");
  Updater updater(false);
  // checkAndUpdate goes through the lock, unlike doCheckAndUpdate used above, which is why the
  // lock's removal is checked here.
  EXPECT_EQ(updater.checkAndUpdate(server.url(), "1.0.0.0"), 2);
  EXPECT_EQ(gets, 1);
  EXPECT_TRUE(HasRecord(capture, "ROOT:ERR 'Fail to download setup file: [404]"));
  EXPECT_TRUE(HasRecord(capture, "ROOT:NFY Remove lock file"));
  EXPECT_NE(access(lockPath().c_str(), F_OK), 0);  // result 2 lets the next run start at once
  EXPECT_EQ(kxtest::readFile(tmp_ + "/setup.pkg"), "<h1>not here</h1>");
}

// A stage that throws is caught by doCheckAndUpdate, logged with the exception's text and turned
// into 11.
TEST_F(UpdaterTest, ExceptionFromAStageEndsTheRunWithEleven) {
  TestHttpServer server;
  server.serve("/macosx/amd64/version_long.txt", "2.0.0.0\n");
  server.server().Get("/macosx/amd64/setup.pkg",
                      [](const httplib::Request&, httplib::Response& response) {
                        // A length beyond 64 bits: the client accepts it, the
                        // conversion throws.
                        response.set_header("Content-Length", "99999999999999999999");
                      });
  server.start();
  LogCapture capture("ROOT:5;");
  Updater updater(false);
  EXPECT_EQ(updater.doCheckAndUpdate(server.url(), "1.0.0.0"), 11);
  EXPECT_TRUE(HasRecord(capture, "ROOT:ERR Exception : stoull"));
}

}  // namespace
