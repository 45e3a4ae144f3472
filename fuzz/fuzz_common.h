// Helpers shared by the fuzz targets.
#ifndef FUZZ_FUZZ_COMMON_H_
#define FUZZ_FUZZ_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "BASE/basestd/src/log/KXLog.h"

namespace fuzz {

// The input as a NUL-terminated text (it may hold further NULs inside).
inline std::string text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// One parser's entry: the input after the byte that chose it.
using Parser = void (*)(const uint8_t* data, size_t size);

// A Parser for a parser of text: hands it the input as text().
template <void (*parseText)(const std::string&)>
void onText(const uint8_t* data, size_t size) {
  parseText(text(data, size));
}

// Hands the input after its first byte to parsers[first byte % N], so that
// one target serves several parsers and every input reaches one of them.
template <size_t N>
void dispatchByFirstByte(const uint8_t* data, size_t size, const Parser (&parsers)[N]) {
  if (size >= 1) {
    parsers[data[0] % N](data + 1, size - 1);
  }
}

// A sink that drops every record, so that fuzzing measures the code under
// test and not the console.
class NullSink : public KXLogCb {
 public:
  void log(unsigned int, unsigned long long, const char*, const char*, const char*, int,
           const char*, const char*) override {}
};

// Points the logger at a NullSink with every module at its most verbose,
// so that every record a parser builds is really built.
inline void silenceLogger() {
  static NullSink sink;
  static bool done = false;
  if (!done) {
    KXLog* logger = KXLog::getLogger();
    for (auto& threshold : logger->_levels) {
      threshold = 9;
    }
    logger->setSink(&sink);
    done = true;
  }
}

}  // namespace fuzz

#endif  // FUZZ_FUZZ_COMMON_H_
