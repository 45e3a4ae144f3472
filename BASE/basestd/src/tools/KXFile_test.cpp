/*
 * Exercises KXFile in a temporary directory, checking both what ends up on disk and the exact log
 * records. Each test captures the log with LogCapture. A call expected to throw runs through
 * recordsOfFailure, whose result is compared, in order, with the layer's record, the "NET:"
 * exception record and one "ECT - @E" record per traced operation the exception left. operations()
 * lists every call on an open file together with its layer record, and both the closed-object test
 * and the layer-failure test walk that list. u and upath turn paths into the byte form the API
 * takes.
 */
#include "BASE/basestd/src/tools/KXFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/osal/osal_fs_test_support.h"
#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/tools/tools_test_support.h"

namespace {

using kxtest::HasNoRecord;
using kxtest::HasRecords;
using kxtest::LogCapture;
using osaltest::quotedPath;
using osaltest::u;
using toolstest::recordsOfFailure;
using Strings = std::vector<std::string>;

class KXFileTest : public kxtest::TempDirTest {
 protected:
  // stat follows links, so a link to a directory counts as one.
  bool isDirectory(const std::string& p) const {
    struct stat info {};
    return stat(p.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  // lstat does not follow links, so a dangling link or a link itself is seen as present.
  bool present(const std::string& p) const {
    struct stat info {};
    return lstat(p.c_str(), &info) == 0;
  }

  // A path of `length` bytes that names `name` in the test directory,
  // padded with "./" components.
  std::string paddedPath(size_t length, const std::string& name) const {
    // Pads with "./" and, when only one byte is missing, with a single "/". With dir_ "/t", name
    // "to" and length 8, the result goes from "/t/" to "/t/./" and then "/t/.//", and "/t/.//to"
    // is returned. A directory already too long gives a longer result.
    std::string result = dir_ + "/";
    while (result.size() + name.size() < length) {
      result += result.size() + name.size() + 1 == length ? "/" : "./";
    }
    return result + name;
  }
};

// ---- Opening and closing ----

TEST_F(KXFileTest, OpenWithParentsOptionCreatesTheMissingParentsQuietly) {
  // Only the two modes that create may create parents; the first attempt,
  // expected to fail, leaves no record.
  for (const KXOpenMode mode : {KX_OPENMODE_RWCANCREATE, KX_OPENMODE_RWNOTEXISTING}) {
    // The mode's number names a separate top directory, so each mode starts with no parents.
    const std::string top = path("m" + std::to_string(mode));
    const std::string file = top + "/b/c/file";
    LogCapture capture;
    KXFile f;
    f.open(u(file), mode, KX_OPENOPT_MKPARENTS);
    f.writeFix("xy", 2);
    f.close();
    // No record appears, which shows that the failed first attempt stayed quiet.
    EXPECT_TRUE(HasNoRecord(capture));
    EXPECT_TRUE(isDirectory(top + "/b/c"));
    EXPECT_EQ(kxtest::readFile(file), "xy");
  }
}

TEST_F(KXFileTest, OpenFailureIsThrownAndLeavesTheObjectClosed) {
  const std::string file = path("missing/file");
  LogCapture capture;
  KXFile f;
  // Without the parents option, and with it in a mode that does not create.
  const unsigned short optionWords[] = {0, KX_OPENOPT_MKPARENTS};
  for (const unsigned short options : optionWords) {
    // The parents option is tried with RDONLY, a mode that does not create, so no parents may be
    // made.
    const KXOpenMode mode = options == 0 ? KX_OPENMODE_RWCANCREATE : KX_OPENMODE_RDONLY;
    EXPECT_EQ(recordsOfFailure(capture, [&] { f.open(u(file), mode, options); }),
              (Strings{"OSAL:ERR Cannot open (2) file " + quotedPath(file),
                       "EXCP:ERR NET: Cannot open file " + quotedPath(file), "EXCP:ERR ECT - @E"}));
  }
  // Neither failing open created the missing parent.
  EXPECT_FALSE(present(path("missing")));
  // After the failed open the object is closed, so read throws before it touches the null buffer.
  EXPECT_EQ(recordsOfFailure(capture, [&] { f.read(nullptr, 1); }),
            (Strings{"EXCP:ERR NET: File not opened (read)", "EXCP:ERR ECT - @E"}));
}

TEST_F(KXFileTest, OpeningAnOpenObjectClosesTheFirstFile) {
  kxtest::writeFile(path("first"), "1");
  kxtest::writeFile(path("second"), "2");
  KXFile f;
  f.open(upath("first"), KX_OPENMODE_RDONLY, 0);
  LogCapture capture;
  f.open(upath("second"), KX_OPENMODE_RDONLY, 0);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR File handle already in use, close it"}));
  // The first file's descriptor is gone, so the second open released it.
  EXPECT_EQ(osaltest::descriptorsOn(path("first")), 0);
  char c = 0;
  EXPECT_EQ(f.read(&c, 1), 1u);
  EXPECT_EQ(c, '2');
  f.close();
  f.close();  // idempotent
  EXPECT_EQ(osaltest::descriptorsOn(path("second")), 0);
}

TEST_F(KXFileTest, DestructorClosesTheFile) {
  kxtest::writeFile(path("f"), "x");
  {
    KXFile f;
    f.open(upath("f"), KX_OPENMODE_RDONLY, 0);
    EXPECT_EQ(osaltest::descriptorsOn(path("f")), 1);
  }
  EXPECT_EQ(osaltest::descriptorsOn(path("f")), 0);
}

// ---- Reading and writing ----

TEST_F(KXFileTest, ReadStopsOnlyAtTheEndOfTheFile) {
  kxtest::writeFile(path("four"), "abcd");
  LogCapture capture;
  KXFile f;
  f.open(upath("four"), KX_OPENMODE_RDONLY, 0);
  char buffer[10] = {};
  // A zero-length read returns 0 at once.
  EXPECT_EQ(f.read(buffer, 0), 0u);
  EXPECT_EQ(f.read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  f.reset();
  // readFix has already consumed the 4 bytes when it throws, so the offset goes back to 0 before
  // the next read.
  EXPECT_EQ(recordsOfFailure(capture, [&] { f.readFix(buffer, 10); }),
            (Strings{"EXCP:ERR NET: Read size (4) != asked size (10)", "EXCP:ERR ECT - @E"}));
  f.reset();
  f.readFix(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST_F(KXFileTest, ReadGathersDataThatArrivesInParts) {
  // A pipe hands its data over as it is written: one read call returns "ab",
  // the next "cd", and read must go on until the writer closes.
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until the reader opens it, so the writer runs alongside
  // f.open.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "ab", 2), 2);
    // The pause lets the reader get "ab" alone before "cd" is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(fd, "cd", 2), 2);
    ::close(fd);
  });
  KXFile f;
  f.open(u(fifo), KX_OPENMODE_RDONLY, 0);
  char buffer[10] = {};
  const unsigned int count = f.read(buffer, sizeof buffer);
  // The writer is joined before checking, so its own expectations have run.
  writer.join();
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(buffer, count), "abcd");
}

TEST_F(KXFileTest, WriteSeekTruncateAndSizeOnAnOpenFile) {
  KXFile f;
  f.open(upath("f"), KX_OPENMODE_RWNOTEXISTING, 0);
  f.writeFix("hello world", 11);
  unsigned long long realSize = 0;
  f.sync();
  EXPECT_EQ(f.getSize(&realSize), 11u);
  // The occupied space is expected to be at least one 512-byte block, even for 11 bytes.
  EXPECT_GE(realSize, 512u);
  f.truncate(5);
  EXPECT_EQ(f.getSize(nullptr), 5u);
  f.seekSet(2);
  char buffer[8] = {};
  // From offset 2 in the 5 bytes "hello", only "llo" is left.
  EXPECT_EQ(f.read(buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "llo");
  f.reset();
  // Overwriting the first byte after reset changes "hello" to "Jello" without changing the length.
  f.writeFix("J", 1);
  f.close();
  EXPECT_EQ(kxtest::readFile(path("f")), "Jello");
}

struct Operation {
  const char* name;
  std::function<void(KXFile&)> call;
  // The layer's records use {fd} as a placeholder; the layer-failure test replaces it with the
  // real descriptor.
  Strings layerRecords;  // what the layer logs when the call fails on descriptor {fd}
  const char* failure;   // the wrapper's message then
};

// Every operation on an open file, with the records of its failure.
std::vector<Operation> operations() {
  // A static buffer lets the read lambda, which captures nothing, still have a place to read into.
  static char buffer[4];
  return {
      {"writeFix",
       [](KXFile& f) { f.writeFix("abcd", 4); },
       {"Cannot write (9) to file ({fd})"},
       "Cannot write to file"},
      {"truncate",
       [](KXFile& f) { f.truncate(5); },
       {"Cannot truncate (9) file ({fd}) to size 5B"},
       "Cannot truncate file"},
      {"reset",
       [](KXFile& f) { f.reset(); },
       {"Cannot make lseek/SEEK_SET (9) on file ({fd})"},
       "Cannot go to beginning of file"},
      {"seekSet",
       [](KXFile& f) { f.seekSet(3); },
       {"Cannot make lseek/SEEK_SET (9) on file ({fd})"},
       "Cannot make seekSet"},
      {"sync", [](KXFile& f) { f.sync(); }, {"Cannot synchronize (9) file ({fd})"}, "Cannot sync"},
      {"getSize",
       [](KXFile& f) { f.getSize(nullptr); },
       {"Cannot get stat (9) on file ({fd})"},
       "Cannot get size"},
      {"read",
       [](KXFile& f) { f.read(buffer, 4); },
       {"Cannot read (9) from file ({fd})"},
       "Cannot read file"},
  };
}

TEST_F(KXFileTest, OperationsOnAClosedObjectThrow) {
  LogCapture capture;
  KXFile f;
  std::vector<Operation> all = operations();
  // readFix joins only here: on a layer failure it gives two trace records, which is checked on
  // its own below.
  all.push_back({"readFix",
                 [](KXFile& file) {
                   char c;
                   file.readFix(&c, 1);
                 },
                 {},
                 nullptr});
  for (const Operation& op : all) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(recordsOfFailure(capture, [&] { op.call(f); }),
              (Strings{std::string("EXCP:ERR NET: File not opened (") + op.name + ")",
                       "EXCP:ERR ECT - @E"}));
  }
}

TEST_F(KXFileTest, LayerFailuresAreThrownWithTheLayerRecords) {
  kxtest::writeFile(path("f"), "data");
  LogCapture capture;
  KXFile f;
  f.open(upath("f"), KX_OPENMODE_RWEXISTING, 0);
  const int fd = osaltest::descriptorOn(path("f"));
  ASSERT_NE(fd, -1);
  // The descriptor is closed behind the object's back, while KXFile still takes itself to be open.
  ASSERT_EQ(::close(fd), 0);  // every call on the descriptor now fails with EBADF
  const std::string fdText = std::to_string(fd);
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    Strings expected;
    for (std::string record : op.layerRecords) {
      // Each record is given the real descriptor number in place of {fd}.
      record.replace(record.find("{fd}"), 4, fdText);
      expected.push_back("OSAL:ERR " + record);
    }
    expected.push_back(std::string("EXCP:ERR NET: ") + op.failure);
    expected.push_back("EXCP:ERR ECT - @E");
    EXPECT_EQ(recordsOfFailure(capture, [&] { op.call(f); }), expected);
  }
  // readFix passes read's failure on: one trace record per operation.
  char c;
  EXPECT_EQ(recordsOfFailure(capture, [&] { f.readFix(&c, 1); }),
            (Strings{"OSAL:ERR Cannot read (9) from file (" + fdText + ")",
                     "EXCP:ERR NET: Cannot read file", "EXCP:ERR ECT - @E", "EXCP:ERR ECT - @E"}));
  capture.clear();
  // The failing close logs at EL2 but does not throw, and the object is still closed afterwards.
  f.close();
  EXPECT_TRUE(HasRecords(capture, {"OSAL:EL2 Cannot close (9) file (" + fdText + ")",
                                   "OSAL:EL2 Cannot close file !"}));
}

// ---- Static operations on paths ----

TEST_F(KXFileTest, ExistsAnswersOrThrows) {
  kxtest::writeFile(path("f"), "");
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
  LogCapture capture;
  EXPECT_TRUE(KXFile::exists(upath("f")));
  EXPECT_TRUE(KXFile::exists(u(dir_)));
  EXPECT_FALSE(KXFile::exists(upath("missing")));
  // A path below a regular file answers false instead of throwing.
  EXPECT_FALSE(KXFile::exists(upath("f/below")));
  // exists follows links, so a dangling link answers false.
  EXPECT_FALSE(KXFile::exists(upath("dangling")));
  EXPECT_TRUE(HasNoRecord(capture));

  // A 300-byte component is longer than a single name may be on common filesystems, so the layer's
  // check fails instead of answering.
  const std::string tooLong = path(std::string(300, 'n'));
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXFile::exists(u(tooLong)); }),
            (Strings{"OSAL:ERR osal_exists : cannot check file (36) at path " + quotedPath(tooLong),
                     "EXCP:ERR NET: Cannot check if file exists : " + quotedPath(tooLong),
                     "EXCP:ERR ECT - @E"}));
}

TEST_F(KXFileTest, RemoveRemovesEntriesButNeverALinksTarget) {
  kxtest::writeFile(path("f"), "");
  kxtest::writeFile(path("target"), "kept");
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  // IDLE records are captured as well, so a pause between retries would show.
  LogCapture capture("IDLE:4;");
  EXPECT_TRUE(KXFile::remove(upath("f")));
  EXPECT_FALSE(KXFile::remove(upath("f")));  // nothing there: no retry, no pause
  // Removing the link leaves its target, as checked at the end.
  EXPECT_TRUE(KXFile::remove(upath("link")));
  EXPECT_TRUE(HasNoRecord(capture));  // no pause: it would show its IDLE record
  EXPECT_FALSE(present(path("f")));
  EXPECT_FALSE(present(path("link")));
  EXPECT_EQ(kxtest::readFile(path("target")), "kept");
}

// The one test of the retries of remove and rename: 4 attempts, each failure
// followed by a one-second pause, then the exception.
TEST_F(KXFileTest, FailingRemoveIsTriedFourTimesWithPausesThenThrows) {
  ASSERT_EQ(mkdir(path("locked").c_str(), 0700), 0);
  const std::string file = path("locked/f");
  kxtest::writeFile(file, "x");
  // A directory without write permission keeps its entry from being removed, so every attempt
  // fails.
  ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
  kxtest::ScopedPermissionChecks checks;
  LogCapture capture("IDLE:4;");
  toolstest::expectRetriedFailure(
      capture, [&] { KXFile::remove(u(file)); },
      "osal_rmfile : cannot remove file (13) at path " + quotedPath(file),
      "Cannot remove file: " + quotedPath(file), "KXFile::remove failure -> pause before retry",
      "Cannot remove file: " + quotedPath(file));
  EXPECT_TRUE(present(file));
}

TEST_F(KXFileTest, CreateEmptyCreatesParentsButNeverTouchesWhatExists) {
  LogCapture capture;
  EXPECT_TRUE(KXFile::createEmpty(upath("a/b/new")));
  EXPECT_TRUE(present(path("a/b/new")));
  EXPECT_EQ(kxtest::readFile(path("a/b/new")), "");
  kxtest::writeFile(path("old"), "content");
  EXPECT_FALSE(KXFile::createEmpty(upath("old")));
  EXPECT_EQ(kxtest::readFile(path("old")), "content");
  // The test directory exists, so it is left alone and false comes back.
  EXPECT_FALSE(KXFile::createEmpty(u(dir_)));
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(KXFileTest, GetTypeFollowsLinks) {
  kxtest::writeFile(path("f"), "");
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  // A FIFO is neither regular nor a directory, so it is UNKNOWN.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(path("d").c_str(), path("dirlink").c_str()), 0);
  ASSERT_EQ(symlink(path("missing").c_str(), path("dangling").c_str()), 0);
  LogCapture capture;
  const struct {
    const char* name;
    KXFileType type;
  } cases[] = {
      {"f", KX_FILETYPE_REG},
      {"d", KX_FILETYPE_DIR},
      {"dirlink", KX_FILETYPE_DIR},
      {"fifo", KX_FILETYPE_UNKNOWN},
      {"missing", KX_FILETYPE_NOTEXISTS},
      {"dangling", KX_FILETYPE_NOTEXISTS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KXFile::getType(upath(c.name)), c.type) << c.name;
  }
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(KXFileTest, SetAllRightsAndTimes) {
  kxtest::writeFile(path("f"), "");
  ASSERT_EQ(chmod(path("f").c_str(), 0600), 0);
  LogCapture capture;
  KXFile::setAllRights(upath("f"), false);
  EXPECT_EQ(osaltest::modeOf(path("f")), 0777);
  // The times are given in nanoseconds since the epoch.
  KXFile::setTimes(upath("f"), 1000000000123456789ULL, 1500000000123456789ULL);
  struct stat info {};
  ASSERT_EQ(stat(path("f").c_str(), &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(info.st_mtim.tv_sec, 1500000000);
  // Only the microseconds of the nanoseconds are expected to survive: 123456789 becomes 123456000.
  EXPECT_EQ(info.st_mtim.tv_nsec, 123456000);
  // A missing path fails the chmod, but quiet drops the failure and logs nothing.
  KXFile::setAllRights(upath("missing"), true);  // quiet: ignored, silently
  EXPECT_TRUE(HasNoRecord(capture));

  const std::string missing = path("missing");
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXFile::setAllRights(u(missing), false); }),
            (Strings{"OSAL:ERR Cannot make chmod/0777 (2) at path : " + quotedPath(missing),
                     "EXCP:ERR NET: Cannot set all rights at path : " + quotedPath(missing),
                     "EXCP:ERR ECT - @E"}));
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXFile::setTimes(u(missing), 0, 0); }),
            (Strings{"OSAL:ERR Cannot change aTime & mTime (2) at path : " + quotedPath(missing),
                     "EXCP:ERR NET: Cannot set times", "EXCP:ERR ECT - @E"}));
}

TEST_F(KXFileTest, RenameReplacesTheTarget) {
  kxtest::writeFile(path("from"), "new");
  kxtest::writeFile(path("to"), "old");
  LogCapture capture;
  // An existing target is replaced without any record.
  KXFile::rename(upath("from"), upath("to"));
  EXPECT_TRUE(HasNoRecord(capture));
  EXPECT_FALSE(present(path("from")));
  EXPECT_EQ(kxtest::readFile(path("to")), "new");
}

// ---- Copy ----

TEST_F(KXFileTest, CopyGoesIn32KiBPasses) {
  // Sizes around the pass, with the transfers the layer reports: "r" a read
  // call, "w" a write, and the byte count. A pass that is not filled reads on
  // to the end of the file (a read of 0) before it writes.
  const struct {
    size_t size;
    const char* transfers;
  } cases[] = {
      {0, ""},
      {1, "r1 r0 w1"},
      {32768, "r32768 w32768 r0 w0"},
      {65536, "r32768 w32768 r32768 w32768 r0 w0"},
      {70000, "r32768 w32768 r32768 w32768 r4464 r0 w4464"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The byte pattern does not repeat within a pass, so a misplaced or repeated pass changes the
    // content.
    std::string content(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) {
      content[i] = static_cast<char>(i * 7 + i / 251);
    }
    const std::string from = path("from" + std::to_string(c.size));
    const std::string to = path("to" + std::to_string(c.size));
    kxtest::writeFile(from, content);
    // OSAL records up to the info level are captured, so every data transfer the layer reports is
    // seen.
    LogCapture capture("OSAL:4;");
    KXFile::copy(u(from), u(to), false);
    EXPECT_TRUE(present(to));
    EXPECT_EQ(kxtest::readFile(to), content);
    // The read groups are 1 and 2 and the write groups are 3 and 4. Unmatched groups are empty, so
    // concatenating all four gives "r1" or "w1".
    static const std::regex kTransfer(
        "^OSAL:INF Data (r)ead \\((\\d+)B\\)|^OSAL:INF Data (w)ritten \\((\\d+)B\\)");
    std::string transfers;
    for (const std::string& line : capture.lines()) {
      std::smatch m;
      if (std::regex_search(line, m, kTransfer)) {
        transfers += (transfers.empty() ? "" : " ") + m.str(1) + m.str(2) + m.str(3) + m.str(4);
      }
    }
    EXPECT_EQ(transfers, c.transfers);
  }
}

TEST_F(KXFileTest, CopyKeepsTheReplacedTargetAsBackup) {
  kxtest::writeFile(path("from"), "new");
  kxtest::writeFile(path("to"), "current");
  // The older backup is replaced by the current target.
  kxtest::writeFile(path("to.bak"), "older");
  LogCapture capture;
  KXFile::copy(upath("from"), upath("to"), true);
  EXPECT_TRUE(HasNoRecord(capture));
  EXPECT_EQ(kxtest::readFile(path("to")), "new");
  EXPECT_EQ(kxtest::readFile(path("to.bak")), "current");
  EXPECT_EQ(kxtest::readFile(path("from")), "new");
}

TEST_F(KXFileTest, CopyRefusesWhatItCannotDo) {
  kxtest::writeFile(path("from"), "data");
  kxtest::writeFile(path("to"), "there");
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  const std::string from = path("from");
  const std::string to = path("to");
  LogCapture capture;
  // Not a regular file: a directory or nothing at all.
  for (const std::string& source : {path("d"), path("missing")}) {
    EXPECT_EQ(
        recordsOfFailure(capture, [&] { KXFile::copy(u(source), upath("new"), true); }),
        (Strings{"EXCP:ERR NET: Not a regular file : " + quotedPath(source), "EXCP:ERR ECT - @E"}));
  }
  // Without backupExisting, an existing target is refused and left as it was.
  EXPECT_EQ(
      recordsOfFailure(capture, [&] { KXFile::copy(u(from), u(to), false); }),
      (Strings{"EXCP:ERR NET: Something exists at path : " + quotedPath(to), "EXCP:ERR ECT - @E"}));
  EXPECT_EQ(kxtest::readFile(to), "there");

  // A target whose backup name would be longer than 4096 characters.
  const std::string longTo = paddedPath(4093, "to");
  ASSERT_EQ(longTo.size(), 4093u);
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXFile::copy(u(from), u(longTo), true); }),
            (Strings{"EXCP:ERR NET: Cannot create .bak (path too long), and something exists at "
                     "path : " +
                         quotedPath(longTo),
                     "EXCP:ERR ECT - @E"}));
  EXPECT_EQ(kxtest::readFile(to), "there");
  // None of the refusals created the target "new".
  EXPECT_FALSE(present(path("new")));
}

TEST_F(KXFileTest, CopyFailsWhileAnotherHoldsTheLock) {
  kxtest::writeFile(path("from"), "data");
  const std::string from = path("from");
  const int holder = ::open(from.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  // A descriptor outside KXFile holds the exclusive lock, so the copy's non-blocking lock on the
  // source fails.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  LogCapture capture;
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXFile::copy(u(from), upath("to"), false); }),
            (Strings{"OSAL:ERR Non-blocking, but would block for file " + quotedPath(from),
                     "EXCP:ERR NET: Cannot open file " + quotedPath(from), "EXCP:ERR ECT - @E",
                     "EXCP:ERR ECT - @E"}));
  ::close(holder);
  EXPECT_FALSE(present(path("to")));  // the source is opened first
}

TEST_F(KXFileTest, CopyOntoItselfWithBackupKeepsTheDataInTheBackup) {
  // The file is first moved to its backup name, so the source is gone when
  // the copy opens it: the copy fails and the data is in the backup.
  const std::string file = path("f");
  kxtest::writeFile(file, "precious");
  LogCapture capture;
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXFile::copy(u(file), u(file), true); }),
            (Strings{"OSAL:ERR Cannot open (2) file " + quotedPath(file),
                     "EXCP:ERR NET: Cannot open file " + quotedPath(file), "EXCP:ERR ECT - @E",
                     "EXCP:ERR ECT - @E"}));
  EXPECT_EQ(kxtest::readFile(path("f.bak")), "precious");
}

// ---- Normalised paths ----

TEST_F(KXFileTest, CleanupPathCollapsesSlashesAndKeepsDots) {
  // Each expected result must match exactly, and dots are kept as they are.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"//usr///lib//", "/usr/lib"},
      {"/", "/"},
      {"///", "/"},
      {"/a", "/a"},
      {"/a/./b/../c", "/a/./b/../c"},
      {"/.//..//", "/./.."},
      // The longest result: 4096 characters, also from a longer input.
      {"/" + std::string(4095, 'x'), "/" + std::string(4095, 'x')},
      {"//" + std::string(2046, 'x') + "//" + std::string(2047, 'y') + "///",
       "/" + std::string(2046, 'x') + "/" + std::string(2047, 'y')},
  };
  LogCapture capture;
  for (const auto& c : cases) {
    unsigned char out[KX_PATH_BUFFER_SIZE + 1];
    // The guard byte just past the 4097 bytes catches any write beyond KX_PATH_BUFFER_SIZE.
    out[KX_PATH_BUFFER_SIZE] = 0xA5;  // a guard byte after the buffer
    EXPECT_EQ(KXFile::cleanupPath(u(c.in), out), out);
    EXPECT_EQ(reinterpret_cast<const char*>(out), c.out) << c.in.substr(0, 40);
    EXPECT_EQ(out[KX_PATH_BUFFER_SIZE], 0xA5);
  }
  EXPECT_TRUE(HasNoRecord(capture));

  // The buffer is filled beforehand, so the test can show that a null or empty path writes nothing
  // into out.
  unsigned char out[KX_PATH_BUFFER_SIZE] = "untouched";
  EXPECT_EQ(KXFile::cleanupPath(nullptr, out), nullptr);
  const unsigned char* empty = u("");
  EXPECT_EQ(KXFile::cleanupPath(empty, out), empty);
  EXPECT_STREQ(reinterpret_cast<const char*>(out), "untouched");
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(KXFileTest, CleanupPathRefusesRelativeAndTooLongPaths) {
  // Bad inputs: relative forms, and results one character over the limit.
  const struct {
    // A leading space makes " /a" relative. Both long inputs produce 1 + 4096 = 4097 and 1 + 2047
    // + 1 + 2048 = 4097 characters, so put throws on the 4097th.
    std::string in;
    const char* message;
  } cases[] = {
      {"a/b", "Not an absolute path: "},
      {"./a", "Not an absolute path: "},
      {" /a", "Not an absolute path: "},
      {"/" + std::string(4096, 'x'), "Path too long: "},
      {"/" + std::string(2047, 'x') + "/" + std::string(2048, 'y'), "Path too long: "},
  };
  LogCapture capture;
  for (const auto& c : cases) {
    unsigned char out[KX_PATH_BUFFER_SIZE];
    EXPECT_EQ(recordsOfFailure(capture, [&] { KXFile::cleanupPath(u(c.in), out); }),
              (Strings{std::string("EXCP:ERR NET: ") + c.message + quotedPath(c.in),
                       "EXCP:ERR ECT - @E"}));
  }
}

}  // namespace
