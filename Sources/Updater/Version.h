// A four-part version number (major.minor.build.revision) as published in the
// server's "version_long.txt" and given to `update` on its command line.
#ifndef SOURCES_UPDATER_VERSION_H_
#define SOURCES_UPDATER_VERSION_H_

#include <cstdint>
#include <sstream>
#include <string>

#include "BASE/basestd/src/log/KXStreamLogger.h"

class Version : public KXStreamLoggerImpl {
 public:
  // All four parts without a value (-1).
  Version() = default;

  // Parses "%d.%d.%d.%d": each number may have leading blanks and a sign,
  // parsing stops at the first character that does not fit and ignores what
  // follows the fourth number. A negative part becomes -1; fewer than four
  // numbers leave all four parts at -1.
  explicit Version(const std::string& text);

  // Valid unless all four parts are -1.
  bool isValid() const;

  // Lexicographic comparison of (major, minor, build, revision) as signed
  // integers; equal versions are not newer.
  bool isNewerThan(const Version& other) const;

  // "1.2.3.4"; a part without a value prints as -1.
  void print(std::ostringstream& stream) const override;
  std::string str() const;

  std::int32_t major = -1;
  std::int32_t minor = -1;
  std::int32_t build = -1;
  std::int32_t revision = -1;
};

#endif  // SOURCES_UPDATER_VERSION_H_
