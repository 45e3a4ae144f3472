/*
 * Checks the formatting inserters by printing into a stand-alone message builder and comparing the
 * text, so no logger, threshold or sink is involved. Each test covers one output rule: enumerator
 * names and the unknown fallback, the UNDEF and inline blob forms, dump line layout and offsets,
 * the stream state left after a dump, head-and-tail strings, and joined tables.
 */
#include "BASE/basestd/src/log/KXLogFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BASE/basestd/src/log/KXLog.h"

namespace {

// Inserts into a fresh builder the way a log statement does and returns the text.
template <typename Insert>
std::string printed(Insert insert) {
  // A new builder is made for each call, so base or fill left by one expectation never leaks into
  // the next.
  KXStreamLogger builder;
  insert(builder);
  return builder.stream().str();
}

#define PRINTED(...) printed([&](KXStreamLogger& out) { out << __VA_ARGS__; })

TEST(KXLogFormatTest, EnumerationNames) {
  EXPECT_EQ(PRINTED(KX_FILETYPE_REG), "KX_FILETYPE_REG");
  EXPECT_EQ(PRINTED(KX_FILETYPE_RAWDISK), "KX_FILETYPE_RAWDISK");
  EXPECT_EQ(PRINTED(KX_FILETYPE_UNKNOWN), "KX_FILETYPE_UNKNOWN");
  EXPECT_EQ(PRINTED(KX_FILETYPE_MNTPOINT), "KX_FILETYPE_MNTPOINT");
  // 0, 7 and -1 match no table entry, so they print the prefix followed by the number.
  EXPECT_EQ(PRINTED(static_cast<KXFileType>(0)), "KX_FILETYPE_UNKNOWN_0");
  EXPECT_EQ(PRINTED(static_cast<KXFileType>(7)), "KX_FILETYPE_UNKNOWN_7");
  EXPECT_EQ(PRINTED(static_cast<KXFileType>(-1)), "KX_FILETYPE_UNKNOWN_-1");
  EXPECT_EQ(PRINTED(KX_OPENMODE_RWNOTEXISTING), "KX_OPENMODE_RWNOTEXISTING");
  EXPECT_EQ(PRINTED(KX_OPENMODE_RDONLY), "KX_OPENMODE_RDONLY");
  EXPECT_EQ(PRINTED(static_cast<KXOpenMode>(9)), "KX_OPENMODE_UNKNOWN_9");
  EXPECT_EQ(PRINTED(KX_TUNABLE_TYPE_UNDEF), "KX_TUNABLE_TYPE_UNDEF");
  EXPECT_EQ(PRINTED(KX_TUNABLE_TYPE_STR), "KX_TUNABLE_TYPE_STR");
  EXPECT_EQ(PRINTED(static_cast<KXTunableType>(5)), "KX_TUNABLE_TYPE_UNKNOWN_5");
  // The number of an unknown value follows the stream's current base.
  EXPECT_EQ(PRINTED(KXStreamLogger::HEX << static_cast<KXFileType>(26)), "KX_FILETYPE_UNKNOWN_1a");
}

TEST(KXLogFormatTest, BlobWithoutBytesIsUndef) {
  const char bytes[] = "abc";
  EXPECT_EQ(PRINTED(KXLogBlob(nullptr, 3)), "UNDEF");
  EXPECT_EQ(PRINTED(KXLogBlob(bytes, 0)), "UNDEF");
  EXPECT_EQ(PRINTED(KXLogBlob(bytes, 0, 0, KXLogBlob::INLINE)), "UNDEF");
}

TEST(KXLogFormatTest, BlobInline) {
  const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
  EXPECT_EQ(PRINTED(KXLogBlob(bytes, 2, 0, KXLogBlob::INLINE) << " " << 10), "0x0aff 10");
  // Offset 1 with length 2 reads 0xFF and the trailing 0x00.
  EXPECT_EQ(PRINTED(KXLogBlob(bytes, 2, 1, KXLogBlob::INLINE)), "0xff00");
  EXPECT_EQ(PRINTED(KXLogBlob(bytes, 2, 0, 5)), "");  // unknown format prints nothing
}

TEST(KXLogFormatTest, DumpOfThreeBytesIsOneLineInPlace) {
  const unsigned char bytes[] = {0x41, 0x42, 0x0A};
  // One line with no leading newline: "0000   ", then three bytes at three characters each, then
  // 13 empty slots of three blanks (39), the three-blank gap, and "AB." with 0x0A shown as '.'.
  EXPECT_EQ(PRINTED(KXLogBlob(bytes, 3)), "0000   41 42 0A " + std::string(39, ' ') + "   AB.");
}

TEST(KXLogFormatTest, DumpOfSixteenBytesHasNoLineEnd) {
  std::string bytes = "0123456789abcdef";
  // Exactly 16 bytes is one full line, and since the length is not above 16, no newline precedes
  // it.
  EXPECT_EQ(PRINTED(KXLogBlob(bytes.data(), 16)),
            "0000   30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66    0123456789abcdef");
}

TEST(KXLogFormatTest, DumpOfSeventeenBytesStartsEveryLineOnANewLine) {
  std::string bytes = "0123456789abcdef\x7f";
  // 17 bytes make two lines, each led by a newline. The second line holds one byte and 15 empty
  // slots (45 blanks), and 0x7F shows as '.'.
  EXPECT_EQ(PRINTED(KXLogBlob(bytes.data(), 17)),
            "\n0000   30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66    0123456789abcdef"
            "\n0010   7F " +
                std::string(45, ' ') + "   .");
}

TEST(KXLogFormatTest, DumpOffsetsAndStreamStateAfterwards) {
  // 0x10010 bytes make 0x1001 lines, each led by one newline, and the last offsets pass four hex
  // digits.
  std::vector<unsigned char> bytes(0x10010);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(i);
  }
  const std::string text =
      PRINTED(KXStreamLogger::HEX << KXLogBlob(bytes.data(), bytes.size()) << " " << 255);
  EXPECT_NE(text.find("\n0000   00 01"), std::string::npos);
  EXPECT_NE(text.find("\n0010   10 11"), std::string::npos);
  EXPECT_NE(text.find("\nFFF0   F0 F1"), std::string::npos);
  EXPECT_NE(text.find("\n10000   00 01"), std::string::npos);  // wider than four digits
  EXPECT_EQ(text.substr(text.size() - 4), " 255");             // decimal again afterwards
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 0x1001);
}

TEST(KXLogFormatTest, DumpRestoresFillAndFlags) {
  const unsigned char bytes[] = {1};
  KXStreamLogger builder;
  // Upper case, show-base and a '*' fill are set first, so the assertions prove the dump cleared
  // them.
  builder.stream() << std::uppercase << std::showbase;
  builder.stream().fill('*');
  builder << KXStreamLogger::HEX << KXLogBlob(bytes, 1);
  std::ostringstream& stream = builder.stream();
  EXPECT_EQ(stream.flags() & std::ios::basefield, std::ios::dec);
  EXPECT_FALSE(stream.flags() & std::ios::uppercase);
  EXPECT_FALSE(stream.flags() & std::ios::showbase);
  EXPECT_EQ(stream.fill(), ' ');
}

TEST(KXLogFormatTest, HeadAndTailString) {
  auto hstr = [](const char* s, unsigned head, unsigned tail) {
    return KXLogHStr(reinterpret_cast<const unsigned char*>(s), head, tail);
  };
  EXPECT_EQ(PRINTED(hstr("abcdefgh", 3, 2)), "abc...gh");
  EXPECT_EQ(PRINTED(hstr("abcd", 3, 2)), "\"abcd\"");
  // 5 is not below 3 + 2, so the string is cut even though nothing is dropped.
  EXPECT_EQ(PRINTED(hstr("abcde", 3, 2)), "abc...de");  // exactly head + tail
  // 0 is not below 0 + 0, so an empty string prints only the ellipsis.
  EXPECT_EQ(PRINTED(hstr("", 0, 0)), "...");
  EXPECT_EQ(PRINTED(hstr(nullptr, 3, 2)), "\"<null>\"");
}

TEST(KXLogFormatTest, TableJoinsItems) {
  const unsigned char* items[] = {reinterpret_cast<const unsigned char*>("a"),
                                  reinterpret_cast<const unsigned char*>("b"),
                                  reinterpret_cast<const unsigned char*>("c")};
  EXPECT_EQ(PRINTED(KXLogTabl<const unsigned char*>{items, 3, ", "}), "a, b, c");
  EXPECT_EQ(PRINTED(KXLogTabl<const unsigned char*>{items, 1, ", "}), "a");
  EXPECT_EQ(PRINTED(KXLogTabl<const unsigned char*>{items, 0, ", "}), "");
}

}  // namespace
