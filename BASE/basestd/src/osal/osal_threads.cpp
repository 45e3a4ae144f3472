#include "BASE/basestd/src/osal/osal_threads.h"

#include <cstdio>

namespace {

// The mutex sits under the logger, so it reports on standard error only.
void reportMutexError(const char* what, int rc) {
  if (rc < 0) {
    std::fprintf(stderr, "%s\n", what);
  } else {
    std::fprintf(stderr, "%s (%d)\n", what, rc);
  }
  std::fflush(stderr);
}

}  // namespace

int OSAL_Mutex::initMutex(const char* /*name*/) {
  if (_initialized) {
    reportMutexError("OSAL_Mutex::initMutex - Cannot initialize mutex (already initialized)", -1);
    return -1;
  }
  const int rc = pthread_mutex_init(&_mutex, nullptr);
  if (rc != 0) {
    reportMutexError("OSAL_Mutex::initMutex - Cannot initialize mutex", rc);
    return -1;
  }
  _initialized = true;
  return 0;
}

int OSAL_Mutex::lockMutex() {
  if (!_initialized) {
    reportMutexError("OSAL_Mutex::lockMutex - Invalid handle", -1);
    return -1;
  }
  const int rc = pthread_mutex_lock(&_mutex);
  if (rc != 0) {
    reportMutexError("OSAL_Mutex::lockMutex - Cannot lock mutex", rc);
    return -1;
  }
  return 0;
}

int OSAL_Mutex::unlockMutex() {
  if (!_initialized) {
    reportMutexError("OSAL_Mutex::unlockMutex - Invalid handle", -1);
    return -1;
  }
  const int rc = pthread_mutex_unlock(&_mutex);
  if (rc != 0) {
    reportMutexError("OSAL_Mutex::unlockMutex - Cannot unlock mutex", rc);
    return -1;
  }
  return 0;
}

int OSAL_Mutex::destroyMutex() {
  if (!_initialized) {
    return 0;
  }
  _initialized = false;
  const int rc = pthread_mutex_destroy(&_mutex);
  if (rc != 0) {
    reportMutexError("OSAL_Mutex::destroyMutex - Cannot cleanup mutex", rc);
    return -1;
  }
  return 0;
}
