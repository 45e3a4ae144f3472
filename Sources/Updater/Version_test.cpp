#include "Sources/Updater/Version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VersionTest, ParsesText) {
  struct Case {
    std::string text;
    const char* printed;  // "-1.-1.-1.-1" when invalid
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},  // valid: not every part is -1
      {"1.2.3.4\n", "1.2.3.4"},
      {"1.2.3.4.5 trailing text", "1.2.3.4"},     // what follows the fourth number is ignored
      {" 1. 2.+3. 4", "1.2.3.4"},                 // blanks and a sign before each number
      {"2.-3.0.0", "2.-1.0.0"},                   // a negative part has no value
      {"99999999999.1.1.1", "2147483647.1.1.1"},  // saturates instead of overflowing
      // Not a version: all four parts stay -1.
      {"1.2.3", "-1.-1.-1.-1"},                      // three parts
      {"-1.-1.-1.-1", "-1.-1.-1.-1"},                // every part without a value
      {"v1.2.3.4", "-1.-1.-1.-1"},                   // a letter first
      {"1.2.3.x", "-1.-1.-1.-1"},                    // a letter for a number
      {"1..2.3.4", "-1.-1.-1.-1"},                   // empty part
      {"1 .2.3.4", "-1.-1.-1.-1"},                   // blank before a dot
      {"", "-1.-1.-1.-1"},                           // empty
      {"1.2.3.-", "-1.-1.-1.-1"},                    // a sign without digits
      {std::string("1.2\0.3.4", 8), "-1.-1.-1.-1"},  // ends at its NUL
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Version(c.text).str(), c.printed) << '"' << c.text.c_str() << '"';
  }
  EXPECT_TRUE(Version("0.0.0.0").isValid());
  EXPECT_TRUE(Version("2.-3.0.0").isValid());
  EXPECT_FALSE(Version("-1.-1.-1.-1").isValid());
  EXPECT_FALSE(Version("1.2.3").isValid());
  EXPECT_FALSE(Version().isValid());
}

TEST(VersionTest, NewerIsLexicographic) {
  const Version installed("1.2.3.4");
  EXPECT_FALSE(Version("1.2.3.4").isNewerThan(installed));
  EXPECT_TRUE(Version("1.2.3.5").isNewerThan(installed));
  EXPECT_TRUE(Version("2.0.0.0").isNewerThan(installed));
  EXPECT_TRUE(Version("1.3.0.0").isNewerThan(installed));
  EXPECT_FALSE(Version("1.2.2.9").isNewerThan(installed));
  EXPECT_FALSE(Version("1.1.9.9").isNewerThan(installed));
  EXPECT_FALSE(Version("0.9.9.9").isNewerThan(installed));
  EXPECT_TRUE(installed.isNewerThan(Version("1.2.-3.9")));  // -1 sorts below 0
}

}  // namespace
