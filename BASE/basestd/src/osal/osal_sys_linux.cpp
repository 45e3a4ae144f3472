#include "BASE/basestd/src/osal/osal_sys.h"

#include <sys/syscall.h>
#include <unistd.h>

int osal_getThreadID(unsigned long long* id) {
  if (id != nullptr) {
    // gettid never fails; the kernel thread id is unique system-wide.
    *id = static_cast<unsigned long long>(syscall(SYS_gettid));
  }
  return 0;
}
