#include "BASE/basestd/src/osal/osal_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "BASE/basestd/src/osal/osal_sys.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(OsalMutexTest, InitTwiceIsRefusedOnStandardError) {
  OSAL_Mutex mutex;
  ASSERT_EQ(mutex.initMutex(nullptr), 0);
  CaptureStderr();
  EXPECT_EQ(mutex.initMutex("ignored"), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "OSAL_Mutex::initMutex - Cannot initialize mutex (already initialized)\n");
  EXPECT_EQ(mutex.destroyMutex(), 0);
}

TEST(OsalMutexTest, UninitialisedMutexRefusesLockAndUnlock) {
  OSAL_Mutex mutex;
  CaptureStderr();
  EXPECT_EQ(mutex.lockMutex(), -1);
  EXPECT_EQ(mutex.unlockMutex(), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "OSAL_Mutex::lockMutex - Invalid handle\nOSAL_Mutex::unlockMutex - Invalid handle\n");
  EXPECT_EQ(mutex.destroyMutex(), 0);
}

TEST(OsalMutexTest, DestroyClearsTheInitialisedState) {
  OSAL_Mutex mutex;
  ASSERT_EQ(mutex.initMutex(nullptr), 0);
  ASSERT_EQ(mutex.destroyMutex(), 0);
  EXPECT_EQ(mutex.destroyMutex(), 0);  // a second destroy finds nothing to do
  EXPECT_EQ(mutex.initMutex(nullptr), 0);
  EXPECT_EQ(mutex.destroyMutex(), 0);
}

TEST(OsalMutexTest, SerialisesThreads) {
  OSAL_Mutex mutex;
  ASSERT_EQ(mutex.initMutex(nullptr), 0);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) {
      ASSERT_EQ(mutex.lockMutex(), 0);
      ++counter;
      ASSERT_EQ(mutex.unlockMutex(), 0);
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 300000);
  EXPECT_EQ(mutex.destroyMutex(), 0);
}

TEST(OsalIdentityTest, PidIsTheProcessId) {
  unsigned int pid = 0;
  EXPECT_EQ(osal_getPid(&pid), 0);
  EXPECT_EQ(pid, static_cast<unsigned int>(getpid()));
  EXPECT_EQ(osal_getPid(nullptr), 0);
}

TEST(OsalIdentityTest, ThreadIdIsStablePerThreadAndDistinctAcrossThreads) {
  unsigned long long first = 0;
  unsigned long long again = 0;
  ASSERT_EQ(osal_getThreadID(&first), 0);
  ASSERT_EQ(osal_getThreadID(&again), 0);
  EXPECT_EQ(first, again);
  // The main thread's kernel id is the process id.
  EXPECT_EQ(first, static_cast<unsigned long long>(getpid()));

  // Threads that are alive at the same time must all have different ids.
  constexpr int kThreads = 4;
  std::atomic<int> arrived{0};
  unsigned long long ids[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      osal_getThreadID(&ids[i]);
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) {
        std::this_thread::yield();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<unsigned long long> distinct(std::begin(ids), std::end(ids));
  distinct.insert(first);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
  EXPECT_EQ(osal_getThreadID(nullptr), 0);
}

}  // namespace
