#include "BASE/basestd/src/osal/osal_sys.h"

#include <sys/syscall.h>
#include <unistd.h>

int osal_getThreadID(unsigned long long* id) {
  if (id != nullptr) {
    // gettid never fails and is unique system-wide. It is kept per thread
    // together with the process id it was read in, so that the copy a forked
    // child inherits is not mistaken for the child's own.
    thread_local unsigned int cachedFor = 0;
    thread_local unsigned long long cachedId = 0;
    unsigned int pid = 0;
    osal_getPid(&pid);
    if (cachedFor != pid) {
      cachedId = static_cast<unsigned long long>(syscall(SYS_gettid));
      cachedFor = pid;
    }
    *id = cachedId;
  }
  return 0;
}
