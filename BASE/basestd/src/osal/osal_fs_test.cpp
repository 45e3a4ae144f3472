/*
 * Tests OSAL_File from osal_fs.h on real files in a temporary directory: each test drives opens,
 * reads, writes, locks and size queries, then checks the return codes and the exact records logged
 * in module OSAL. Expected records are whole strings built from the descriptor that the tests read
 * back through descriptorOn after an open, and from quotedPath for the path. A second handle,
 * thread or forked process contends for the advisory lock, and a fifo, a directory or a file-size
 * limit forces system failures. Each LogCapture is created after the setup it should not see and
 * cleared between phases, so only the calls under test are matched.
 */
#include "BASE/basestd/src/osal/osal_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/osal/osal_fs_test_support.h"
#include "BASE/basestd/src/testing/kxtest.h"

namespace {

using kxtest::HasNoRecord;
using kxtest::HasRecord;
using kxtest::HasRecords;
using osaltest::descriptorOn;
using osaltest::quotedPath;

// Decimal text of a number, as records print descriptors, sizes and error numbers.
std::string str(int value) {
  return std::to_string(value);
}

// The dump that follows a read or a write, as KXLogBlob prints `count` bytes.
std::string dumpRecord(const std::string& data, unsigned int shown) {
  std::ostringstream blob;
  KXLogBlob(data.data(), shown).print(blob);
  // The header counts all of `data`, but the blob prints only the first `shown` bytes. A level-8
  // capture limits the dump to 16 bytes, so a 40-byte write at that level is matched by
  // dumpRecord(text, 16).
  return "OSAL:DGB Data (" + str(static_cast<int>(data.size())) + " B) = " + blob.str();
}

// Fixture on a temporary directory per test; path gives a name's full path as text and upath the
// same path in the byte form that the layer's calls take.
class OsalFileTest : public kxtest::TempDirTest {
 protected:
  // Opens `name` (quietly) and returns the descriptor the handle holds.
  int openQuietly(OSAL_File& file, const std::string& name, KXOpenMode mode,
                  unsigned short options = 0) {
    // Opens quietly so that the helper adds no records, then finds the descriptor through the
    // file's path, since the handle keeps its own private. A failed open is reported but does not
    // stop the test.
    EXPECT_EQ(file.open(upath(name), mode, options, true), 0);
    return descriptorOn(path(name));
  }

  std::string opened(int fd, const std::string& name) {
    // Success record of an open: the descriptor in decimal, then the quoted full path.
    return "OSAL:INF File opened (" + str(fd) + ") : " + quotedPath(path(name));
  }
};

// --- open ------------------------------------------------------------------

struct ModeCase {
  const char* label;
  // Held as a plain int and cast at the call, so that values outside the modes can be passed.
  int mode;
  bool exists;  // the file holds "old" before the open
  int error;    // 0: the open succeeds
  // Whether a write through the opened handle must succeed: false for read-only and refused opens.
  bool writable;
};

// Each case gets its own file, named after its index, so no case sees another's leftovers.
const ModeCase kModeCases[] = {
    {"RWNOTEXISTING creates a missing file", KX_OPENMODE_RWNOTEXISTING, false, 0, true},
    {"RWNOTEXISTING refuses an existing file", KX_OPENMODE_RWNOTEXISTING, true, EEXIST, false},
    {"RWEXISTING opens an existing file", KX_OPENMODE_RWEXISTING, true, 0, true},
    {"RWEXISTING refuses a missing file", KX_OPENMODE_RWEXISTING, false, ENOENT, false},
    {"RWCANCREATE creates a missing file", KX_OPENMODE_RWCANCREATE, false, 0, true},
    {"RWCANCREATE keeps an existing file", KX_OPENMODE_RWCANCREATE, true, 0, true},
    {"RDONLY opens an existing file", KX_OPENMODE_RDONLY, true, 0, false},
    {"RDONLY refuses a missing file", KX_OPENMODE_RDONLY, false, ENOENT, false},
    // Modes outside 1 to 4 fail like a refused open, without touching the file.
    {"mode 0", 0, false, EINVAL, false},
    {"mode 5", 5, true, EINVAL, false},
};

TEST_F(OsalFileTest, OpenModesCreateKeepOrRefuseTheFile) {
  // Under mask 022 a created file gets 0777 & ~022 = 0755, which is checked below.
  osaltest::ScopedUmask mask(022);
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.label);
    // The case's index in the table: the third case uses "f2".
    const std::string name = "f" + std::to_string(&c - kModeCases);
    if (c.exists) {
      kxtest::writeFile(path(name), "old");
    }
    OSAL_File file;
    // Captures the module's records down to level 9, the most verbose, so that INF, DBG and dump
    // records are all seen.
    kxtest::LogCapture capture("OSAL:9;");
    const int result = file.open(upath(name), static_cast<KXOpenMode>(c.mode), 0, false);
    if (c.error != 0) {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(HasRecords(
          capture, {"OSAL:ERR Cannot open (" + str(c.error) + ") file " + quotedPath(path(name))}));
      // A refused open must neither create a missing file nor remove an existing one.
      EXPECT_EQ(access(path(name).c_str(), F_OK) == 0, c.exists);
      if (c.exists) {
        EXPECT_EQ(kxtest::readFile(path(name)), "old");
      }
      // A strict close answering -1 shows that the failed open left the handle closed.
      EXPECT_EQ(file.close(true, true), -1);  // nothing was left open
      continue;
    }
    ASSERT_EQ(result, 0);
    const int fd = descriptorOn(path(name));
    EXPECT_TRUE(HasRecords(capture, {opened(fd, name)}));
    if (!c.exists) {
      EXPECT_EQ(osaltest::modeOf(path(name)), 0755);  // 0777 less the mask
    }
    // The offset starts at 0 and nothing was truncated.
    char buffer[8] = {};
    unsigned int length = sizeof(buffer);
    // Reading before any write shows whether the open truncated the file: an existing file must
    // still give "old".
    ASSERT_EQ(file.read(buffer, &length, true), 0);
    EXPECT_EQ(std::string(buffer, length), c.exists ? "old" : "");
    // The read moved the offset to the end, so it goes back to 0 before "new" overwrites "old",
    // which has the same length, in place.
    ASSERT_EQ(file.seekSet(0), 0);
    EXPECT_EQ(file.writeFix("new", 3), c.writable ? 0 : -1);
    EXPECT_EQ(file.close(true, true), 0);
    // A failed write must leave the old content; a successful one replaces all three bytes.
    EXPECT_EQ(kxtest::readFile(path(name)), c.writable ? "new" : "old");
  }
}

TEST_F(OsalFileTest, BadOpenArgumentsFailWithTheirRecordOrSilentlyWhenQuiet) {
  // Name of 300 characters inside the temporary directory.
  const std::string longName = path(std::string(300, 'n'));
  // Bad inputs: a null path, an empty path, a missing parent directory and a
  // name longer than the system allows. Each leaves one record, none when quiet.
  struct Case {
    const char* label;
    bool null;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"null path", true, "", "OSAL:ERR Arguments error"},
      {"empty path shows as (root)", false, "", "OSAL:ERR Cannot open (2) file \"(root)\""},
      {"missing parent directory", false, path("missing/f"),
       "OSAL:ERR Cannot open (2) file " + quotedPath(path("missing/f"))},
      {"overlong name", false, longName, "OSAL:ERR Cannot open (36) file " + quotedPath(longName)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The null case passes no pointer at all; the empty case passes a real empty string.
    const unsigned char* target =
        c.null ? nullptr : reinterpret_cast<const unsigned char*>(c.name.c_str());
    // Each bad input runs twice. The loud run must leave exactly its one record and the quiet run
    // none, the null-path arguments error included.
    for (const bool quiet : {false, true}) {
      OSAL_File file;
      kxtest::LogCapture capture("OSAL:9;");
      // RWCANCREATE accepts both existing and missing files, so the failure comes from the input
      // alone.
      EXPECT_EQ(file.open(target, KX_OPENMODE_RWCANCREATE, 0, quiet), -1);
      if (quiet) {
        EXPECT_TRUE(HasNoRecord(capture));
      } else {
        EXPECT_TRUE(HasRecords(capture, {c.expected}));
      }
    }
  }
}

TEST_F(OsalFileTest, OpenOnAnOpenHandleIsRefusedAndTheFirstFileStaysUsable) {
  kxtest::writeFile(path("first"), "one");
  OSAL_File file;
  const int fd = openQuietly(file, "first", KX_OPENMODE_RWEXISTING);
  kxtest::LogCapture capture("OSAL:9;");
  // The handle already holds "first", so the call is refused before it reaches the system;
  // "second" must not be created.
  EXPECT_EQ(file.open(upath("second"), KX_OPENMODE_RWCANCREATE, 0, false), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Cannot open (handle already in use) file " +
                                   quotedPath(path("second"))}));
  EXPECT_NE(access(path("second").c_str(), F_OK), 0);
  // The same descriptor still sits on "first" after the refusal.
  EXPECT_EQ(descriptorOn(path("first")), fd);
  char buffer[4] = {};
  // Three bytes read from offset 0 give "one": the refused open neither closed the file nor moved
  // its offset.
  unsigned int length = 3;
  EXPECT_EQ(file.read(buffer, &length, true), 0);
  EXPECT_EQ(std::string(buffer, length), "one");
}

TEST_F(OsalFileTest, PermissionBitsAreObeyed) {
  kxtest::writeFile(path("secret"), "s");
  // With mode 0 the file cannot be read, and a directory with mode 0555 takes no new entries.
  ASSERT_EQ(chmod(path("secret").c_str(), 0), 0);
  ASSERT_EQ(mkdir(path("locked").c_str(), 0555), 0);
  kxtest::ScopedPermissionChecks checks;
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_File file;
  EXPECT_EQ(file.open(upath("secret"), KX_OPENMODE_RDONLY, 0, false), -1);
  EXPECT_EQ(file.open(upath("locked/new"), KX_OPENMODE_RWCANCREATE, 0, false), -1);
  // Both failures share one record shape carrying the system's error number, one for the
  // unreadable file and one for the entry that could not be created.
  EXPECT_TRUE(
      HasRecords(capture, {"OSAL:ERR Cannot open (13) file " + quotedPath(path("secret")),
                           "OSAL:ERR Cannot open (13) file " + quotedPath(path("locked/new"))}));
}

TEST_F(OsalFileTest, OpenNoFollowRefusesALinkButOpensAPlainFile) {
  kxtest::writeFile(path("victim"), "keep");
  // "link" points at "victim".
  ASSERT_EQ(symlink(path("victim").c_str(), path("link").c_str()), 0);
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_File file;
  // The open is refused even with a mode that could create a file, because the link at the last
  // component is never followed; "victim" keeps its content.
  EXPECT_EQ(file.openNoFollow(upath("link"), KX_OPENMODE_RWCANCREATE, 0, false), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Cannot open (40) file " + quotedPath(path("link"))}));
  // A plain file at the last component opens as usual.
  EXPECT_EQ(file.openNoFollow(upath("victim"), KX_OPENMODE_RWEXISTING, 0, true), 0);
  EXPECT_EQ(file.close(true, true), 0);
}

// --- cache option ----------------------------------------------------------

// Pages of `path` that sit in the page cache.
int residentPages(const std::string& path, size_t length) {
  // Uses its own descriptor so that the handle under test is not involved.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return -1;
  }
  // A mapping outlives the descriptor that made it, so the descriptor is closed at once.
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    return -1;
  }
  const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // One status byte per page, rounded up: 1 MiB with 4096-byte pages gives 256 bytes, and 4097
  // bytes would give 2.
  std::vector<unsigned char> pages((length + pageSize - 1) / pageSize);
  int resident = -1;
  // Starts at -1 so that a failed query is told apart from zero resident pages.
  if (mincore(map, length, pages.data()) == 0) {
    resident = 0;
    for (unsigned char page : pages) {
      // Only the lowest bit of each status byte reports residency.
      resident += page & 1;
    }
  }
  munmap(map, length);
  return resident;
}

TEST_F(OsalFileTest, NoCacheDropsTheFilesCachedPages) {
  const size_t length = 1 << 20;
  {
    OSAL_File writer;
    openQuietly(writer, "data", KX_OPENMODE_RWNOTEXISTING);
    const std::string content(length, 'd');
    ASSERT_EQ(writer.writeFix(content.data(), static_cast<unsigned int>(length)), 0);
    ASSERT_EQ(writer.sync(), 0);  // clean pages can be dropped, dirty ones cannot
  }
  // The written pages must still be cached; otherwise the drop checked below would prove nothing.
  ASSERT_GT(residentPages(path("data"), length), 0);
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_File file;
  ASSERT_EQ(file.open(upath("data"), KX_OPENMODE_RDONLY, KX_OPENOPT_NOCACHE, false), 0);
  // The read-only open with NOCACHE dropped every cached page, and it logged only its usual open
  // record.
  EXPECT_EQ(residentPages(path("data"), length), 0);
  EXPECT_TRUE(HasRecords(capture, {opened(descriptorOn(path("data")), "data")}));
}

TEST_F(OsalFileTest, NoCacheFailureOnlyWarnsAndTheFileStaysOpen) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_File file;
  // A pipe has no cache to drop; opening it read-write does not block.
  ASSERT_EQ(file.open(upath("fifo"), KX_OPENMODE_RWEXISTING, KX_OPENOPT_NOCACHE, false), 0);
  const int fd = descriptorOn(path("fifo"));
  EXPECT_NE(fd, -1);
  // The warning comes before the open record, and the open still succeeds.
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:WRN Cannot desactivate cache (29) for file " + quotedPath(path("fifo")),
                opened(fd, "fifo")}));
  capture.clear();
  OSAL_File quiet;
  // A second handle on the same fifo with quiet set: the cache warning is silenced along with the
  // open record.
  ASSERT_EQ(quiet.open(upath("fifo"), KX_OPENMODE_RWEXISTING, KX_OPENOPT_NOCACHE, true), 0);
  EXPECT_TRUE(HasNoRecord(capture));
}

// --- locks -----------------------------------------------------------------

std::string hex(int value) {
  // The lock record prints the descriptor in hexadecimal after "0x", unlike the decimal open
  // record: descriptor 10 shows as "0xa".
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

TEST_F(OsalFileTest, SecondLockFailsAtOnceAndLeavesItsHandleClosed) {
  kxtest::writeFile(path("lock"), "");
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_File first;
  ASSERT_EQ(first.open(upath("lock"), KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK, false), 0);
  const int fd = descriptorOn(path("lock"));
  EXPECT_TRUE(
      HasRecords(capture, {"OSAL:INF File locked (0x" + hex(fd) + ")", opened(fd, "lock")}));
  capture.clear();

  OSAL_File second;
  // Without LOCKWAIT the second lock attempt fails at once instead of waiting.
  EXPECT_EQ(second.open(upath("lock"), KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK, false), -1);
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:ERR Non-blocking, but would block for file " + quotedPath(path("lock"))}));
  EXPECT_EQ(osaltest::descriptorsOn(path("lock")), 1);  // the failed open closed its descriptor
  // The strict close fails because the failed open left this handle closed, so the same handle can
  // open again below.
  EXPECT_EQ(second.close(true, true), -1);

  // The lock is advisory: opens that do not ask for it go through, and
  // LOCKWAIT alone asks for nothing.
  OSAL_File plain;
  EXPECT_EQ(plain.open(upath("lock"), KX_OPENMODE_RWEXISTING, KX_OPENOPT_LOCKWAIT, true), 0);

  ASSERT_EQ(first.close(true, true), 0);
  // Closing the first handle released the lock, so the reused second handle now gets it.
  EXPECT_EQ(second.open(upath("lock"), KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK, true), 0);
}

TEST_F(OsalFileTest, LockWaitBlocksUntilTheHolderCloses) {
  kxtest::writeFile(path("lock"), "");
  OSAL_File first;
  openQuietly(first, "lock", KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK);
  std::atomic<bool> done{false};
  // Starts at 1 so that it matches neither outcome until the open returns.
  std::atomic<int> result{1};
  std::thread waiter([&] {
    OSAL_File second;
    result =
        second.open(upath("lock"), KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK | KX_OPENOPT_LOCKWAIT, true);
    done = true;
  });
  // A timing bound: an open still pending after 200 ms is taken as waiting for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "the second open did not wait for the lock";
  // Closing the holder releases the lock and lets the waiting open finish.
  ASSERT_EQ(first.close(true, true), 0);
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(result, 0);
}

TEST_F(OsalFileTest, LockIsSharedWithOtherProcesses) {
  kxtest::writeFile(path("lock"), "");
  int ready[2];
  // The pipe lets the child report that it holds the lock, so the parent's attempts never race the
  // child's flock.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Another program holding the lock for a moment.
    const int fd = ::open(path("lock").c_str(), O_RDONLY);
    // The child locks through its own descriptor, which conflicts with any other open's exclusive
    // flock. If it cannot lock, it exits with status 1, which the check on the exit status
    // catches.
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
      _exit(1);
    }
    (void)!write(ready[1], "x", 1);
    // Holds the lock for 300 ms; exiting closes the child's descriptor and so releases the lock.
    usleep(300 * 1000);
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child's byte arrives, which means the lock is held.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_File file;
  // The non-blocking attempt fails while the other process holds the lock.
  EXPECT_EQ(file.open(upath("lock"), KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK, false), -1);
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:ERR Non-blocking, but would block for file " + quotedPath(path("lock"))}));
  // This call waits until the child exits; the handle then holds the lock until it is destroyed.
  EXPECT_EQ(
      file.open(upath("lock"), KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK | KX_OPENOPT_LOCKWAIT, true), 0);
  int status = 0;
  // Reaps the child; status 0 shows it took the lock and signalled.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Does nothing; it exists only so that the signal interrupts the call instead of killing the
// process.
void ignoreSignal(int) {}

TEST_F(OsalFileTest, InterruptedLockWaitFailsWithItsErrorNumber) {
  kxtest::writeFile(path("lock"), "");
  OSAL_File first;
  openQuietly(first, "lock", KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK);
  // A handler without SA_RESTART makes the waiting flock return EINTR.
  struct sigaction action {};
  struct sigaction saved {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  // The previous disposition is saved and restored below, so other tests keep it.
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  kxtest::LogCapture capture("OSAL:9;");
  std::atomic<bool> done{false};
  // A plain int is enough: it is read only after join, which orders the thread's write before the
  // read.
  int result = 1;
  std::thread waiter([&] {
    OSAL_File second;
    result = second.open(upath("lock"), KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK | KX_OPENOPT_LOCKWAIT,
                         false);
    done = true;
  });
  // A single signal could arrive before the thread blocks in flock and be lost, so one is sent
  // every 5 ms until the open returns.
  while (!done) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();
  sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:ERR Cannot get exclusive lock (4) for file " + quotedPath(path("lock"))}));
  // The interrupted open closed its own descriptor; only the holder's descriptor remains.
  EXPECT_EQ(osaltest::descriptorsOn(path("lock")), 1);
}

// --- reads and writes ------------------------------------------------------

TEST_F(OsalFileTest, WriteAndReadLogTheirCountsAndAShortDump) {
  OSAL_File file;
  const int fd = openQuietly(file, "data", KX_OPENMODE_RWNOTEXISTING);
  const std::string text = "Hello, file layer: forty bytes of text!!";
  // Exactly 40 bytes, so that the level-8 dump (16 bytes) and the level-9 dump (all of them)
  // differ.
  ASSERT_EQ(text.size(), 40u);
  const std::string fdText = " file (" + str(fd) + ")";
  {
    // At level 8 the dump shows only the first 16 of the 40 bytes.
    kxtest::LogCapture capture("OSAL:8;");
    ASSERT_EQ(file.writeFix(text.data(), 40), 0);
    EXPECT_TRUE(
        HasRecords(capture, {"OSAL:INF Data written (40B) to" + fdText, dumpRecord(text, 16)}));
  }
  // Back to the start to read what was just written.
  ASSERT_EQ(file.seekSet(0), 0);
  {
    kxtest::LogCapture capture("OSAL:9;");  // most verbose: the dump shows everything
    char buffer[64] = {};
    unsigned int length = sizeof(buffer);
    ASSERT_EQ(file.read(buffer, &length, false), 0);
    EXPECT_EQ(length, 40u);
    EXPECT_EQ(std::string(buffer, length), text);
    EXPECT_TRUE(
        HasRecords(capture, {"OSAL:INF Data read (40B) from" + fdText, dumpRecord(text, 40)}));
  }
  // From offset 34 of 40 only 6 bytes remain, fewer than one 16-byte dump line.
  ASSERT_EQ(file.seekSet(34), 0);
  {
    kxtest::LogCapture capture("OSAL:8;");  // fewer than 16 bytes are shown whole
    char buffer[64] = {};
    unsigned int length = sizeof(buffer);
    ASSERT_EQ(file.read(buffer, &length, false), 0);
    EXPECT_EQ(length, 6u);
    EXPECT_TRUE(HasRecords(capture, {"OSAL:INF Data read (6B) from" + fdText,
                                     "OSAL:DGB Data (6 B) = 0000   74 65 78 74 21 21 " +
                                         std::string(30, ' ') + "   text!!"}));
  }
}

TEST_F(OsalFileTest, ReadAtEndOfFileAndEmptyWriteSucceed) {
  OSAL_File file;
  const int fd = openQuietly(file, "empty", KX_OPENMODE_RWNOTEXISTING);
  kxtest::LogCapture capture("OSAL:9;");
  char buffer[8];
  unsigned int length = sizeof(buffer);
  EXPECT_EQ(file.read(buffer, &length, false), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(file.writeFix(buffer, 0), 0);
  const std::string fdText = " file (" + str(fd) + ")";
  // A count of 0 still logs both records, and the dump shows UNDEF instead of data.
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:INF Data read (0B) from" + fdText, "OSAL:DGB Data (0 B) = UNDEF",
                "OSAL:INF Data written (0B) to" + fdText, "OSAL:DGB Data (0 B) = UNDEF"}));
  capture.clear();
  length = sizeof(buffer);
  // The same end-of-file read with quiet set leaves no record.
  EXPECT_EQ(file.read(buffer, &length, true), 0);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(OsalFileTest, SystemFailuresReportTheirErrorNumbers) {
  kxtest::writeFile(path("ro"), "12345");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  OSAL_File readOnly;
  OSAL_File fifo;
  OSAL_File dir;
  // Each descriptor is kept as text for the expected records.
  const std::string ro = str(openQuietly(readOnly, "ro", KX_OPENMODE_RDONLY));
  const std::string ff = str(openQuietly(fifo, "fifo", KX_OPENMODE_RWEXISTING));
  const std::string dd = str(openQuietly(dir, "dir", KX_OPENMODE_RDONLY));
  kxtest::LogCapture capture("OSAL:9;");
  char buffer[8];
  unsigned int length = sizeof(buffer);
  EXPECT_EQ(readOnly.writeFix("x", 1), -1);
  // Truncation needs write access, so the read-only handle is refused just as its write is.
  EXPECT_EQ(readOnly.truncate(5), -1);
  // A pipe has no offset to move, and syncing one fails too; both failures carry the system's
  // error number.
  EXPECT_EQ(fifo.seekSet(1), -1);
  EXPECT_EQ(fifo.sync(), -1);
  // A directory opens read-only but cannot be read.
  EXPECT_EQ(dir.read(buffer, &length, false), -1);
  EXPECT_EQ(length, sizeof(buffer));  // left unchanged
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Cannot write (9) to file (" + ro + ")",
                                   "OSAL:ERR Cannot truncate (22) file (" + ro + ") to size 5B",
                                   "OSAL:ERR Cannot make lseek/SEEK_SET (29) on file (" + ff + ")",
                                   "OSAL:ERR Cannot synchronize (22) file (" + ff + ")",
                                   "OSAL:ERR Cannot read (21) from file (" + dd + ")"}));
  capture.clear();
  // The quiet read fails just the same, without a record.
  EXPECT_EQ(dir.read(buffer, &length, true), -1);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(OsalFileTest, ShortWriteKeepsWhatWasWrittenAndFails) {
  OSAL_File file;
  const std::string fd = str(openQuietly(file, "limited", KX_OPENMODE_RWNOTEXISTING));
  kxtest::LogCapture capture("OSAL:9;");
  int shortWrite = 0;
  int failedWrite = 0;
  {
    // While the guard lives, the file may grow to 10 bytes at most; active() reports that the
    // limit was set.
    osaltest::ScopedFileSizeLimit limit(10);
    ASSERT_TRUE(limit.active());
    // The first write stops at the 10-byte limit: a partial count fails with its own record giving
    // both counts.
    shortWrite = file.writeFix("0123456789abcdefghij", 20);
    // The offset now sits at the limit, so nothing more can be written and the call fails with the
    // system's error number.
    failedWrite = file.writeFix("k", 1);
  }
  EXPECT_EQ(shortWrite, -1);
  EXPECT_EQ(failedWrite, -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Only 10B instead of 20B written to file (" + fd + ")",
                                   "OSAL:ERR Cannot write (27) to file (" + fd + ")"}));
  // The bytes of the short write stay in the file.
  EXPECT_EQ(kxtest::readFile(path("limited")), "0123456789");
}

TEST_F(OsalFileTest, TruncateSeekAndSyncLogTheirSuccess) {
  OSAL_File file;
  const std::string fd = str(openQuietly(file, "f", KX_OPENMODE_RWNOTEXISTING));
  ASSERT_EQ(file.writeFix("0123456789", 10), 0);
  kxtest::LogCapture capture("OSAL:9;");
  // Truncating to 4 keeps "0123"; seeking to 2 and reading then gives "23" and leaves the offset
  // at 4.
  EXPECT_EQ(file.truncate(4), 0);
  EXPECT_EQ(file.seekSet(2), 0);
  EXPECT_EQ(file.sync(), 0);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:INF File (" + fd + ") truncated to size 4B",
                                   "OSAL:INF lseek/SEEK_SET at pos 2 on file (" + fd + ")",
                                   "OSAL:INF File synchronized (" + fd + ")"}));
  char buffer[8] = {};
  unsigned int length = sizeof(buffer);
  ASSERT_EQ(file.read(buffer, &length, true), 0);
  EXPECT_EQ(std::string(buffer, length), "23");
  // Truncation does not move the offset: a write after it leaves a hole.
  ASSERT_EQ(file.truncate(0), 0);
  // The offset is still 4, so "z" lands at byte 4 and bytes 0 to 3 read back as zeros: five bytes
  // in all.
  ASSERT_EQ(file.writeFix("z", 1), 0);
  EXPECT_EQ(kxtest::readFile(path("f")), std::string("\0\0\0\0z", 5));
}

TEST_F(OsalFileTest, GetSizeGivesLengthAndOccupiedSpace) {
  OSAL_File sparse;
  const std::string fd = str(openQuietly(sparse, "sparse", KX_OPENMODE_RWNOTEXISTING));
  // Seeking past the end to 1 MiB and writing one byte gives a length of 1048577 with the skipped
  // range left unallocated.
  ASSERT_EQ(sparse.seekSet(1 << 20), 0);
  ASSERT_EQ(sparse.writeFix("x", 1), 0);
  unsigned long long size = 0;
  unsigned long long realSize = 0;
  {
    kxtest::LogCapture capture("OSAL:9;");
    ASSERT_EQ(sparse.getSize(&size, &realSize, false), 0);
    EXPECT_EQ(size, (1u << 20) + 1);
    EXPECT_LT(realSize, size);  // the hole takes no space
    // The occupied space is counted in 512-byte blocks, so it is always a multiple of 512.
    EXPECT_EQ(realSize % 512, 0u);
    EXPECT_TRUE(HasRecords(
        capture,
        {"OSAL:DBG get size = " + std::to_string(size) + " of file (" + fd + ")",
         "OSAL:DBG get real size = " + std::to_string(realSize) + " of file (" + fd + ")"}));
  }
  OSAL_File tiny;
  openQuietly(tiny, "tiny", KX_OPENMODE_RWNOTEXISTING);
  ASSERT_EQ(tiny.writeFix("1", 1), 0);
  ASSERT_EQ(tiny.sync(), 0);  // allocate the block now
  {
    kxtest::LogCapture capture("OSAL:9;");
    realSize = 0;
    // Only the occupied space is asked for, quietly.
    ASSERT_EQ(tiny.getSize(nullptr, &realSize, true), 0);
    EXPECT_GE(realSize, 512u);
    // With both outputs null the call succeeds and, though not quiet, leaves no record, as the
    // capture shows.
    ASSERT_EQ(tiny.getSize(nullptr, nullptr, false), 0);
    EXPECT_TRUE(HasNoRecord(capture));
  }
}

// --- closed handles and bad arguments --------------------------------------

TEST_F(OsalFileTest, ClosedHandleAndNullArgumentsAreRefused) {
  // One capture serves every case and is cleared before each.
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_File file;
  char buffer[4];
  unsigned int length = sizeof(buffer);
  unsigned long long size = 0;
  // Each call, then the records it must leave.
  struct Case {
    const char* label;
    // Each call is a closure over the shared handle and buffers, so the table can list calls of
    // different shapes.
    std::function<int()> call;
    std::vector<std::string> records;
  };
  // The handle is never opened, so each call meets either a null argument or a closed handle.
  const std::vector<Case> cases = {
      {"writeFix of a null buffer",
       [&] { return file.writeFix(nullptr, 1); },
       {"OSAL:ERR Arguments error"}},
      {"writeFix on a closed handle",
       [&] { return file.writeFix("x", 1); },
       {"OSAL:ERR Invalid handle (writeFix)"}},
      {"read into a null buffer",
       [&] { return file.read(nullptr, &length, false); },
       {"OSAL:ERR Arguments error"}},
      {"read with a null length",
       [&] { return file.read(buffer, nullptr, false); },
       {"OSAL:ERR Arguments error"}},
      {"read with a null length, quiet", [&] { return file.read(buffer, nullptr, true); }, {}},
      {"read on a closed handle",
       [&] { return file.read(buffer, &length, false); },
       {"OSAL:ERR Invalid handle (read)"}},
      {"read on a closed handle, quiet", [&] { return file.read(buffer, &length, true); }, {}},
      {"truncate on a closed handle",
       [&] { return file.truncate(0); },
       {"OSAL:ERR Invalid handle (truncate)"}},
      {"seekSet on a closed handle",
       [&] { return file.seekSet(0); },
       {"OSAL:ERR Invalid handle (seekSet)"}},
      {"sync on a closed handle", [&] { return file.sync(); }, {"OSAL:ERR Invalid handle (sync)"}},
      {"getSize on a closed handle, even quiet",
       [&] { return file.getSize(&size, &size, true); },
       {"OSAL:ERR Invalid handle (getSize)"}},
      {"strict close of a closed handle",
       [&] { return file.close(false, true); },
       {"OSAL:ERR Invalid handle (close)"}},
      {"strict close of a closed handle, quiet", [&] { return file.close(true, true); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    capture.clear();
    // Every case must fail with -1 and leave exactly its listed records, none for the quiet ones.
    EXPECT_EQ(c.call(), -1);
    EXPECT_TRUE(HasRecords(capture, c.records));
  }
  capture.clear();
  // A non-strict close of a closed handle succeeds and stays silent.
  EXPECT_EQ(file.close(false, false), 0);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(OsalFileTest, CloseLogsAndDestructorClosesSilently) {
  kxtest::LogCapture capture("OSAL:9;");
  {
    OSAL_File file;
    const int fd = openQuietly(file, "a", KX_OPENMODE_RWNOTEXISTING);
    // A closing record carries the descriptor in decimal, and afterwards no descriptor is left on
    // the file.
    ASSERT_EQ(file.close(false, true), 0);
    EXPECT_TRUE(HasRecords(capture, {"OSAL:INF File closed (" + str(fd) + ")"}));
    EXPECT_EQ(descriptorOn(path("a")), -1);
  }
  capture.clear();
  {
    OSAL_File file;
    // Leaving the scope destroys the open handle, which closes its file without a record.
    openQuietly(file, "b", KX_OPENMODE_RWNOTEXISTING);
  }
  EXPECT_EQ(descriptorOn(path("b")), -1);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(OsalFileTest, DescriptorLostUnderneathFailsStatAndClose) {
  OSAL_File file;
  const int fd = openQuietly(file, "gone", KX_OPENMODE_RWNOTEXISTING);
  ASSERT_NE(fd, -1);
  // Closing the descriptor behind the handle's back leaves the handle with a number that no longer
  // refers to an open file.
  ASSERT_EQ(::close(fd), 0);  // someone else closed it
  kxtest::LogCapture capture("OSAL:9;");
  unsigned long long size = 0;
  // The size query fails on the stale descriptor with the system's error number.
  EXPECT_EQ(file.getSize(&size, nullptr, false), -1);
  // The strict close fails too, and its record comes at EL2 rather than ERR.
  EXPECT_EQ(file.close(false, true), -1);
  // The failed close still left the handle closed, so a non-strict close is now a silent success.
  EXPECT_EQ(file.close(false, false), 0);  // the handle is closed all the same
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Cannot get stat (9) on file (" + str(fd) + ")",
                                   "OSAL:EL2 Cannot close (9) file (" + str(fd) + ")"}));
}

}  // namespace
