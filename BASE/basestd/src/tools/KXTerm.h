// Termination queries: what interruptible waits (KXSys::sleepMs, KXSys::sleep)
// ask before each slice whether to give up.
#ifndef BASE_BASESTD_SRC_TOOLS_KXTERM_H_
#define BASE_BASESTD_SRC_TOOLS_KXTERM_H_

#include "BASE/basestd/src/sysdef/kxdefs.h"

class KXTermIntf : public kx_interface_base_qualifier {
 public:
  // True when the waiting party must give up.
  virtual bool chkTerminate() = 0;
};

// Answers true once `timeoutMs` milliseconds have passed since its
// construction (at once for 0).
class TimeoutTerminator : public KXTermIntf {
 public:
  explicit TimeoutTerminator(unsigned long long timeoutMs);
  bool chkTerminate() override;

 private:
  unsigned long long _start;
  unsigned long long _timeout;
};

#endif  // BASE_BASESTD_SRC_TOOLS_KXTERM_H_
