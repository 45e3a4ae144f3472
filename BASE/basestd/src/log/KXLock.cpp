#include "BASE/basestd/src/log/KXLock.h"

KXMutexSilent::KXMutexSilent() {
  _mutexOk = _mutex.initMutex(nullptr) == 0;
}

KXMutexSilent::~KXMutexSilent() {
  if (_mutexOk) {
    _mutex.destroyMutex();
  }
}

void KXMutexSilent::lock() {
  if (_mutexOk) {
    _mutex.lockMutex();
  }
}

void KXMutexSilent::unlock() {
  if (_mutexOk) {
    _mutex.unlockMutex();
  }
}

KXMutexSilentUq::KXMutexSilentUq() {
  KXSingletonMutex::ready = true;
}

KXMutexSilentUq::~KXMutexSilentUq() {
  KXSingletonMutex::ready = false;
}

// `ready` is constant-initialised (false) before any dynamic initialiser runs,
// so code that logs during static initialisation of other files sees it false
// until `_mutex` below has been built.
bool KXSingletonMutex::ready = false;
KXMutexSilentUq KXSingletonMutex::_mutex;
