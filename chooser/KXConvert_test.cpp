#include "chooser/KXConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char* hex;
  unsigned long outSize;
  unsigned long result;
  std::vector<unsigned char> stored;
};

// Bad inputs: an invalid digit in the high or low half, in the first or a
// later pair, an odd last digit, more pairs than the output holds.
const Case kCases[] = {
    {"", 4, 0, {}},
    {"41", 1, 1, {0x41}},
    {"00ff7F80", 4, 4, {0x00, 0xFF, 0x7F, 0x80}},
    {"aBcDeF", 3, 3, {0xAB, 0xCD, 0xEF}},
    {"0123456789", 5, 5, {0x01, 0x23, 0x45, 0x67, 0x89}},
    {"414G", 2, 1, {0x41}},         // invalid low half of the second pair
    {"41G4", 2, 1, {0x41}},         // invalid high half of the second pair
    {"g141", 2, 0, {}},             // invalid first digit
    {"41 42", 3, 1, {0x41}},        // a space is not a digit
    {"4142-", 2, 2, {0x41, 0x42}},  // odd last character never read
    {"414", 1, 1, {0x41}},          // odd length: one pair
    {"414243", 2, 0, {}},           // three pairs into two bytes
    {"4142", 2, 2, {0x41, 0x42}},   // exactly fits
};

TEST(KXConvertTest, DecodesPairsUntilTheFirstInvalidDigit) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hex);
    std::vector<unsigned char> out(c.outSize + 1, 0xEE);
    const std::string hex = c.hex;
    const unsigned long result = KXConvert::convertHexToBin(
        reinterpret_cast<const unsigned char*>(hex.data()), hex.size(), out.data(), c.outSize);
    EXPECT_EQ(result, c.result);
    std::vector<unsigned char> stored(out.begin(), out.begin() + c.stored.size());
    EXPECT_EQ(stored, c.stored);
    // Nothing past the stored bytes is touched: no terminating NUL either.
    for (size_t i = c.stored.size(); i < out.size(); ++i) {
      EXPECT_EQ(out[i], 0xEE) << "byte " << i;
    }
  }
}

TEST(KXConvertTest, TooManyPairsLeaveTheOutputUntouched) {
  unsigned char out[2] = {0xEE, 0xEE};
  const unsigned char hex[] = "414243";
  EXPECT_EQ(KXConvert::convertHexToBin(hex, 6, out, 2), 0u);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[1], 0xEE);
}

TEST(KXConvertTest, DecodesEveryByteValue) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int byte = 0; byte < 256; ++byte) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  unsigned char out[256];
  ASSERT_EQ(KXConvert::convertHexToBin(reinterpret_cast<const unsigned char*>(hex.data()),
                                       hex.size(), out, sizeof out),
            256u);
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(out[byte], byte);
  }
}

}  // namespace
