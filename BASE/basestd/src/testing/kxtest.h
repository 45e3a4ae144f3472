// Test support shared by the project's unit tests: a log sink that captures
// records, assertions that print the captured records when they fail, and a
// fixture that gives each test a fresh temporary directory.
#ifndef BASE_BASESTD_SRC_TESTING_KXTEST_H_
#define BASE_BASESTD_SRC_TESTING_KXTEST_H_

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "BASE/basestd/src/log/KXLog.h"

namespace kxtest {

struct Record {
  std::string module;  // "OSAL"
  std::string level;   // "ERR"
  std::string file;    // "BASE/basestd/src/osal/osal_fs"
  int line = 0;
  std::string message;

  // "OSAL:ERR message"
  std::string str() const { return module + ":" + level + " " + message; }
};

// Installs itself as the logger's sink for its lifetime and records every
// record that reaches it. Thresholds are set from `levels` (a level string,
// "" for the defaults) and put back to the defaults at the end.
class LogCapture : public KXLogCb {
 public:
  explicit LogCapture(const char* levels = "");
  ~LogCapture() override;

  void log(unsigned int pid, unsigned long long threadId, const char* module, const char* level,
           const char* file, int line, const char* function, const char* message) override;

  std::vector<Record> records() const;
  // Records as "MODULE:LEVEL message", in order.
  std::vector<std::string> lines() const;
  // Only the messages of one module, in order.
  std::vector<std::string> messages(const std::string& module) const;
  void clear();
  // All records, one per line, for failure messages.
  std::string dump() const;

 private:
  mutable std::mutex _mutex;
  std::vector<Record> _records;
};

// Passes when a record "MODULE:LEVEL message" was captured; on failure the
// message lists every captured record.
::testing::AssertionResult HasRecord(const LogCapture& capture, const std::string& line);
// Passes when the captured records are exactly `lines`, in order.
::testing::AssertionResult HasRecords(const LogCapture& capture,
                                      const std::vector<std::string>& lines);
// Passes when nothing was captured.
::testing::AssertionResult HasNoRecord(const LogCapture& capture);

// Gives each test its own temporary directory, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `name` joined to the test's directory.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const unsigned char* upath(const std::string& name) {
    scratch_.push_back(path(name));
    return reinterpret_cast<const unsigned char*>(scratch_.back().c_str());
  }

  std::string dir_;

 private:
  std::deque<std::string> scratch_;  // a deque never moves its strings
};

// Makes the calling thread obey file permission bits for its lifetime, also
// when the tests run as root: it lowers the thread's effective capabilities
// that bypass them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER).
// Capabilities are per thread on Linux, so other threads are not affected.
class ScopedPermissionChecks {
 public:
  ScopedPermissionChecks();
  ~ScopedPermissionChecks();
  ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
  ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

 private:
  unsigned int saved_[2] = {0, 0};
  bool changed_ = false;
};

// Writes `content` to `path`, replacing the file.
void writeFile(const std::string& path, const std::string& content);
// The whole content of `path` ("" when missing).
std::string readFile(const std::string& path);

}  // namespace kxtest

#endif  // BASE_BASESTD_SRC_TESTING_KXTEST_H_
