/*
 * Tests the mapping handle of the file layer against a fresh 100-byte file in a temporary
 * directory: whole and partial read mappings, a writable mapping that extends the file, failure
 * paths with their logged records, the 4 GiB size limit, refusal of a second map on a busy handle,
 * and release on unmap or destruction. Results are checked from the process's own view:
 * /proc/self/maps for mappings, /proc/self/fd for descriptors, plus captured log records. A handle
 * counts as idle when a strict unmap fails with both kIdleRecords.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BASE/basestd/src/osal/osal_fs.h"
#include "BASE/basestd/src/osal/osal_fs_test_support.h"
#include "BASE/basestd/src/testing/kxtest.h"

namespace {

using kxtest::HasNoRecord;
using kxtest::HasRecords;
using osaltest::quotedPath;

// isIdle compares the captured records of a strict unmap with these two, so a change to either
// message fails every idle check.
const std::vector<std::string> kIdleRecords = {"OSAL:ERR OSAL_Map::unmap - Map pointer is NULL",
                                               "OSAL:ERR OSAL_Map::unmap - File handle invalid"};

class OsalMapTest : public kxtest::TempDirTest {
 protected:
  void SetUp() override {
    kxtest::TempDirTest::SetUp();
    // Letters cycle A to Z, so byte 26 is 'A' again and byte 99 is 'V'; an offset error in a
    // mapping then shows up as wrong content.
    for (int i = 0; i < 100; ++i) {
      hundred_ += static_cast<char>('A' + i % 26);
    }
    kxtest::writeFile(path("hundred"), hundred_);
  }

  long long sizeOf(const std::string& name) const {
    struct stat info {};
    // Yields -1 when stat fails, which tells a missing file apart from an empty one of size 0.
    return stat(path(name).c_str(), &info) == 0 ? info.st_size : -1;
  }

  // Whether the process maps `file` (from /proc/self/maps).
  static bool isMapped(const std::string& file) {
    std::ifstream maps("/proc/self/maps");
    // Lines of the maps file that name a file end with its path, so a suffix match on the full
    // path finds the mapping.
    for (std::string line; std::getline(maps, line);) {
      if (line.size() >= file.size() &&
          line.compare(line.size() - file.size(), file.size(), file) == 0) {
        return true;
      }
    }
    return false;
  }

  // A handle that holds nothing answers a strict unmap with both records.
  static ::testing::AssertionResult isIdle(OSAL_Map& map) {
    kxtest::LogCapture capture("OSAL:9;");
    if (map.unmap(true) != -1) {
      return ::testing::AssertionFailure() << "strict unmap succeeded";
    }
    return HasRecords(capture, kIdleRecords);
  }

  std::string hundred_;
};

TEST_F(OsalMapTest, MapsTheWholeFileOrItsFirstPart) {
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_Map whole;
  char* data = nullptr;
  unsigned int size = 0;
  // Writable false with size 0 maps the whole file, and the size output reports its 100 bytes.
  ASSERT_EQ(whole.map(upath("hundred"), false, 0, &data, &size), 0);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(std::string(data, size), hundred_);
  EXPECT_TRUE(isMapped(path("hundred")));

  OSAL_Map part;
  char* partData = nullptr;
  // A writable request smaller than the file maps only its first 10 bytes and leaves the file at
  // 100, as checked below.
  ASSERT_EQ(part.map(upath("hundred"), true, 10, &partData, &size), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(partData, 10), hundred_.substr(0, 10));
  EXPECT_EQ(sizeOf("hundred"), 100);
  EXPECT_EQ(part.unmap(true), 0);
  EXPECT_EQ(whole.unmap(true), 0);
  EXPECT_TRUE(HasNoRecord(capture));
  EXPECT_FALSE(isMapped(path("hundred")));
  EXPECT_EQ(osaltest::descriptorOn(path("hundred")), -1);

  OSAL_Map noOutputs;
  // Null output pointers are accepted and the mapping still succeeds.
  EXPECT_EQ(noOutputs.map(upath("hundred"), false, 0, nullptr, nullptr), 0);
}

TEST_F(OsalMapTest, WritableMappingGrowsTheFileAndWritesReachIt) {
  OSAL_Map map;
  char* data = nullptr;
  unsigned int size = 0;
  // Asking for 4096 bytes of a 100-byte file on a writable mapping extends the file; bytes 100 to
  // 4095, 3996 of them, read as zero.
  ASSERT_EQ(map.map(upath("hundred"), true, 4096, &data, &size), 0);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(sizeOf("hundred"), 4096);
  EXPECT_EQ(std::string(data, 100), hundred_);
  EXPECT_EQ(std::string(data + 100, 3996), std::string(3996, '\0'));
  // Writes through the mapping must be in the file once it is unmapped, at offsets 0 and 4090.
  std::memcpy(data + 4090, "tail", 4);
  std::memcpy(data, "head", 4);
  ASSERT_EQ(map.unmap(true), 0);
  const std::string content = kxtest::readFile(path("hundred"));
  EXPECT_EQ(content.substr(0, 4), "head");
  EXPECT_EQ(content.substr(4090, 4), "tail");
}

TEST_F(OsalMapTest, FailuresLeaveTheHandleIdleAndReleaseTheFile) {
  kxtest::writeFile(path("empty"), "");
  kxtest::writeFile(path("secret"), "s");
  // Mode 0 makes the open fail with EACCES, 13 in the record below.
  ASSERT_EQ(chmod(path("secret").c_str(), 0), 0);
  // Bad inputs and impossible mappings, each with its one record.
  struct Case {
    const char* label;
    const unsigned char* target;
    bool writable;
    unsigned int size;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"read-only mapping cannot grow the file", upath("hundred"), false, 4096,
       "OSAL:ERR Cannot expand to size 4096B (22) file " + quotedPath(path("hundred"))},
      {"empty file, whole", upath("empty"), true, 0,
       "OSAL:ERR Cannot map 0B of file " + quotedPath(path("empty"))},
      {"missing file", upath("missing"), true, 10,
       "OSAL:ERR Cannot open (2) file " + quotedPath(path("missing"))},
      {"no read permission", upath("secret"), false, 0,
       "OSAL:ERR Cannot open (13) file " + quotedPath(path("secret"))},
      {"null path", nullptr, false, 0, "OSAL:ERR Cannot open (14) file \"(null)\""},
      {"empty path", reinterpret_cast<const unsigned char*>(""), false, 0,
       "OSAL:ERR Cannot open (2) file \"(root)\""},
  };
  kxtest::ScopedPermissionChecks checks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OSAL_Map map;
    // Both outputs start as sentinels, the handle's own address and 77, so any write to them on
    // failure is caught.
    char* data = reinterpret_cast<char*>(&map);
    unsigned int size = 77;
    kxtest::LogCapture capture("OSAL:9;");
    EXPECT_EQ(map.map(c.target, c.writable, c.size, &data, &size), -1);
    EXPECT_TRUE(HasRecords(capture, {c.record}));
    EXPECT_EQ(data, reinterpret_cast<char*>(&map));  // outputs untouched
    EXPECT_EQ(size, 77u);
    EXPECT_TRUE(isIdle(map));
  }
  // The refused read-only 4096-byte case must not have grown the file, and the missing file must
  // not have been created.
  EXPECT_EQ(sizeOf("hundred"), 100);
  EXPECT_EQ(sizeOf("missing"), -1);  // not created
  EXPECT_EQ(osaltest::descriptorOn(path("hundred")), -1);
  EXPECT_EQ(osaltest::descriptorOn(path("empty")), -1);
}

TEST_F(OsalMapTest, FilesOf4GiBOrMoreAreRefused) {
  // Sparse files: no space is used.
  for (const auto& [name, length] : {std::pair<const char*, off_t>{"max", 0xFFFFFFFFll},
                                     std::pair<const char*, off_t>{"big", 0x100000000ll}}) {
    const int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file without writing data, so the large sizes cost no disk space.
    ASSERT_EQ(ftruncate(fd, length), 0);
    ::close(fd);
  }
  kxtest::LogCapture capture("OSAL:9;");
  OSAL_Map fits;
  unsigned int size = 0;
  EXPECT_EQ(fits.map(upath("max"), false, 16, nullptr, &size), 0);
  EXPECT_EQ(size, 16u);
  OSAL_Map tooBig;
  EXPECT_EQ(tooBig.map(upath("big"), false, 16, nullptr, &size), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Size too big or incoherent (st_size = 4294967296) "
                                   "for file " +
                                   quotedPath(path("big"))}));
  EXPECT_TRUE(isIdle(tooBig));
  EXPECT_EQ(osaltest::descriptorOn(path("big")), -1);
}

TEST_F(OsalMapTest, SecondMapIsRefusedUntilUnmap) {
  kxtest::writeFile(path("other"), "other");
  OSAL_Map map;
  char* data = nullptr;
  ASSERT_EQ(map.map(upath("hundred"), false, 0, &data, nullptr), 0);
  kxtest::LogCapture capture("OSAL:9;");
  char* second = nullptr;
  // A second map on a busy handle fails without touching its output and without disturbing the
  // first mapping.
  EXPECT_EQ(map.map(upath("other"), false, 0, &second, nullptr), -1);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Cannot map (handle already in use) file : " +
                                   quotedPath(path("other"))}));
  EXPECT_EQ(std::string(data, 100), hundred_);  // the first mapping is intact
  ASSERT_EQ(map.unmap(true), 0);
  // After a successful unmap the same handle can map another file.
  EXPECT_EQ(map.map(upath("other"), false, 0, &second, nullptr), 0);
  EXPECT_EQ(std::string(second, 5), "other");
}

TEST_F(OsalMapTest, UnmapOfAnIdleHandle) {
  OSAL_Map map;
  EXPECT_TRUE(isIdle(map));
  kxtest::LogCapture capture("OSAL:9;");
  // Unlike the strict form, a non-strict unmap of an idle handle returns 0 and logs nothing.
  EXPECT_EQ(map.unmap(false), 0);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(OsalMapTest, UnmapReportsALostDescriptorAndStillReleasesTheMapping) {
  OSAL_Map map;
  ASSERT_EQ(map.map(upath("hundred"), false, 0, nullptr, nullptr), 0);
  // The mapped handle holds the only descriptor on the file; closing it behind the handle's back
  // makes unmap's own close fail with EBADF, 9.
  const int fd = osaltest::descriptorOn(path("hundred"));
  ASSERT_NE(fd, -1);
  ASSERT_EQ(::close(fd), 0);  // someone else closed it
  kxtest::LogCapture capture("OSAL:9;");
  // The failed close still yields -1, yet the mapping is removed and the handle ends idle.
  EXPECT_EQ(map.unmap(false), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR OSAL_Map::unmap - Cannot close (9) file"}));
  EXPECT_FALSE(isMapped(path("hundred")));
  EXPECT_TRUE(isIdle(map));
}

TEST_F(OsalMapTest, DestroyingAMappedHandleReleasesMappingAndDescriptor) {
  kxtest::LogCapture capture("OSAL:9;");
  {
    // Leaving this scope runs the destructor, which must drop both the mapping and its descriptor
    // without logging.
    OSAL_Map map;
    ASSERT_EQ(map.map(upath("hundred"), true, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(isMapped(path("hundred")));
    ASSERT_EQ(osaltest::descriptorsOn(path("hundred")), 1);
  }
  EXPECT_FALSE(isMapped(path("hundred")));
  EXPECT_EQ(osaltest::descriptorsOn(path("hundred")), 0);
  EXPECT_TRUE(HasNoRecord(capture));
}

}  // namespace
