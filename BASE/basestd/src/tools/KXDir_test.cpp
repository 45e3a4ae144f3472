/*
 * Tests KXDir against a fresh temporary directory per test: its directory object, existence
 * checks, single and recursive removal, tree walks (browse) and creation. Each test builds files
 * with the fixture's helpers, runs one KXDir call and compares what the callbacks saw, what is
 * left on disk and the exact log records captured. Recorder gathers the items a walk reports and
 * can stop or disturb it, and CreatedList gathers the directories a creation reports. Where the
 * result depends on the order readdir returns entries, the expectation is built from listing()
 * rather than from a fixed order.
 */
#include "BASE/basestd/src/tools/KXDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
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
using toolstest::linesWithTraces;
using toolstest::recordsOfFailure;
using Strings = std::vector<std::string>;

// Short names of the types a walk reports.
std::string typeName(KXFileType type) {
  // Any value outside the four named types is shown as its number, so an unexpected type is
  // visible in a failed comparison.
  switch (type) {
    case KX_FILETYPE_REG:
      return "f";
    case KX_FILETYPE_DIR:
      return "d";
    case KX_FILETYPE_SYMLINK:
      return "l";
    case KX_FILETYPE_UNKNOWN:
      return "?";
    default:
      return std::to_string(type);
  }
}

// Records every item of a walk as "<path> <type>"; can stop the walk at one
// path and act on each item before answering.
class Recorder : public ZRDir_cbArgBrowse {
 public:
  // The item is recorded before onItem runs and before the answer, so the item that stops the walk
  // is itself among the items.
  bool processItem(const unsigned char* path, KXFileType type) override {
    const std::string item = reinterpret_cast<const char*>(path);
    items.push_back(item + " " + typeName(type));
    if (onItem) {
      onItem(item);
    }
    // Answering false ends the walk; KXDirTest.CallbackStopsTheWholeWalk checks that nothing after
    // it is reported.
    return item != stopAt;
  }

  // Items in the order the walk reported them, each as "<path> <type letter>".
  Strings items;
  std::string stopAt;
  // Runs on each item after it is recorded, letting a test change the file system while the walk
  // is inside a directory.
  std::function<void(const std::string&)> onItem;
};

// Keeps every path passed to dirCreated in call order, so tests can check creation is top-down.
class CreatedList : public ZRDir_cbArgCreateDirs {
 public:
  void dirCreated(const unsigned char* path) override {
    created.push_back(reinterpret_cast<const char*>(path));
  }
  Strings created;
};

class KXDirTest : public kxtest::TempDirTest {
 protected:
  // Directories are created owner-only; a failed mkdir ends the test at once.
  void makeDir(const std::string& name) { ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0) << name; }
  // Each file's content is its own name, which lets later tests check by readFile that a file
  // survived unchanged.
  void makeFile(const std::string& name) { kxtest::writeFile(path(name), name); }
  // lstat does not follow links, so a dangling link still counts as present.
  bool present(const std::string& name) const {
    struct stat info {};
    return lstat(path(name).c_str(), &info) == 0;
  }

  // The entries of a directory in the system's listing order.
  Strings listing(const std::string& name) const {
    // A directory that cannot be opened gives an empty list rather than a failure.
    Strings names;
    DIR* dir = opendir(path(name).c_str());
    for (struct dirent* entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
      const std::string entryName = entry->d_name;
      if (entryName != "." && entryName != "..") {
        names.push_back(entryName);
      }
    }
    if (dir != nullptr) {
      closedir(dir);
    }
    return names;
  }

  // The tree R holding the file f and the directory d, which holds the file g.
  void makeSmallTree() {
    // Two entries in R, so the listing order decides which one a walk reports first.
    makeDir("R");
    makeFile("R/f");
    makeDir("R/d");
    makeFile("R/d/g");
  }
};

// The stream address in layer records, which differs from run to run.
Strings withoutStreams(Strings lines) {
  // Layer records print the directory stream's address, which changes each run; replacing it with
  // "(@S)" makes lines comparable.
  static const std::regex kStream("\\(@0x[0-9a-f]+\\)");
  for (std::string& line : lines) {
    line = std::regex_replace(line, kStream, "(@S)");
  }
  return lines;
}

// ---- The directory object ----

TEST_F(KXDirTest, ListsEveryEntryThenAnswersNull) {
  // The directory holds "a" and "sub"; the read loop is capped at 10 so a read that never answers
  // null cannot hang the test.
  makeFile("a");
  makeDir("sub");
  LogCapture capture;
  KXDir dir;
  dir._open(u(dir_));
  Strings names;
  for (int i = 0; i < 10; ++i) {
    KXFileType type = KX_FILETYPE_ERROR;
    const unsigned char* name = dir.read(&type);
    if (name == nullptr) {
      break;
    }
    names.push_back(reinterpret_cast<const char*>(name) + (" " + typeName(type)));
  }
  // Sorted because read returns entries in the system's order, which includes "." and "..".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{". d", ".. d", "a f", "sub d"}));
  // After the end, read keeps answering null, and a null type pointer is accepted.
  EXPECT_EQ(dir.read(nullptr), nullptr);
  // A second open on an open object is logged at OSAL ERR rather than thrown, and the first stream
  // stays in use.
  dir._open(upath("sub"));
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Directory handle already in use, close it"}));
  dir._close();
  dir._close();  // idempotent
  // No descriptor remains on "sub", so the refused open did not leave a stream behind.
  EXPECT_EQ(osaltest::descriptorsOn(path("sub")), 0);
}

// Reading an object never opened throws with a NET record followed by the ECT trace record.
TEST_F(KXDirTest, ListingFailuresAreThrown) {
  LogCapture capture;
  KXDir dir;
  EXPECT_EQ(recordsOfFailure(capture, [&] { dir.read(nullptr); }),
            (Strings{"EXCP:ERR NET: Directory not opened", "EXCP:ERR ECT - @E"}));
  // The failed open (errno 2, no such entry) leaves the object unopened, so the next read fails
  // the same way.
  const std::string missing = path("missing");
  EXPECT_EQ(
      recordsOfFailure(capture, [&] { dir._open(u(missing)); }),
      (Strings{"OSAL:ERR Cannot open (2) directory " + quotedPath(missing),
               "EXCP:ERR NET: Cannot open directory " + quotedPath(missing), "EXCP:ERR ECT - @E"}));
  EXPECT_EQ(recordsOfFailure(capture, [&] { dir.read(nullptr); }),
            (Strings{"EXCP:ERR NET: Directory not opened", "EXCP:ERR ECT - @E"}));

  // The stream's descriptor lost underneath: reading and closing fail.
  dir._open(u(dir_));
  // Closing the stream's descriptor behind its back makes readdir fail with errno 9 (bad
  // descriptor).
  const int fd = osaltest::descriptorOn(dir_);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(withoutStreams(recordsOfFailure(capture, [&] { dir.read(nullptr); })),
            (Strings{"OSAL:ERR Read directory (@S) -> error (9)",
                     "EXCP:ERR NET: Cannot read directory", "EXCP:ERR ECT - @E"}));
  // Closing logs two records but throws nothing, hence the plain capture.lines() rather than
  // recordsOfFailure.
  capture.clear();
  dir._close();
  EXPECT_EQ(withoutStreams(capture.lines()), (Strings{"OSAL:ERR Cannot close (9) directory (@S)",
                                                      "OSAL:EL2 Cannot close directory !"}));
}

// ---- Existence and removal ----

TEST_F(KXDirTest, ExistsIsTrueForDirectoriesOnly) {
  // exists follows links: a link to a directory counts, a regular file or a missing path does not,
  // and none of these log.
  makeDir("d");
  makeFile("f");
  ASSERT_EQ(symlink(path("d").c_str(), path("link").c_str()), 0);
  LogCapture capture;
  EXPECT_TRUE(KXDir::exists(upath("d")));
  EXPECT_TRUE(KXDir::exists(upath("link")));
  EXPECT_FALSE(KXDir::exists(upath("f")));
  EXPECT_FALSE(KXDir::exists(upath("missing")));
  EXPECT_TRUE(HasNoRecord(capture));
  // A failure is thrown without a trace record of its own.
  const std::string tooLong = path(std::string(300, 'n'));
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXDir::exists(u(tooLong)); }),
            (Strings{"OSAL:ERR osal_exists : cannot check file (36) at path " + quotedPath(tooLong),
                     "EXCP:ERR NET: Cannot check if directory exists : " + quotedPath(tooLong)}));
}

TEST_F(KXDirTest, RemoveRemovesAnEmptyDirectoryAtOnce) {
  makeDir("d");
  // The capture is set so that a pause between retries would leave its IDLE record.
  LogCapture capture("IDLE:4;");
  EXPECT_TRUE(KXDir::remove(upath("d")));
  // remove answers false for a missing directory without retrying.
  EXPECT_FALSE(KXDir::remove(upath("d")));  // nothing there: no retry, no pause
  EXPECT_TRUE(HasNoRecord(capture));        // no pause: it would show its IDLE record
  EXPECT_FALSE(present("d"));
}

// The one test of the retries of KXDir::remove: 4 attempts, each failure
// followed by a one-second pause, then the exception.
TEST_F(KXDirTest, RemovingAFullDirectoryIsTriedFourTimesWithPausesThenThrows) {
  // The file inside keeps rmdir failing with errno 39 (not empty) on every attempt.
  makeDir("d");
  makeFile("d/f");
  const std::string d = path("d");
  LogCapture capture("IDLE:4;");
  toolstest::expectRetriedFailure(
      capture, [&] { KXDir::remove(u(d)); },
      "osal_rmdir : cannot remove directory (39) at path " + quotedPath(d),
      "Cannot remove directory: " + quotedPath(d), "KXDir::remove failure -> pause before retry",
      "Cannot remove directory : " + quotedPath(d));
  // The retries never remove contents: the file is still there.
  EXPECT_TRUE(present("d/f"));
}

// The result says whether something was at the path, the out-flag says whether it was empty, and
// only an empty directory is removed.
TEST_F(KXDirTest, RemoveIfEmptyTellsWhatWasThereAndWhatIsLeft) {
  makeDir("empty");
  makeDir("full");
  makeFile("full/f");
  const struct {
    const char* name;
    bool result;
    bool empty;
    bool presentAfter;
  } cases[] = {
      {"empty", true, true, false},
      {"full", true, false, true},
      {"missing", false, true, false},
  };
  LogCapture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag starts opposite to the expected value, so the check proves removeIfEmpty wrote it.
    bool empty = !c.empty;
    EXPECT_EQ(KXDir::removeIfEmpty(upath(c.name), &empty), c.result);
    EXPECT_EQ(empty, c.empty);
    EXPECT_EQ(present(c.name), c.presentAfter);
  }
  // A null out-pointer is accepted.
  makeDir("again");
  EXPECT_TRUE(KXDir::removeIfEmpty(upath("again"), nullptr));
  EXPECT_FALSE(present("again"));
  EXPECT_TRUE(HasNoRecord(capture));

  // A path naming a file is refused with an exception rather than answered false.
  const std::string file = path("full/f");
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXDir::removeIfEmpty(u(file), nullptr); }),
            (Strings{"EXCP:ERR NET: Exists and is not a directory : " + quotedPath(file),
                     "EXCP:ERR ECT - @E"}));
}

// ---- The walk ----

TEST_F(KXDirTest, BrowseReportsInTheAskedOrderWithTheAskedNames) {
  // The expected order is derived from the system's listing of R, because the walk reports entries
  // in that order.
  makeSmallTree();
  const Strings order = listing("R");
  ASSERT_EQ(order.size(), 2u);
  // For example, with f listed first, the absolute pre-order case expects "R d", "R/f f", "R/d d",
  // "R/d/g f", where R stands for the full path.
  const bool fileFirst = order[0] == "f";
  const std::string root = path("R");

  const struct {
    const char* what;
    bool recursive;
    bool includeRoot;
    bool postOrder;
    bool relative;
    const char* rootSuffix;  // how the root is written
  } cases[] = {
      {"pre-order", true, true, false, false, ""},
      {"post-order", true, true, true, false, ""},
      {"relative", true, true, false, true, ""},
      {"relative, root with slash", true, true, false, true, "/"},
      {"relative post-order", true, true, true, true, ""},
      {"absolute, root with slash", true, true, false, false, "/"},
      {"not recursive, no root", false, false, false, false, ""},
      {"not recursive, post-order", false, true, true, true, ""},
      {"no root, post-order", true, false, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The root is reported exactly as passed, with or without the trailing slash, even in relative
    // mode.
    const std::string start = root + c.rootSuffix;
    // Relative walks name entries from below the root; absolute ones prefix the root and one
    // slash, even when the root was given with a slash.
    const std::string prefix = c.relative ? "" : root + "/";
    // The file's group and the directory's group, in listing order; the
    // directory's contents right after it (pre-order) or before it.
    Strings fileGroup = {prefix + "f f"};
    Strings dirGroup = {prefix + "d d"};
    if (c.recursive) {
      // The contents of d come after d in pre-order and before it in post-order.
      dirGroup.insert(c.postOrder ? dirGroup.begin() : dirGroup.end(), prefix + "d/g f");
    }
    Strings expected = fileFirst ? fileGroup : dirGroup;
    const Strings& second = fileFirst ? dirGroup : fileGroup;
    expected.insert(expected.end(), second.begin(), second.end());
    if (c.includeRoot) {
      // The root is reported first in pre-order and last in post-order.
      expected.insert(c.postOrder ? expected.end() : expected.begin(), start + " d");
    }

    Recorder recorder;
    LogCapture capture;
    EXPECT_TRUE(
        KXDir::browse(u(start), c.recursive, c.includeRoot, c.postOrder, recorder, c.relative));
    EXPECT_EQ(recorder.items, expected);
    EXPECT_TRUE(HasNoRecord(capture));
  }
}

// browse answers false once the callback stops it, and nothing more is reported, not even the
// post-order report of the stopped item's parents.
TEST_F(KXDirTest, CallbackStopsTheWholeWalk) {
  makeSmallTree();
  const std::string root = path("R");
  const bool fileFirst = listing("R")[0] == "f";
  const struct {
    const char* stopAt;
    bool postOrder;
    Strings expected;
  } cases[] = {
      {"R/f", false,
       fileFirst ? Strings{"R d", "R/f f"} : Strings{"R d", "R/d d", "R/d/g f", "R/f f"}},
      {"R/d/g", true, fileFirst ? Strings{"R/f f", "R/d/g f"} : Strings{"R/d/g f"}},
      {"R/d/g", false,
       fileFirst ? Strings{"R d", "R/f f", "R/d d", "R/d/g f"}
                 : Strings{"R d", "R/d d", "R/d/g f"}},
      {"R", false, {"R d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stopAt) + (c.postOrder ? " post-order" : " pre-order"));
    Recorder recorder;
    recorder.stopAt = path(c.stopAt);
    // The capture is set to take OSAL records, so the check below for "R" shows that nothing was
    // opened.
    LogCapture capture("OSAL:4;");
    EXPECT_FALSE(KXDir::browse(u(root), true, true, c.postOrder, recorder, false));
    Strings expected;
    for (const std::string& item : c.expected) {
      expected.push_back(dir_ + "/" + item);
    }
    EXPECT_EQ(recorder.items, expected);
    if (std::string(c.stopAt) == "R") {
      EXPECT_TRUE(HasNoRecord(capture));  // stopped before the root was opened
    }
    // Every stream the walk opened is closed when it stops early.
    EXPECT_EQ(osaltest::descriptorsOn(path("R")), 0);
    EXPECT_EQ(osaltest::descriptorsOn(path("R/d")), 0);
  }
}

// Links to directories inside or outside the tree, dangling links and a fifo are all reported with
// their own types; nothing under "outside" appears, so no link was entered.
TEST_F(KXDirTest, LinksAreReportedAndNeverEntered) {
  makeSmallTree();
  makeDir("outside");
  makeFile("outside/secret");
  ASSERT_EQ(symlink(path("R/d").c_str(), path("R/inner").c_str()), 0);
  ASSERT_EQ(symlink(path("outside").c_str(), path("R/outer").c_str()), 0);
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("R/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(path("R/pipe").c_str(), 0600), 0);
  Recorder recorder;
  EXPECT_TRUE(KXDir::browse(upath("R"), true, false, false, recorder, true));
  std::sort(recorder.items.begin(), recorder.items.end());
  EXPECT_EQ(recorder.items,
            (Strings{"d d", "d/g f", "dangling l", "f f", "inner l", "outer l", "pipe ?"}));
}

// A root that is a file or is missing is refused before any item is reported.
TEST_F(KXDirTest, BrowseRefusesARootThatIsNoDirectory) {
  makeFile("f");
  const std::string file = path("f");
  const std::string missing = path("missing");
  Recorder recorder;
  LogCapture capture;
  // The trace of _browse, then that of browse.
  EXPECT_EQ(recordsOfFailure(capture,
                             [&] { KXDir::browse(u(file), true, true, false, recorder, false); }),
            (Strings{"EXCP:ERR NET: Exists and is not a directory : " + quotedPath(file),
                     "EXCP:ERR ECT - @E", "EXCP:ERR ECT - @E"}));
  EXPECT_EQ(recordsOfFailure(capture,
                             [&] { KXDir::browse(u(missing), true, true, false, recorder, true); }),
            (Strings{"EXCP:ERR NET: Not exists : " + quotedPath(missing), "EXCP:ERR ECT - @E",
                     "EXCP:ERR ECT - @E"}));
  EXPECT_TRUE(recorder.items.empty());
}

// A directory whose listing fails mid-way is abandoned and logged, but its siblings are still
// walked and browse answers true.
TEST_F(KXDirTest, ListingThatFailsEndsItsDirectoryButNotTheWalk) {
  makeSmallTree();
  makeDir("R/e");
  makeFile("R/e/h");
  Recorder recorder;
  // While the walk is in R/d, its stream's descriptor is made to name a
  // device: the next read of R/d fails (ENOTDIR).
  recorder.onItem = [&](const std::string& item) {
    // Reached only after g has been read from R/d; dup2 makes the stream's descriptor name
    // /dev/null, so the next readdir fails with errno 20 (not a directory).
    if (item == "d/g") {
      const int fd = osaltest::descriptorOn(path("R/d"));
      ASSERT_NE(fd, -1);
      const int device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(dup2(device, fd), fd);
      ::close(device);
    }
  };
  const int devicesBefore = osaltest::descriptorsOn("/dev/null");
  LogCapture capture;
  EXPECT_TRUE(KXDir::browse(upath("R"), true, false, false, recorder, true));
  std::sort(recorder.items.begin(), recorder.items.end());
  EXPECT_EQ(recorder.items, (Strings{"d d", "d/g f", "e d", "e/h f", "f f"}));
  // The error passes through ECT, is swallowed at ECSP, and the walk adds its own SCAN record
  // naming R/d.
  EXPECT_EQ(
      withoutStreams(linesWithTraces(capture)),
      (Strings{"OSAL:ERR Read directory (@S) -> error (20)", "EXCP:ERR NET: Cannot read directory",
               "EXCP:ERR ECT - @E", "EXCP:ERR ECSP - @E",
               "SCAN:ERR Error reading directory : " + quotedPath(path("R/d"))}));
  // The count of descriptors on /dev/null is back to before, so the broken stream was still
  // closed.
  EXPECT_EQ(osaltest::descriptorsOn("/dev/null"), devicesBefore);  // the stream was closed
}

// With a 40-character root path, 16 levels fit (40 + 16 × 251 = 4056 characters) and one more name
// would reach 4307, over the limit.
TEST_F(KXDirTest, EntryPathsLongerThanTheLimitStopTheWalk) {
  // Directories of 250-character names down to where one more name no
  // longer fits in 4096 characters; the deepest holds a file of that name.
  const std::string name(250, 'n');
  std::string deepest = path("R");
  makeDir("R");
  int levels = 0;
  while (deepest.size() + 1 + name.size() <= KX_PATH_MAX_CHARS) {
    deepest += "/" + name;
    ASSERT_EQ(mkdir(deepest.c_str(), 0700), 0);
    ++levels;
  }
  // The file is made relative to its directory, because its full path is too long to pass to open.
  const int parent = ::open(deepest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  const int file = openat(parent, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);

  Recorder recorder;
  LogCapture capture;
  const Strings records = recordsOfFailure(
      capture, [&] { KXDir::browse(upath("R"), true, false, false, recorder, true); });
  // One trace record per level of the walk, and one for browse.
  Strings expected = {"EXCP:ERR NET: strncpy: Cannot copy string (overflow) "};
  expected.insert(expected.end(), levels + 2, "EXCP:ERR ECT - @E");
  EXPECT_EQ(records, expected);
  // Each directory is reported before the walk goes into it; the file never is.
  EXPECT_EQ(recorder.items.size(), static_cast<size_t>(levels));  // every directory, not the file
  // The temporary directory's clean-up cannot reach a path this long, so the file is removed here
  // through its parent's descriptor.
  EXPECT_EQ(unlinkat(parent, name.c_str(), 0), 0);  // what the clean-up could not reach
  ::close(parent);
}

// Walks a tree 300 levels deep on a thread with 1 MiB of stack, the default
// of the toolkit's threads: each level keeps its buffers off the stack.
TEST_F(KXDirTest, DeepTreeIsWalkedAndRemovedOnASmallStack) {
  // Each level is named "a", so the whole path stays short while the depth is 300.
  std::string deepest = path("R");
  makeDir("R");
  for (int i = 0; i < 300; ++i) {
    deepest += "/a";
    ASSERT_EQ(mkdir(deepest.c_str(), 0700), 0);
  }
  kxtest::writeFile(deepest + "/leaf", "");
  // Shared with the thread, which writes its results here before being joined.
  struct Work {
    const unsigned char* root;
    size_t items = 0;
    bool removed = false;
  } work{upath("R")};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 1u << 20 bytes is 1 MiB.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1u << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  Work* w = static_cast<Work*>(argument);
                  Recorder recorder;
                  KXDir::browse(w->root, true, true, true, recorder, false);
                  w->items = recorder.items.size();
                  // removeRec runs on the same small stack after the walk.
                  w->removed = KXDir::removeRec(w->root);
                  return nullptr;
                },
                &work),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(work.items, 302u);  // the root, 300 directories and the leaf
  EXPECT_TRUE(work.removed);
  EXPECT_FALSE(present("R"));
}

// ---- Recursive removal ----

TEST_F(KXDirTest, RemoveRecRemovesTheTreeButNothingItsLinksPointTo) {
  // Links to a directory, to a file and to nowhere sit in the tree; removeRec must unlink each
  // link, not what it points to.
  makeSmallTree();
  makeDir("R/d/deeper");
  makeFile("R/d/deeper/x");
  makeDir("victim");
  makeFile("victim/precious");
  makeFile("single");
  ASSERT_EQ(symlink(path("victim").c_str(), path("R/to_dir").c_str()), 0);
  ASSERT_EQ(symlink(path("victim").c_str(), path("R/d/deeper/to_dir").c_str()), 0);
  ASSERT_EQ(symlink(path("single").c_str(), path("R/to_file").c_str()), 0);
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("R/dangling").c_str()), 0);
  LogCapture capture;
  EXPECT_TRUE(KXDir::removeRec(upath("R")));
  EXPECT_TRUE(HasNoRecord(capture));
  EXPECT_FALSE(present("R"));
  EXPECT_EQ(kxtest::readFile(path("victim/precious")), "victim/precious");
  EXPECT_EQ(kxtest::readFile(path("single")), "single");
  // A second call finds nothing and answers false without logging.
  EXPECT_FALSE(KXDir::removeRec(upath("R")));  // nothing there any more
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(KXDirTest, DirectorySwappedForALinkDuringTheWalkIsNotEntered) {
  // The listing of R is read before the walk enters a; while it is inside,
  // b is replaced by a link to a directory outside the tree. The listing
  // still says b is a directory; the removal must unlink b, not empty the
  // directory it now points to.
  makeDir("R");
  makeDir("R/a");
  makeFile("R/a/x");
  makeDir("R/b");
  makeFile("R/b/x");
  makeDir("victim");
  makeFile("victim/precious");
  const Strings order = listing("R");
  ASSERT_EQ(order.size(), 2u);
  // The second entry of R is the one the walk enters after the first, so it is still unvisited
  // when the swap happens.
  const std::string swapped = path("R/" + order[1]);

  struct SwappingRemover : ZRDirRemoveRecCb {
    std::function<void()> beforeFirst;
    // Runs the swap once, before the first removal; in post-order the first item is the x inside
    // the first directory entered.
    bool processItem(const unsigned char* item, KXFileType type) override {
      if (beforeFirst) {
        beforeFirst();
        beforeFirst = nullptr;
      }
      // The base callback does the removal itself.
      return ZRDirRemoveRecCb::processItem(item, type);
    }
  } remover;
  remover.beforeFirst = [&] {
    ASSERT_EQ(rename(swapped.c_str(), path("moved").c_str()), 0);
    ASSERT_EQ(symlink(path("victim").c_str(), swapped.c_str()), 0);
  };
  LogCapture capture;
  // Driving browse in post-order with the remover is what removeRec is built on, so this walk
  // checks its behaviour under the swap.
  EXPECT_TRUE(KXDir::browse(upath("R"), true, true, true, remover, false));
  EXPECT_TRUE(HasNoRecord(capture));
  EXPECT_FALSE(present("R"));
  EXPECT_EQ(kxtest::readFile(path("victim/precious")), "victim/precious");
  // The real directory survived under its new name, untouched, since the walk only unlinked the
  // link.
  EXPECT_TRUE(present("moved/x"));
}

// A fifo has an unknown type and is refused; the error is ignored, then rmdir of R fails with
// errno 39 and is ignored too, yet removeRec still answers true.
TEST_F(KXDirTest, RemoveRecRefusesEntriesOfUnknownTypeAndKeepsTheirDirectory) {
  makeDir("R");
  ASSERT_EQ(mkfifo(path("R/pipe").c_str(), 0600), 0);
  const std::string pipe = path("R/pipe");
  const std::string root = path("R");
  LogCapture capture;
  EXPECT_TRUE(KXDir::removeRec(u(root)));
  EXPECT_EQ(
      linesWithTraces(capture),
      (Strings{"EXCP:ERR NET: Cannot remove file (unknown type KX_FILETYPE_UNKNOWN) : " +
                   quotedPath(pipe),
               "EXCP:ERR EC ignored - @E",
               "OSAL:ERR osal_rmdir : cannot remove directory (39) at path " + quotedPath(root),
               "EXCP:ERR NET: Cannot remove directory : " + quotedPath(root),
               "EXCP:ERR EC ignored - @E"}));
  EXPECT_TRUE(present("R/pipe"));
}

// The one walk that meets a file it cannot remove, with the retries of
// KXFile::remove: its directory stays, the rest goes, the walk ends normally.
TEST_F(KXDirTest, RemoveRecGoesOnPastAFileItCannotRemove) {
  makeDir("R");
  makeDir("R/locked");
  makeFile("R/locked/stuck");
  makeDir("R/other");
  makeFile("R/other/y");
  makeFile("R/z");
  // Making locked read-only stops its entries from being unlinked, so rmfile fails with errno 13
  // (permission denied).
  ASSERT_EQ(chmod(path("R/locked").c_str(), 0555), 0);
  const std::string stuck = path("R/locked/stuck");
  const std::string locked = path("R/locked");
  const std::string root = path("R");

  kxtest::ScopedPermissionChecks checks;
  LogCapture capture;
  EXPECT_TRUE(KXDir::removeRec(u(root)));
  Strings expected;
  // KXFile::remove tries four times, each attempt leaving two OSAL records.
  for (int attempt = 0; attempt < 4; ++attempt) {
    expected.push_back("OSAL:ERR osal_rmfile : cannot remove file (13) at path " +
                       quotedPath(stuck));
    expected.push_back("OSAL:ERR Cannot remove file: " + quotedPath(stuck));
  }
  // After the retries the error is traced, swallowed at ECSP, logged with its type, and finally
  // ignored; the rmdir of locked and then of R fail as not empty and are ignored as well.
  const Strings after = {
      "EXCP:ERR NET: Cannot remove file: " + quotedPath(stuck),
      "EXCP:ERR ECT - @E",
      "EXCP:ERR ECSP - @E",
      "OSAL:ERR Cannot remove file of type KX_FILETYPE_REG : " + quotedPath(stuck),
      "EXCP:ERR ECEPT - @E",
      "EXCP:ERR EC ignored - @E",
      "OSAL:ERR osal_rmdir : cannot remove directory (39) at path " + quotedPath(locked),
      "EXCP:ERR NET: Cannot remove directory : " + quotedPath(locked),
      "EXCP:ERR EC ignored - @E",
      "OSAL:ERR osal_rmdir : cannot remove directory (39) at path " + quotedPath(root),
      "EXCP:ERR NET: Cannot remove directory : " + quotedPath(root),
      "EXCP:ERR EC ignored - @E",
  };
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(linesWithTraces(capture), expected);
  // Everything else went: z and other are gone, only locked and its file remain.
  EXPECT_EQ(listing("R"), Strings{"locked"});
  EXPECT_EQ(listing("R/locked"), Strings{"stuck"});
}

// ---- Creation ----

TEST_F(KXDirTest, CreateWithParentsCreatesTheMissingAncestorsTopDown) {
  // create answers false when it made the directory and true when it was already there; with
  // parents, each ancestor it creates is reported top-down.
  LogCapture capture;
  CreatedList list;
  EXPECT_FALSE(KXDir::create(upath("a/b/c"), true, &list));
  EXPECT_EQ(list.created, (Strings{path("a"), path("a/b"), path("a/b/c")}));
  EXPECT_TRUE(KXDir::exists(upath("a/b/c")));
  list.created.clear();
  EXPECT_TRUE(KXDir::create(upath("a/b/c"), true, &list));
  EXPECT_TRUE(KXDir::create(upath("a/b/c"), false, &list));
  EXPECT_TRUE(list.created.empty());
  // Without parents a single missing level is still created when its parent exists; a null list is
  // accepted.
  EXPECT_FALSE(KXDir::create(upath("a/b/d"), false, nullptr));
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(KXDirTest, CreateFailuresAreThrown) {
  makeFile("file");
  const std::string orphan = path("missing/d");
  const std::string underFile = path("file/d");
  LogCapture capture;
  // Without parents, a missing parent makes mkdir fail with errno 2 and throw.
  EXPECT_EQ(
      recordsOfFailure(capture, [&] { KXDir::create(u(orphan), false, nullptr); }),
      (Strings{"OSAL:ERR osal_mkdir : cannot create directory (2) at path " + quotedPath(orphan),
               "EXCP:ERR NET: Cannot create directory : " + quotedPath(orphan),
               "EXCP:ERR ECT - @E"}));
  // A parent that exists as a file stops nothing until the last creation.
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXDir::create(u(underFile), true, nullptr); }),
            (Strings{"OSAL:ERR osal_mkdir : cannot create directory (20) at path " +
                         quotedPath(underFile),
                     "EXCP:ERR NET: Cannot create directory : " + quotedPath(underFile),
                     "EXCP:ERR ECT - @E"}));
  // The failed call created nothing.
  EXPECT_FALSE(present("missing"));
}

TEST_F(KXDirTest, CreateParentsOfPathCreatesOnlyTheAncestors) {
  CreatedList list;
  LogCapture capture("OSAL:9;");
  // A path whose only slash is the first character, or that has none, has no ancestor to make, so
  // nothing is even looked at.
  KXDir::createParentsOfPath(u("/directly-under-the-root"), &list);
  EXPECT_TRUE(HasNoRecord(capture));  // nothing even looked at
  KXDir::createParentsOfPath(u("no-slash"), &list);
  EXPECT_TRUE(HasNoRecord(capture));

  LogCapture quiet;
  KXDir::createParentsOfPath(upath("p/q/leaf"), &list);
  EXPECT_EQ(list.created, (Strings{path("p"), path("p/q")}));
  EXPECT_FALSE(present("p/q/leaf"));
  list.created.clear();
  // Everything before the last slash counts as ancestors, so with a trailing slash t is created
  // too.
  KXDir::createParentsOfPath(upath("s/t/"), &list);  // a trailing slash: t is created too
  EXPECT_EQ(list.created, (Strings{path("s"), path("s/t")}));
  EXPECT_TRUE(HasNoRecord(quiet));

  // One character over the limit fails when the path is copied, before any directory is touched.
  const std::string tooLong = "/" + std::string(KX_PATH_MAX_CHARS, 'x');
  EXPECT_EQ(
      recordsOfFailure(quiet, [&] { KXDir::createParentsOfPath(u(tooLong), nullptr); }),
      (Strings{"EXCP:ERR NET: strncpy: Cannot copy string (overflow) ", "EXCP:ERR ECT - @E"}));
}

// creates splits the list on ';', skips empty pieces, and answers as the last piece it made did:
// true if that directory already existed.
TEST_F(KXDirTest, CreatesWalksTheListInOrder) {
  CreatedList list;
  LogCapture capture;
  // An empty piece between two separators, and separators at both ends.
  const std::string twoDirs = ";" + path("a") + ";;" + path("b") + ";";
  // The leading, doubled and trailing separators give no directory of their own.
  EXPECT_FALSE(KXDir::creates(u(twoDirs), false, &list));
  EXPECT_EQ(list.created, (Strings{path("a"), path("b")}));
  Strings made = listing("");
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (Strings{"a", "b"}));
  EXPECT_FALSE(KXDir::creates(u(";;"), false, &list));
  EXPECT_FALSE(KXDir::creates(u(""), false, &list));
  const std::string again = path("c") + ";" + path("a");
  // c is created, then a already exists, so the answer is true.
  EXPECT_TRUE(KXDir::creates(u(again), false, &list));  // the last one existed
  EXPECT_TRUE(HasNoRecord(capture));

  // A failure stops the list there.
  const std::string failing = path("d") + ";" + path("missing/e") + ";" + path("f");
  // d is made, missing/e fails, and f is never tried; the two ECT records come from the piece's
  // creation and from creates.
  EXPECT_EQ(recordsOfFailure(capture, [&] { KXDir::creates(u(failing), false, nullptr); }),
            (Strings{"OSAL:ERR osal_mkdir : cannot create directory (2) at path " +
                         quotedPath(path("missing/e")),
                     "EXCP:ERR NET: Cannot create directory : " + quotedPath(path("missing/e")),
                     "EXCP:ERR ECT - @E", "EXCP:ERR ECT - @E"}));
  EXPECT_TRUE(present("d"));
  EXPECT_FALSE(present("f"));
}

}  // namespace
