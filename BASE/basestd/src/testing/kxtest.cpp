/*
 * Implements the shared test support. LogCapture installs itself as the logger's sink on
 * construction and appends each record under a mutex; every reader takes a copy through records(),
 * and the assertion helpers compare those copies and print dump() when they fail. TempDirTest
 * makes a unique directory per test and deletes it afterwards, first giving owner permissions
 * back. ScopedPermissionChecks saves and lowers the thread's effective capabilities and restores
 * them when it goes out of scope.
 */
#include "BASE/basestd/src/testing/kxtest.h"

#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kxtest {

LogCapture::LogCapture(const char* levels) {
  KXLog* logger = KXLog::getLogger();
  logger->setLevels(levels);
  logger->setSink(this);
}

LogCapture::~LogCapture() {
  KXLog* logger = KXLog::getLogger();
  logger->resetSink();
  logger->_init();
}

void LogCapture::log(unsigned int /*pid*/, unsigned long long /*threadId*/, const char* module,
                     const char* level, const char* file, int line, const char* /*function*/,
                     const char* message) {
  // Logging can come from several threads at once, so appends and copies share this mutex.
  std::lock_guard<std::mutex> lock(_mutex);
  _records.push_back(Record{module, level, file, line, message});
}

std::vector<Record> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(_mutex);
  // Returns a copy, so callers can iterate without holding the lock while logging goes on.
  return _records;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> result;
  for (const Record& record : records()) {
    result.push_back(record.str());
  }
  return result;
}

std::vector<std::string> LogCapture::messages(const std::string& module) const {
  std::vector<std::string> result;
  for (const Record& record : records()) {
    if (record.module == module) {
      result.push_back(record.message);
    }
  }
  return result;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(_mutex);
  _records.clear();
}

std::string LogCapture::dump() const {
  std::ostringstream out;
  // One snapshot keeps the printed count and the listed records consistent when logging continues.
  const std::vector<Record> all = records();
  out << all.size() << " captured record(s):\n";
  for (const Record& record : all) {
    out << "  " << record.str() << "   [" << record.file << ":" << record.line << "]\n";
  }
  return out.str();
}

::testing::AssertionResult HasRecord(const LogCapture& capture, const std::string& line) {
  for (const std::string& captured : capture.lines()) {
    if (captured == line) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no record \"" << line << "\"; " << capture.dump();
}

::testing::AssertionResult HasRecords(const LogCapture& capture,
                                      const std::vector<std::string>& lines) {
  // Vector equality checks size and order, so {"A:ERR x","B:ERR y"} against the same two lines
  // reversed fails.
  if (capture.lines() == lines) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream expected;
  for (const std::string& line : lines) {
    expected << "  " << line << "\n";
  }
  return ::testing::AssertionFailure() << "expected records:\n"
                                       << expected.str() << "but " << capture.dump();
}

::testing::AssertionResult HasNoRecord(const LogCapture& capture) {
  if (capture.records().empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected no record but " << capture.dump();
}

void TempDirTest::SetUp() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X characters in place,
  // which is why the writable data() buffer is passed.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kxtest.XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "mkdtemp failed for " << pattern;
  // When mkdtemp fails, the ASSERT returns before this line, dir_ stays empty and TearDown does
  // nothing.
  dir_ = pattern;
}

void TempDirTest::TearDown() {
  if (dir_.empty()) {
    return;
  }
  // Tests may leave directories without permissions behind; give them back.
  std::error_code error;
  // The error_code overloads keep TearDown from throwing, and the walk stops at the first error.
  // Directories need write and search permission before remove_all can delete their entries.
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir_, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Links are skipped so that no permission change reaches a target outside the directory.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  // The iterator does not visit the root itself.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(dir_, error);
}

ScopedPermissionChecks::ScopedPermissionChecks() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  // If capget fails, changed_ stays false and the destructor does nothing.
  if (syscall(SYS_capget, &header, data) != 0) {
    return;
  }
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  // All three capabilities are numbered below 32, so only the first data word needs changing.
  const unsigned int bypass =
      (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
  data[0].effective &= ~bypass;
  // Only the effective set is lowered; the permitted set is kept, so the destructor can raise the
  // capabilities again.
  changed_ = syscall(SYS_capset, &header, data) == 0;
}

ScopedPermissionChecks::~ScopedPermissionChecks() {
  if (!changed_) {
    return;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  // The current sets are read again so that only the effective words are replaced.
  if (syscall(SYS_capget, &header, data) == 0) {
    data[0].effective = saved_[0];
    data[1].effective = saved_[1];
    syscall(SYS_capset, &header, data);
  }
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // For a file that cannot be opened, nothing is inserted and the result is empty.
  content << in.rdbuf();
  return content.str();
}

}  // namespace kxtest
