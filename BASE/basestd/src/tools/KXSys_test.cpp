/*
 * Tests of the KXSys string, copy, number-parsing, hex and URL helpers, and of the KXException
 * trace macros. Each test first checks return values and buffer contents for good input. It then
 * runs failing input through expectThrows, which captures the log and compares it with
 * tracedFailure's records: the "NET:" message, then one "ECT - @address" record per traced level.
 * The parsers atoll and atoll16 fail without throwing: they return 0, clear their flag and log
 * nothing. The last test drives KX_TRACE_AS and KX_TRACE_SWALLOW with several exception codes and
 * checks where each code is reported.
 */
#include "BASE/basestd/src/tools/KXSys.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/tools/KXException.h"

namespace {

static const char kLogSource[] = "BASE/basestd/src/tools/KXSys_test";

using ::kxtest::HasNoRecord;
using ::kxtest::HasRecords;
using ::kxtest::LogCapture;

// Only reinterprets the pointer, so the literal itself is what KXSys reads.
const unsigned char* u(const char* s) {
  return reinterpret_cast<const unsigned char*>(s);
}

// The two records of a failing function that runs under the trace: its own
// message, then "ECT - " and the exception's address.
std::vector<std::string> tracedFailure(const std::string& message, const KXException& e,
                                       int traceLevels = 1) {
  char address[32];
  // "%#lx" prints the address with a 0x prefix in lowercase hex, e.g. "0x7ffc10", the form the
  // trace records compare against.
  std::snprintf(address, sizeof address, "%#lx", reinterpret_cast<unsigned long>(&e));
  std::vector<std::string> lines{"EXCP:ERR NET: " + message};
  // traceLevels counts the traced functions the exception left; 0 yields only the message record,
  // as for the argument checks below, while a traced function calling another traced one gives 2.
  for (int i = 0; i < traceLevels; ++i) {
    lines.push_back(std::string("EXCP:ERR ECT - @") + address);
  }
  return lines;
}

// Runs `call`, which must throw KXException with code 1, and checks the records.
template <typename Call>
void expectThrows(Call call, const std::string& message, int traceLevels) {
  // Constructed before the call so every record the call emits is captured, and dropped when this
  // check ends.
  LogCapture capture;
  try {
    call();
    // Reached only when the call returned normally.
    ADD_FAILURE() << "no exception for " << message;
  } catch (const KXException& e) {
    EXPECT_EQ(e.code(), KX_EXCEPTION_ERROR);
    EXPECT_TRUE(HasRecords(capture, tracedFailure(message, e, traceLevels)));
  }
}

TEST(KXSysTest, StrlenChecksItsArgument) {
  EXPECT_EQ(KXSys::strlen(u("")), 0u);
  EXPECT_EQ(KXSys::strlen(u("abc")), 3u);
  expectThrows([] { KXSys::strlen(nullptr); }, "strlen: Arg is NULL", 0);
}

TEST(KXSysTest, StrncpyFitsOrOverflows) {
  unsigned char dest[4];
  std::memset(dest, 'x', sizeof dest);
  // "ab" in 4 bytes leaves the last two bytes NUL, overwriting the 'x' fill.
  KXSys::strncpy(dest, u("ab"), 4, true);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 4), std::string("ab\0\0", 4));  // padded
  // Three characters plus the terminator exactly fill the 4 bytes.
  KXSys::strncpy(dest, u("abc"), 4, true);
  EXPECT_STREQ(reinterpret_cast<char*>(dest), "abc");

  {
    LogCapture capture;
    // With false the 4 characters take all 4 bytes and no error is raised.
    KXSys::strncpy(dest, u("abcd"), 4, false);  // left unterminated for the caller
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 4), "abcd");
    EXPECT_TRUE(HasNoRecord(capture));
  }
  // With true the same copy needs 5 bytes; note the trailing space belongs to the expected
  // message.
  expectThrows([&] { KXSys::strncpy(dest, u("abcd"), 4, true); },
               "strncpy: Cannot copy string (overflow) ", 0);
  expectThrows([&] { KXSys::strncpy(nullptr, u("a"), 4, true); }, "strncpy: First arg is NULL", 0);
  expectThrows([&] { KXSys::strncpy(dest, nullptr, 4, true); }, "strncpy: Second arg is NULL", 0);
  // A size of 0 leaves no room for anything, not even the terminator.
  expectThrows([&] { KXSys::strncpy(dest, u(""), 0, true); },
               "strncpy: Cannot copy string (overflow) ", 0);
}

TEST(KXSysTest, Comparisons) {
  EXPECT_TRUE(KXSys::strIsEqual(u("abc"), u("abc")));
  EXPECT_FALSE(KXSys::strIsEqual(u("abc"), u("abd")));
  EXPECT_FALSE(KXSys::strIsEqual(u("abc"), u("ab")));
  // Only the first 2 bytes are compared, so "ab" matches "ab".
  EXPECT_TRUE(KXSys::strIsNEqual(u("abc"), u("abd"), 2));
  EXPECT_FALSE(KXSys::strIsNEqual(u("abc"), u("abd"), 3));
  // Both strings end within the limit of 10, so they compare equal.
  EXPECT_TRUE(KXSys::strIsNEqual(u("ab"), u("ab"), 10));
  expectThrows([] { KXSys::strIsEqual(nullptr, u("a")); }, "strIsEqual: First arg is NULL", 0);
  expectThrows([] { KXSys::strIsEqual(u("a"), nullptr); }, "strIsEqual: Second arg is NULL", 0);
  expectThrows([] { KXSys::strIsNEqual(nullptr, u("a"), 1); }, "strIsNEqual: First arg is NULL", 0);
  expectThrows([] { KXSys::strIsNEqual(u("a"), nullptr, 1); }, "strIsNEqual: Second arg is NULL",
               0);
}

TEST(KXSysTest, MemcpyAndSnprintf) {
  char buffer[8] = {};
  KXSys::memcpy(buffer, "abcd", 4);
  EXPECT_STREQ(buffer, "abcd");
  expectThrows([&] { KXSys::memcpy(nullptr, buffer, 1); }, "memcpy: First arg is NULL", 0);
  expectThrows([&] { KXSys::memcpy(buffer, nullptr, 1); }, "memcpy: Second arg is NULL", 0);

  KXSys::snprintf(buffer, sizeof buffer, "%s/%d", "ab", 42);
  EXPECT_STREQ(buffer, "ab/42");
  // A size of 8 keeps 7 characters and the terminator.
  KXSys::snprintf(buffer, sizeof buffer, "%s", "truncated text");  // cut, not an error
  EXPECT_STREQ(buffer, "truncat");
  expectThrows([&] { KXSys::snprintf(buffer, sizeof buffer, nullptr); }, "snprintf: format is NULL",
               0);
}

TEST(KXSysTest, Atoll) {
  struct Case {
    const char* text;
    unsigned long long value;
  };
  // Leading zeros are accepted, and the largest value has 20 digits.
  const Case good[] = {{"0", 0}, {"7", 7}, {"00012", 12}, {"18446744073709551615", ULLONG_MAX}};
  for (const Case& c : good) {
    bool ok = false;
    EXPECT_EQ(KXSys::atoll(c.text, &ok), c.value) << c.text;
    EXPECT_TRUE(ok) << c.text;
    // Preset to 1 so the check shows that the reference overload writes its result.
    unsigned long long value = 1;
    EXPECT_TRUE(KXSys::atoll(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  const char* bad[] = {
      nullptr,
      "",                      // empty
      "18446744073709551616",  // one past 64 bits
      "99999999999999999999",  // far past 64 bits
      "12a",                   // trailing letter
      "+1",                    // sign
      "-1",                    // sign
      " 1",                    // leading blank
      "1 ",                    // trailing blank
      "1.5",                   // decimal point
      "0x10",                  // prefix
  };
  // Wraps every bad input: a parse failure must leave no record.
  LogCapture capture;
  for (const char* text : bad) {
    bool ok = true;
    EXPECT_EQ(KXSys::atoll(text, &ok), 0u) << (text ? text : "(null)");
    EXPECT_FALSE(ok) << (text ? text : "(null)");
    unsigned long long value = 1;
    EXPECT_FALSE(KXSys::atoll(text, value));
    EXPECT_EQ(value, 0u);
  }
  // A null flag pointer is allowed and simply not written.
  EXPECT_EQ(KXSys::atoll("5", nullptr), 5u);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST(KXSysTest, Atoll16) {
  bool ok = false;
  // Digits of either case are read: 15 * 16 + 15 = 255.
  EXPECT_EQ(KXSys::atoll16("fF", &ok), 255u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(KXSys::atoll16("ffffffffffffffff", &ok), ULLONG_MAX);
  EXPECT_TRUE(ok);
  const char* bad[] = {
      "",
      "0x1f",               // no prefix
      "fffffffffffffffff",  // 17 digits: past 64 bits
      "g",                  // not a digit
      "-f",                 // sign
  };
  for (const char* text : bad) {
    unsigned long long value = 1;
    EXPECT_FALSE(KXSys::atoll16(text, value)) << text;
    EXPECT_EQ(value, 0u) << text;
  }
}

TEST(KXSysTest, BinToHex) {
  const unsigned char data[] = {0x00, 0xAB};
  unsigned char out[8] = {};
  // Two bytes give 4 characters, lowercase with true, and nothing more is written, so an output
  // size of 4 is enough.
  EXPECT_EQ(KXSys::convertBinToHex(data, 2, out, 4, true), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "00ab");
  signed char signedOut[8] = {};
  // The signed char overload; false gives uppercase.
  EXPECT_EQ(KXSys::convertBinToHex(data, 2, signedOut, 8, false), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(signedOut), 4), "00AB");
  // No input needs no room and returns 0.
  EXPECT_EQ(KXSys::convertBinToHex(data, 0, out, 0, false), 0);
  // Two bytes need 4 characters but only 3 are available; one trace level from convertBinToHex.
  expectThrows([&] { KXSys::convertBinToHex(data, 2, out, 3, true); },
               "convertBinToHex: Buffer too short", 1);

  std::memset(out, 'x', sizeof out);
  // With a length of 0 the result is the two digits "00", and out[2] keeps its 'x', so no
  // terminator follows.
  EXPECT_EQ(KXSys::convertBinToHexStrNull(data, 0, out, 8), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "00x");  // no terminator
  EXPECT_EQ(KXSys::convertBinToHexStrNull(u("\xc3\xa9"), 2, out, 8), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "C3A9");
  // A traced function calling another adds one trace record per level.
  expectThrows([&] { KXSys::convertBinToHexStrNull(data, 0, out, 1); },
               "convertBinToHex: Buffer too short", 2);
}

TEST(KXSysTest, HexToBin) {
  unsigned char out[16] = {};
  // Conversion ends at the first pair that is not hex, so nothing is produced.
  EXPECT_EQ(KXSys::convertHexToBin(u("4G41"), 4, out, 16), 0);   // invalid first pair
  // Five digits make two whole pairs, 0x41 and 0x42.
  EXPECT_EQ(KXSys::convertHexToBin(u("41424"), 5, out, 16), 2);  // odd digit ignored
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "AB");
  // An output size of 2 holds exactly the two bytes 0x6a and 0x6b.
  EXPECT_EQ(KXSys::convertHexToBin(u("6a6B"), 4, out, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "jk");
  // Conversion stops at "zz" after two bytes, without an error.
  EXPECT_EQ(KXSys::convertHexToBin(u("4142zz43"), 8, out, 16), 2);
  // Three bytes do not fit in 2.
  expectThrows([&] { KXSys::convertHexToBin(u("414243"), 6, out, 2); },
               "convertHexToBin: Buffer too short", 1);
}

TEST(KXSysTest, HexStrNullToBin) {
  unsigned char out[16];
  // Five bytes are decoded, and the terminator follows them, as the string comparison needs.
  EXPECT_EQ(KXSys::convertHexStrNullToBin(u("48656C6C6F"), 10, out, 16), 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "Hello");
  // 0x41, then 0x00 ends the decoding: one byte.
  EXPECT_EQ(KXSys::convertHexStrNullToBin(u("410042"), 6, out, 16), 1u);  // stops at the NUL
  // Even empty input writes the terminator into the single byte.
  EXPECT_EQ(KXSys::convertHexStrNullToBin(u(""), 0, out, 1), 0u);
  EXPECT_EQ(out[0], 0);
  // Two trace levels: convertHexStrNullToBin's own (its inner call succeeded).
  expectThrows([&] { KXSys::convertHexStrNullToBin(u("48656C6C6F"), 10, out, 5); },
               "convertHexStrNullToBin: Buffer too small", 1);
}

TEST(KXSysTest, EncodeUrl) {
  unsigned char out[32];
  // The space becomes "%20" and '/' is kept: 7 characters.
  EXPECT_EQ(KXSys::encodeURLfromUTF8(u("a b/c"), out, sizeof out), 7);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "a%20b/c");
  // Each non-ASCII byte becomes a '%' and two uppercase digits: 2 bytes give 6 characters.
  EXPECT_EQ(KXSys::encodeURLfromUTF8(u("\xc3\xa9"), out, sizeof out), 6);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "%C3%A9");
  EXPECT_EQ(KXSys::encodeURLfromUTF8(u("-._~Az09"), out, sizeof out), 8);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "-._~Az09");
  // Empty input with a size of 1 writes only the terminator.
  EXPECT_EQ(KXSys::encodeURLfromUTF8(u(""), out, 1), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "");
  expectThrows([&] { KXSys::encodeURLfromUTF8(u("ab"), out, 4); },
               "encodeURLfromUTF8: Buffer too short", 1);
  EXPECT_EQ(out[0], 'a');  // written before the byte at which room ran out
}

TEST(KXSysTest, DecodeUrl) {
  struct Case {
    const char* input;
    const char* output;
  };
  // Only uppercase hex after '%' is decoded, '+' stays as is, and a '%' without two digits is
  // copied; in "%%41" the first '%' is copied and "%41" becomes 'A'.
  const Case cases[] = {
      {"a%20b", "a b"}, {"%2f", "%2f"}, {"%2F", "/"},   {"a+b", "a+b"},
      {"%", "%"},       {"%4", "%4"},   {"%%41", "%A"}, {"", ""},
  };
  for (const Case& c : cases) {
    unsigned char out[32];
    EXPECT_EQ(KXSys::decodeURLtoUTF8(u(c.input), out, sizeof out),
              static_cast<int>(std::strlen(c.output)))
        << c.input;
    EXPECT_STREQ(reinterpret_cast<char*>(out), c.output) << c.input;
    // The same buffer as input and output must give the same text as a separate buffer.
    unsigned char inPlace[32];
    std::strcpy(reinterpret_cast<char*>(inPlace), c.input);
    KXSys::decodeURLtoUTF8(inPlace, inPlace, sizeof inPlace);
    EXPECT_STREQ(reinterpret_cast<char*>(inPlace), c.output) << c.input;
  }
  unsigned char out[3];
  // Three characters plus the terminator need 4 bytes.
  expectThrows([&] { KXSys::decodeURLtoUTF8(u("abc"), out, 3); },
               "decodeURLtoUTF8: Buffer too short", 1);
}

TEST(KXExceptionTest, TraceVariantsReportByCode) {
  LogCapture capture("EXCP:3;");  // warnings of code 2 are logged at WRN
  // Makes a callable that throws KXException with the given code.
  auto thrower = [](int code) { return [code] { throw KXException(code); }; };
  const void* address = nullptr;
  try {
    KX_TRACE_AS(KX_TRACE_ECEPT, [&] {
      try {
        thrower(KX_EXCEPTION_ERROR)();
      } catch (KXException& e) {
        address = &e;
        // Rethrowing keeps the same object, so the recorded address equals `address`.
        throw;
      }
    });
  } catch (const KXException&) {
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "%#lx", reinterpret_cast<unsigned long>(address));
  EXPECT_TRUE(HasRecords(capture, {std::string("EXCP:ERR ECEPT - @") + hex}));

  capture.clear();
  // Returns false when the call threw; a warning code is logged at WRN under the ECSP label, and
  // only the prefix is checked because the address is not known here.
  EXPECT_FALSE(KX_TRACE_SWALLOW(KX_TRACE_ECSP, thrower(KX_EXCEPTION_WARNING)));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].rfind("EXCP:WRN ECSP - @0x", 0), 0u);

  capture.clear();
  ::testing::internal::CaptureStderr();
  // The STDERR code writes "EC ignored" to standard error and adds no log record.
  EXPECT_FALSE(KX_TRACE_SWALLOW(KX_TRACE_IGNORED, thrower(KX_EXCEPTION_STDERR)));
  EXPECT_FALSE(KX_TRACE_SWALLOW(KX_TRACE_IGNORED, thrower(42)));  // unknown code: nothing
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "EC ignored\n");
  EXPECT_TRUE(HasNoRecord(capture));

  // Returns true when the call completes.
  EXPECT_TRUE(KX_TRACE_SWALLOW(KX_TRACE_ECSP, [] {}));
  // Other exception types pass the handlers untouched.
  EXPECT_THROW(KX_TRACE_SWALLOW(KX_TRACE_ECSP, [] { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(HasNoRecord(capture));
}

}  // namespace
