#include "BASE/basestd/src/osal/osal_sys.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace {

// getpid() is a system call on current C libraries and every log record asks
// for it, so the value is kept until a fork gives the child a new one.
std::atomic<unsigned int> cachedPid{0};

void forgetPidInChild() {
  cachedPid.store(0, std::memory_order_relaxed);
}

}  // namespace

int osal_getPid(unsigned int* pid) {
  if (pid != nullptr) {
    unsigned int value = cachedPid.load(std::memory_order_relaxed);
    if (value == 0) {
      static const bool registered = pthread_atfork(nullptr, nullptr, forgetPidInChild) == 0;
      (void)registered;
      value = static_cast<unsigned int>(getpid());
      cachedPid.store(value, std::memory_order_relaxed);
    }
    *pid = value;
  }
  return 0;
}
