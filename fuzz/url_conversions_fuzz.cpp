// URL percent-encoding and decoding: no write past the output, decoding in
// place gives the same text, and what is encoded decodes back.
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
  // A first byte of 0 becomes 1, so every output vector holds at least one byte; for example 0x00
  // gives 1 and 0x40 gives 64, which lets too-small outputs be tried alongside large enough ones.
  const unsigned int outSize = data[0] == 0 ? 1 : data[0];
  const std::string input = fuzz::text(data + 1, size - 1);
  const auto* text = reinterpret_cast<const unsigned char*>(input.c_str());

  std::vector<unsigned char> decoded(outSize);
  try {
    const int n = KXSys::decodeURLtoUTF8(text, decoded.data(), outSize);
    // The copy includes the terminating NUL, so decoding over its own input has room for as many
    // bytes as the text holds.
    std::vector<unsigned char> inPlace(input.c_str(), input.c_str() + input.size() + 1);
    KXSys::decodeURLtoUTF8(inPlace.data(), inPlace.data(), inPlace.size());
    // The n decoded bytes and the NUL after them must match what the bounded decode into `decoded`
    // produced.
    if (std::memcmp(inPlace.data(), decoded.data(), static_cast<size_t>(n) + 1) != 0) {
      __builtin_trap();
    }
  } catch (const KXException&) {
  }
  try {
    std::vector<unsigned char> encoded(outSize);
    KXSys::encodeURLfromUTF8(text, encoded.data(), outSize);
    // Sized to the text up to its first NUL plus one, the c_str() the encoder was given, so a
    // round trip that yields more than the original fails.
    std::vector<unsigned char> back(std::strlen(input.c_str()) + 1);
    KXSys::decodeURLtoUTF8(encoded.data(), back.data(), back.size());
    if (std::strcmp(reinterpret_cast<char*>(back.data()), input.c_str()) != 0) {
      __builtin_trap();
    }
  } catch (const KXException&) {
  }
  return 0;
}
