// The logger's level string: any text leaves every threshold between 0 and 9
// (or at the default) and never reads past the string.
#include "BASE/basestd/src/log/KXLog.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::text(data, size);
  KXLog* logger = KXLog::getLogger();
  logger->setLevels(text.c_str());
  for (int module = 0; module < KXLOGM_COUNT; ++module) {
    const int threshold = logger->threshold(module);
    if (threshold < 0 || threshold > 9) {
      __builtin_trap();
    }
  }
  return 0;
}
