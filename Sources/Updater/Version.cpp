#include "Sources/Updater/Version.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <tuple>

namespace {

// One "%d" conversion: leading white space, an optional sign, then digits.
// Values beyond the range of int saturate instead of overflowing.
bool parseNumber(const char*& p, std::int32_t& value) {
  while (std::isspace(static_cast<unsigned char>(*p))) {
    ++p;
  }
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') {
    ++p;
  }
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return false;
  }
  long long magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    magnitude = std::min(magnitude * 10 + (*p - '0'), 1LL << 32);
  }
  const long long signedValue = negative ? -magnitude : magnitude;
  value = static_cast<std::int32_t>(std::clamp<long long>(signedValue, INT32_MIN, INT32_MAX));
  return true;
}

}  // namespace

Version::Version(const std::string& text) {
  std::int32_t parts[4];
  const char* p = text.c_str();  // the text ends at its first NUL
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') {
      return;  // fewer than four numbers: all parts stay -1
    }
    if (!parseNumber(p, parts[i])) {
      return;
    }
  }
  // What follows the fourth number is ignored.
  major = std::max(parts[0], -1);
  minor = std::max(parts[1], -1);
  build = std::max(parts[2], -1);
  revision = std::max(parts[3], -1);
}

bool Version::isValid() const {
  return !(major == -1 && minor == -1 && build == -1 && revision == -1);
}

bool Version::isNewerThan(const Version& other) const {
  return std::tie(major, minor, build, revision) >
         std::tie(other.major, other.minor, other.build, other.revision);
}

void Version::print(std::ostringstream& stream) const {
  stream << major << '.' << minor << '.' << build << '.' << revision;
}

std::string Version::str() const {
  std::ostringstream stream;
  print(stream);
  return stream.str();
}
