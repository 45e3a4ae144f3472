/*
 * Exercises UserDefaults with XDG_CONFIG_HOME pointed into a fresh temporary folder per test and
 * restored afterwards. Fresh objects start with an empty map, so what they read must come from the
 * file an earlier object wrote.
 */
#include "chooser/UserDefaults.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "chooser/TestSupport.h"

namespace {

using choosertest::readFile;
using choosertest::TempDir;
using choosertest::writeFile;

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = g_getenv("XDG_CONFIG_HOME");
    // _hadConfig tells an unset variable from one set to an empty string, so TearDown restores the
    // former state exactly.
    _hadConfig = old != nullptr;
    _oldConfig = old != nullptr ? old : "";
    g_setenv("XDG_CONFIG_HOME", _dir.path("config").c_str(), TRUE);
  }
  void TearDown() override {
    if (_hadConfig) {
      g_setenv("XDG_CONFIG_HOME", _oldConfig.c_str(), TRUE);
    } else {
      g_unsetenv("XDG_CONFIG_HOME");
    }
  }

  TempDir _dir;
  bool _hadConfig = false;
  std::string _oldConfig;
};

TEST_F(UserDefaultsTest, StoredValueIsWrittenUnderTheConfigFolder) {
  UserDefaults defaults;
  EXPECT_EQ(UserDefaults::path(), _dir.path("config/chooser/defaults"));
  ASSERT_TRUE(defaults.setStringArray({"fr"}, "AppleLanguages"));
  // Key files end each list item with ';', so the single item "fr" is written "fr;".
  EXPECT_EQ(readFile(_dir.path("config/chooser/defaults")), "[Defaults]\nAppleLanguages=fr;\n");
  struct stat info;
  ASSERT_EQ(stat(_dir.path("config/chooser").c_str(), &info), 0);
  // The folder created for the file must be accessible only to its owner.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UserDefaultsTest, ValuesComeBackUnchangedInAnotherProcess) {
  // Another process: a fresh object that reads the file.
  const std::vector<std::vector<std::string>> kValues = {
      {"fr"}, {"de", "en"}, {"x;y"}, {"a\nb", " c "}, {"caf\xc3\xa9", "..\\/"}, {""}};
  for (const auto& value : kValues) {
    SCOPED_TRACE(::testing::PrintToString(value));
    ASSERT_TRUE(UserDefaults().setStringArray(value, "AppleLanguages"));
    EXPECT_EQ(UserDefaults().stringArray("AppleLanguages"), value);
  }
}

TEST_F(UserDefaultsTest, OtherEntriesOfTheFileAreKept) {
  g_mkdir_with_parents(_dir.path("config/chooser").c_str(), 0700);
  writeFile(_dir.path("config/chooser/defaults"), "# mine\n[Defaults]\nOther=1\n");
  // setStringArray starts from the file's current content, so the comment and the other key must
  // survive.
  ASSERT_TRUE(UserDefaults().setStringArray({"it"}, "AppleLanguages"));
  const std::string content = readFile(_dir.path("config/chooser/defaults"));
  EXPECT_NE(content.find("# mine\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\nOther=1\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\nAppleLanguages=it;\n"), std::string::npos) << content;
}

TEST_F(UserDefaultsTest, MissingValueIsEmpty) {
  EXPECT_TRUE(UserDefaults().stringArray("AppleLanguages").empty());
}

TEST_F(UserDefaultsTest, UnwritableFolderStillKeepsTheValueForThisProcess) {
  // A plain file where the configuration folder should be.
  writeFile(_dir.path("config"), "");
  UserDefaults defaults;
  // g_mkdir_with_parents fails on the plain file, so the write fails, yet the map keeps the value;
  // a fresh object finds nothing.
  EXPECT_FALSE(defaults.setStringArray({"fr"}, "AppleLanguages"));
  EXPECT_EQ(defaults.stringArray("AppleLanguages"), std::vector<std::string>{"fr"});
  EXPECT_TRUE(UserDefaults().stringArray("AppleLanguages").empty());
}

}  // namespace
