// Synchronisation primitives of the abstraction layer over POSIX threads: the
// plain mutex, a self-resetting event with time-out, a bounded counting
// semaphore, and the launcher of detached threads.
//
// Error convention: every operation returns 0 on success and -1 on failure
// unless stated. OSAL_Mutex reports its failures on standard error, never
// through the logger, because the logger itself locks an OSAL_Mutex; the
// event, the semaphore and the launcher log in module OSAL.
//
// Time-outs are turned into absolute wall-clock deadlines, so setting the
// system clock shortens or lengthens a pending wait.
#ifndef BASE_BASESTD_SRC_OSAL_OSAL_THREADS_H_
#define BASE_BASESTD_SRC_OSAL_OSAL_THREADS_H_

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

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

// Turns `ms` milliseconds from now (the wall clock) into an absolute deadline.
// Fails when the clock gives negative fields.
int MillisecsToAbsoluteTimespec(unsigned int ms, struct timespec* deadline);
// The same from the given `now`; microseconds that reach a whole second carry
// into the seconds.
int MillisecsToAbsoluteTimespec(unsigned int ms, const struct timeval& now,
                                struct timespec* deadline);

// An event that releases every thread waiting when it is notified, or, when
// nobody waits, keeps one pending notification for the next wait. Repeated
// notifications do not add up. The owner calls destroyEvent(); the destructor
// releases nothing. Init and destroy must not race with other calls.
class OSAL_Event : public kx_no_duplic {
 public:
  OSAL_Event() = default;
  virtual ~OSAL_Event() = default;

  int initEvent();
  // Returns 0 when notified, when a notification was pending, and also on
  // time-out (a WRN record); -1 on error. One wait, not a loop: a wake-up
  // without a notification returns 0 too.
  int waitForNotification(unsigned int ms);
  int notify();
  // Returns 0 when the event was not initialised.
  int destroyEvent();

  // The address that names this event in its records (that of its mutex).
  const void* logAddress() const { return &_mutex; }

 private:
  bool _notified = false;
  pthread_mutex_t _mutex{};
  pthread_condattr_t _condAttr{};
  pthread_cond_t _cond{};
  bool _initialized = false;
};

// A counting semaphore whose count stays between 0 and
// OSAL_SEMAPHORE_MAX_COUNT; each post wakes one waiter. The destructor
// destroys it.
class OSAL_Semaphore : public kx_no_duplic {
 public:
  OSAL_Semaphore() = default;
  virtual ~OSAL_Semaphore();

  // Fails without a record for a count above OSAL_SEMAPHORE_MAX_COUNT.
  int init(unsigned int count);
  // Blocks until one unit can be taken; 0.
  int wait();
  // 1 when a unit was taken, 0 on time-out, -1 on error.
  int timedwait(unsigned int ms);
  // 1 when a unit was taken, 0 when the count was 0, -1 on error. Never blocks.
  int trywait();
  // Gives one unit back; fails at the maximum count.
  int post();
  // Returns 0 when the semaphore was not initialised.
  int destroySemaphore();

  // The address that names this semaphore in its records (that of its mutex).
  const void* logAddress() const { return &_mutex; }

 private:
  std::uint32_t _count = 0;
  pthread_mutex_t _mutex{};
  pthread_condattr_t _condAttr{};
  pthread_cond_t _cond{};
  bool _initialized = false;
};

constexpr unsigned int OSAL_SEMAPHORE_MAX_COUNT = 32767;

// Starts `function(argument)` on a new detached thread. A non-zero
// `stackSize` is the stack size in bytes, passed unchanged (the system may
// require a page multiple and a minimum); 0 keeps the system default. The
// thread cannot be joined.
int osal_launchThread(void* (*function)(void*), unsigned int stackSize, void* argument);

#endif  // BASE_BASESTD_SRC_OSAL_OSAL_THREADS_H_
