#include "Sources/Updater/CommandLine.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "Sources/Updater/Redact.h"

namespace {

CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "update");
  return parseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLineTest, Forms) {
  const CommandLine plain = parse({"41", "1.2.3.4"});
  EXPECT_TRUE(plain.valid);
  EXPECT_FALSE(plain.debug);
  EXPECT_FALSE(plain.skipInstall);
  EXPECT_EQ(plain.encodedUrl, "41");
  EXPECT_EQ(plain.version, "1.2.3.4");

  const CommandLine debug = parse({"-D", "42", "2.0.0.0"});
  EXPECT_TRUE(debug.valid);
  EXPECT_TRUE(debug.debug);
  EXPECT_FALSE(debug.skipInstall);
  EXPECT_EQ(debug.encodedUrl, "42");
  EXPECT_EQ(debug.version, "2.0.0.0");

  const CommandLine skip = parse({"-S", "43", "3.0.0.0"});
  EXPECT_TRUE(skip.valid);
  EXPECT_TRUE(skip.debug);
  EXPECT_TRUE(skip.skipInstall);
  EXPECT_EQ(skip.encodedUrl, "43");
}

TEST(CommandLineTest, UsageErrors) {
  const std::vector<std::vector<const char*>> bad = {
      {},                            // no argument
      {"41"},                        // one
      {"-D", "41", "1.2.3.4", "x"},  // four
      {"-d", "41", "1.2.3.4"},       // flags are case-sensitive
      {"-X", "41", "1.2.3.4"},       // unknown flag
      {"41", "1.2.3.4", "-D"},       // flag in the wrong place
  };
  for (const auto& args : bad) {
    EXPECT_FALSE(parse(args).valid) << args.size() << " argument(s)";
  }
}

TEST(DecodeUrlTest, Decodes) {
  struct Case {
    std::string hex;
    std::string decoded;
  };
  const Case cases[] = {
      {"414243", "ABC"},
      {"6A6B", "jk"},
      {"6a6b", "jk"},
      {"4142X3", "AB"},  // stops at the first invalid digit, its pair dropped
      {"4142G3", "AB"},
      {"4142434", "ABC"},  // an odd last digit is ignored
      {"410043", "A"},     // a decoded NUL ends the text
      {"", ""},
      {std::string("41\0"
                   "42",
                   5),
       "A"},  // the text ends at its first NUL
      {"687474703A2F2F3132372E302E302E313A383038302F", "http://127.0.0.1:8080/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::decodeURL(c.hex), c.decoded) << c.hex;
  }
}

TEST(DecodeUrlTest, LongestAddressAndOverflow) {
  const std::string longest(8190, 'a');  // 4095 bytes and the terminator fill the buffer
  EXPECT_EQ(utils::decodeURL(longest), std::string(4095, '\xaa'));
  EXPECT_THROW(utils::decodeURL(std::string(8192, 'a')), std::exception);
  // Characters beyond the 8192nd are never looked at.
  EXPECT_THROW(utils::decodeURL(std::string(8192, 'a') + "zz"), std::exception);
  EXPECT_EQ(utils::decodeURL(std::string(8190, 'a') + "zz"), std::string(4095, '\xaa'));
}

TEST(HidePasswordTest, ReplacesOnlyThePassword) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://user:secret@host/x", "https://user:***@host/x"},
      {"http://user:p@ss:w@rd@127.0.0.1:8080/a?b", "http://user:***@127.0.0.1:8080/a?b"},
      {"http://user:@host/", "http://user:***@host/"},
      {"http://user@host/x", "http://user@host/x"},      // no password
      {"http://host:8080/x@y", "http://host:8080/x@y"},  // '@' after the authority
      {"http://host/x?u=a:b@c", "http://host/x?u=a:b@c"},
      {"user:secret@host", "user:***@host"},  // no scheme
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::hidePassword(c.url), c.shown) << c.url;
  }
}

}  // namespace
