// Test support: environment variables and the time zone changed for the
// lifetime of a scope.
#ifndef BASE_BASESTD_SRC_TESTING_KXTEST_ENV_H_
#define BASE_BASESTD_SRC_TESTING_KXTEST_ENV_H_

#include <stdlib.h>

#include <ctime>
#include <string>

namespace kxtest {

// Sets `name` to `value` (unsets it for a null value) and puts the previous
// state back at the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    hadValue_ = old != nullptr;
    if (hadValue_) {
      old_ = old;
    }
    set(value);
  }
  ~ScopedEnv() { set(hadValue_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::string old_;
  bool hadValue_ = false;
};

// Runs the scope in the POSIX time zone `zone` ("UTC0", "XXX-1" for one hour
// east of UTC, ...).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : env_("TZ", zone) { tzset(); }

 private:
  // Members go in reverse order: TZ is put back first, then re-read.
  struct Reread {
    ~Reread() { tzset(); }
  } reread_;
  ScopedEnv env_;
};

}  // namespace kxtest

#endif  // BASE_BASESTD_SRC_TESTING_KXTEST_ENV_H_
