// Synchronisation primitives of the abstraction layer over POSIX threads.
//
// Error convention: every operation returns 0 on success and -1 on failure.
// OSAL_Mutex reports its failures on standard error, never through the
// logger, because the logger itself locks an OSAL_Mutex.
#ifndef BASE_BASESTD_SRC_OSAL_OSAL_THREADS_H_
#define BASE_BASESTD_SRC_OSAL_OSAL_THREADS_H_

#include <pthread.h>

#include "BASE/basestd/src/sysdef/kxdefs.h"

// A plain, non-recursive mutex: a thread that locks it twice blocks itself.
// The owner calls destroyMutex(); the destructor releases nothing.
class OSAL_Mutex : public kx_no_duplic {
 public:
  OSAL_Mutex() = default;
  virtual ~OSAL_Mutex() = default;

  // `name` is accepted for interface compatibility and ignored.
  int initMutex(const char* name);
  int lockMutex();
  int unlockMutex();
  // Returns 0 when the mutex was never initialised.
  int destroyMutex();

 private:
  pthread_mutex_t _mutex{};
  bool _initialized = false;
};

#endif  // BASE_BASESTD_SRC_OSAL_OSAL_THREADS_H_
