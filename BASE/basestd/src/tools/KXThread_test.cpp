#include "BASE/basestd/src/tools/KXThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "BASE/basestd/src/osal/osal_threads.h"
#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/tools/KXException.h"

namespace {

using ::kxtest::HasNoRecord;
using ::kxtest::HasRecords;
using ::kxtest::LogCapture;

constexpr unsigned int kWaitMs = 30000;

// Shared between a test and the managed thread it starts (the user pointer).
struct Rendezvous {
  Rendezvous() {
    EXPECT_EQ(go.init(0), 0);
    EXPECT_EQ(done.init(0), 0);
  }
  OSAL_Semaphore go;    // posted by the test when the thread may go on
  OSAL_Semaphore done;  // posted by the thread, or when it has ended
  std::string seen;
  const void* argument = nullptr;
  size_t stackSize = 0;
};

// Waits for the test's go, then records the 16 bytes it was given.
void* readArgument(void* argument, void* user) {
  Rendezvous* rendezvous = static_cast<Rendezvous*>(user);
  rendezvous->go.wait();
  rendezvous->argument = argument;
  rendezvous->seen.assign(static_cast<const char*>(argument), 16);
  rendezvous->done.post();
  return nullptr;
}

TEST(KXThreadTest, ThreadSeesItsPrivateCopyOfTheArgument) {
  Rendezvous rendezvous;
  std::unique_ptr<char[]> mine(new char[16]);
  std::memcpy(mine.get(), "0123456789abcdef", 16);
  const void* callerCopy = mine.get();
  KXThread::launchThread(readArgument, 0, mine.get(), 16, &rendezvous);
  // The caller may change or free its argument as soon as the launch returned.
  std::memset(mine.get(), 'X', 16);
  mine.reset();
  rendezvous.go.post();
  ASSERT_EQ(rendezvous.done.timedwait(kWaitMs), 1);
  EXPECT_EQ(rendezvous.seen, "0123456789abcdef");
  EXPECT_NE(rendezvous.argument, callerCopy);
}

TEST(KXThreadTest, ArgumentSizeZeroPassesThePointerItself) {
  Rendezvous rendezvous;
  char shared[16];
  std::memcpy(shared, "fedcba9876543210", 16);
  KXThread::launchThread(readArgument, 0, shared, 0, &rendezvous);
  std::memcpy(shared, "changed-by-owner", 16);  // visible: nothing was copied
  rendezvous.go.post();
  ASSERT_EQ(rendezvous.done.timedwait(kWaitMs), 1);
  EXPECT_EQ(rendezvous.argument, static_cast<const void*>(shared));
  EXPECT_EQ(rendezvous.seen, "changed-by-owner");
}

void* measureStack(void* /*argument*/, void* user) {
  Rendezvous* rendezvous = static_cast<Rendezvous*>(user);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &rendezvous->stackSize);
    pthread_attr_destroy(&attr);
  }
  rendezvous->done.post();
  return nullptr;
}

TEST(KXThreadTest, StackSizeDefaultsToTheTunable) {
  const std::uint32_t saved = BASE_DEFAULT_THREAD_STACK;
  EXPECT_EQ(saved, 1048576u);
  for (std::uint32_t size : {1048576u, 1572864u}) {
    BASE_DEFAULT_THREAD_STACK = size;
    Rendezvous rendezvous;
    KXThread::launchThread(measureStack, 0, nullptr, 0, &rendezvous);
    ASSERT_EQ(rendezvous.done.timedwait(kWaitMs), 1);
    EXPECT_EQ(rendezvous.stackSize, size);
  }
  BASE_DEFAULT_THREAD_STACK = saved;
}

// Posts a semaphore when the thread that set it ends: thread-local objects are
// destroyed after the thread's entry function has returned, so by then the
// managed thread has freed its launch record and argument copy.
struct EndOfThread {
  OSAL_Semaphore* semaphore = nullptr;
  ~EndOfThread() {
    if (semaphore != nullptr) {
      semaphore->post();
    }
  }
};
thread_local EndOfThread endOfThread;

template <typename Exception>
void* throwing(void* argument, void* user) {
  endOfThread.semaphore = &static_cast<Rendezvous*>(user)->done;
  throw Exception(*static_cast<const Exception*>(argument));
}

// The exception a managed thread function throws is logged, and the thread
// still frees everything it owns (the leak checker of the sanitizer build
// reports the copy or the record otherwise).
template <typename Exception>
void expectExceptionLoggedAndThreadCleanedUp(const Exception& exception) {
  LogCapture capture;
  Rendezvous rendezvous;
  KXThread::launchThread(throwing<Exception>, 0, const_cast<Exception*>(&exception),
                         sizeof exception, &rendezvous);
  ASSERT_EQ(rendezvous.done.timedwait(kWaitMs), 1);
  EXPECT_TRUE(HasRecords(capture, {"THRD:ERR Exception occured during thread execution"}));
}

TEST(KXThreadTest, ExceptionOfAnyTypeIsLoggedAndTheThreadCleansUp) {
  expectExceptionLoggedAndThreadCleanedUp(std::runtime_error("boom"));
  expectExceptionLoggedAndThreadCleanedUp(KXException(KX_EXCEPTION_ERROR));
  expectExceptionLoggedAndThreadCleanedUp(42);
}

void* exitEarly(void* /*argument*/, void* user) {
  endOfThread.semaphore = &static_cast<Rendezvous*>(user)->done;
  pthread_exit(nullptr);
}

TEST(KXThreadTest, ThreadFunctionMayEndItsThreadEarly) {
  // pthread_exit unwinds through the managed entry, which must let it pass
  // (not swallow it as an exception) and still free what the thread owns.
  LogCapture capture;
  Rendezvous rendezvous;
  char argument[24] = "freed on the way out";
  KXThread::launchThread(exitEarly, 0, argument, sizeof argument, &rendezvous);
  ASSERT_EQ(rendezvous.done.timedwait(kWaitMs), 1);
  EXPECT_TRUE(HasNoRecord(capture));
}

std::string traceOf(const KXException& e) {
  char address[32];
  std::snprintf(address, sizeof address, "%#lx", reinterpret_cast<unsigned long>(&e));
  return std::string("EXCP:ERR ECT - @") + address;
}

void* neverRuns(void* /*argument*/, void* user) {
  static_cast<std::atomic<bool>*>(user)->store(true);
  return nullptr;
}

TEST(KXThreadTest, FailedLaunchThrowsAndFreesTheCopy) {
  std::atomic<bool> ran{false};
  char argument[32] = "copied then freed";
  LogCapture capture;
  try {
    // One byte of stack is below every system's minimum.
    KXThread::launchThread(neverRuns, 1, argument, sizeof argument, &ran);
    ADD_FAILURE() << "no exception";
  } catch (const KXException& e) {
    EXPECT_TRUE(
        HasRecords(capture, {"OSAL:EL2 Cannot set stack size thread attribute (22)",
                             "EXCP:ERR NET: launchThread: Cannot launch thread", traceOf(e)}));
  }
  capture.clear();
  try {
    KXThread::launchThread(neverRuns, 0, nullptr, 8, &ran);  // nothing to copy from
    ADD_FAILURE() << "no exception";
  } catch (const KXException& e) {
    EXPECT_TRUE(HasRecords(capture, {"EXCP:ERR NET: memcpy: Second arg is NULL", traceOf(e)}));
  }
  EXPECT_FALSE(ran.load());
}

struct Counter {
  std::atomic<int> sum{0};
  OSAL_Semaphore finished;
};

void* addArgument(void* argument, void* user) {
  Counter* counter = static_cast<Counter*>(user);
  int value = 0;
  std::memcpy(&value, argument, sizeof value);
  counter->sum.fetch_add(value);
  counter->finished.post();
  return nullptr;
}

TEST(KXThreadTest, ManyThreadsEachOwnTheirArgument) {
  constexpr int kThreads = 24;
  Counter counter;
  ASSERT_EQ(counter.finished.init(0), 0);
  for (int i = 1; i <= kThreads; ++i) {
    int value = i;  // reused by the next iteration: each thread has its copy
    KXThread::launchThread(addArgument, 0, &value, sizeof value, &counter);
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(counter.finished.timedwait(kWaitMs), 1);
  }
  EXPECT_EQ(counter.sum.load(), kThreads * (kThreads + 1) / 2);
}

}  // namespace
