// Managed worker threads: detached threads that run on a private copy of
// their argument and survive exceptions thrown by their function.
#ifndef BASE_BASESTD_SRC_TOOLS_KXTHREAD_H_
#define BASE_BASESTD_SRC_TOOLS_KXTHREAD_H_

#include <cstdint>

// Stack size in bytes of threads started without an explicit one; 1 MiB by
// default, changed by the tunables.
extern std::uint32_t BASE_DEFAULT_THREAD_STACK;

class KXThread {
 public:
  // A thread function: the argument (or its private copy) and the user pointer.
  typedef void* (*ThreadFunction)(void* argument, void* user);

  KXThread() = delete;

  // Starts `function(argument, user)` on a new detached thread with a stack of
  // `stackSize` bytes (0: BASE_DEFAULT_THREAD_STACK). With a non-zero
  // `argumentSize` the thread gets a private copy of that many bytes of
  // `argument`, so the caller may free its own at once; with 0 the pointer is
  // passed as is. Throws when the copy or the thread cannot be made (nothing
  // is left allocated then).
  static void launchThread(ThreadFunction function, unsigned int stackSize, void* argument,
                           unsigned int argumentSize, void* user);

  // Entry of every managed thread: runs the function, logs any exception it
  // throws (module THRD), then frees the copy and the launch record.
  static void* threadMgrFunc(void* record);
};

#endif  // BASE_BASESTD_SRC_TOOLS_KXTHREAD_H_
