// Locks that the logger stands on. They never log through KXLog: the logger
// holds one of them while it calls its sink.
#ifndef BASE_BASESTD_SRC_LOG_KXLOCK_H_
#define BASE_BASESTD_SRC_LOG_KXLOCK_H_

#include "BASE/basestd/src/osal/osal_threads.h"
#include "BASE/basestd/src/sysdef/kxdefs.h"

class KXLockIntf : public kx_interface_base_qualifier {
 public:
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// Holds a KXLockIntf for the lifetime of a scope, also when an exception passes.
class KXLockGuard : public kx_no_duplic {
 public:
  explicit KXLockGuard(KXLockIntf& lock) : _lock(lock) { _lock.lock(); }
  ~KXLockGuard() { _lock.unlock(); }

 private:
  KXLockIntf& _lock;
};

// A lock over OSAL_Mutex that stays silent: when the mutex cannot be created
// (OSAL_Mutex has said so on standard error) lock() and unlock() do nothing.
class KXMutexSilent : public KXLockIntf, public kx_no_duplic {
 public:
  KXMutexSilent();
  ~KXMutexSilent() override;
  void lock() override;
  void unlock() override;

 private:
  OSAL_Mutex _mutex;
  bool _mutexOk = false;
};

// The process-wide singleton guard: its constructor marks the guard ready,
// its destructor (among the static destructors at exit) marks it gone first.
class KXMutexSilentUq : public KXMutexSilent {
 public:
  KXMutexSilentUq();
  ~KXMutexSilentUq() override;
};

// Guards the creation of process-wide singletons such as the logger. `ready` is
// true exactly while `_mutex` exists (from static initialisation to exit).
struct KXSingletonMutex {
  static bool ready;
  static KXMutexSilentUq _mutex;
};

#endif  // BASE_BASESTD_SRC_LOG_KXLOCK_H_
