// Helpers shared by the tests of the toolkit's file and directory wrappers:
// records with exception addresses made comparable, and failures run and
// checked in one call.
#ifndef BASE_BASESTD_SRC_TOOLS_TOOLS_TEST_SUPPORT_H_
#define BASE_BASESTD_SRC_TOOLS_TOOLS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/tools/KXException.h"

namespace toolstest {

// An address as the records print it: "@0x7ffc...".
inline std::string printed(const void* address) {
  char text[40];
  std::snprintf(text, sizeof text, "@%#lx", reinterpret_cast<unsigned long>(address));
  return text;
}

// The captured records, with the address of `e` written "@E".
inline std::vector<std::string> linesNaming(const kxtest::LogCapture& capture,
                                            const KXException& e) {
  const std::string address = printed(&e);
  std::vector<std::string> lines = capture.lines();
  for (std::string& line : lines) {
    for (size_t at; (at = line.find(address)) != std::string::npos;) {
      line.replace(at, address.size(), "@E");
    }
  }
  return lines;
}

// The captured records, with every address of a trace record written "@E"
// (for exceptions caught out of the test's sight).
inline std::vector<std::string> linesWithTraces(const kxtest::LogCapture& capture) {
  static const std::regex kTrace("^(EXCP:(ERR|WRN) (ECT|ECEPT|ECSP|EC ignored) - )@0x[0-9a-f]+$");
  std::vector<std::string> lines = capture.lines();
  for (std::string& line : lines) {
    line = std::regex_replace(line, kTrace, "$1@E");
  }
  return lines;
}

// Runs `call`, which must throw KXException with code 1, and returns the
// records captured meanwhile with the exception's address written "@E".
template <typename Call>
std::vector<std::string> recordsOfFailure(kxtest::LogCapture& capture, Call&& call) {
  capture.clear();
  try {
    call();
  } catch (const KXException& e) {
    EXPECT_EQ(e.code(), KX_EXCEPTION_ERROR);
    return linesNaming(capture, e);
  }
  ADD_FAILURE() << "no exception";
  return capture.lines();
}

// Runs `call`, an operation that retries with pauses and must fail every
// attempt, and checks its records and its duration: for each of the 4
// attempts `layerRecord` (the layer's failure), `attemptRecord` (the
// wrapper's) and the two records of the one-second pause named `pauseLabel`,
// then "NET: " + `failure` and the trace. `capture` must show IDLE at INF.
template <typename Call>
void expectRetriedFailure(kxtest::LogCapture& capture, Call&& call, const std::string& layerRecord,
                          const std::string& attemptRecord, const std::string& pauseLabel,
                          const std::string& failure) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> records = recordsOfFailure(capture, call);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::vector<std::string> expected;
  for (int attempt = 0; attempt < 4; ++attempt) {
    expected.push_back("OSAL:ERR " + layerRecord);
    expected.push_back("OSAL:ERR " + attemptRecord);
    expected.push_back("IDLE:INF sleep 1 s : \"" + pauseLabel + "\"");
    expected.push_back("IDLE:INF sleep 1000 ms : \"" + pauseLabel + "\"");
  }
  expected.push_back("EXCP:ERR NET: " + failure);
  expected.push_back("EXCP:ERR ECT - @E");
  EXPECT_EQ(records, expected);
  EXPECT_GE(elapsed, std::chrono::milliseconds(3900));
}

}  // namespace toolstest

#endif  // BASE_BASESTD_SRC_TOOLS_TOOLS_TEST_SUPPORT_H_
