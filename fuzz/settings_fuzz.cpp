// Settings read from files: the tunables override text and the scan that
// ends a configuration value. The first byte chooses the parser.
#include <cstring>
#include <vector>

#include "BASE/basestd/src/sysdef/kxTunables.h"
#include "BASE/basestd/src/sysdef/kxTunablesBase.h"
#include "Sources/base/osal/MacOS/UxosalConf_testing.h"
#include "fuzz/fuzz_common.h"

namespace {

void fuzzTunables(const std::string& input) {
  // An exactly sized copy: a read past the text's NUL is caught.
  std::vector<unsigned char> text(input.begin(), input.end());
  text.push_back('\0');
  KXTunablesBase::tunablesUpdate(text.data());
}

void fuzzConfigValue(const uint8_t* data, size_t size) {
  if (size < 1) {
    return;
  }
  // The buffer holds exactly what a read of `count` bytes would have put in
  // it; `size` is the caller's buffer size.
  const unsigned int bufferSize = 1 + data[0] % 64;
  const unsigned int count = static_cast<unsigned int>(std::min<size_t>(size - 1, bufferSize));
  std::vector<char> buffer(bufferSize);
  std::memcpy(buffer.data(), data + 1, count);
  const bool ended = uxosal_conf_detail::endValue(buffer.data(), count, bufferSize);
  if (ended && std::memchr(buffer.data(), '\0', bufferSize) == nullptr) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silenceLogger();
  static const fuzz::Parser kParsers[] = {
      fuzz::onText<fuzzTunables>,
      fuzzConfigValue,
  };
  fuzz::dispatchByFirstByte(data, size, kParsers);
  return 0;
}
