// Unsigned number parsing: both forms agree, and a success is exactly a
// text of digits whose value fits in 64 bits.
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "BASE/basestd/src/tools/KXSys.h"
#include "fuzz/fuzz_common.h"

namespace {

void check(const char* text, int base) {
  bool ok = false;
  const unsigned long long value = base == 10 ? KXSys::atoll(text, &ok) : KXSys::atoll16(text, &ok);
  unsigned long long second = 1;
  const bool ok2 = base == 10 ? KXSys::atoll(text, second) : KXSys::atoll16(text, second);
  if (ok != ok2 || value != second || (!ok && value != 0)) {
    __builtin_trap();
  }
  // The C library agrees on texts made only of digits of the base.
  bool allDigits = *text != '\0';
  for (const char* p = text; *p != '\0'; ++p) {
    const bool digit =
        base == 10 ? (*p >= '0' && *p <= '9') : std::isxdigit(static_cast<unsigned char>(*p));
    allDigits = allDigits && digit;
  }
  if (allDigits) {
    errno = 0;
    const unsigned long long expected = std::strtoull(text, nullptr, base);
    if (ok != (errno != ERANGE) || (ok && expected != value)) {
      __builtin_trap();
    }
  } else if (ok) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::text(data, size);
  check(text.c_str(), 10);
  check(text.c_str(), 16);
  return 0;
}
