// The retry pattern of the toolkit's path operations that may fail for a
// moment (a file held open elsewhere, a scanner in a directory): a few
// attempts, each failure reported by the caller and followed by a pause.
#ifndef BASE_BASESTD_SRC_TOOLS_KXRETRY_H_
#define BASE_BASESTD_SRC_TOOLS_KXRETRY_H_

#include "BASE/basestd/src/tools/KXSys.h"

constexpr int KX_RETRY_ATTEMPTS = 4;
constexpr unsigned int KX_RETRY_PAUSE_SECONDS = 1;

// Calls `attempt` (returning true on success) up to KX_RETRY_ATTEMPTS times.
// After each failure, the last included, calls `onFailure` (which writes the
// caller's record) and pauses KX_RETRY_PAUSE_SECONDS without a termination
// query, naming `pauseLabel`. Returns whether an attempt succeeded.
template <typename Attempt, typename OnFailure>
bool kxRetryWithPauses(Attempt&& attempt, OnFailure&& onFailure, const char* pauseLabel) {
  for (int i = 0; i < KX_RETRY_ATTEMPTS; ++i) {
    if (attempt()) {
      return true;
    }
    onFailure();
    KXSys::sleep(KX_RETRY_PAUSE_SECONDS, nullptr, pauseLabel);
  }
  return false;
}

#endif  // BASE_BASESTD_SRC_TOOLS_KXRETRY_H_
