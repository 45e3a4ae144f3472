/*
 * Tests the configuration store declared in UxosalConf.h. Reads are checked up to the first
 * separator against a bounded buffer, writes for exact bytes and permission bits, integers for
 * atol-style conversion, and the temporary store for directory ownership and planted links. Most
 * tests are tables that pair an input with the expected result, value and log records, and the
 * file layer's record is expected just ahead of the store's own. kWriters runs the same write
 * failures through both writers, using setconfstrtmpIn with a directory under the test's temporary
 * tree. Only the last test uses the real store name, inside a child that has a private /tmp.
 */
#include "Sources/base/osal/MacOS/UxosalConf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BASE/basestd/src/osal/osal_fs_test_support.h"
#include "BASE/basestd/src/testing/kxtest.h"
#include "Sources/base/osal/MacOS/UxosalConf_testing.h"

namespace {

using kxtest::HasNoRecord;
using kxtest::HasRecords;
using osaltest::quotedPath;

using Records = std::vector<std::string>;

// Gives each test a temporary directory (dir_ and path()), plus helpers that plant a file whose
// content must stay the same.
class ConfStoreTest : public kxtest::TempDirTest {
 protected:
  // A file that holds the content of a file that must not change.
  void plantVictim(const std::string& name) { kxtest::writeFile(path(name), "victim content"); }
  bool victimUntouched(const std::string& name) const {
    return kxtest::readFile(path(name)) == "victim content";
  }
  // lstat rather than stat, so a link counts as present even when its target does not.
  static bool exists(const std::string& file) {
    struct stat info {};
    return lstat(file.c_str(), &info) == 0;
  }
};

// --- osal_getconfstr ----------------------------------------------------------

struct ReadCase {
  const char* label;
  std::optional<std::string> content;  // nullopt: no file
  unsigned int size;
  int result;
  std::string value;  // the string read, when the call succeeds
  // Records are compared at the default log thresholds, so only failure records show up.
  Records records;    // at the default thresholds (failures only)
};

const std::vector<ReadCase>& readCases() {
  // Edge cases of endValue. With size 8, seven bytes leave room for the terminator but eight bytes
  // fill the buffer with no separator, so the read fails. In "abc\0defg" the scan stops at the
  // NUL, finds no separator, and the count 8 is not below the size 8, so that read fails too. A
  // one-byte buffer holds only an empty value. The 70000-byte case checks that lengths are not
  // limited to 16 bits.
  static const std::vector<ReadCase> cases = {
      {"missing file reads empty", std::nullopt, 8, 0, "", {}},
      {"empty file reads empty", "", 8, 0, "", {}},
      {"second line is left out", "value\nsecond line", 64, 0, "value", {}},
      {"leading blank stays, CR LF ends", " 42\r\n", 64, 0, " 42", {}},
      {"tab ends the value", "a\tb", 64, 0, "a", {}},
      {"seven bytes fit eight", "1234567", 8, 0, "1234567", {}},
      {"eight bytes fill eight",
       "12345678",
       8,
       -1,
       "",
       {"OSAL:EL2 osal_getconfstr -> buffer too short"}},
      {"line feed within the first read",
       std::string("abc\n") + std::string(16, 'z'),
       8,
       0,
       "abc",
       {}},
      {"NUL ends the scan, buffer full",
       std::string("abc\0defg", 8),
       8,
       -1,
       "",
       {"OSAL:EL2 osal_getconfstr -> buffer too short"}},
      {"NUL ends the string", std::string("ab\0\tc", 5), 8, 0, "ab", {}},
      {"one-byte buffer holds only the empty value", "", 1, 0, "", {}},
      {"one-byte buffer and a value",
       "x",
       1,
       -1,
       "",
       {"OSAL:EL2 osal_getconfstr -> buffer too short"}},
      {"values longer than 65535 bytes",
       std::string(70000, 'v') + "\n",
       100000,
       0,
       std::string(70000, 'v'),
       {}},
  };
  return cases;
}

TEST_F(ConfStoreTest, ReadsTheValueUpToItsFirstSeparator) {
  for (const ReadCase& c : readCases()) {
    SCOPED_TRACE(c.label);
    const std::string file = path("value.cfg");
    // Removes the previous case's file so that a case without content really has no file.
    unlink(file.c_str());
    if (c.content) {
      kxtest::writeFile(file, *c.content);
    }
    // The buffer is followed by guard bytes that must stay untouched.
    std::vector<char> buffer(c.size + 16, '#');
    kxtest::LogCapture capture;
    // Only c.size is passed, so any write into the 16 '#' bytes after it would be an overrun.
    EXPECT_EQ(osal_getconfstr(file.c_str(), buffer.data(), c.size), c.result);
    EXPECT_TRUE(HasRecords(capture, c.records));
    if (c.result == 0) {
      EXPECT_EQ(std::string(buffer.data()), c.value);
    }
    // The guard bytes must be unchanged in every case, including the failures.
    EXPECT_EQ(std::string(buffer.data() + c.size, 16), std::string(16, '#'));
  }
}

TEST_F(ConfStoreTest, ReadLogsTheFileLayerRecordsAroundItsOwn) {
  const std::string file = path("dbdir.cfg");
  kxtest::writeFile(file, "/db\n");
  // Taken before the call, so it names the descriptor that the read's open will get.
  const std::string fd = std::to_string(osaltest::nextDescriptor());
  kxtest::LogCapture capture("OSAL:9;");
  char buffer[64];
  ASSERT_EQ(osal_getconfstr(file.c_str(), buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "/db");
  // The expected order: an existence check, then open, read, a hex dump of the 4 bytes and close,
  // with no record from the store itself on success.
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:DBG osal_exists : check file (exists) at path " + quotedPath(file),
                "OSAL:INF File opened (" + fd + ") : " + quotedPath(file),
                "OSAL:INF Data read (4B) from file (" + fd + ")",
                "OSAL:DGB Data (4 B) = 0000   2F 64 62 0A " + std::string(36, ' ') + "   /db.",
                "OSAL:INF File closed (" + fd + ")"}));
}

TEST_F(ConfStoreTest, ReadFailuresFollowTheFileLayersOwnRecord) {
  ASSERT_EQ(mkdir(path("dir.cfg").c_str(), 0700), 0);
  kxtest::writeFile(path("secret.cfg"), "s");
  ASSERT_EQ(chmod(path("secret.cfg").c_str(), 0), 0);
  // A link that points at itself, so resolving the path cannot end.
  ASSERT_EQ(symlink(path("loop.cfg").c_str(), path("loop.cfg").c_str()), 0);
  const std::string next = std::to_string(osaltest::nextDescriptor());
  // Bad inputs: a directory, an unreadable file, a link loop, a null path, a
  // null buffer and a zero-size buffer.
  struct Case {
    const char* label;
    const char* file;
    char* buffer;
    unsigned int size;
    Records records;
  };
  char buffer[16] = "untouched";
  const std::string dir = path("dir.cfg");
  const std::string secret = path("secret.cfg");
  const std::string loop = path("loop.cfg");
  const std::vector<Case> cases = {
      {"a directory",
       dir.c_str(),
       buffer,
       sizeof(buffer),
       {"OSAL:ERR Cannot read (21) from file (" + next + ")",
        "OSAL:ERR osal_getconfstr -> osal_read failed"}},
      {"an unreadable file",
       secret.c_str(),
       buffer,
       sizeof(buffer),
       {"OSAL:ERR Cannot open (13) file " + quotedPath(secret),
        "OSAL:ERR osal_getconfstr -> osal_open failed"}},
      {"a link loop",
       loop.c_str(),
       buffer,
       sizeof(buffer),
       {"OSAL:ERR osal_exists : cannot check file (40) at path " + quotedPath(loop),
        "OSAL:ERR osal_getconfstr -> osal_exists failed"}},
      {"a null path",
       nullptr,
       buffer,
       sizeof(buffer),
       {"OSAL:ERR osal_exists : NULL arg", "OSAL:ERR osal_getconfstr -> osal_exists failed"}},
      {"a null buffer",
       secret.c_str(),
       nullptr,
       16,
       {"OSAL:EL2 osal_getconfstr -> buffer too short"}},
      {"a zero-size buffer",
       secret.c_str(),
       buffer,
       0,
       {"OSAL:EL2 osal_getconfstr -> buffer too short"}},
  };
  kxtest::ScopedPermissionChecks checks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kxtest::LogCapture capture;
    EXPECT_EQ(osal_getconfstr(c.file, c.buffer, c.size), -1);
    EXPECT_TRUE(HasRecords(capture, c.records));
    // The directory case fails after its open, so this checks that the failed read closed the
    // descriptor again.
    EXPECT_EQ(osaltest::descriptorOn(dir), -1);  // nothing left open
  }
  // Every case with a usable buffer clears buffer[0] before it checks the file; the null and
  // zero-size cases fail before writing.
  EXPECT_EQ(buffer[0], '\0');  // emptied by the calls that could write it
}

// --- osal_setconfstr and osal_setconfval ------------------------------------------

TEST_F(ConfStoreTest, WriteLeavesExactlyTheValuesBytes) {
  // With mask 022 a new file gets 0777 & ~022 = 0755.
  osaltest::ScopedUmask mask(022);
  const std::string file = path("value.cfg");
  kxtest::LogCapture capture;
  // A long first value, so each shorter write below also shows that the old bytes were truncated.
  ASSERT_EQ(osal_setconfstr(file.c_str(), "a much longer old value", false, false), 0);
  EXPECT_EQ(osaltest::modeOf(file), 0755);  // 0777 less the mask
  ASSERT_EQ(osal_setconfstr(file.c_str(), "abc", false, false), 0);
  EXPECT_EQ(kxtest::readFile(file), "abc");
  ASSERT_EQ(osal_setconfstr(file.c_str(), "", false, false), 0);
  EXPECT_EQ(kxtest::readFile(file), "");
  ASSERT_EQ(osal_setconfval(file.c_str(), -12, false, false), 0);
  EXPECT_EQ(kxtest::readFile(file), "-12");
  ASSERT_EQ(osal_setconfval(file.c_str(), LONG_MIN, false, false), 0);
  EXPECT_EQ(kxtest::readFile(file), std::to_string(LONG_MIN));
  EXPECT_TRUE(HasNoRecord(capture));
}

// With both flags set, the 0666 chmod runs after the 0600 one, so the last case ends at 0666.
TEST_F(ConfStoreTest, WriteFlagsSetThePermissionBits) {
  struct Case {
    bool ownerOnly;
    bool allUsers;
    int mode;
  };
  const Case cases[] = {{true, false, 0600}, {false, true, 0666}, {true, true, 0666}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ownerOnly) + std::to_string(c.allUsers));
    const std::string file = path("flags.cfg");
    kxtest::writeFile(file, "old");
    // Each case starts from 0644, so the mode checked afterwards comes from this call alone.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(osal_setconfstr(file.c_str(), "v", c.ownerOnly, c.allUsers), 0);
    EXPECT_EQ(osaltest::modeOf(file), c.mode);
  }
}

// The file belongs to another user and is writable by all, so the value is written but chmod
// fails. An ownerOnly failure returns before the allUsers chmod is tried, so every case logs
// exactly one record.
TEST_F(ConfStoreTest, PermissionChangeFailureFailsOnlyForOwnerOnly) {
  // A file of another user that we may write but not chmod.
  const std::string file = path("foreign.cfg");
  kxtest::writeFile(file, "old");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  kxtest::ScopedPermissionChecks checks;
  struct Case {
    bool ownerOnly;
    bool allUsers;
    int result;
    Records records;
  };
  const Case cases[] = {
      {true, false, -1, {"OSAL:ERR osal_setconfstr -> chmod failed (1)"}},
      {false, true, 0, {"OSAL:ERR osal_setconfstr -> chmod failed (1)"}},
      {true, true, -1, {"OSAL:ERR osal_setconfstr -> chmod failed (1)"}},  // 0666 is not tried
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ownerOnly) + std::to_string(c.allUsers));
    kxtest::LogCapture capture;
    EXPECT_EQ(osal_setconfstr(file.c_str(), "new", c.ownerOnly, c.allUsers), c.result);
    EXPECT_TRUE(HasRecords(capture, c.records));
    // The value is written before any chmod, so the content changes even when the call fails.
    EXPECT_EQ(kxtest::readFile(file), "new");
    // Every chmod failed, so the bits stay 0666.
    EXPECT_EQ(osaltest::modeOf(file), 0666);
  }
}

// Each writer names itself in its records.
struct Writer {
  const char* name;
  std::function<int(const std::string& dir, const char* file, const char* value)> write;
};

// For osal_setconfstr the joined path is a temporary that lives until the end of the full
// expression, so its c_str() stays valid during the call; a null file name is passed on as a null
// path.
const Writer kWriters[] = {
    {"osal_setconfstr",
     [](const std::string& dir, const char* file, const char* value) {
       return osal_setconfstr(file == nullptr ? nullptr : (dir + "/" + file).c_str(), value, false,
                              false);
     }},
    {"osal_setconfstrtmp",
     [](const std::string& dir, const char* file, const char* value) {
       return uxosal_conf_detail::setconfstrtmpIn(dir.c_str(), file, value);
     }},
};

// The same three write failures go through both writers: a FIFO opens but cannot be truncated; a
// null value skips the truncate and writeFix refuses it, so "kept" survives; and a two-byte
// file-size limit leaves a short write.
TEST_F(ConfStoreTest, WriteFailuresFollowTheFileLayersOwnRecord) {
  ASSERT_EQ(mkfifo(path("fifo.cfg").c_str(), 0600), 0);
  kxtest::writeFile(path("kept.cfg"), "kept");
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const std::string prefix = std::string("OSAL:ERR ") + writer.name;
    {
      kxtest::LogCapture capture;  // a pipe cannot be truncated
      const std::string fd = std::to_string(osaltest::nextDescriptor());
      EXPECT_EQ(writer.write(dir_, "fifo.cfg", "v"), -1);
      EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Cannot truncate (22) file (" + fd + ") to size 0B",
                                       prefix + " -> osal_truncate failed"}));
    }
    {
      kxtest::LogCapture capture;  // a null value keeps the old one
      EXPECT_EQ(writer.write(dir_, "kept.cfg", nullptr), -1);
      EXPECT_TRUE(
          HasRecords(capture, {"OSAL:ERR Arguments error", prefix + " -> osal_writeFix failed"}));
      EXPECT_EQ(kxtest::readFile(path("kept.cfg")), "kept");
    }
    {
      kxtest::LogCapture capture;  // a value that does not fit under the file-size limit
      int result = 0;
      {
        osaltest::ScopedFileSizeLimit limit(2);
        ASSERT_TRUE(limit.active());
        result = writer.write(dir_, "limited.cfg", "abcdef");
      }
      EXPECT_EQ(result, -1);
      // The file layer's record holds a descriptor that is not predicted here, so only its first
      // part is compared.
      ASSERT_EQ(capture.lines().size(), 2u) << capture.dump();
      EXPECT_EQ(capture.lines()[0].rfind("OSAL:ERR Only 2B instead of 6B written to file (", 0),
                0u);
      EXPECT_EQ(capture.lines()[1], prefix + " -> osal_writeFix failed");
      // The truncate succeeded and two bytes fit below the limit before the write fell short, so
      // "ab" remains.
      EXPECT_EQ(kxtest::readFile(path("limited.cfg")), "ab");
    }
  }
  kxtest::LogCapture capture;  // missing directory
  EXPECT_EQ(osal_setconfstr(path("nowhere/x.cfg").c_str(), "v", true, true), -1);
  EXPECT_EQ(osal_setconfstr(nullptr, "v", true, true), -1);
  EXPECT_EQ(osal_setconfval(path("nowhere/x.cfg").c_str(), 5, false, false), -1);
  // Each failing call logs the file layer's record, then the store's own; osal_setconfval adds its
  // record after those of osal_setconfstr.
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:ERR Cannot open (2) file " + quotedPath(path("nowhere/x.cfg")),
                "OSAL:ERR osal_setconfstr -> osal_open failed", "OSAL:ERR Arguments error",
                "OSAL:ERR osal_setconfstr -> osal_open failed",
                "OSAL:ERR Cannot open (2) file " + quotedPath(path("nowhere/x.cfg")),
                "OSAL:ERR osal_setconfstr -> osal_open failed",
                "OSAL:ERR osal_setconfval -> osal_setconfstr failed"}));
}

// --- osal_getconfval ---------------------------------------------------------------

TEST_F(ConfStoreTest, IntegerValuesConvertAsAtolDoes) {
  struct Case {
    std::optional<std::string> content;
    long value;
  };
  // "+5\n9" gives 5 because the value ends at the line feed; "99999999999999999999" is out of
  // range and gives LONG_MAX; "-7x" stops at the first non-digit.
  const Case cases[] = {
      {std::nullopt, 0}, {" 42\r\n", 42}, {"-12", -12}, {"abc", 0},
      {"-7x", -7},       {"+5\n9", 5},    {"", 0},      {"99999999999999999999", LONG_MAX},
  };
  const std::string file = path("value.cfg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.value_or("<no file>"));
    unlink(file.c_str());
    if (c.content) {
      kxtest::writeFile(file, *c.content);
    }
    // 1234 is overwritten in every case, including 0 for a missing file.
    long value = 1234;
    EXPECT_EQ(osal_getconfval(file.c_str(), &value), 0);
    EXPECT_EQ(value, c.value);
  }
  // A null output pointer still reads the value and succeeds.
  EXPECT_EQ(osal_getconfval(file.c_str(), nullptr), 0);
  // A round trip through the writer.
  ASSERT_EQ(osal_setconfval(file.c_str(), LONG_MIN, false, false), 0);
  long value = 0;
  EXPECT_EQ(osal_getconfval(file.c_str(), &value), 0);
  EXPECT_EQ(value, LONG_MIN);
}

TEST_F(ConfStoreTest, IntegerReadFailureLeavesTheValueAlone) {
  // 1025 bytes fill the 1025-byte buffer of osal_getconfval, so the read fails and value stays
  // 1234.
  kxtest::writeFile(path("long.cfg"), std::string(1025, '7'));  // fills the 1025-byte buffer
  kxtest::LogCapture capture;
  long value = 1234;
  EXPECT_EQ(osal_getconfval(path("long.cfg").c_str(), &value), -1);
  EXPECT_EQ(value, 1234);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:EL2 osal_getconfstr -> buffer too short",
                                   "OSAL:ERR osal_getconfval -> osal_getconfstr failed"}));
}

// --- osal_setconfstrtmp ---------------------------------------------------------

TEST_F(ConfStoreTest, TemporaryStoreCreatesItsDirectoryAndWritesExactBytes) {
  // The new store directory gets 0777 & ~022 = 0755, the same as a new value file.
  osaltest::ScopedUmask mask(022);
  const std::string store = path("store");
  kxtest::LogCapture capture;
  ASSERT_EQ(uxosal_conf_detail::setconfstrtmpIn(store.c_str(), "a.cfg", "first"), 0);
  EXPECT_EQ(osaltest::modeOf(store), 0755);
  ASSERT_EQ(uxosal_conf_detail::setconfstrtmpIn(store.c_str(), "b.cfg", "second"), 0);
  // A shorter value written over "first" checks that the old bytes were truncated.
  ASSERT_EQ(uxosal_conf_detail::setconfstrtmpIn(store.c_str(), "a.cfg", "1"), 0);
  EXPECT_EQ(kxtest::readFile(store + "/a.cfg"), "1");
  EXPECT_EQ(kxtest::readFile(store + "/b.cfg"), "second");
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(ConfStoreTest, TemporaryStoreRefusesADirectoryItDoesNotOwn) {
  // Bad store directories: a link to a directory, a directory of another
  // user, a file, a directory whose parent is missing.
  ASSERT_EQ(mkdir(path("victim").c_str(), 0777), 0);
  ASSERT_EQ(symlink(path("victim").c_str(), path("linked").c_str()), 0);
  ASSERT_EQ(mkdir(path("foreign").c_str(), 0777), 0);
  ASSERT_EQ(chown(path("foreign").c_str(), 65534, 65534), 0);
  kxtest::writeFile(path("file"), "");
  struct Case {
    const char* store;
    Records records;
  };
  // The link, the other user's directory and the plain file get past osal_mkdir, and the ownership
  // check then refuses them, which logs only the store's record. The missing parent makes
  // osal_mkdir fail itself, with its own record first.
  const Case cases[] = {
      {"linked", {"OSAL:ERR osal_setconfstrtmp -> osal_mkdir failed"}},
      {"foreign", {"OSAL:ERR osal_setconfstrtmp -> osal_mkdir failed"}},
      {"file", {"OSAL:ERR osal_setconfstrtmp -> osal_mkdir failed"}},
      {"missing/store",
       {"OSAL:ERR osal_mkdir : cannot create directory (2) at path " +
            quotedPath(path("missing/store")),
        "OSAL:ERR osal_setconfstrtmp -> osal_mkdir failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    kxtest::LogCapture capture;
    EXPECT_EQ(uxosal_conf_detail::setconfstrtmpIn(path(c.store).c_str(), "x.cfg", "evil"), -1);
    EXPECT_TRUE(HasRecords(capture, c.records));
  }
  // Nothing may be created through the link or inside the other user's directory.
  EXPECT_FALSE(exists(path("victim/x.cfg")));
  EXPECT_FALSE(exists(path("foreign/x.cfg")));
}

TEST_F(ConfStoreTest, TemporaryStoreRefusesALinkAtTheValuesName) {
  const std::string store = path("store");
  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  plantVictim("victim");
  ASSERT_EQ(symlink(path("victim").c_str(), (store + "/x.cfg").c_str()), 0);
  kxtest::LogCapture capture;
  EXPECT_EQ(uxosal_conf_detail::setconfstrtmpIn(store.c_str(), "x.cfg", "evil"), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Cannot open (40) file " + quotedPath(store + "/x.cfg"),
                                   "OSAL:ERR osal_setconfstrtmp -> osal_open failed"}));
  EXPECT_TRUE(victimUntouched("victim"));
}

TEST_F(ConfStoreTest, TemporaryStorePathMustFitIn1025Bytes) {
  // A store directory deep enough that a short name reaches the limit.
  std::string store = dir_;
  // Nests 100-character directories until the store path is at least 900 characters long.
  while (store.size() < 900) {
    store += "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  }
  // For example, a 905-character store gives room 118, and 905 + 1 + 118 = 1024 characters plus
  // the terminator fill kPathSize, 1025. One more character makes snprintf report 1025, which
  // fails.
  const size_t room = 1024 - store.size() - 1;  // name length for a 1024-character path
  kxtest::LogCapture capture;
  const std::string longest(room, 'n');  // fits the 1025 bytes with its terminator
  EXPECT_EQ(uxosal_conf_detail::setconfstrtmpIn(store.c_str(), longest.c_str(), "v"), 0);
  EXPECT_EQ(kxtest::readFile(store + "/" + longest), "v");
  const std::string tooLong(room + 1, 'n');
  EXPECT_EQ(uxosal_conf_detail::setconfstrtmpIn(store.c_str(), tooLong.c_str(), "v"), -1);
  EXPECT_FALSE(exists(store + "/" + tooLong));
  // A null name fails before formatting, logged as length -1.
  EXPECT_EQ(uxosal_conf_detail::setconfstrtmpIn(store.c_str(), nullptr, "v"), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR osal_setconfstrtmp -> snprintf failed (lg=1025)",
                                   "OSAL:ERR osal_setconfstrtmp -> snprintf failed (lg=-1)"}));
}

// Runs `body` in a child process that sees an empty /tmp of its own (a
// private mount namespace), and returns what it returned; "skip: ..." when
// the namespace cannot be made.
std::string inPrivateTmp(const std::function<std::string()>& body) {
  // The pipe carries the body's text from the child back to the parent.
  int out[2];
  if (pipe(out) != 0) {
    return "skip: pipe";
  }
  const pid_t child = fork();
  if (child == 0) {
    ::close(out[0]);
    std::string result;
    // The new mount namespace, with every mount made private, keeps the tmpfs from reaching the
    // host. Mode 1777 makes the empty /tmp sticky and writable by all, like the usual one.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("kxtest", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
      result = std::string("skip: no private /tmp (") + std::strerror(errno) + ")";
    } else {
      result = body();
    }
    (void)!::write(out[1], result.data(), result.size());
    // _exit, so the forked copy never runs the parent's gtest teardown or exit handlers.
    _exit(0);
  }
  ::close(out[1]);
  std::string result;
  char chunk[512];
  // read returns 0 only once every write end is closed, which is why the parent closes its own
  // copy first; the child's copy then closes when it exits.
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof(chunk))) > 0;) {
    result.append(chunk, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  // Reaps the child; its status is not used, since the text carries the outcome.
  waitpid(child, &status, 0);
  return result;
}

TEST(ConfStoreRealDirectoryTest, UsesTheRealNameAndResistsPlantedLinks) {
  // Facts gathered in the child, one per line.
  const std::string report = inPrivateTmp([] {
    std::string facts;
    const std::string store = "/tmp/.mossvault\r";
    osaltest::ScopedUmask mask(022);
    kxtest::LogCapture capture;
    facts += "write=" + std::to_string(osal_setconfstrtmp("value.cfg", "abc")) + "\n";
    facts += "mode=" + std::to_string(osaltest::modeOf(store)) + "\n";
    facts += "content=" + kxtest::readFile(store + "/value.cfg") + "\n";

    // A link planted at the value's name, pointing at a victim file.
    kxtest::writeFile("/tmp/victim.txt", "victim");
    // A link with the value's name in the real store, pointing at a file that must not change.
    symlink("/tmp/victim.txt", (store + "/planted.cfg").c_str());
    facts += "link at value=" + std::to_string(osal_setconfstrtmp("planted.cfg", "evil")) + "\n";
    facts += "victim file=" + kxtest::readFile("/tmp/victim.txt") + "\n";

    // A link planted at the directory's name, pointing at a victim directory.
    unlink((store + "/value.cfg").c_str());
    unlink((store + "/planted.cfg").c_str());
    // The store must be gone so that its name can be replaced by a link to another directory.
    rmdir(store.c_str());
    mkdir("/tmp/victim", 0777);
    symlink("/tmp/victim", store.c_str());
    // The store name is now a link, so the ownership check, which does not follow links, refuses
    // it before any file is opened.
    facts += "link at directory=" + std::to_string(osal_setconfstrtmp("value.cfg", "evil")) + "\n";
    facts += "victim entries=" + std::to_string(access("/tmp/victim/value.cfg", F_OK) == 0) + "\n";
    for (const std::string& line : capture.lines()) {
      facts += line + "\n";
    }
    return facts;
  });
  if (report.rfind("skip:", 0) == 0) {
    GTEST_SKIP() << report;
  }
  // Three records are expected: the file layer's and the store's for the refused value link, then
  // the store's alone for the refused directory link.
  EXPECT_EQ(report,
            "write=0\n"
            "mode=493\n"  // 0755: 0777 less the mask
            "content=abc\n"
            "link at value=-1\n"
            "victim file=victim\n"
            "link at directory=-1\n"
            "victim entries=0\n"
            "OSAL:ERR Cannot open (40) file \"/tmp/.mossvault\r/planted.cfg\"\n"
            "OSAL:ERR osal_setconfstrtmp -> osal_open failed\n"
            "OSAL:ERR osal_setconfstrtmp -> osal_mkdir failed\n");
}

}  // namespace
