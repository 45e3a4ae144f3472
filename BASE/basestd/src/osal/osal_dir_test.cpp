/*
 * Exercises OSAL_Dir on a fresh temporary directory from kxtest::TempDirTest: listing, refused
 * arguments and handles, path-length limits, error numbers after the stream's descriptor is closed
 * underneath, cleanup by the destructor, and type look-up. Each test captures OSAL records with
 * kxtest::LogCapture and compares them with exact strings. The stream address in those strings is
 * read back from the "Directory opened" record through streamOf, since it differs on each run.
 * ProbeDir makes the protected entryType callable on its own. pathOfLength builds paths of exact
 * byte counts around the system's 4096-byte path limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BASE/basestd/src/osal/osal_fs.h"
#include "BASE/basestd/src/osal/osal_fs_test_support.h"
#include "BASE/basestd/src/testing/kxtest.h"

namespace {

using kxtest::HasNoRecord;
using kxtest::HasRecord;
using kxtest::HasRecords;
using osaltest::quotedPath;
using osaltest::u;

// Exposes the type look-up of entries whose listing gives no type.
class ProbeDir : public OSAL_Dir {
 public:
  using OSAL_Dir::entryType;
};

class OsalDirTest : public kxtest::TempDirTest {
 protected:
  // One of each kind of entry, and a link whose target is missing.
  void populate() {
    // Each entry kind gets a different type from entryType: the regular file, the directory and
    // the links come back as REG, DIR and SYMLINK from the listing, and the fifo falls to UNKNOWN.
    kxtest::writeFile(path("a"), "a");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(path("a").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(symlink(path("missing").c_str(), path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  }

  // The test directory's path padded with "/." components to `length` bytes;
  // it names the test directory itself.
  std::string pathOfLength(size_t length) const {
    std::string result = dir_;
    // Each "/." adds two bytes, so an odd gap first takes one "/". Example: a 20-byte dir_ padded
    // to 25 gives a gap of 5, so "/" makes 21 and two "/." make 25; "//." still names the same
    // directory.
    if ((length - result.size()) % 2 == 1) {
      result += "/";
    }
    while (result.size() < length) {
      result += "/.";
    }
    return result;
  }

  // The stream as the records print it, from the "Directory opened" record.
  static std::string streamOf(const kxtest::LogCapture& capture) {
    const std::string prefix = "OSAL:INF Directory opened (";
    for (const std::string& line : capture.lines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        // Takes everything between the prefix and the first ')'; the printed address, such as
        // "@0x55d0...", contains no ')'.
        return line.substr(prefix.size(), line.find(')') - prefix.size());
      }
    }
    // A fixed marker rather than an empty string, so a missing record shows up in the failure
    // messages.
    return "<no stream>";
  }
};

TEST_F(OsalDirTest, ListsEveryEntryWithItsListingTypeThenKeepsAnsweringDone) {
  populate();
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_Dir dir;
  ASSERT_EQ(dir.openDir(u(dir_)), 0);
  const std::string stream = streamOf(capture);
  // A stream prints as '@' followed by its address in hex with a base prefix, which is why "@0x"
  // starts it.
  EXPECT_EQ(stream.compare(0, 3, "@0x"), 0) << stream;

  std::vector<std::string> expected = {"OSAL:INF Directory opened (" + stream + ") -> " +
                                       quotedPath(dir_)};
  std::map<std::string, KXFileType> listed;
  // The bound of 20 stops the loop if readDir never reports the end; seven entries are expected.
  for (int i = 0; i < 20; ++i) {
    char name[256];
    // -7 is no KXFileType, so any write to the type at the end of the listing can be told apart.
    KXFileType type = static_cast<KXFileType>(-7);
    ASSERT_EQ(dir.readDir(name, sizeof(name), &type), 0);
    if (name[0] == '\0') {
      EXPECT_EQ(type, static_cast<KXFileType>(-7));  // left untouched at the end
      break;
    }
    listed[name] = type;
    expected.push_back("OSAL:INF Read directory (" + stream + ") -> \"" + name + "\"");
  }
  // The links come back as SYMLINK only when the listing reports DT_LNK, because a look-up by path
  // follows links; the fifo is UNKNOWN because DT_FIFO maps there directly.
  const std::map<std::string, KXFileType> want = {
      {".", KX_FILETYPE_DIR},        {"..", KX_FILETYPE_DIR},
      {"a", KX_FILETYPE_REG},        {"sub", KX_FILETYPE_DIR},
      {"link", KX_FILETYPE_SYMLINK}, {"dangling", KX_FILETYPE_SYMLINK},
      {"fifo", KX_FILETYPE_UNKNOWN}};
  EXPECT_EQ(listed, want);
  expected.push_back("OSAL:INF Read directory (" + stream + ") -> done");

  // After the end, every call answers an empty name again.
  char name[8] = "x";
  // A null type pointer is accepted, and the end answer repeats on every later call.
  EXPECT_EQ(dir.readDir(name, sizeof(name), nullptr), 0);
  EXPECT_EQ(name[0], '\0');
  expected.push_back("OSAL:INF Read directory (" + stream + ") -> done");
  EXPECT_EQ(dir.closeDir(true), 0);
  expected.push_back("OSAL:INF Directory closed (" + stream + ")");
  EXPECT_TRUE(HasRecords(capture, expected));
}

TEST_F(OsalDirTest, NameLongerThanTheBufferFailsThatCallOnly) {
  // readDir needs length + 1 bytes: 9 characters plus the NUL fill 10, while 10 characters leave
  // no room for the NUL.
  kxtest::writeFile(path("123456789"), "");   // fits a 10-byte buffer exactly
  kxtest::writeFile(path("abcdefghij"), "");  // one byte too long
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_Dir dir;
  ASSERT_EQ(dir.openDir(u(dir_)), 0);
  const std::string stream = streamOf(capture);
  std::set<std::string> returned;
  int failures = 0;
  for (int i = 0; i < 10; ++i) {
    char name[10];
    KXFileType type = KX_FILETYPE_ERROR;
    // A failed call consumes its entry, so the loop goes on to the next name; the type stays as it
    // was given.
    if (dir.readDir(name, sizeof(name), &type) != 0) {
      ++failures;
      EXPECT_EQ(type, KX_FILETYPE_ERROR);
      continue;
    }
    if (name[0] == '\0') {
      break;
    }
    returned.insert(name);
  }
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(returned, (std::set<std::string>{".", "..", "123456789"}));
  EXPECT_TRUE(HasRecord(
      capture, "OSAL:ERR Buffer too short to read directory (" + stream + ") -> \"abcdefghij\""));
}

TEST_F(OsalDirTest, BadArgumentsAndClosedHandlesAreRefused) {
  kxtest::writeFile(path("file"), "");
  ASSERT_EQ(mkdir(path("unreadable").c_str(), 0300), 0);
  // The "unreadable" case depends on mode 0300 (write and search, no read), which makes opendir
  // fail with EACCES (13).
  kxtest::ScopedPermissionChecks checks;
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_Dir dir;
  char name[16];
  KXFileType type = KX_FILETYPE_ERROR;
  // Each call, then the records it must leave. None opens the handle.
  struct Case {
    const char* label;
    std::function<int()> call;
    std::vector<std::string> records;
  };
  // The order matters: the handle is never opened, so the read and close cases reach the handle
  // check, and the argument cases show that arguments are checked before the handle is.
  const std::vector<Case> cases = {
      {"open a null path", [&] { return dir.openDir(nullptr); }, {"OSAL:ERR Arguments error"}},
      {"open an empty path",
       [&] { return dir.openDir(u("")); },
       {"OSAL:ERR Cannot open (2) directory \"(root)\""}},
      {"open a missing directory",
       [&] { return dir.openDir(upath("missing")); },
       {"OSAL:ERR Cannot open (2) directory " + quotedPath(path("missing"))}},
      {"open a file",
       [&] { return dir.openDir(upath("file")); },
       {"OSAL:ERR Cannot open (20) directory " + quotedPath(path("file"))}},
      {"open without read permission",
       [&] { return dir.openDir(upath("unreadable")); },
       {"OSAL:ERR Cannot open (13) directory " + quotedPath(path("unreadable"))}},
      {"read into a null buffer",
       [&] { return dir.readDir(nullptr, 16, &type); },
       {"OSAL:ERR Arguments error"}},
      {"read into a zero-size buffer",
       [&] { return dir.readDir(name, 0, &type); },
       {"OSAL:ERR Arguments error"}},
      {"read a closed handle",
       [&] { return dir.readDir(name, sizeof(name), &type); },
       {"OSAL:ERR Invalid handle (readDir)"}},
      {"strict close of a closed handle",
       [&] { return dir.closeDir(true); },
       {"OSAL:ERR Invalid handle (closeDir)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    capture.clear();
    EXPECT_EQ(c.call(), -1);
    EXPECT_TRUE(HasRecords(capture, c.records));
  }
  // No refused read may write to the type.
  EXPECT_EQ(type, KX_FILETYPE_ERROR);
  capture.clear();
  // A non-strict close of a closed handle succeeds and leaves no record.
  EXPECT_EQ(dir.closeDir(false), 0);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(OsalDirTest, SecondOpenIsRefusedWhileTheFirstStaysReadable) {
  ASSERT_EQ(mkdir(path("other").c_str(), 0700), 0);
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_Dir dir;
  ASSERT_EQ(dir.openDir(u(dir_)), 0);
  capture.clear();
  // The second path is checked only after the handle, so the record shows the refusal and the
  // first stream keeps its position.
  EXPECT_EQ(dir.openDir(upath("other")), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Cannot open (handle already in use) directory : " +
                                   quotedPath(path("other"))}));
  char name[256];
  ASSERT_EQ(dir.readDir(name, sizeof(name), nullptr), 0);
  EXPECT_NE(name[0], '\0');
}

TEST_F(OsalDirTest, PathOf4095BytesOpensAndOf4096BytesIsRefused) {
  kxtest::writeFile(path("a"), "");
  // At 4095 bytes plus the NUL the path still fits the system's 4096-byte limit and the handle's
  // buffer.
  const std::string longest = pathOfLength(4095);
  ASSERT_EQ(longest.size(), 4095u);
  kxtest::LogCapture capture("OSAL:9;");
  {
    OSAL_Dir dir;
    ASSERT_EQ(dir.openDir(u(longest)), 0);
    EXPECT_TRUE(HasRecord(capture, "OSAL:INF Directory opened (" + streamOf(capture) + ") -> " +
                                       quotedPath(longest)));
    std::set<std::string> names;
    char name[256];
    KXFileType type = KX_FILETYPE_ERROR;
    while (dir.readDir(name, sizeof(name), &type) == 0 && name[0] != '\0') {
      names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a"}));
  }
  // Linux refuses a path of 4096 bytes at the open itself (ENAMETOOLONG), so
  // the handle is not left in use.
  const std::string tooLong = pathOfLength(4096);
  ASSERT_EQ(tooLong.size(), 4096u);
  OSAL_Dir dir;
  capture.clear();
  EXPECT_EQ(dir.openDir(u(tooLong)), -1);
  // 36 is ENAMETOOLONG; the handle stays free, so the next open on dir_ succeeds.
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Cannot open (36) directory " + quotedPath(tooLong)}));
  EXPECT_EQ(dir.openDir(u(dir_)), 0);
}

TEST_F(OsalDirTest, ReadAndCloseErrorsReportTheirErrorNumbers) {
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_Dir dir;
  ASSERT_EQ(dir.openDir(u(dir_)), 0);
  const std::string stream = streamOf(capture);
  // osaltest::descriptorOn gives a descriptor open on dir_; closing it leaves the stream without
  // its descriptor, so readdir and closedir fail with EBADF (9).
  const int fd = osaltest::descriptorOn(dir_);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(close(fd), 0);  // the stream's descriptor is lost underneath
  capture.clear();
  char name[256] = "x";
  EXPECT_EQ(dir.readDir(name, sizeof(name), nullptr), -1);
  EXPECT_EQ(dir.closeDir(true), -1);
  // closeDir clears the handle before it looks at the close result, so a second strict close finds
  // it closed.
  EXPECT_EQ(dir.closeDir(true), -1);  // the handle was closed all the same
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Read directory (" + stream + ") -> error (9)",
                                   "OSAL:ERR Cannot close (9) directory (" + stream + ")",
                                   "OSAL:ERR Invalid handle (closeDir)"}));
}

TEST_F(OsalDirTest, DestructorClosesAnOpenDirectoryWithItsRecord) {
  kxtest::LogCapture capture("OSAL:9;");
  std::string stream;
  {
    OSAL_Dir dir;
    ASSERT_EQ(dir.openDir(u(dir_)), 0);
    stream = streamOf(capture);
    capture.clear();
  }
  EXPECT_TRUE(HasRecords(capture, {"OSAL:INF Directory closed (" + stream + ")"}));
  // No descriptor on dir_ remains once the destructor has run.
  EXPECT_EQ(osaltest::descriptorOn(dir_), -1);
}

TEST_F(OsalDirTest, EntriesWithoutListingTypeAreLookedUpByPath) {
  populate();
  ProbeDir dir;
  // No directory is open, so there is no stored path to join the name to and no look-up runs.
  EXPECT_EQ(dir.entryType("a", DT_UNKNOWN), KX_FILETYPE_UNKNOWN);  // nothing open yet
  ASSERT_EQ(dir.openDir(u(dir_)), 0);
  // name, listing type, expected type, records of the look-up
  struct Case {
    const char* name;
    unsigned char listing;
    KXFileType expected;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"a", DT_UNKNOWN, KX_FILETYPE_REG, {}},
      {"sub", DT_UNKNOWN, KX_FILETYPE_DIR, {}},
      {"link", DT_UNKNOWN, KX_FILETYPE_REG, {}},  // the look-up follows links
      {"fifo", DT_UNKNOWN, KX_FILETYPE_UNKNOWN, {}},
      {"dangling",
       DT_UNKNOWN,
       KX_FILETYPE_UNKNOWN,
       {"OSAL:ERR Cannot get file type (2) for path :" + quotedPath(path("dangling"))}},
      // The listing's own type is believed without a look-up.
      {"a", DT_DIR, KX_FILETYPE_DIR, {}},
      {"sub", DT_REG, KX_FILETYPE_REG, {}},
      {"a", DT_LNK, KX_FILETYPE_SYMLINK, {}},
      {"a", DT_FIFO, KX_FILETYPE_UNKNOWN, {}},
      {"a", DT_CHR, KX_FILETYPE_UNKNOWN, {}},
      {"a", DT_BLK, KX_FILETYPE_UNKNOWN, {}},
      {"a", DT_SOCK, KX_FILETYPE_UNKNOWN, {}},
      {"a", DT_WHT, KX_FILETYPE_UNKNOWN, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " listed as " + std::to_string(c.listing));
    // A new capture per case, so each case's records are checked on their own.
    kxtest::LogCapture capture("OSAL:9;");
    EXPECT_EQ(dir.entryType(c.name, c.listing), c.expected);
    EXPECT_TRUE(HasRecords(capture, c.records));
  }
}

TEST_F(OsalDirTest, JoinedPathThatDoesNotFitIsNotLookedUp) {
  kxtest::writeFile(path("a"), "");
  // 4094 + "/" + "a" fills the 4097-byte buffer exactly: the look-up runs
  // (and the system refuses a 4096-byte path).
  const std::string fits = pathOfLength(4094);
  ProbeDir dir;
  ASSERT_EQ(dir.openDir(u(fits)), 0);
  {
    kxtest::LogCapture capture("OSAL:9;");
    // The stored path is 4095 bytes with its '/', plus "a" and the NUL makes 4097; the join is
    // built, but the 4096-byte path is refused with ENAMETOOLONG (36).
    EXPECT_EQ(dir.entryType("a", DT_UNKNOWN), KX_FILETYPE_UNKNOWN);
    EXPECT_TRUE(HasRecords(
        capture, {"OSAL:ERR Cannot get file type (36) for path :" + quotedPath(fits + "/a")}));
  }
  ASSERT_EQ(dir.closeDir(true), 0);
  // One byte more and the joined path cannot be built: no look-up, no record.
  const std::string full = pathOfLength(4095);
  ASSERT_EQ(dir.openDir(u(full)), 0);
  kxtest::LogCapture capture("OSAL:9;");
  // The stored path is now 4096 bytes; with "a" and the NUL the join needs 4098, so entryType
  // returns UNKNOWN before any look-up.
  EXPECT_EQ(dir.entryType("a", DT_UNKNOWN), KX_FILETYPE_UNKNOWN);
  EXPECT_TRUE(HasNoRecord(capture));
}

}  // namespace
