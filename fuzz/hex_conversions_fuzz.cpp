// Hexadecimal conversions of the toolkit: decoding never writes past the
// output, and what decodes re-encodes to the same digits.
#include <cctype>
#include <cstring>
#include <vector>

#include "BASE/basestd/src/tools/KXException.h"
#include "BASE/basestd/src/tools/KXSys.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silenceLogger();
  if (size < 1) {
    return 0;
  }
  // The first byte chooses the output size, so that too-small buffers are
  // exercised as well as large enough ones.
  const unsigned int outSize = data[0];
  const std::string hex = fuzz::text(data + 1, size - 1);
  const auto* digits = reinterpret_cast<const unsigned char*>(hex.c_str());
  const unsigned int length = static_cast<unsigned int>(hex.size());

  std::vector<unsigned char> out(outSize);
  try {
    const int decoded = KXSys::convertHexToBin(digits, length, out.data(), outSize);
    std::vector<unsigned char> again(2 * static_cast<size_t>(decoded));
    KXSys::convertBinToHex(out.data(), decoded, again.data(), again.size(), false);
    for (int i = 0; i < 2 * decoded; ++i) {
      if (std::toupper(digits[i]) != again[i]) {
        __builtin_trap();
      }
    }
  } catch (const KXException&) {
  }
  try {
    std::vector<unsigned char> text(outSize == 0 ? 1 : outSize);
    const unsigned int n = KXSys::convertHexStrNullToBin(digits, length, text.data(), text.size());
    if (n >= text.size() || text[n] != 0) {
      __builtin_trap();
    }
  } catch (const KXException&) {
  }
  try {
    std::vector<unsigned char> encoded(outSize);
    KXSys::convertBinToHexStrNull(data + 1, size - 1, encoded.data(), outSize);
  } catch (const KXException&) {
  }
  return 0;
}
