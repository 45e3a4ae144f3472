/*
 * Tests the OSAL path functions against a real directory tree built anew for each test: file-type
 * queries, directory and file creation and removal, rename, existence checks, permissions and
 * times, temporary files, free space, path resolution and the file-system info query. Most tests
 * run a table of cases, and many run each case twice, once loud and once quiet. Quiet calls must
 * return the same result as loud ones but leave no log record. Each check compares the exact
 * records that a LogCapture collected, so the text of every message is part of what is tested.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BASE/basestd/src/osal/osal_fs.h"
#include "BASE/basestd/src/osal/osal_fs_test_support.h"
#include "BASE/basestd/src/testing/kxtest.h"

namespace {

using kxtest::HasNoRecord;
using kxtest::HasRecords;
using osaltest::quotedPath;
using osaltest::u;

// Fixture whose SetUp gives each test one entry of every kind it needs, side by side in the
// temporary directory, so that links and relative names resolve within it.
class OsalPathTest : public kxtest::TempDirTest {
 protected:
  // The tree holds a regular file, a directory, a link to it, a link to a missing name, a link to
  // itself, a FIFO, and a mode-0500 directory holding a file. Every later test starts from exactly
  // these entries.
  void SetUp() override {
    kxtest::TempDirTest::SetUp();
    kxtest::writeFile(path("file"), "content");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink(path("dir").c_str(), path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink(path("missing").c_str(), path("dangling").c_str()), 0);
    // A link naming itself can never be resolved, so calls that follow links fail on it instead of
    // reporting it as absent.
    ASSERT_EQ(symlink(path("loop").c_str(), path("loop").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // The file inside is written here, where no ScopedPermissionChecks object is in scope; the
    // tests that expect refusals on it create one first.
    ASSERT_EQ(mkdir(path("locked").c_str(), 0500), 0);  // no write permission
    kxtest::writeFile(path("locked/inside"), "");
  }

  // Uses lstat, so a link counts as present even when its target is missing; this is how the tests
  // tell a removed link from a removed target.
  bool exists(const std::string& name) const {
    struct stat info {};
    return lstat(path(name).c_str(), &info) == 0;
  }
};

// --- osal_getFileType -------------------------------------------------------

TEST_F(OsalPathTest, FileTypeFollowsLinksAndFailsOnBadPaths) {
  // path (nullptr: a null path), expected result, expected type, records.
  struct Case {
    const char* label;
    const unsigned char* target;
    int result;
    KXFileType type;
    std::vector<std::string> records;
  };
  // A single 300-character component, above the usual name-length limit, so the lookup fails on
  // the name itself rather than on a missing entry.
  const std::string longName = path(std::string(300, 'n'));
  const std::vector<Case> cases = {
      {"regular file", upath("file"), 0, KX_FILETYPE_REG, {}},
      {"directory", upath("dir"), 0, KX_FILETYPE_DIR, {}},
      {"link to a directory", upath("dirlink"), 0, KX_FILETYPE_DIR, {}},
      {"pipe", upath("fifo"), 0, KX_FILETYPE_UNKNOWN, {}},
      // Bad inputs: a dangling link, a missing path, a null and an empty path,
      // an overlong name.
      {"dangling link",
       upath("dangling"),
       -1,
       KX_FILETYPE_ERROR,
       {"OSAL:ERR Cannot get file type (2) for path :" + quotedPath(path("dangling"))}},
      {"missing",
       upath("missing"),
       -1,
       KX_FILETYPE_ERROR,
       {"OSAL:ERR Cannot get file type (2) for path :" + quotedPath(path("missing"))}},
      {"null path",
       nullptr,
       -1,
       KX_FILETYPE_ERROR,
       {"OSAL:ERR Cannot get file type (14) for path :\"(null)\""}},
      {"empty path",
       u(""),
       -1,
       KX_FILETYPE_ERROR,
       {"OSAL:ERR Cannot get file type (2) for path :\"(root)\""}},
      {"overlong name",
       u(longName),
       -1,
       KX_FILETYPE_ERROR,
       {"OSAL:ERR Cannot get file type (36) for path :" + quotedPath(longName)}},
  };
  // Every case runs loud and quiet. The result and the type must match in both runs, while the
  // quiet run must produce no record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const bool quiet : {false, true}) {
      kxtest::LogCapture capture("OSAL:9;");
      // Starts as KX_FILETYPE_ERROR, so failing cases only check that it ends there, whether or
      // not the function writes it.
      KXFileType type = KX_FILETYPE_ERROR;
      EXPECT_EQ(osal_getFileType(c.target, &type, quiet), c.result);
      EXPECT_EQ(type, c.type);
      EXPECT_TRUE(HasRecords(capture, quiet ? std::vector<std::string>{} : c.records));
    }
  }
  // A null type pointer is accepted: the lookup still runs and succeeds without storing anything.
  EXPECT_EQ(osal_getFileType(upath("file"), nullptr, false), 0);
}

// dir/x is created while no ScopedPermissionChecks object is in scope. Only the lookup made after
// the checks start must be refused because the parent has lost search permission.
TEST_F(OsalPathTest, FileTypeBehindADirectoryWithoutSearchPermission) {
  ASSERT_EQ(chmod(path("dir").c_str(), 0600), 0);
  kxtest::writeFile(path("dir/x"), "");
  kxtest::ScopedPermissionChecks checks;
  kxtest::LogCapture capture("OSAL:9;");
  EXPECT_EQ(osal_getFileType(upath("dir/x"), nullptr, false), -1);
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:ERR Cannot get file type (13) for path :" + quotedPath(path("dir/x"))}));
}

// --- osal_mkdir, osal_rmdir, osal_rmfile ---------------------------------------

TEST_F(OsalPathTest, MkdirCreatesOrFindsAndReportsWhichOne) {
  // Under umask 027 the directory is expected as 0750, which shows that the process umask, not a
  // fixed mode, decides the final bits.
  osaltest::ScopedUmask mask(027);
  kxtest::LogCapture capture("OSAL:9;");
  // Preset to true so that the first call proves it writes false for a directory it created.
  bool existed = true;
  EXPECT_EQ(osal_mkdir(upath("new"), &existed, false), 0);
  EXPECT_FALSE(existed);
  EXPECT_EQ(osaltest::modeOf(path("new")), 0750);
  EXPECT_EQ(osal_mkdir(upath("new"), &existed, false), 0);
  EXPECT_TRUE(existed);
  EXPECT_EQ(osal_mkdir(upath("file"), &existed, false), 0);  // any existing object counts
  EXPECT_TRUE(existed);
  // Quiet and with no flag pointer: the call must still create the directory, which is why only
  // three records are expected.
  EXPECT_EQ(osal_mkdir(upath("other"), nullptr, true), 0);
  EXPECT_TRUE(HasRecords(
      capture,
      {"OSAL:INF osal_mkdir : directory created at path " + quotedPath(path("new")),
       "OSAL:DBG osal_mkdir : directory already exists at path " + quotedPath(path("new")),
       "OSAL:DBG osal_mkdir : directory already exists at path " + quotedPath(path("file"))}));
  EXPECT_TRUE(exists("other"));
}

// Each failure is run with `existed` preset to true and must leave it true, loud or quiet.
TEST_F(OsalPathTest, MkdirFailuresLeaveExistedAlone) {
  kxtest::ScopedPermissionChecks checks;
  struct Case {
    const char* label;
    const unsigned char* target;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"missing parent", upath("nowhere/new"),
       "OSAL:ERR osal_mkdir : cannot create directory (2) at path " +
           quotedPath(path("nowhere/new"))},
      {"directory without write permission", upath("locked/new"),
       "OSAL:ERR osal_mkdir : cannot create directory (13) at path " +
           quotedPath(path("locked/new"))},
      {"null path", nullptr,
       "OSAL:ERR osal_mkdir : cannot create directory (14) at path \"(null)\""},
      {"empty path", u(""), "OSAL:ERR osal_mkdir : cannot create directory (2) at path \"(root)\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const bool quiet : {false, true}) {
      kxtest::LogCapture capture("OSAL:9;");
      bool existed = true;
      EXPECT_EQ(osal_mkdir(c.target, &existed, quiet), -1);
      EXPECT_TRUE(existed);
      EXPECT_TRUE(HasRecords(capture, quiet ? std::vector<std::string>{} : std::vector{c.record}));
    }
  }
}

// The same rmdir call is made twice: the second finds nothing, still returns 0 and reports removed
// as false. A non-empty directory fails and keeps its contents.
TEST_F(OsalPathTest, RmdirRemovesEmptyDirectoriesAndAcceptsMissingOnes) {
  kxtest::writeFile(path("dir/x"), "");
  ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);
  kxtest::LogCapture capture("OSAL:9;");
  bool removed = false;
  EXPECT_EQ(osal_rmdir(upath("empty"), &removed), 0);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(exists("empty"));
  EXPECT_EQ(osal_rmdir(upath("empty"), &removed), 0);
  EXPECT_FALSE(removed);
  removed = true;
  EXPECT_EQ(osal_rmdir(upath("dir"), &removed), -1);
  // Failure leaves the output flag as the caller set it, just as osal_mkdir does.
  EXPECT_TRUE(removed);  // untouched on failure
  // Null path and null flag together: the call fails with a record instead of crashing.
  EXPECT_EQ(osal_rmdir(nullptr, nullptr), -1);
  EXPECT_TRUE(HasRecords(
      capture,
      {"OSAL:INF osal_rmdir : directory removed at path " + quotedPath(path("empty")),
       "OSAL:DBG osal_rmdir : directory not exists at path " + quotedPath(path("empty")),
       "OSAL:ERR osal_rmdir : cannot remove directory (39) at path " + quotedPath(path("dir")),
       "OSAL:ERR osal_rmdir : cannot remove directory (14) at path \"(null)\""}));
  EXPECT_TRUE(exists("dir/x"));
}

// rmfile removes the named entry itself: a link goes but its target stays, and a directory is
// refused.
TEST_F(OsalPathTest, RmfileRemovesEntriesButNotDirectoriesNorLinkTargets) {
  kxtest::LogCapture capture("OSAL:9;");
  bool removed = false;
  EXPECT_EQ(osal_rmfile(upath("dirlink"), &removed, false), 0);  // the link, not its target
  EXPECT_TRUE(removed);
  EXPECT_TRUE(exists("dir"));
  // Removing an entry that is already gone is success with removed false; only the record level
  // differs from a real removal.
  EXPECT_EQ(osal_rmfile(upath("dirlink"), &removed, false), 0);
  EXPECT_FALSE(removed);
  removed = true;
  EXPECT_EQ(osal_rmfile(upath("dir"), &removed, false), -1);
  EXPECT_TRUE(removed);
  EXPECT_EQ(osal_rmfile(upath("file"), nullptr, true), 0);
  EXPECT_FALSE(exists("file"));
  EXPECT_TRUE(HasRecords(
      capture,
      {"OSAL:INF osal_rmfile : file removed at path " + quotedPath(path("dirlink")),
       "OSAL:INF osal_rmfile : file not exists at path " + quotedPath(path("dirlink")),
       "OSAL:ERR osal_rmfile : cannot remove file (21) at path " + quotedPath(path("dir"))}));
  // Cleared so that the permission checks below are matched against their own records only.
  capture.clear();
  kxtest::ScopedPermissionChecks checks;
  EXPECT_EQ(osal_rmfile(upath("locked/inside"), nullptr, false), -1);
  // The quiet call fails in the same way but adds no record, so one record is expected for two
  // calls.
  EXPECT_EQ(osal_rmfile(upath("locked/inside"), nullptr, true), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR osal_rmfile : cannot remove file (13) at path " +
                                   quotedPath(path("locked/inside"))}));
  // The refused removal must leave the file in place.
  EXPECT_TRUE(exists("locked/inside"));
}

// --- osal_rename ---------------------------------------------------------------

TEST_F(OsalPathTest, RenameReplacesTheTargetAndReportsFailures) {
  // An existing target is replaced: after the rename the target holds the source's content and the
  // source name is gone.
  kxtest::writeFile(path("target"), "old");
  kxtest::LogCapture capture("OSAL:9;");
  EXPECT_EQ(osal_rename(upath("file"), upath("target"), false), 0);
  EXPECT_EQ(kxtest::readFile(path("target")), "content");
  EXPECT_FALSE(exists("file"));
  // The source no longer exists, so a second identical rename fails. A null destination shows as
  // "(null)" in the record.
  EXPECT_EQ(osal_rename(upath("file"), upath("target"), false), -1);
  EXPECT_EQ(osal_rename(upath("target"), nullptr, false), -1);
  EXPECT_EQ(osal_rename(upath("file"), upath("target"), true), -1);
  EXPECT_TRUE(
      HasRecords(capture, {"OSAL:INF osal_rename : file at path " + quotedPath(path("file")) +
                               " renamed to " + quotedPath(path("target")),
                           "OSAL:ERR osal_rename : cannot rename file (2) at path " +
                               quotedPath(path("file")) + " to " + quotedPath(path("target")),
                           "OSAL:ERR osal_rename : cannot rename file (14) at path " +
                               quotedPath(path("target")) + " to \"(null)\""}));
  capture.clear();
  kxtest::ScopedPermissionChecks checks;
  EXPECT_EQ(osal_rename(upath("locked/inside"), upath("moved"), false), -1);
  EXPECT_TRUE(HasRecords(capture,
                         {"OSAL:ERR osal_rename : cannot rename file (13) at path " +
                          quotedPath(path("locked/inside")) + " to " + quotedPath(path("moved"))}));
}

// --- osal_exists -----------------------------------------------------------------

TEST_F(OsalPathTest, ExistsAnswersOrFailsOnRealErrors) {
  const std::string longName = path(std::string(300, 'n'));
  struct Case {
    const char* label;
    const unsigned char* target;
    int result;
    // -1 marks the failing cases: their flag is preset to true and must stay true, since the call
    // is not expected to give an answer.
    int answer;  // 1 exists, 0 not exists, -1 untouched
    std::string record;
  };
  const std::vector<Case> cases = {
      {"file", upath("file"), 0, 1,
       "OSAL:DBG osal_exists : check file (exists) at path " + quotedPath(path("file"))},
      {"dangling link", upath("dangling"), 0, 0,
       "OSAL:DBG osal_exists : check file (not exists) at path " + quotedPath(path("dangling"))},
      {"below a regular file", upath("file/x"), 0, 0,
       "OSAL:DBG osal_exists : check file (not exists) at path " + quotedPath(path("file/x"))},
      {"empty path", u(""), 0, 0,
       "OSAL:DBG osal_exists : check file (not exists) at path \"(root)\""},
      // Real errors: a link loop, an overlong name, a null path.
      {"link loop", upath("loop"), -1, -1,
       "OSAL:ERR osal_exists : cannot check file (40) at path " + quotedPath(path("loop"))},
      {"overlong name", u(longName), -1, -1,
       "OSAL:ERR osal_exists : cannot check file (36) at path " + quotedPath(longName)},
      {"null path", nullptr, -1, -1, "OSAL:ERR osal_exists : NULL arg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const bool quiet : {false, true}) {
      kxtest::LogCapture capture("OSAL:9;");
      bool answer = false;
      bool untouched = true;
      // Failing cases receive the preset `untouched` flag instead of `answer`, so the two kinds of
      // case cannot mask each other.
      const int result = osal_exists(c.target, c.answer == -1 ? &untouched : &answer, quiet);
      EXPECT_EQ(result, c.result);
      if (c.answer == -1) {
        EXPECT_TRUE(untouched);
      } else {
        EXPECT_EQ(answer, c.answer == 1);
      }
      EXPECT_TRUE(HasRecords(capture, quiet ? std::vector<std::string>{} : std::vector{c.record}));
    }
  }
  kxtest::LogCapture capture("OSAL:9;");
  // With no answer pointer the check is not logged at all, even when loud.
  EXPECT_EQ(osal_exists(upath("file"), nullptr, false), 0);  // no answer asked, no record
  EXPECT_TRUE(HasNoRecord(capture));
}

// --- osal_setAllRights, osal_setTimes ------------------------------------------

TEST_F(OsalPathTest, SetAllRightsGivesEveryoneEverything) {
  // Starts from 0600 so that the change to 0777 is visible. A quiet failure and a quiet success
  // add no records.
  ASSERT_EQ(chmod(path("file").c_str(), 0600), 0);
  kxtest::LogCapture capture("OSAL:9;");
  EXPECT_EQ(osal_setAllRights(upath("file"), false), 0);
  EXPECT_EQ(osaltest::modeOf(path("file")), 0777);
  EXPECT_EQ(osal_setAllRights(upath("missing"), false), -1);
  EXPECT_EQ(osal_setAllRights(upath("missing"), true), -1);
  EXPECT_EQ(osal_setAllRights(upath("file"), true), 0);
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:INF chmod/0777 at path : " + quotedPath(path("file")),
                "OSAL:ERR Cannot make chmod/0777 (2) at path : " + quotedPath(path("missing"))}));
}

TEST_F(OsalPathTest, SetTimesKeepsMicrosecondsAndFollowsLinks) {
  kxtest::LogCapture capture("OSAL:9;");
  // Times are given in nanoseconds since the epoch and set through the link, so they must appear
  // on the directory. For atime, 1500000000123456789 splits into 1500000000 s and 123456789 ns and
  // is kept to the microsecond as 123456000. For mtime, the last 999 ns fall below a microsecond
  // and read back as 0.
  ASSERT_EQ(osal_setTimes(upath("dirlink"), 1500000000123456789ull, 1600000000000000999ull), 0);
  struct stat info {};
  ASSERT_EQ(stat(path("dir").c_str(), &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(info.st_atim.tv_nsec, 123456000);
  EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 0);
  // Neither failing call has a quiet flag; both log errors that quote the path, the null one as
  // "(null)".
  EXPECT_EQ(osal_setTimes(upath("missing"), 0, 0), -1);
  EXPECT_EQ(osal_setTimes(nullptr, 0, 0), -1);
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:INF Set aTime = 1500000000123456789 ; mTime = "
                "1600000000000000999 at path : " +
                    quotedPath(path("dirlink")),
                "OSAL:ERR Cannot change aTime & mTime (2) at path : " + quotedPath(path("missing")),
                "OSAL:ERR Cannot change aTime & mTime (14) at path : \"(null)\""}));
}

// --- osal_mktemp --------------------------------------------------------------

TEST_F(OsalPathTest, MktempCreatesAUniqueFileAndLogsNothing) {
  kxtest::LogCapture capture("OSAL:9;");
  // Six X characters followed by a 4-byte suffix. The suffix length passed is 4, so ".log" stays
  // in place and only the Xs are replaced.
  std::string first = path("tmpXXXXXX.log");
  // Both calls start from the same pattern text; the NE check shows that the two generated names
  // differ.
  std::string second = first;
  // The name is rewritten in place inside the string's buffer, which is why its length must stay
  // unchanged.
  ASSERT_EQ(osal_mktemp(reinterpret_cast<unsigned char*>(first.data()), 4, false), 0);
  ASSERT_EQ(osal_mktemp(reinterpret_cast<unsigned char*>(second.data()), 4, true), 0);
  EXPECT_NE(first, second);
  EXPECT_NE(first, path("tmpXXXXXX.log"));
  EXPECT_EQ(first.substr(first.size() - 4), ".log");
  EXPECT_EQ(first.size(), path("tmpXXXXXX.log").size());
  // Drops the directory and its slash, because exists() takes a name relative to the temporary
  // directory.
  EXPECT_TRUE(exists(first.substr(dir_.size() + 1)));
  // The created file must not stay open in the process.
  EXPECT_EQ(osaltest::descriptorOn(first), -1);  // closed again
  // Bad inputs: no "XXXXXX" before the suffix, a suffix longer than the
  // pattern, a negative suffix, a null pattern.
  std::string noX = path("plain.log");
  std::string shortPattern = "XXXXXX";
  EXPECT_EQ(osal_mktemp(reinterpret_cast<unsigned char*>(noX.data()), 4, false), -1);
  EXPECT_EQ(osal_mktemp(reinterpret_cast<unsigned char*>(shortPattern.data()), 10, false), -1);
  EXPECT_EQ(osal_mktemp(reinterpret_cast<unsigned char*>(shortPattern.data()), -3, false), -1);
  EXPECT_EQ(osal_mktemp(nullptr, 0, false), -1);
  // A failed call on a pattern shorter than its suffix, or with a negative suffix, must not alter
  // the pattern.
  EXPECT_EQ(shortPattern, "XXXXXX");
  // osal_mktemp logs nothing, loud or quiet, on success or failure.
  EXPECT_TRUE(HasNoRecord(capture));
}

// --- osal_getFSFreeSpace, osal_getRealPath, osal_getFSInfo ----------------------

TEST_F(OsalPathTest, FreeSpaceMatchesTheFileSystemsAvailableBytes) {
  kxtest::LogCapture capture("OSAL:9;");
  // Two std::filesystem readings bracket the call, since the free space can change while the test
  // runs.
  const auto before = std::filesystem::space(dir_).available;
  unsigned long long freeBytes = 0;
  ASSERT_EQ(osal_getFSFreeSpace(u(dir_), &freeBytes), 0);
  const auto after = std::filesystem::space(dir_).available;
  // Other programs may write meanwhile: allow for that much movement.
  const unsigned long long slack = 256ull << 20;
  EXPECT_GE(freeBytes + slack, std::min(before, after));
  EXPECT_LE(freeBytes, std::max(before, after) + slack);
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:DBG OSAL_FSGetFreeSpace : get free space = " + std::to_string(freeBytes) +
                " on FS of directory (" + dir_ + ")"}));
  capture.clear();
  // A null output pointer is accepted and adds no record, as the expected list after clear()
  // shows.
  EXPECT_EQ(osal_getFSFreeSpace(u(dir_), nullptr), 0);
  EXPECT_EQ(osal_getFSFreeSpace(nullptr, &freeBytes), -1);
  // Null and empty paths give the same WRN record; a missing directory instead gives a record
  // carrying the call's error number and the path.
  EXPECT_EQ(osal_getFSFreeSpace(u(""), &freeBytes), -1);
  EXPECT_EQ(osal_getFSFreeSpace(upath("missing"), &freeBytes), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:WRN osal_FSGetFreeSpace : Invalid path",
                                   "OSAL:WRN osal_FSGetFreeSpace : Invalid path",
                                   "OSAL:WRN OSAL_FSGetFreeSpace : Cannot get fstatfs (2) on "
                                   "directory (" +
                                       path("missing") + ")"}));
}

TEST_F(OsalPathTest, RealPathResolvesLinksAndDots) {
  kxtest::writeFile(path("dir/x"), "");
  unsigned char resolved[OSAL_MAX_PATH];
  kxtest::LogCapture capture("OSAL:9;");
  // dirlink resolves to dir, ".." climbs to the temporary directory, dirlink again gives dir, "."
  // stays there, and x is appended. The result is compared with std::filesystem::canonical, so
  // links in the temporary directory's own path are resolved the same way on both sides.
  ASSERT_EQ(osal_getRealPath(upath("dirlink/../dirlink/./x"), resolved), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(resolved)),
            std::filesystem::canonical(path("dir/x")).string());
  // A successful resolution logs nothing.
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(OsalPathTest, RealPathFailureShowsWhereResolutionStopped) {
  const std::string canonicalDir = std::filesystem::canonical(dir_).string();
  struct Case {
    const char* label;
    const unsigned char* target;
    // After a failure the buffer holds the resolution up to the missing component, or is empty
    // when no prefix is shown.
    std::string shown;  // what the buffer holds afterwards
  };
  const std::vector<Case> cases = {
      {"missing component", upath("missing/x"), canonicalDir + "/missing"},
      {"below a regular file", upath("file/x"), ""},
      {"empty path", u(""), ""},
      {"null path", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    unsigned char resolved[OSAL_MAX_PATH];
    // With no terminator in the buffer, the comparison below passes only if the failing call
    // writes one.
    std::fill(std::begin(resolved), std::end(resolved), 'Z');  // no terminator anywhere
    kxtest::LogCapture capture("OSAL:9;");
    EXPECT_EQ(osal_getRealPath(c.target, resolved), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(resolved)), c.shown);
    // The record repeats the partial result, so what the caller sees in the buffer is also shown
    // in the log.
    EXPECT_TRUE(HasRecords(
        capture,
        {"OSAL:ERR osal_getRealPath failed (\"" + c.shown + "\") on path: " +
         quotedPath(c.target == nullptr ? "(null)" : reinterpret_cast<const char*>(c.target))}));
  }
  kxtest::LogCapture capture("OSAL:9;");
  // A null output buffer fails and shows as "(null)" in the record.
  EXPECT_EQ(osal_getRealPath(upath("file"), nullptr), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR osal_getRealPath failed (\"(null)\") on path: " +
                                   quotedPath(path("file"))}));
}

// The query is unsupported here: a null path gives -1, any other path -2. In both cases the
// outputs keep their values.
TEST(OsalFSInfoTest, IsNotSupported) {
  int value = 7;
  char text[4] = "abc";
  EXPECT_EQ(osal_getFSInfo(nullptr, &value, &value, &value, text, 4, text, 4), -1);
  EXPECT_EQ(osal_getFSInfo("/", &value, &value, &value, text, 4, text, 4), -2);
  EXPECT_EQ(value, 7);
  EXPECT_STREQ(text, "abc");
}

}  // namespace
