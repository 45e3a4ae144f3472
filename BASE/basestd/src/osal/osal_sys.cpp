#include "BASE/basestd/src/osal/osal_sys.h"

#include <unistd.h>

int osal_getPid(unsigned int* pid) {
  if (pid != nullptr) {
    *pid = static_cast<unsigned int>(getpid());
  }
  return 0;
}
