// Process and host information of the abstraction layer: identifiers, clocks
// and time zones, sleeping, priority, environment variables, and the host's
// names and identity.
//
// Error convention: functions returning int give 0 on success and -1 on
// failure, and log failures in module OSAL. The identity queries cannot fail.
// Output pointers may be null where stated; the value is then not stored.
#ifndef BASE_BASESTD_SRC_OSAL_OSAL_SYS_H_
#define BASE_BASESTD_SRC_OSAL_OSAL_SYS_H_

#include <cstdint>

// Niceness step applied by osal_AdjustProcessPriority; 4 by default, changed
// by the tunables (0 to 20).
extern std::uint32_t BASE_POSIX_PRIORITY_DELTA;

// Size of a host identifier written by osal_getHostUID / osal_genUUID: 32
// upper-case hexadecimal digits and the terminator.
constexpr unsigned int OSAL_HOSTID_SIZE = 33;

// Stores the process identifier; a null pointer does nothing. Always 0.
int osal_getPid(unsigned int* pid);

// Stores the calling thread's system-wide 64-bit identifier; a null pointer
// does nothing. Always 0.
//   Linux: the kernel's thread id (gettid).
//   macOS: pthread_threadid_np, or the pthread_t value if that fails.
int osal_getThreadID(unsigned long long* id);

// ---- Process and time ------------------------------------------------------

// Ends the process as exit(status) does: exit handlers and static destructors run.
[[noreturn]] void osal_exit(int status);

// Sleeps `ms` milliseconds. An interrupted sleep returns 0 at once.
int osal_doSleep(unsigned int ms);

// Wall-clock milliseconds since the Unix epoch.
int osal_getMs(unsigned long long* ms);

// Writes the local date and time of `ms` (milliseconds since the epoch; 0 for
// now) as "%Y/%m/%d, %H:%M:%S". `buffer` holds at least 64 bytes. The flag is
// ignored. Logs nothing.
int osal_formated_time(unsigned char* buffer, bool unused, unsigned long long ms);

// Whole seconds since the system started.
std::uint64_t osal_getRunTimeSecs();

// Offset of local time from UTC in seconds (east positive), now and at the
// fixed instant 946681200 (31 December 1999, 23:00:00 UTC, the winter offset
// in the northern hemisphere). Both use the non-reentrant localtime.
int osal_getTZOffset(int* offset);
int osal_getIniTZOffset(int* offset);

// Sets the niceness of the caller's process group to +BASE_POSIX_PRIORITY_DELTA
// (`lower`) or -BASE_POSIX_PRIORITY_DELTA. The first call probes whether the
// priority can be raised at all; when it cannot, no call changes anything.
void osal_AdjustProcessPriority(bool lower);

// Nothing to enable on this system; returns true.
bool osal_EnableBackupRestorePrivileges();

// The C library's allocator.
void* osal_procAlloc(unsigned long size);
void osal_procFree(void* pointer);
// Always false: the process uses the C library's allocator.
bool osal_isJemallocEnabled();

// ---- Environment -------------------------------------------------------------

// Sets `key` to `value` for this process, replacing any existing value.
int osal_setEnv(const char* key, const char* value);

// Copies the value of `key` with its terminator into `buffer` of `size` bytes.
// An unset variable gives the empty string and success (a WRN record). A value
// that does not fit leaves `buffer` untouched and fails.
int osal_getEnv(const char* key, char* buffer, unsigned int size);

// ---- Host identity -------------------------------------------------------------

// The host's hardware identifier as 32 upper-case hexadecimal digits and a
// NUL; `size` must be at least OSAL_HOSTID_SIZE.
//   Linux: the machine id (/etc/machine-id).
int osal_getHostUID(char* buffer, unsigned int size);

// A new time-based UUID as 32 upper-case hexadecimal digits and a NUL; `size`
// must be at least OSAL_HOSTID_SIZE.
int osal_genUUID(char* buffer, unsigned int size);

// The user-visible computer name in UTF-8, cut to the whole characters that
// fit in `size` bytes; fails when the terminator does not fit.
//   Linux: the pretty host name when one is set, the host name otherwise.
int osal_getcomputername(unsigned char* buffer, unsigned int size);

// The major number of the kernel release ("18.7.0" gives 18). Logs nothing.
int osal_macOSReleaseGet(int* major);

#endif  // BASE_BASESTD_SRC_OSAL_OSAL_SYS_H_
