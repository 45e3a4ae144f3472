// Guarded primitives of the toolkit: C strings, block copies, unsigned number
// parsing, hexadecimal and URL conversions; clock and identity queries,
// interruptible sleeps, random numbers, process exits and sequence numbers.
//
// Error convention: each function checks its arguments; a misuse or an output
// buffer that is too small is logged at ERR in module EXCP ("NET: ...") and
// thrown as KXException with code 1. atoll and atoll16 never log or throw.
// The conversions run under the "ECT" trace (KXException.h), so a failure
// inside them also leaves an "ECT - " record.
#ifndef BASE_BASESTD_SRC_TOOLS_KXSYS_H_
#define BASE_BASESTD_SRC_TOOLS_KXSYS_H_

#include <atomic>

class KXTermIntf;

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

  // ---- Clocks and identity ----

  // Milliseconds since 1 January 1970, UTC. Throws when the clock fails.
  static unsigned long long timeMs();
  // The process identifier.
  static unsigned int getPID();
  // Offset of local time from UTC in seconds (east positive), now and at the
  // fixed winter instant of osal_getIniTZOffset. A failure is logged ("ECSP")
  // and gives 0; these never throw.
  static int getTZOffset();
  static int getIniTZOffset();

  // ---- Sleeping ----

  // Sleeps `ms` milliseconds in slices of at most one second. Before each
  // slice `term` (may be null) is asked whether to give up; the sleep then
  // ends early. Records go to module IDLE, naming `label`.
  static void sleepMs(unsigned int ms, KXTermIntf* term, const char* label);
  // Sleeps `seconds` one second at a time, asking `term` before each second.
  static void sleep(unsigned int seconds, KXTermIntf* term, const char* label);

  // ---- Random numbers (the OpenSSL generator) ----

  // Seeds the generator once with the current time.
  static void _initRandom();
  // A random number that is never 0.
  static unsigned long long KXRand();
  // Fills `length` bytes of `buffer`.
  static void KXRand(void* buffer, unsigned short length);

  // ---- Process exits: exit handlers and static destructors run ----

  [[noreturn]] static void exitNoErr();
  [[noreturn]] static void exitErr(unsigned short status);
  // Status 97.
  [[noreturn]] static void exitRLDB();

  // The first call gives the current time in milliseconds, each later call one
  // more. Weak: not persisted, and restarting within the same millisecond
  // repeats numbers.
  static unsigned long long getWeakSeqID();

  // Writes "<label> -> addr = <current stack position>" on standard output.
  static void dbg__printStackAddr(const char* label);

  // Whether the generator has been seeded; the last weak sequence number.
  static std::atomic<bool> _randInit;
  static std::atomic<unsigned long long> _uniqID;
};

// The calling thread's system-wide identifier. Throws when it cannot be read.
unsigned long long KXGetCurrentThreadId();

#endif  // BASE_BASESTD_SRC_TOOLS_KXSYS_H_
