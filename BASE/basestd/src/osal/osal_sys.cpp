/*
 * Portable part of the process and host queries: the process id, sleeping, wall-clock
 * milliseconds, local time formatting, the local-time offset from UTC, process-group priority,
 * environment variables and time-based UUIDs. The process id is cached in an atomic that a fork
 * handler resets in the child. The priority flags, shared through osal_sys_internal.h, are set by
 * the first osal_AdjustProcessPriority call and decide every later call. Both offset queries share
 * tzOffsetAt, and the UUID and host id writers share writeHostId.
 */
#include "BASE/basestd/src/osal/osal_sys.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "BASE/basestd/src/log/KXLog.h"
#include "BASE/basestd/src/osal/osal_sys_internal.h"

static const char kLogSource[] = "BASE/basestd/src/osal/osal_sys";

std::uint32_t BASE_POSIX_PRIORITY_DELTA = 4;

bool canRaisePriorityChecked = false;
bool canRaisePriority = false;

namespace {

// The fixed instant of osal_getIniTZOffset: 31 December 1999, 23:00:00 UTC.
constexpr time_t kIniTZInstant = 946681200;

// Offset of local time from UTC at `when`, in seconds.
int tzOffsetAt(time_t when, int* offset) {
  // localtime (not localtime_r) as documented: callers accept the race.
  const struct tm* local = std::localtime(&when);
  if (local == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Error with localtime");
    return -1;
  }
  // timegm reads the local broken-down time as if it were UTC, so subtracting the true instant
  // gives the offset. At UTC+1, 946681200 shows locally one hour later, timegm returns 946684800,
  // and the offset is 3600.
  struct tm asUtc = *local;
  const time_t shifted = timegm(&asUtc);
  if (offset != nullptr) {
    *offset = static_cast<int>(shifted - when);
  }
  return 0;
}

}  // namespace

namespace osal_internal {

// Each byte gives two digits, high nibble first: 0xA7 becomes "A7". Positions 0 to 31 hold the
// digits and 32 the terminator, so the buffer needs OSAL_HOSTID_SIZE bytes.
void writeHostId(const unsigned char id[16], char* buffer) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    buffer[2 * i] = kDigits[id[i] >> 4];
    buffer[2 * i + 1] = kDigits[id[i] & 0x0F];
  }
  buffer[32] = '\0';
}

int releaseMajor(char* release, int* major) {
  // Every dot becomes a terminator, so atoi stops at the first one: "18.7.0" reads as 18.
  for (char* p = release; *p != '\0'; ++p) {
    if (*p == '.') {
      *p = '\0';
    }
  }
  const int value = std::atoi(release);
  // Text with no leading digits reads as 0 and fails, just like an explicit 0 or a negative
  // number.
  if (value <= 0) {
    return -1;
  }
  if (major != nullptr) {
    *major = value;
  }
  return 0;
}

}  // namespace osal_internal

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
    // 0 means not cached yet: either the first call, or a fork reset it in the child, which then
    // reads its own id.
    if (value == 0) {
      // The function-local static runs pthread_atfork only once per process, however many threads
      // arrive here together.
      static const bool registered = pthread_atfork(nullptr, nullptr, forgetPidInChild) == 0;
      (void)registered;
      value = static_cast<unsigned int>(getpid());
      cachedPid.store(value, std::memory_order_relaxed);
    }
    *pid = value;
  }
  return 0;
}

void osal_exit(int status) {
  std::exit(status);
}

int osal_doSleep(unsigned int ms) {
  KXLOG(KXLOGM_OSAL, KXLOG_DBG6, "Sleeping " << ms << " ms");
  // nanosleep takes the whole duration: no 32-bit microsecond count to wrap.
  struct timespec duration;
  // The duration is split into seconds and nanoseconds: 2500 ms gives 2 s and 500000000 ns.
  duration.tv_sec = static_cast<time_t>(ms / 1000);
  duration.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  if (nanosleep(&duration, nullptr) != 0) {
    const int error = errno;
    // An interrupted sleep counts as success, so callers cannot tell that it ended early.
    if (error == EINTR) {
      return 0;  // interrupted: the rest is not slept
    }
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Cannot sleep ! (" << error << ")");
    return -1;
  }
  return 0;
}

int osal_getMs(unsigned long long* ms) {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Cannot get time of day (" << errno << ")");
    return -1;
  }
  // A negative time cannot be turned into the unsigned count below, so it is refused.
  if (now.tv_sec < 0 || now.tv_usec < 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2,
          "Incoherent values (tv_sec = " << static_cast<long long>(now.tv_sec) << ", tv_usec = "
                                         << static_cast<long long>(now.tv_usec) << ")");
    return -1;
  }
  if (ms != nullptr) {
    *ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
          static_cast<unsigned long long>(now.tv_usec) / 1000ULL;
  }
  return 0;
}

int osal_formated_time(unsigned char* buffer, bool /*unused*/, unsigned long long ms) {
  constexpr size_t kMaxFormatted = 64;
  // Cleared first so that every failure path below leaves an empty string.
  buffer[0] = '\0';
  time_t seconds = static_cast<time_t>(ms / 1000);
  // 0 selects the current time, which replaces the zero in `seconds`; any other value drops its
  // last three digits, so sub-second parts are lost.
  if (ms == 0 && time(&seconds) == static_cast<time_t>(-1)) {
    return -1;
  }
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) {
    return -1;
  }
  char* text = reinterpret_cast<char*>(buffer);
  // strftime returns 0 when the text and its terminator exceed 64 bytes; the buffer is then
  // cleared again, because its contents are not defined.
  if (std::strftime(text, kMaxFormatted, "%Y/%m/%d, %H:%M:%S", &local) == 0) {
    buffer[0] = '\0';
    return -1;
  }
  return 0;
}

int osal_getTZOffset(int* offset) {
  const time_t now = time(nullptr);
  if (now < 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot get time: " << errno);
    return -1;
  }
  return tzOffsetAt(now, offset);
}

int osal_getIniTZOffset(int* offset) {
  return tzOffsetAt(kIniTZInstant, offset);
}

void osal_AdjustProcessPriority(bool lower) {
  // The probe runs once. It leaves the niceness one step lower when it succeeds, and the result is
  // kept for every later call.
  if (!canRaisePriorityChecked) {
    // getpriority can return -1 as a valid niceness, so errno is cleared beforehand and only -1
    // together with a set errno counts as failure.
    errno = 0;
    const int current = getpriority(PRIO_PGRP, 0);
    const bool readOk = !(current == -1 && errno != 0);
    canRaisePriority = readOk && setpriority(PRIO_PGRP, 0, current - 1) == 0;
    canRaisePriorityChecked = true;
  }
  if (!canRaisePriority) {
    return;
  }
  const int delta = static_cast<int>(BASE_POSIX_PRIORITY_DELTA);
  // The result is deliberately ignored: the priority is a hint.
  (void)setpriority(PRIO_PGRP, 0, lower ? delta : -delta);
}

bool osal_EnableBackupRestorePrivileges() {
  return true;
}

void* osal_procAlloc(unsigned long size) {
  return std::malloc(size);
}

void osal_procFree(void* pointer) {
  std::free(pointer);
}

bool osal_isJemallocEnabled() {
  return false;
}

int osal_setEnv(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Bad argument : key = \"" << key << "\" ; value = \"" << value << "\"");
    return -1;
  }
  // The third argument of setenv (1) replaces any existing value.
  if (setenv(key, value, 1) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Could not set (" << errno << ") environment variable \"" << key << "\" to value : \""
                            << value << "\"");
    return -1;
  }
  return 0;
}

int osal_getEnv(const char* key, char* buffer, unsigned int size) {
  if (key == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Bad argument : key = \"" << key << "\"");
    return -1;
  }
  const char* value = getenv(key);
  if (value == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_WRN, "Could not find environment variable \"" << key << "\"");
    // An unset variable still succeeds as long as the buffer can hold the terminator that makes it
    // an empty string.
    if (buffer == nullptr || size == 0) {
      KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Buffer too small");
      return -1;
    }
    buffer[0] = '\0';
    return 0;
  }
  // The size counts the terminator: the value "abc" needs 4 bytes, so a size of 3 fails and leaves
  // the buffer unchanged.
  const size_t needed = std::strlen(value) + 1;
  if (buffer == nullptr || needed > size) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Buffer too small to put result = \"" << value << "\" for key = \"" << key << "\"");
    return -1;
  }
  std::memcpy(buffer, value, needed);
  return 0;
}

int osal_genUUID(char* buffer, unsigned int size) {
  uuid_t uuid;
  // The UUID is generated before the size check, so a call with a short buffer still produces one,
  // then discards it.
  uuid_generate_time(uuid);
  if (buffer == nullptr || size < OSAL_HOSTID_SIZE) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "osal_genUUID -> buffer too small (" << size << " B ; " << OSAL_HOSTID_SIZE
                                               << " B needed)");
    return -1;
  }
  osal_internal::writeHostId(uuid, buffer);
  return 0;
}
