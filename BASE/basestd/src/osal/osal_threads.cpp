/*
 * Implements the pthread-based synchronisation objects of osal_threads.h: a plain mutex, an event
 * whose notification is consumed by the next wait, a counting semaphore, and a launcher for
 * detached threads. Every object keeps an _initialized flag: a second init fails, operations on an
 * uninitialised object fail with -1, and destroying an uninitialised object returns 0. The mutex
 * reports on standard error, while event and semaphore share createWaitObjects, destroyWaitObjects
 * and underLock, which log through KXLOG in the "<who> - ..." form. Timed waits use absolute
 * wall-clock deadlines built by MillisecsToAbsoluteTimespec from gettimeofday.
 */
#include "BASE/basestd/src/osal/osal_threads.h"

#include <cerrno>
#include <cstdio>

#include "BASE/basestd/src/log/KXLog.h"

namespace {

// The mutex sits under the logger, so it reports on standard error only.
void reportMutexError(const char* what, int rc) {
  // A negative rc marks a message with no pthread error code to print.
  if (rc < 0) {
    std::fprintf(stderr, "%s\n", what);
  } else {
    std::fprintf(stderr, "%s (%d)\n", what, rc);
  }
  // Flushed at once so the message is not lost if the process stops soon after.
  std::fflush(stderr);
}

}  // namespace

// Default attributes are used; the name is ignored.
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
  // Set only after pthread_mutex_init succeeded, so a failed init can be retried.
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
  // Cleared before destroying, so after a failed destroy the object still counts as uninitialised
  // and a second call returns 0.
  _initialized = false;
  const int rc = pthread_mutex_destroy(&_mutex);
  if (rc != 0) {
    reportMutexError("OSAL_Mutex::destroyMutex - Cannot cleanup mutex", rc);
    return -1;
  }
  return 0;
}

// ---- Event, semaphore and thread launcher: these log through the logger ----

static const char kLogSource[] = "BASE/basestd/src/osal/osal_threads";

namespace {

// Creates the mutex, then the condition attribute object, then the condition
// of an event or a semaphore. On failure destroys what was created and logs
// "<who> - Cannot initialize ... (rc)".
int createWaitObjects(const char* who, pthread_mutex_t* mutex, pthread_condattr_t* attr,
                      pthread_cond_t* cond) {
  // Creates in the order mutex, attribute, condition and unwinds in reverse on each failure, so a
  // failed call leaves nothing to destroy.
  int rc = pthread_mutex_init(mutex, nullptr);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, who << " - Cannot initialize mutex (" << rc << ")");
    return -1;
  }
  rc = pthread_condattr_init(attr);
  if (rc != 0) {
    pthread_mutex_destroy(mutex);
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, who << " - Cannot initialize condition attribute (" << rc << ")");
    return -1;
  }
  // The attribute object keeps the default (wall) clock for the deadlines.
  rc = pthread_cond_init(cond, attr);
  if (rc != 0) {
    pthread_condattr_destroy(attr);
    pthread_mutex_destroy(mutex);
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, who << " - Cannot initialize condition (" << rc << ")");
    return -1;
  }
  return 0;
}

// Destroys the condition, the attribute object and the mutex in that order; a
// failure is logged and makes the result -1 without stopping the sequence.
int destroyWaitObjects(const char* who, pthread_mutex_t* mutex, pthread_condattr_t* attr,
                       pthread_cond_t* cond) {
  // Keeps going after a failure so that every object still gets a destroy attempt.
  int result = 0;
  int rc = pthread_cond_destroy(cond);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, who << " - Cannot destroy condition (" << rc << ")");
    result = -1;
  }
  rc = pthread_condattr_destroy(attr);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, who << " - Cannot destroy condition attribute (" << rc << ")");
    result = -1;
  }
  rc = pthread_mutex_destroy(mutex);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, who << " - Cannot destroy mutex (" << rc << ")");
    result = -1;
  }
  return result;
}

// Runs `body` with `mutex` held, for the operation `who` ("OSAL_Semaphore::post")
// of an object that must be initialised. An uninitialised object logs
// "<who> - Invalid handle"; a failing lock or unlock logs "<who> - Cannot lock
// <noun> (rc)" or "<who> - Cannot unlock <noun> (rc)". Each of these gives -1;
// a failed unlock does so even after the body took a unit or a notification.
template <typename Body>
int underLock(bool initialized, pthread_mutex_t* mutex, const char* who, const char* noun,
              Body body) {
  // The caller's flag is passed in, so timedwait can check it earlier and pass true here.
  if (!initialized) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, who << " - Invalid handle");
    return -1;
  }
  int rc = pthread_mutex_lock(mutex);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, who << " - Cannot lock " << noun << " (" << rc << ")");
    return -1;
  }
  // The body runs with the mutex held; condition waits inside it release and reacquire it. Its
  // result is returned only when the unlock succeeds.
  const int result = body();
  rc = pthread_mutex_unlock(mutex);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, who << " - Cannot unlock " << noun << " (" << rc << ")");
    return -1;
  }
  return result;
}

}  // namespace

int MillisecsToAbsoluteTimespec(unsigned int ms, struct timespec* deadline) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return MillisecsToAbsoluteTimespec(ms, now, deadline);
}

int MillisecsToAbsoluteTimespec(unsigned int ms, const struct timeval& now,
                                struct timespec* deadline) {
  // Negative fields are rejected before any arithmetic.
  if (now.tv_sec < 0 || now.tv_usec < 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2,
          "Incoherent values (tv_sec = " << static_cast<long long>(now.tv_sec) << ", tv_usec = "
                                         << static_cast<long long>(now.tv_usec) << ")");
    return -1;
  }
  // Example: now 10 s 900000 us and ms 1250 give 11 s and 1150000 us, carried to 12 s and 150000
  // us, then tv_nsec 150000000. The micro part is below 1000000 plus 999000, so one carry always
  // suffices.
  time_t seconds = now.tv_sec + static_cast<time_t>(ms / 1000);
  long micros = static_cast<long>(now.tv_usec) + static_cast<long>(ms % 1000) * 1000L;
  if (micros >= 1000000L) {
    seconds += 1;
    micros -= 1000000L;
  }
  deadline->tv_sec = seconds;
  deadline->tv_nsec = micros * 1000L;
  return 0;
}

// ---- OSAL_Event ----

int OSAL_Event::initEvent() {
  if (_initialized) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2,
          "OSAL_Event::initEvent - Cannot initialize event (already initialized)");
    return -1;
  }
  if (createWaitObjects("OSAL_Event::initEvent", &_mutex, &_condAttr, &_cond) != 0) {
    return -1;
  }
  // Reset before the flag is set, so a re-initialised event starts unnotified.
  _notified = false;
  KXLOG(KXLOGM_OSAL, KXLOG_DBG,
        "OSAL_Event::initEvent - Event initialized (" << logAddress() << ")");
  _initialized = true;
  return 0;
}

int OSAL_Event::waitForNotification(unsigned int ms) {
  static const char kWho[] = "OSAL_Event::waitForNotification";
  // The wait result is kept outside the lambda so timeouts and wait errors are logged after the
  // mutex is released.
  int waitRc = 0;
  const int result = underLock(_initialized, &_mutex, kWho, "mutex", [&] {
    // A notification made before the wait is consumed without blocking.
    if (_notified) {
      _notified = false;
      KXLOG(KXLOGM_OSAL, KXLOG_DBG, kWho << " - already notified (" << logAddress() << ")");
      return 0;
    }
    struct timespec deadline;
    if (MillisecsToAbsoluteTimespec(ms, &deadline) != 0) {
      return -1;
    }
    KXLOG(KXLOGM_OSAL, KXLOG_DBG,
          kWho << " (ts.tv_sec = " << static_cast<long long>(deadline.tv_sec) << " ; ts.tv_nsec = "
               << deadline.tv_nsec << ") - Wait for notification (" << logAddress() << ")");
    // One wait, not a loop: whatever ends it consumes the notification.
    waitRc = pthread_cond_timedwait(&_cond, &_mutex, &deadline);
    // Cleared whatever ended the wait, so the next wait blocks again.
    _notified = false;
    return 0;
  });
  // Returns 0 for a notification, and -1 for lock, unlock or deadline failures; a timeout only
  // warns and also returns 0.
  if (result != 0 || waitRc == 0) {
    return result;
  }
  if (waitRc == ETIMEDOUT) {
    KXLOG(KXLOGM_OSAL, KXLOG_WRN, kWho << " - Timed out (" << logAddress() << ")");
    return 0;
  }
  KXLOG(KXLOGM_OSAL, KXLOG_EL2, kWho << " - Cannot wait for notification (" << waitRc << ")");
  return -1;
}

int OSAL_Event::notify() {
  static const char kWho[] = "OSAL_Event::notify";
  return underLock(_initialized, &_mutex, kWho, "mutex", [&] {
    // Repeated notifications before a wait count as one.
    if (_notified) {
      KXLOG(KXLOGM_OSAL, KXLOG_DBG, kWho << " - Already notified (" << logAddress() << ")");
      return 0;
    }
    KXLOG(KXLOGM_OSAL, KXLOG_DBG, kWho << " - Notify (" << logAddress() << ")");
    // Broadcast wakes every waiter; the flag is set only after it succeeds.
    const int rc = pthread_cond_broadcast(&_cond);
    if (rc != 0) {
      KXLOG(KXLOGM_OSAL, KXLOG_EL2, kWho << " - Cannot broadcast condition (" << rc << ")");
      return -1;
    }
    _notified = true;
    return 0;
  });
}

int OSAL_Event::destroyEvent() {
  if (!_initialized) {
    return 0;
  }
  const int result = destroyWaitObjects("OSAL_Event::destroyEvent", &_mutex, &_condAttr, &_cond);
  KXLOG(KXLOGM_OSAL, KXLOG_DBG,
        "OSAL_Event::destroyEvent - Event destroyed (" << logAddress() << ")");
  _initialized = false;
  return result;
}

// ---- OSAL_Semaphore ----

OSAL_Semaphore::~OSAL_Semaphore() {
  // Destroying an uninitialised semaphore returns 0, so this only logs for a real destroy failure.
  if (destroySemaphore() != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "OSAL_Semaphore::~OSAL_Semaphore - Cannot destroy semaphore (");
  }
}

int OSAL_Semaphore::init(unsigned int count) {
  // An excessive count is rejected before any other check and without a log record.
  if (count > OSAL_SEMAPHORE_MAX_COUNT) {
    return -1;
  }
  if (_initialized) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2,
          "OSAL_Semaphore::init - Cannot initialize semaphore (already initialized)");
    return -1;
  }
  if (createWaitObjects("OSAL_Semaphore::init", &_mutex, &_condAttr, &_cond) != 0) {
    return -1;
  }
  _count = count;
  _initialized = true;
  return 0;
}

int OSAL_Semaphore::wait() {
  static const char kWho[] = "OSAL_Semaphore::wait";
  return underLock(_initialized, &_mutex, kWho, "mx", [&] {
    // The loop re-checks the count after each wake, so spurious wake-ups do not take a unit.
    while (_count == 0) {
      const int rc = pthread_cond_wait(&_cond, &_mutex);
      if (rc != 0) {
        KXLOG(KXLOGM_OSAL, KXLOG_EL2, kWho << " - pthread_cond_wait failed (" << rc << ")");
        return -1;
      }
    }
    --_count;
    return 0;
  });
}

// Returns 1 when a unit was taken, 0 on timeout and -1 on error. The deadline is computed once
// before locking, so re-waits after spurious wake-ups keep the same end.
int OSAL_Semaphore::timedwait(unsigned int ms) {
  static const char kWho[] = "OSAL_Semaphore::timedwait";
  if (!_initialized) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, kWho << " - Invalid handle");
    return -1;
  }
  struct timespec deadline;
  if (MillisecsToAbsoluteTimespec(ms, &deadline) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, kWho << " - MillisecsToAbsoluteTimespec failed");
    return -1;
  }
  KXLOG(KXLOGM_OSAL, KXLOG_DBG,
        kWho << " (ts.tv_sec = " << static_cast<long long>(deadline.tv_sec)
             << " ; ts.tv_nsec = " << deadline.tv_nsec << ")");
  return underLock(true, &_mutex, kWho, "mx", [&] {
    while (_count == 0) {
      const int rc = pthread_cond_timedwait(&_cond, &_mutex, &deadline);
      if (rc == ETIMEDOUT) {
        return 0;
      }
      if (rc != 0) {
        KXLOG(KXLOGM_OSAL, KXLOG_EL2, kWho << " - pthread_cond_wait failed (" << rc << ")");
        return -1;
      }
    }
    --_count;
    return 1;
  });
}

// Never blocks: 1 when a unit was taken, 0 when none was available.
int OSAL_Semaphore::trywait() {
  return underLock(_initialized, &_mutex, "OSAL_Semaphore::trywait", "mx", [&] {
    if (_count == 0) {
      return 0;
    }
    --_count;
    return 1;
  });
}

int OSAL_Semaphore::post() {
  static const char kWho[] = "OSAL_Semaphore::post";
  return underLock(_initialized, &_mutex, kWho, "mx", [&] {
    // The count never exceeds OSAL_SEMAPHORE_MAX_COUNT.
    if (_count >= OSAL_SEMAPHORE_MAX_COUNT) {
      KXLOG(KXLOGM_OSAL, KXLOG_EL2, kWho << " - Cannot increment count");
      return -1;
    }
    ++_count;
    // One added unit needs only one waiter, so signal is used rather than broadcast.
    const int rc = pthread_cond_signal(&_cond);
    if (rc != 0) {
      KXLOG(KXLOGM_OSAL, KXLOG_EL2, kWho << " - Cannot post(" << rc << ")");
      return -1;
    }
    return 0;
  });
}

int OSAL_Semaphore::destroySemaphore() {
  if (!_initialized) {
    return 0;
  }
  const int result =
      destroyWaitObjects("OSAL_Semaphore::destroySemaphore", &_mutex, &_condAttr, &_cond);
  KXLOG(KXLOGM_OSAL, KXLOG_DBG,
        "OSAL_Semaphore::destroySemaphore - Semaphore destroyed (" << logAddress() << ")");
  _initialized = false;
  return result;
}

// ---- Thread launcher ----

int osal_launchThread(void* (*function)(void*), unsigned int stackSize, void* argument) {
  // A stackSize of 0 keeps the default stack size.
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Cannot initialize thread attributes (" << rc << ")");
    return -1;
  }
  size_t defaultSize = 0;
  rc = pthread_attr_getstacksize(&attr, &defaultSize);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_WRN, "Cannot get stack size attribute (" << rc << ")");
  }
  if (stackSize != 0) {
    rc = pthread_attr_setstacksize(&attr, stackSize);
    if (rc != 0) {
      KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Cannot set stack size thread attribute (" << rc << ")");
      pthread_attr_destroy(&attr);
      return -1;
    }
  }
  pthread_t thread;
  rc = pthread_create(&thread, &attr, function, argument);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Cannot launch thread (" << rc << ")");
    pthread_attr_destroy(&attr);
    return -1;
  }
  // The attributes are only needed during pthread_create, so they are destroyed right after.
  rc = pthread_attr_destroy(&attr);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Cannot destroy thread attributes (" << rc << ")");
  }
  // Detached so the thread's resources are released when it ends without anyone joining it;
  // failures here and in the attribute destroy are only logged, and the result stays 0 because the
  // thread is already running.
  rc = pthread_detach(thread);
  if (rc != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Cannot detach thread (" << rc << ")");
  }
  return 0;
}
