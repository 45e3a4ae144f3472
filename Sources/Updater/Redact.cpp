#include "Sources/Updater/Redact.h"

namespace utils {

std::string hidePassword(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
  // The authority ends at the first '/', '?' or '#'; user information is what
  // precedes its last '@' (a password may itself hold an '@').
  const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  const std::string authority =
      url.substr(authorityStart, authorityEnd == std::string::npos ? std::string::npos
                                                                   : authorityEnd - authorityStart);
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) {
    return url;
  }
  const size_t colon = authority.find(':');
  if (colon == std::string::npos || colon > at) {
    return url;  // a user name without a password
  }
  return url.substr(0, authorityStart + colon + 1) + "***" + url.substr(authorityStart + at);
}

}  // namespace utils
