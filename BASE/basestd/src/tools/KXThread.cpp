#include "BASE/basestd/src/tools/KXThread.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "BASE/basestd/src/osal/osal_threads.h"
#include "BASE/basestd/src/tools/KXException.h"
#include "BASE/basestd/src/tools/KXSys.h"

static const char kLogSource[] = "BASE/basestd/src/tools/KXThread";

std::uint32_t BASE_DEFAULT_THREAD_STACK = 1048576;

namespace {

// What a started thread receives; the thread owns it (and the copy).
struct LaunchRecord {
  KXThread::ThreadFunction function;
  void* argument;              // the caller's pointer, or the private copy
  std::uint32_t argumentSize;  // 0: `argument` is the caller's pointer
  void* user;
};

// A block of the C allocator, freed unless released.
using MallocPtr = std::unique_ptr<void, void (*)(void*)>;

void release(LaunchRecord* record) {
  if (record->argumentSize != 0) {
    std::free(record->argument);
  }
  delete record;
}

}  // namespace

void KXThread::launchThread(ThreadFunction function, unsigned int stackSize, void* argument,
                            unsigned int argumentSize, void* user) {
  KX_TRACE([&] {
    // Both allocations are released here until the thread has been started.
    MallocPtr copy(nullptr, std::free);
    if (argumentSize != 0) {
      copy.reset(std::malloc(argumentSize));
      if (copy == nullptr) {
        KX_THROW("launchThread: Memory allocation error");
      }
      KXSys::memcpy(copy.get(), argument, argumentSize);
    }
    std::unique_ptr<LaunchRecord> record(
        new LaunchRecord{function, argumentSize != 0 ? copy.get() : argument, argumentSize, user});
    if (stackSize == 0) {
      stackSize = BASE_DEFAULT_THREAD_STACK;
    }
    if (osal_launchThread(threadMgrFunc, stackSize, record.get()) < 0) {
      KX_THROW("launchThread: Cannot launch thread");
    }
    // The thread owns them now.
    record.release();
    copy.release();
  });
}

// The unwinding of pthread_exit and cancellation carries no C++ object, so the
// handler that lets it pass binds its (unused) reference to null: the null
// check of the undefined-behaviour sanitizer is off for this one function.
__attribute__((no_sanitize("null"))) void* KXThread::threadMgrFunc(void* opaque) {
  LaunchRecord* record = static_cast<LaunchRecord*>(opaque);
  try {
    record->function(record->argument, record->user);
  } catch (abi::__forced_unwind&) {
    // The thread is being cancelled or exits: free, and let the unwinding go on.
    release(record);
    throw;
  } catch (...) {
    KXLOG(KXLOGM_THRD, KXLOG_ERR, "Exception occured during thread execution");
  }
  release(record);
  return nullptr;
}
