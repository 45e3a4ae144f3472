// Printing of memory dumps and abbreviated strings: any bytes, lengths and
// head/tail sizes print without reading outside the input.
#include <cstring>

#include "BASE/basestd/src/log/KXLogFormat.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) {
    return 0;
  }
  const unsigned int head = data[0];
  const unsigned int tail = data[1];
  const int format = data[2] % 3;  // dump, inline, unknown
  const uint8_t* bytes = data + 3;
  const size_t length = size - 3;

  KXStreamLogger builder;
  builder << KXLogBlob(bytes, length, 0, format);
  if (length > 1) {
    builder << KXLogBlob(bytes, length - 1, 1, format);  // with an offset
  }
  const std::string text = fuzz::text(bytes, length);  // NUL-terminated copy
  builder << KXLogHStr(reinterpret_cast<const unsigned char*>(text.c_str()), head, tail);
  return 0;
}
