// Process and host information of the abstraction layer.
//
// Error convention: functions returning int give 0 on success and -1 on
// failure, and log failures in module OSAL. The identity queries cannot fail.
#ifndef BASE_BASESTD_SRC_OSAL_OSAL_SYS_H_
#define BASE_BASESTD_SRC_OSAL_OSAL_SYS_H_

// Stores the process identifier; a null pointer does nothing. Always 0.
int osal_getPid(unsigned int* pid);

// Stores the calling thread's system-wide 64-bit identifier; a null pointer
// does nothing. Always 0.
//   Linux: the kernel's thread id (gettid).
//   macOS: pthread_threadid_np, or the pthread_t value if that fails.
int osal_getThreadID(unsigned long long* id);

#endif  // BASE_BASESTD_SRC_OSAL_OSAL_SYS_H_
