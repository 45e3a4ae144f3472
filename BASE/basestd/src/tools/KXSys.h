// Guarded primitives of the toolkit: C strings, block copies, unsigned number
// parsing, hexadecimal and URL conversions.
//
// Error convention: each function checks its arguments; a misuse or an output
// buffer that is too small is logged at ERR in module EXCP ("NET: ...") and
// thrown as KXException with code 1. atoll and atoll16 never log or throw.
// The conversions run under the "ECT" trace (KXException.h), so a failure
// inside them also leaves an "ECT - " record.
#ifndef BASE_BASESTD_SRC_TOOLS_KXSYS_H_
#define BASE_BASESTD_SRC_TOOLS_KXSYS_H_

class KXSys {
 public:
  KXSys() = delete;

  // Length of a C string; throws when it is null or 2^32 bytes or longer.
  static unsigned int strlen(const unsigned char* str);

  // Copies as the C library's strncpy with `size` (padding with NULs). When
  // the source does not fit with its terminator, throws if `overflow` is set;
  // otherwise leaves `size` bytes without a terminator for the caller to end.
  static void strncpy(unsigned char* destination, const unsigned char* source, unsigned int size,
                      bool overflow);

  static bool strIsEqual(const unsigned char* first, const unsigned char* second);
  static bool strIsNEqual(const unsigned char* first, const unsigned char* second,
                          unsigned int count);

  // Copies `count` bytes between blocks that must not overlap.
  static void memcpy(void* destination, const void* source, unsigned int count);

  // vsnprintf into `buffer`; truncation is not an error.
  static void snprintf(char* buffer, unsigned int size, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Unsigned decimal / hexadecimal parsing of the whole text: no blank, sign
  // or prefix, no trailing character, no overflow of 64 bits. A failure gives
  // 0 and a cleared flag.
  static unsigned long long atoll(const char* text, bool* ok);
  static bool atoll(const char* text, unsigned long long& result);
  static unsigned long long atoll16(const char* text, bool* ok);
  static bool atoll16(const char* text, unsigned long long& result);

  // Writes two hexadecimal digits per byte, without a terminator; returns
  // 2 * length. Throws when `size` is below 2 * length.
  static int convertBinToHex(const void* data, unsigned int length, unsigned char* output,
                             unsigned int size, bool lowerCase);
  static int convertBinToHex(const void* data, unsigned int length, signed char* output,
                             unsigned int size, bool lowerCase);

  // Upper-case form for C strings: a length of 0 encodes the lone NUL ("00").
  static int convertBinToHexStrNull(const void* data, unsigned int length, unsigned char* output,
                                    unsigned int size);

  // Decodes pairs of hexadecimal digits (either case) until the first invalid
  // pair; an odd last digit is ignored. Returns the bytes written. Throws when
  // `size` is below length / 2.
  static int convertHexToBin(const unsigned char* text, unsigned int length, void* output,
                             unsigned int size);

  // Decodes a C string and terminates it; returns its length, which stops at
  // a decoded NUL. Throws when no room is left for the terminator.
  static unsigned int convertHexStrNullToBin(const unsigned char* text, unsigned int length,
                                             void* output, unsigned int size);

  // Percent-encodes every byte but ASCII letters, digits and "-./~_".
  // Returns the bytes written before the terminator. Throws when fewer than 4
  // bytes of room are left before an input byte.
  static int encodeURLfromUTF8(const unsigned char* input, unsigned char* output,
                               unsigned int size);

  // Decodes "%XX" escapes with upper-case digits; everything else is copied.
  // The output may be the input buffer. Throws when fewer than 2 bytes of room
  // are left before an output byte.
  static int decodeURLtoUTF8(const unsigned char* input, unsigned char* output, unsigned int size);
};

#endif  // BASE_BASESTD_SRC_TOOLS_KXSYS_H_
