// Test support for starting child programs with the exec family: the
// vectors they take and the environment variables a test's child must not
// inherit. Header only, so benchmarks can use it without the test library.
#ifndef BASE_BASESTD_SRC_TESTING_KXTEST_EXEC_H_
#define BASE_BASESTD_SRC_TESTING_KXTEST_EXEC_H_

#include <strings.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace kxtest {

// The null-terminated vector of pointers into `texts` that execve and
// posix_spawn take; valid while `texts` lives unchanged.
inline std::vector<char*> execVector(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

// Whether `name` (any case) is a variable through which libcurl picks a
// proxy: a child that talks to 127.0.0.1 must not see one.
inline bool isProxyVariable(const std::string& name) {
  static const char* const kNames[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                       "ftp_proxy"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* proxy) { return strcasecmp(name.c_str(), proxy) == 0; });
}

}  // namespace kxtest

#endif  // BASE_BASESTD_SRC_TESTING_KXTEST_EXEC_H_
