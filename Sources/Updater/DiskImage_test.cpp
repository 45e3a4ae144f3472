#include "Sources/Updater/DiskImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/testing/kxtest_env.h"

namespace {

using ::kxtest::HasRecords;
using ::kxtest::LogCapture;

TEST(ShellQuoteTest, MakesOneWordOfAnyText) {
  struct Case {
    const char* value;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$HOME;rm -rf /`x`", "'$HOME;rm -rf /`x`'"},
      {"''", "''\\'''\\'''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::shellQuote(c.value), c.quoted) << c.value;
  }
}

// A fake disk-image tool on the search path: it prints the content of a
// file, notes its arguments (one per line) and ends with a chosen status.
class DiskImageTest : public kxtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const std::string tool = path("hdiutil");
    kxtest::writeFile(tool,
                      "#!/bin/sh\n"
                      "for arg; do printf '%s\\n' \"$arg\"; done >> '" +
                          path("args") +
                          "'\n"
                          "cat '" +
                          path("output") +
                          "' 2>/dev/null\n"
                          "exit $(cat '" +
                          path("status") + "' 2>/dev/null || echo 0)\n");
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    const char* oldPath = getenv("PATH");
    path_ = std::make_unique<kxtest::ScopedEnv>("PATH", (dir_ + ":" + oldPath).c_str());
  }
  void TearDown() override {
    path_.reset();
    TempDirTest::TearDown();
  }

  void toolPrints(const std::string& output, int status = 0) {
    kxtest::writeFile(path("output"), output);
    kxtest::writeFile(path("status"), std::to_string(status));
  }

 private:
  std::unique_ptr<kxtest::ScopedEnv> path_;
};

TEST_F(DiskImageTest, TakesTheMountedPartitionsDeviceAndVolume) {
  toolPrints(
      "/dev/disk4          \tGUID_partition_scheme           \t\n"
      "/dev/disk4s1        \tApple_HFS                       \t/Volumes/KX Agent  \n");
  LogCapture capture("ROOT:5;");
  std::string device;
  std::string pkgPath;
  ASSERT_EQ(utils::mountAndGetPkgPath("setup", "/tmp/setup.dmg", device, pkgPath), 0);
  EXPECT_EQ(device, "/dev/disk4s1");
  EXPECT_EQ(pkgPath, "/Volumes/KX Agent/setup.pkg");  // the blank inside the name stays
  EXPECT_TRUE(HasRecords(
      capture, {"ROOT:DBG Mounted device is /dev/disk4", "ROOT:DBG Mounted device is /dev/disk4s1",
                "ROOT:DBG PKG path is /Volumes/KX Agent/setup.pkg"}));
  EXPECT_EQ(kxtest::readFile(path("args")), "attach\n/tmp/setup.dmg\n-nobrowse\n");
}

TEST_F(DiskImageTest, ImageWithoutAVolumeFailsWithTheDeviceSet) {
  toolPrints("/dev/disk5\tGUID_partition_scheme\t\n/dev/disk5s1\tApple_HFS\t\n");
  std::string device;
  std::string pkgPath;
  EXPECT_EQ(utils::mountAndGetPkgPath("setup", "/tmp/setup.dmg", device, pkgPath), -1);
  EXPECT_EQ(device, "/dev/disk5s1");
  EXPECT_EQ(pkgPath, "");
}

TEST_F(DiskImageTest, ToolFailureIsReturnedAndNothingIsRead) {
  toolPrints("/dev/disk6\tApple_HFS\t/Volumes/x\n", 1);
  LogCapture capture("ROOT:5;");
  std::string device = "unchanged";
  std::string pkgPath;
  EXPECT_EQ(utils::mountAndGetPkgPath("setup", "/tmp/damaged.dmg", device, pkgPath), 1);
  EXPECT_EQ(device, "unchanged");
  EXPECT_EQ(pkgPath, "");
  EXPECT_TRUE(HasRecords(capture, {}));
}

TEST_F(DiskImageTest, PathsReachTheToolAsOneUnchangedArgument) {
  toolPrints("/dev/disk7s1\tApple_HFS\t/Volumes/v\n");
  const std::string image = path("a b'c\"d$HOME;touch pwned`id`.dmg");
  std::string device;
  std::string pkgPath;
  ASSERT_EQ(utils::mountAndGetPkgPath("setup", image, device, pkgPath), 0);
  EXPECT_EQ(kxtest::readFile(path("args")), "attach\n" + image + "\n-nobrowse\n");

  const std::string trickyDevice = "/dev/disk7s1'; touch pwned; echo '";
  EXPECT_EQ(utils::unmount(trickyDevice), 0);
  EXPECT_EQ(kxtest::readFile(path("args")),
            "attach\n" + image + "\n-nobrowse\ndetach\n" + trickyDevice + "\n");
  EXPECT_NE(access("pwned", F_OK), 0);
  EXPECT_NE(access(path("pwned").c_str(), F_OK), 0);
}

TEST_F(DiskImageTest, UnmountReturnsTheWaitStatus) {
  toolPrints("", 1);
  EXPECT_EQ(utils::unmount("/dev/disk8s1"), 256);
}

TEST_F(DiskImageTest, ShellThatCannotStartIsReportedAndGivesMinusOne) {
  kxtest::ScopedEnv noShell("PATH", path("empty").c_str());
  LogCapture capture("ROOT:5;");
  std::string device;
  std::string pkgPath;
  EXPECT_EQ(utils::mountAndGetPkgPath("setup", "/tmp/setup.dmg", device, pkgPath), -1);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u) << capture.dump();
  EXPECT_EQ(lines[0].rfind("ROOT:ERR mountAndGetPkgPath Error: ", 0), 0u);
}

}  // namespace
