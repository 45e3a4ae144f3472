/*
 * Provides argument-checked wrappers over C string and block functions, strict unsigned number
 * parsing, and hexadecimal and URL encoding and decoding. Compile-time tables (digit values,
 * pre-shifted decode halves, digit pairs) let the conversion loops use one lookup per digit or
 * byte. parseUnsigned serves all four atoll variants. The hex and URL conversions run their bodies
 * under KX_TRACE and throw through KX_THROW. convertBinToHexStrNull and convertHexStrNullToBin
 * build on the plain hex pair, adding the C-string conventions.
 */
#include "BASE/basestd/src/tools/KXSys.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "BASE/basestd/src/tools/KXException.h"

static const char kLogSource[] = "BASE/basestd/src/tools/KXSys";

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

// Value of a hexadecimal digit of either case, or -1.
struct HexTable {
  // Indexed by an unsigned byte: 0..15 for '0'-'9', 'a'-'f' and 'A'-'F', and -1 for every other
  // byte.
  signed char value[256];
  constexpr HexTable() : value() {
    for (int i = 0; i < 256; ++i) {
      value[i] = -1;
    }
    for (int i = 0; i < 10; ++i) {
      value['0' + i] = static_cast<signed char>(i);
    }
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = static_cast<signed char>(10 + i);
      value['A' + i] = static_cast<signed char>(10 + i);
    }
  }
};
// Built at compile time; parseUnsigned reads it, and a base above 16 could never pass its digit
// check.
constexpr HexTable kHex;

// Decoding tables: the high digit already shifted into place, and a bit above
// the byte for an invalid character, so one OR both decodes and checks a pair.
struct HexDecodeTables {
  // Example: 'B' gives high 0xB0 and low 0x0B, so "B7" decodes as 0xB0 | 0x07 = 0xB7. An invalid
  // byte gives 0x100 in either table, so the OR of a pair exceeds 0xFF whenever either digit is
  // bad, e.g. "4G" gives 0x40 | 0x100 = 0x140.
  unsigned short high[256];
  unsigned short low[256];
  constexpr HexDecodeTables() : high(), low() {
    for (int c = 0; c < 256; ++c) {
      const int digit = HexTable().value[c];
      high[c] = static_cast<unsigned short>(digit < 0 ? 0x100 : digit << 4);
      low[c] = static_cast<unsigned short>(digit < 0 ? 0x100 : digit);
    }
  }
};
constexpr HexDecodeTables kHexDecode;

// Only upper-case letters count, so decodeURLtoUTF8 copies "%2f" literally while it decodes "%2F".
bool isUpperHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int upperHexValue(unsigned char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Bytes that encodeURLfromUTF8 copies as they are; every other byte becomes a %XX escape.
bool isUrlSafe(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '.' || c == '/' || c == '~' || c == '_';
}

// Shared parser of atoll and atoll16: the whole text must be digits of the
// base, and the value must fit in 64 bits.
bool parseUnsigned(const char* text, unsigned int base, unsigned long long& value) {
  // Cleared first, so every failure path leaves 0 in the caller's variable.
  value = 0;
  if (text == nullptr || *text == '\0') {
    return false;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    // The digit check below rejects 'A'-'F' in base 10, since 10 >= 10. Example "1F" in base 16:
    // 0*16+1 = 1, then 1*16+15 = 31.
    const int digit = kHex.value[static_cast<unsigned char>(*p)];
    if (digit < 0 || static_cast<unsigned int>(digit) >= base) {
      value = 0;
      return false;
    }
    // Both steps are checked. "18446744073709551616" (2^64) fails on its last digit, and the
    // result is reset to 0.
    if (__builtin_mul_overflow(value, base, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned long long>(digit), &value)) {
      value = 0;
      return false;
    }
  }
  return true;
}

// The two digits of every byte value, high digit first, in one table per case
// so that encoding stores one pair per byte.
struct HexPairs {
  char upper[256][2];
  char lower[256][2];
  constexpr HexPairs() : upper(), lower() {
    for (int i = 0; i < 256; ++i) {
      // Example: byte 0x3C gives the pair '3','C' (or '3','c' in the lower table).
      upper[i][0] = kUpperDigits[i >> 4];
      upper[i][1] = kUpperDigits[i & 0x0F];
      lower[i][0] = kLowerDigits[i >> 4];
      lower[i][1] = kLowerDigits[i & 0x0F];
    }
  }
};
constexpr HexPairs kHexPairs;

// One body for both the unsigned char and signed char overloads of convertBinToHex.
template <typename Out>
int encodeHex(const void* data, unsigned int length, Out* output, unsigned int size,
              bool lowerCase) {
  // 2ULL keeps the doubling in 64 bits; a length of 0x80000000 would wrap to 0 in unsigned int and
  // pass the check.
  if (2ULL * length > size) {
    KX_THROW("convertBinToHex: Buffer too short");
  }
  const char(*pairs)[2] = lowerCase ? kHexPairs.lower : kHexPairs.upper;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (unsigned int i = 0; i < length; ++i) {
    // Copies two digits at a time with no terminator, so output must hold exactly 2 * length
    // bytes.
    std::memcpy(output + 2 * i, pairs[bytes[i]], 2);
  }
  return static_cast<int>(2 * length);
}

}  // namespace

unsigned int KXSys::strlen(const unsigned char* str) {
  if (str == nullptr) {
    KX_THROW("strlen: Arg is NULL");
  }
  // std::strlen yields size_t; a result above UINT32_MAX cannot be returned as unsigned int, so it
  // throws instead.
  const size_t length = std::strlen(reinterpret_cast<const char*>(str));
  if (length > UINT32_MAX) {
    KX_THROW("strlen: too long");
  }
  return static_cast<unsigned int>(length);
}

void KXSys::strncpy(unsigned char* destination, const unsigned char* source, unsigned int size,
                    bool overflow) {
  if (destination == nullptr) {
    KX_THROW("strncpy: First arg is NULL");
  }
  if (source == nullptr) {
    KX_THROW("strncpy: Second arg is NULL");
  }
  // With size 0 nothing is copied, and the overflow flag alone decides whether the call throws.
  if (size != 0) {
    std::strncpy(reinterpret_cast<char*>(destination), reinterpret_cast<const char*>(source), size);
    // strncpy pads the remainder with NULs, so the last byte is NUL only if the source and its
    // terminator fitted. Example: "abc" with size 4 ends in NUL; with size 3 it does not.
    if (destination[size - 1] == '\0') {
      return;  // the whole source fitted with its terminator
    }
  }
  if (overflow) {
    KX_THROW("strncpy: Cannot copy string (overflow) ");
  }
}

bool KXSys::strIsEqual(const unsigned char* first, const unsigned char* second) {
  if (first == nullptr) {
    KX_THROW("strIsEqual: First arg is NULL");
  }
  if (second == nullptr) {
    KX_THROW("strIsEqual: Second arg is NULL");
  }
  return std::strcmp(reinterpret_cast<const char*>(first), reinterpret_cast<const char*>(second)) ==
         0;
}

bool KXSys::strIsNEqual(const unsigned char* first, const unsigned char* second,
                        unsigned int count) {
  if (first == nullptr) {
    KX_THROW("strIsNEqual: First arg is NULL");
  }
  if (second == nullptr) {
    KX_THROW("strIsNEqual: Second arg is NULL");
  }
  // With count 0 this is always true, once both pointers pass their null checks.
  return std::strncmp(reinterpret_cast<const char*>(first), reinterpret_cast<const char*>(second),
                      count) == 0;
}

void KXSys::memcpy(void* destination, const void* source, unsigned int count) {
  // Checked even when count is 0.
  if (destination == nullptr) {
    KX_THROW("memcpy: First arg is NULL");
  }
  if (source == nullptr) {
    KX_THROW("memcpy: Second arg is NULL");
  }
  std::memcpy(destination, source, count);
}

void KXSys::snprintf(char* buffer, unsigned int size, const char* format, ...) {
  if (format == nullptr) {
    KX_THROW("snprintf: format is NULL");
  }
  va_list args;
  va_start(args, format);
  // Only an encoding failure (negative result) throws. A result of size or more means the text was
  // truncated, which passes silently.
  const int written = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (written < 0) {
    KX_THROW("osal_vsnprintf failed");
  }
}

unsigned long long KXSys::atoll(const char* text, bool* ok) {
  unsigned long long value = 0;
  // The bool* overloads accept a null flag; the value alone then cannot tell "0" from a failure.
  const bool parsed = parseUnsigned(text, 10, value);
  if (ok != nullptr) {
    *ok = parsed;
  }
  return value;
}

bool KXSys::atoll(const char* text, unsigned long long& result) {
  return parseUnsigned(text, 10, result);
}

unsigned long long KXSys::atoll16(const char* text, bool* ok) {
  unsigned long long value = 0;
  const bool parsed = parseUnsigned(text, 16, value);
  if (ok != nullptr) {
    *ok = parsed;
  }
  return value;
}

bool KXSys::atoll16(const char* text, unsigned long long& result) {
  return parseUnsigned(text, 16, result);
}

int KXSys::convertBinToHex(const void* data, unsigned int length, unsigned char* output,
                           unsigned int size, bool lowerCase) {
  // Runs under KX_TRACE, so a buffer-too-short throw from encodeHex also leaves the trace record.
  return KX_TRACE([&] { return encodeHex(data, length, output, size, lowerCase); });
}

int KXSys::convertBinToHex(const void* data, unsigned int length, signed char* output,
                           unsigned int size, bool lowerCase) {
  return KX_TRACE([&] { return encodeHex(data, length, output, size, lowerCase); });
}

int KXSys::convertBinToHexStrNull(const void* data, unsigned int length, unsigned char* output,
                                  unsigned int size) {
  return KX_TRACE([&] {
    static const unsigned char kLoneNul = 0;
    if (length == 0) {
      // A length of 0 encodes the single byte 0 as "00", which needs size >= 2.
      return convertBinToHex(&kLoneNul, 1, output, size, false);
    }
    return convertBinToHex(data, length, output, size, false);
  });
}

int KXSys::convertHexToBin(const unsigned char* text, unsigned int length, void* output,
                           unsigned int size) {
  return KX_TRACE([&] {
    // An odd length drops its last digit: a length of 7 gives 3 pairs.
    const unsigned int pairs = length / 2;
    // Checked before any decoding, so an undersized buffer throws even when the first pair is
    // invalid.
    if (size < pairs) {
      KX_THROW("convertHexToBin: Buffer too short");
    }
    // Locals, not the captured references: byte stores may alias anything,
    // and would otherwise force a reload of `text` on every pass.
    const unsigned char* digits = text;
    unsigned char* bytes = static_cast<unsigned char*>(output);
    unsigned int i = 0;
    // Four bytes per pass while all eight digits are valid; the byte-wise
    // loop below finds the exact place of an invalid digit.
    for (; i + 4 <= pairs; i += 4) {
      const unsigned char* d = digits + 2 * i;
      const unsigned int b0 = kHexDecode.high[d[0]] | kHexDecode.low[d[1]];
      const unsigned int b1 = kHexDecode.high[d[2]] | kHexDecode.low[d[3]];
      const unsigned int b2 = kHexDecode.high[d[4]] | kHexDecode.low[d[5]];
      const unsigned int b3 = kHexDecode.high[d[6]] | kHexDecode.low[d[7]];
      if ((b0 | b1 | b2 | b3) > 0xFF) {
        // Breaks before any store, so the byte loop redoes this block from its first pair.
        break;
      }
      bytes[i] = static_cast<unsigned char>(b0);
      bytes[i + 1] = static_cast<unsigned char>(b1);
      bytes[i + 2] = static_cast<unsigned char>(b2);
      bytes[i + 3] = static_cast<unsigned char>(b3);
    }
    for (; i < pairs; ++i) {
      const unsigned int byte = kHexDecode.high[digits[2 * i]] | kHexDecode.low[digits[2 * i + 1]];
      if (byte > 0xFF) {  // either digit invalid
        // Bytes before the bad pair stay written. Example: "41Z2" stores 0x41 and returns 1.
        return static_cast<int>(i);
      }
      bytes[i] = static_cast<unsigned char>(byte);
    }
    return static_cast<int>(pairs);
  });
}

unsigned int KXSys::convertHexStrNullToBin(const unsigned char* text, unsigned int length,
                                           void* output, unsigned int size) {
  return KX_TRACE([&] {
    unsigned char* bytes = static_cast<unsigned char*>(output);
    if (size != 0) {
      // Leaves an empty string in the output if convertHexToBin throws.
      bytes[0] = '\0';
    }
    const unsigned int decoded =
        static_cast<unsigned int>(convertHexToBin(text, length, output, size));
    // The terminator needs one byte past the decoded ones. Example: "4142" with size 3 decodes 2
    // bytes, stores NUL at index 2, and returns 2.
    if (decoded >= size) {
      KX_THROW("convertHexStrNullToBin: Buffer too small");
    }
    bytes[decoded] = '\0';
    // A decoded 0 byte ends the string early: "0041" returns 0.
    return strlen(bytes);
  });
}

int KXSys::encodeURLfromUTF8(const unsigned char* input, unsigned char* output, unsigned int size) {
  return KX_TRACE([&] {
    unsigned int room = size;
    unsigned int written = 0;
    for (const unsigned char* p = input; *p != '\0'; ++p) {
      // Checked before every byte, safe ones included. Example: "ab" with size 4 has room 3 before
      // 'b' and throws, even though "ab" and its NUL would fit.
      if (room < 4) {  // room for one escape and the terminator
        KX_THROW("encodeURLfromUTF8: Buffer too short");
      }
      if (isUrlSafe(*p)) {
        output[written++] = *p;
        room -= 1;
      } else {
        output[written++] = '%';
        // Upper-case digits of the byte. A space (0x20) becomes "%20".
        output[written++] = static_cast<unsigned char>(kUpperDigits[*p >> 4]);
        output[written++] = static_cast<unsigned char>(kUpperDigits[*p & 0x0F]);
        room -= 3;
      }
    }
    output[written] = '\0';
    return static_cast<int>(written);
  });
}

int KXSys::decodeURLtoUTF8(const unsigned char* input, unsigned char* output, unsigned int size) {
  return KX_TRACE([&] {
    unsigned int room = size;
    unsigned int written = 0;
    const unsigned char* p = input;
    while (*p != '\0') {
      if (room < 2) {  // room for one byte and the terminator
        KX_THROW("decodeURLtoUTF8: Buffer too short");
      }
      // The output never runs ahead of the input, so decoding in place works.
      if (p[0] == '%' && isUpperHexDigit(p[1]) && isUpperHexDigit(p[2])) {
        // Example: "%41" writes 'A' and advances 3 input bytes for 1 output byte.
        output[written++] =
            static_cast<unsigned char>(upperHexValue(p[1]) << 4 | upperHexValue(p[2]));
        p += 3;
      } else {
        output[written++] = *p++;
      }
      room -= 1;
    }
    output[written] = '\0';
    return static_cast<int>(written);
  });
}
