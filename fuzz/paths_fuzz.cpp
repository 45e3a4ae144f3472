// Path and hexadecimal-path parsers: the toolkit's path normaliser and the
// chooser's decoder of the starting folder. The first byte chooses which.
#include <cstring>
#include <vector>

#include "BASE/basestd/src/tools/KXException.h"
#include "BASE/basestd/src/tools/KXFile.h"
#include "chooser/KXConvert.h"
#include "fuzz/fuzz_common.h"

namespace {

void fuzzCleanupPath(const std::string& input) {
  // The output buffer is exactly 4097 bytes so that a write past it is caught.
  std::vector<unsigned char> out(4097);
  try {
    const unsigned char* result =
        KXFile::cleanupPath(reinterpret_cast<const unsigned char*>(input.c_str()), out.data());
    const char* text = reinterpret_cast<const char*>(result);
    const size_t length = std::strlen(text);
    // Normalised: absolute (or empty), no doubled or trailing slash.
    if (length > 4096 || (length > 0 && text[0] != '/') || std::strstr(text, "//") != nullptr ||
        (length > 1 && text[length - 1] == '/')) {
      __builtin_trap();
    }
  } catch (const KXException&) {
    // A relative or too long path.
  }
}

void fuzzChooserDecoder(const uint8_t* data, size_t size) {
  if (size < 1) {
    return;
  }
  const unsigned long outSize = data[0];
  std::vector<unsigned char> out(outSize);
  const unsigned long decoded = KXConvert::convertHexToBin(data + 1, size - 1, out.data(), outSize);
  if (decoded > outSize || decoded > (size - 1) / 2) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silenceLogger();
  static const fuzz::Parser kParsers[] = {
      fuzz::onText<fuzzCleanupPath>,
      fuzzChooserDecoder,
  };
  fuzz::dispatchByFirstByte(data, size, kParsers);
  return 0;
}
