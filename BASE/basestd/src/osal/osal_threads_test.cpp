/*
 * Exercises the OSAL thread layer through its public calls: mutex states and their standard-error
 * messages, process and thread identity, the millisecond-to-deadline conversion, the event, the
 * semaphore and the detached-thread launcher. Log output is checked through a LogCapture on module
 * OSAL, and event and semaphore records are matched with addresses formatted by at() from
 * logAddress(). Timing checks use the steady clock with wide bounds and small slack rather than
 * exact durations. Each test builds and destroys its own objects, except the event fixture, which
 * initialises in SetUp and destroys in TearDown.
 */
#include "BASE/basestd/src/osal/osal_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/osal/osal_sys.h"
#include "BASE/basestd/src/testing/kxtest.h"

namespace {

using ::kxtest::HasNoRecord;
using ::kxtest::HasRecord;
using ::kxtest::HasRecords;
using ::kxtest::LogCapture;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(OsalMutexTest, InitTwiceIsRefusedOnStandardError) {
  OSAL_Mutex mutex;
  ASSERT_EQ(mutex.initMutex(nullptr), 0);
  // Mutex errors go to standard error rather than the logger, so they are captured there and
  // compared byte for byte, newline included.
  CaptureStderr();
  EXPECT_EQ(mutex.initMutex("ignored"), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "OSAL_Mutex::initMutex - Cannot initialize mutex (already initialized)\n");
  EXPECT_EQ(mutex.destroyMutex(), 0);
}

TEST(OsalMutexTest, UninitialisedMutexRefusesLockAndUnlock) {
  OSAL_Mutex mutex;
  // An uninitialised mutex must refuse both calls, each with its own line.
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
  // Destroy must clear the initialised state, or this init would be refused as a second init.
  EXPECT_EQ(mutex.initMutex(nullptr), 0);
  EXPECT_EQ(mutex.destroyMutex(), 0);
}

TEST(OsalMutexTest, SerialisesThreads) {
  OSAL_Mutex mutex;
  ASSERT_EQ(mutex.initMutex(nullptr), 0);
  // Three threads each add 100000 under the lock; any lost update from an unserialised increment
  // would leave the total below 300000.
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) {
      // ASSERT inside the lambda only leaves the lambda, not the test, so a failure stops that
      // thread's loop early and also shows up as a wrong total.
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
  // A null output pointer is accepted and still returns 0.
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
  // Each thread stores its id and then spins until all kThreads have arrived, so all are alive at
  // once; a thread that ended early could have its id reused by a later one and make two ids
  // equal.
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
  // Four worker ids plus the main thread's id must give five distinct values.
  std::set<unsigned long long> distinct(std::begin(ids), std::end(ids));
  distinct.insert(first);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
  EXPECT_EQ(osal_getThreadID(nullptr), 0);
}

// ---- Deadlines ----

std::string at(const void* address) {
  // Formats an address as "(@0x...)", the form the layer appends to its event and semaphore
  // records, so expected lines can be built from logAddress().
  std::ostringstream out;
  out << "(@" << std::hex << std::showbase << reinterpret_cast<std::uintptr_t>(address) << ")";
  return out.str();
}

TEST(OsalDeadlineTest, MillisecondsAddToTheGivenNow) {
  struct Case {
    long nowSec;
    long nowUsec;
    unsigned int ms;
    long sec;
    long nsec;
  };
  // Each row is now (seconds, microseconds), the milliseconds to add, and the expected deadline;
  // for example 7 s 800000 us plus 2250 ms adds 2 s and 250000 us, 1050000 us carries one second,
  // giving 10 s and 50000 us, that is 50000000 ns. The last row adds the largest unsigned int:
  // 4294967295 ms is 4294967 s plus 295 ms.
  const Case cases[] = {
      {100, 0, 0, 100, 0},
      {100, 250, 1, 100, 1250000},
      {100, 999000, 1, 101, 0},         // exactly one second: carries, nanoseconds 0
      {100, 500000, 1500, 102, 0},      // whole seconds plus a carry
      {7, 800000, 2250, 10, 50000000},  // carry with a remainder
      {7, 999999, 999, 8, 998999000},   // largest remainder
      {0, 0, 4294967295u, 4294967, 295000000},
  };
  for (const Case& c : cases) {
    struct timeval now;
    now.tv_sec = c.nowSec;
    now.tv_usec = c.nowUsec;
    // Starting from -1 makes any field the call left unwritten fail the comparison.
    struct timespec deadline = {-1, -1};
    ASSERT_EQ(MillisecsToAbsoluteTimespec(c.ms, now, &deadline), 0);
    EXPECT_EQ(deadline.tv_sec, c.sec) << c.nowSec << "." << c.nowUsec << " + " << c.ms;
    EXPECT_EQ(deadline.tv_nsec, c.nsec) << c.nowSec << "." << c.nowUsec << " + " << c.ms;
  }
}

TEST(OsalDeadlineTest, NegativeClockFieldsAreIncoherent) {
  LogCapture capture("OSAL:9;");
  struct timespec deadline;
  struct timeval now;
  // Either field negative is refused, with an error record that repeats both values.
  now.tv_sec = -1;
  now.tv_usec = 5;
  EXPECT_EQ(MillisecsToAbsoluteTimespec(10, now, &deadline), -1);
  now.tv_sec = 5;
  now.tv_usec = -2;
  EXPECT_EQ(MillisecsToAbsoluteTimespec(10, now, &deadline), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:EL2 Incoherent values (tv_sec = -1, tv_usec = 5)",
                                   "OSAL:EL2 Incoherent values (tv_sec = 5, tv_usec = -2)"}));
}

TEST(OsalDeadlineTest, NowIsTheWallClock) {
  struct timeval before;
  gettimeofday(&before, nullptr);
  struct timespec deadline;
  ASSERT_EQ(MillisecsToAbsoluteTimespec(2000, &deadline), 0);
  struct timeval after;
  gettimeofday(&after, nullptr);
  // The deadline must lie between before + 2 s and after + 2 s, in nanoseconds, since the call
  // reads the clock somewhere between the two gettimeofday calls.
  const long long lowNs = (before.tv_sec + 2) * 1000000000LL + before.tv_usec * 1000LL;
  const long long highNs = (after.tv_sec + 2) * 1000000000LL + after.tv_usec * 1000LL;
  const long long gotNs = deadline.tv_sec * 1000000000LL + deadline.tv_nsec;
  EXPECT_GE(gotNs, lowNs);
  EXPECT_LE(gotNs, highNs);
  // The nanosecond field must stay normalised below one second.
  EXPECT_LT(deadline.tv_nsec, 1000000000L);
}

// ---- OSAL_Event ----

class OsalEventTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(event_.initEvent(), 0); }
  void TearDown() override { EXPECT_EQ(event_.destroyEvent(), 0); }

  std::string address() const { return at(event_.logAddress()); }

  OSAL_Event event_;
};

TEST_F(OsalEventTest, PendingNotificationIsConsumedOnce) {
  LogCapture capture("OSAL:9;");
  // A notify with nobody waiting is kept, so the following wait returns at once instead of after
  // its 5 s time-out.
  ASSERT_EQ(event_.notify(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event_.waitForNotification(5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // at once
  // The first wait used up the pending notification, so this one waits its full 10 ms and still
  // returns 0.
  EXPECT_EQ(event_.waitForNotification(10), 0);  // nothing pending: times out
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9));

  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u) << capture.dump();
  EXPECT_EQ(lines[0], "OSAL:DBG OSAL_Event::notify - Notify " + address());
  EXPECT_EQ(lines[1], "OSAL:DBG OSAL_Event::waitForNotification - already notified " + address());
  // The deadline trace holds clock values that change from run to run, so only its start, its
  // field separator and its tail with the address are compared.
  EXPECT_EQ(lines[2].rfind("OSAL:DBG OSAL_Event::waitForNotification (ts.tv_sec = ", 0), 0u);
  EXPECT_NE(lines[2].find(" ; ts.tv_nsec = "), std::string::npos);
  EXPECT_EQ(lines[2].substr(lines[2].find(") - ")), ") - Wait for notification " + address());
  EXPECT_EQ(lines[3], "OSAL:WRN OSAL_Event::waitForNotification - Timed out " + address());
}

TEST_F(OsalEventTest, NotificationsDoNotAddUp) {
  LogCapture capture("OSAL:9;");
  ASSERT_EQ(event_.notify(), 0);
  // The second notify finds one still pending and is only logged; a single wait clears it, and the
  // next wait times out.
  ASSERT_EQ(event_.notify(), 0);
  EXPECT_EQ(event_.waitForNotification(5000), 0);
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:DBG OSAL_Event::notify - Notify " + address(),
                "OSAL:DBG OSAL_Event::notify - Already notified " + address(),
                "OSAL:DBG OSAL_Event::waitForNotification - already notified " + address()}));
  capture.clear();
  EXPECT_EQ(event_.waitForNotification(1), 0);
  EXPECT_TRUE(
      HasRecord(capture, "OSAL:WRN OSAL_Event::waitForNotification - Timed out " + address()));
}

TEST_F(OsalEventTest, OneNotifyReleasesEveryWaiter) {
  constexpr int kWaiters = 3;
  LogCapture capture("OSAL:9;");
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    // A 60 s time-out is long enough that a Timed out record can only come from a lost
    // notification.
    waiters.emplace_back([&] {
      EXPECT_EQ(event_.waitForNotification(60000), 0);
      released.fetch_add(1);
    });
  }
  // A waiter logs its trace while it holds the event's mutex and releases it
  // only inside the wait: once all traces are there, all threads wait.
  auto waiting = [&] {
    int count = 0;
    for (const std::string& line : capture.lines()) {
      count += line.find("Wait for notification") != std::string::npos;
    }
    return count;
  };
  // Notify must not come before every thread waits: only one notification can stay pending, so a
  // second late thread would sit until its 60 s time-out.
  while (waiting() < kWaiters) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // No waiter may return before the notify.
  EXPECT_EQ(released.load(), 0);
  ASSERT_EQ(event_.notify(), 0);
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(released.load(), kWaiters);
  // No time-out record shows all three were released by the single notify.
  EXPECT_FALSE(
      HasRecord(capture, "OSAL:WRN OSAL_Event::waitForNotification - Timed out " + address()));
}

TEST_F(OsalEventTest, NotifyFromAnotherThreadEndsAWait) {
  std::thread notifier([&] {
    // The 20 ms sleep usually lets the wait start first; if the notify comes first it stays
    // pending and the wait still returns 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(event_.notify(), 0);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event_.waitForNotification(30000), 0);
  notifier.join();
  // Far below the 30 s time-out, so the wait ended by the notify, not by timing out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(OsalEventLifecycleTest, InitDestroyAndUseOutsideThem) {
  OSAL_Event event;
  LogCapture capture("OSAL:9;");
  // Destroying a never-initialised event returns 0; notify and wait on it fail and log Invalid
  // handle.
  EXPECT_EQ(event.destroyEvent(), 0);  // never initialised
  EXPECT_EQ(event.notify(), -1);
  EXPECT_EQ(event.waitForNotification(1), -1);
  ASSERT_EQ(event.initEvent(), 0);
  // A second init is refused while the first is in force.
  EXPECT_EQ(event.initEvent(), -1);
  ASSERT_EQ(event.destroyEvent(), 0);
  // After destroy the event is refused like an uninitialised one.
  EXPECT_EQ(event.notify(), -1);  // refused after destroy
  const std::string address = at(event.logAddress());
  EXPECT_TRUE(HasRecords(
      capture, {
                   "OSAL:EL2 OSAL_Event::notify - Invalid handle",
                   "OSAL:EL2 OSAL_Event::waitForNotification - Invalid handle",
                   "OSAL:DBG OSAL_Event::initEvent - Event initialized " + address,
                   "OSAL:EL2 OSAL_Event::initEvent - Cannot initialize event (already initialized)",
                   "OSAL:DBG OSAL_Event::destroyEvent - Event destroyed " + address,
                   "OSAL:EL2 OSAL_Event::notify - Invalid handle",
               }));
}

// ---- OSAL_Semaphore ----

TEST(OsalSemaphoreTest, CountIsBoundedAt32767) {
  LogCapture capture("OSAL:9;");
  OSAL_Semaphore semaphore;
  // A count one above OSAL_SEMAPHORE_MAX_COUNT is refused, and without any record, unlike the
  // other failures here.
  EXPECT_EQ(semaphore.init(32768), -1);
  EXPECT_TRUE(HasNoRecord(capture));
  ASSERT_EQ(semaphore.init(32767), 0);
  // At 32767 one more post is refused; a trywait brings the count to 32766, a post back to 32767,
  // and the next post is refused again.
  EXPECT_EQ(semaphore.post(), -1);
  EXPECT_EQ(semaphore.trywait(), 1);  // the count stayed at 32767
  EXPECT_EQ(semaphore.post(), 0);
  EXPECT_EQ(semaphore.post(), -1);
  // An initialised semaphore refuses a second init, whatever the count.
  EXPECT_EQ(semaphore.init(0), -1);
  EXPECT_TRUE(HasRecords(
      capture,
      {"OSAL:EL2 OSAL_Semaphore::post - Cannot increment count",
       "OSAL:EL2 OSAL_Semaphore::post - Cannot increment count",
       "OSAL:EL2 OSAL_Semaphore::init - Cannot initialize semaphore (already initialized)"}));
}

TEST(OsalSemaphoreTest, TrywaitNeverBlocks) {
  OSAL_Semaphore semaphore;
  ASSERT_EQ(semaphore.init(0), 0);
  LogCapture capture("OSAL:9;");
  // With count 0 trywait returns 0 at once; it logs nothing on either outcome.
  EXPECT_EQ(semaphore.trywait(), 0);
  EXPECT_EQ(semaphore.post(), 0);
  EXPECT_EQ(semaphore.trywait(), 1);
  EXPECT_EQ(semaphore.trywait(), 0);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST(OsalSemaphoreTest, TimedwaitTakesOrTimesOut) {
  OSAL_Semaphore semaphore;
  ASSERT_EQ(semaphore.init(0), 0);
  LogCapture capture("OSAL:9;");
  const auto start = std::chrono::steady_clock::now();
  // A 0 ms time-out with nothing to take returns 0 without waiting.
  EXPECT_EQ(semaphore.timedwait(0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_EQ(semaphore.post(), 0);
  // With one unit posted, a 0 ms time-out still takes it.
  EXPECT_EQ(semaphore.timedwait(0), 1);
  // The count is back at 0, so this waits the 15 ms and returns 0; 14 ms leaves a millisecond of
  // slack.
  EXPECT_EQ(semaphore.timedwait(15), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(14));
  // Only the deadline traces: the time-out itself is silent.
  const std::vector<std::string> lines = capture.lines();
  // Each of the three timedwait calls logs one deadline trace and nothing else.
  ASSERT_EQ(lines.size(), 3u) << capture.dump();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("OSAL:DBG OSAL_Semaphore::timedwait (ts.tv_sec = ", 0), 0u) << line;
  }
}

TEST(OsalSemaphoreTest, TimedwaitIsWokenByAPost) {
  OSAL_Semaphore semaphore;
  ASSERT_EQ(semaphore.init(0), 0);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(semaphore.post(), 0);
  });
  // Returns 1 once the post arrives; the trywait afterwards shows the single unit was taken and
  // none remains.
  EXPECT_EQ(semaphore.timedwait(30000), 1);
  poster.join();
  EXPECT_EQ(semaphore.trywait(), 0);
}

TEST(OsalSemaphoreTest, TwoBlockedWaitersAreReleasedByTwoPosts) {
  OSAL_Semaphore semaphore;
  ASSERT_EQ(semaphore.init(0), 0);
  std::atomic<int> returned{0};
  auto waiter = [&] {
    EXPECT_EQ(semaphore.wait(), 0);
    returned.fetch_add(1);
  };
  std::thread a(waiter);
  std::thread b(waiter);
  // The sleep gives both threads time to block in wait(); neither may have returned yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(returned.load(), 0);
  // Each post wakes one waiter, so two posts are needed to release both.
  EXPECT_EQ(semaphore.post(), 0);
  EXPECT_EQ(semaphore.post(), 0);
  a.join();
  b.join();
  EXPECT_EQ(returned.load(), 2);
  EXPECT_EQ(semaphore.trywait(), 0);
}

// Three posters and three takers move 2000 units each; at most 6000 units are ever outstanding,
// below 32767, so no post can fail at the maximum.
TEST(OsalSemaphoreTest, PostsAndWaitsAcrossThreadsBalance) {
  constexpr int kPairs = 3;
  constexpr int kUnits = 2000;
  OSAL_Semaphore semaphore;
  ASSERT_EQ(semaphore.init(0), 0);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPairs; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kUnits; ++n) {
        ASSERT_EQ(semaphore.post(), 0);
      }
    });
    threads.emplace_back([&, i] {
      for (int n = 0; n < kUnits; ++n) {
        // Mix the three ways of taking a unit.
        int got = 0;
        // (n + i) % 3 rotates wait, timedwait and trywait, and the offset i starts each taker on a
        // different one, so all three run at the same time.
        switch ((n + i) % 3) {
          case 0:
            got = semaphore.wait() == 0;
            break;
          case 1:
            got = semaphore.timedwait(30000);
            break;
          default:
            // trywait returns 0 while the count is 0; the loop yields and retries until it gets a
            // unit.
            while ((got = semaphore.trywait()) == 0) {
              std::this_thread::yield();
            }
        }
        ASSERT_EQ(got, 1);
        taken.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(taken.load(), kPairs * kUnits);
  // Total taken equals total posted, and an empty semaphore afterwards shows no unit was taken
  // twice or lost.
  EXPECT_EQ(semaphore.trywait(), 0);  // every post was taken exactly once
}

TEST(OsalSemaphoreTest, UseWithoutInitFailsAndDestroyIsLogged) {
  LogCapture capture("OSAL:9;");
  // The address is saved inside the scope so the destroy record can be matched after the object is
  // gone.
  const void* address = nullptr;
  {
    OSAL_Semaphore semaphore;
    EXPECT_EQ(semaphore.wait(), -1);
    EXPECT_EQ(semaphore.timedwait(1), -1);
    EXPECT_EQ(semaphore.trywait(), -1);
    EXPECT_EQ(semaphore.post(), -1);
    // destroySemaphore on a semaphore never initialised returns 0.
    EXPECT_EQ(semaphore.destroySemaphore(), 0);
    ASSERT_EQ(semaphore.init(1), 0);
    address = semaphore.logAddress();
  }  // the destructor destroys it
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:EL2 OSAL_Semaphore::wait - Invalid handle",
                "OSAL:EL2 OSAL_Semaphore::timedwait - Invalid handle",
                "OSAL:EL2 OSAL_Semaphore::trywait - Invalid handle",
                "OSAL:EL2 OSAL_Semaphore::post - Invalid handle",
                "OSAL:DBG OSAL_Semaphore::destroySemaphore - Semaphore destroyed " + at(address)}));
}

// ---- Thread launcher ----

// What a launched thread finds out about itself once the launcher returned.
struct ThreadProbe {
  // launched holds the new thread back until the test posts it after osal_launchThread returned;
  // done tells the test that stackSize and detachState are written.
  OSAL_Semaphore launched;
  OSAL_Semaphore done;
  size_t stackSize = 0;
  // Starts at -1, which is not PTHREAD_CREATE_DETACHED, so the detach check fails if the
  // attributes could not be read.
  int detachState = -1;
};

void* probeThread(void* argument) {
  ThreadProbe* probe = static_cast<ThreadProbe*>(argument);
  probe->launched.wait();
  pthread_attr_t attr;
  // pthread_getattr_np, a GNU extension, reports the attributes of the running thread, including
  // the stack size it actually got.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &probe->stackSize);
    pthread_attr_getdetachstate(&attr, &probe->detachState);
    pthread_attr_destroy(&attr);
  }
  probe->done.post();
  return nullptr;
}

// The stack size a thread launched with `stackSize` runs on; 0 if it did not run.
size_t launchAndProbe(unsigned int stackSize) {
  ThreadProbe probe;
  EXPECT_EQ(probe.launched.init(0), 0);
  EXPECT_EQ(probe.done.init(0), 0);
  // On launch failure the thread never ran, so 0 is returned and the semaphores are destroyed with
  // probe.
  if (osal_launchThread(probeThread, stackSize, &probe) != 0) {
    return 0;
  }
  probe.launched.post();
  // The probe lives on this frame, so the function waits for done before returning and reading the
  // fields.
  EXPECT_EQ(probe.done.timedwait(30000), 1);
  // The launcher must start every thread detached.
  EXPECT_EQ(probe.detachState, PTHREAD_CREATE_DETACHED);
  return probe.stackSize;
}

TEST(OsalLaunchThreadTest, StackSizeIsTheRequestedOneOrTheDefault) {
  pthread_attr_t attr;
  // Reads the default stack size from a fresh attribute object, the value a launch with 0 is
  // compared with.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  size_t systemDefault = 0;
  ASSERT_EQ(pthread_attr_getstacksize(&attr, &systemDefault), 0);
  pthread_attr_destroy(&attr);

  LogCapture capture("OSAL:9;");
  // 1048576 bytes is a page multiple above the minimum, so it must come back unchanged.
  EXPECT_EQ(launchAndProbe(1048576), 1048576u);
  // The C library may hand out a cached stack that is somewhat larger.
  EXPECT_GE(launchAndProbe(0), systemDefault);
  EXPECT_FALSE(HasRecord(capture, "OSAL:EL2 Cannot launch thread"));
}

TEST(OsalLaunchThreadTest, StackBelowTheSystemMinimumIsRefused) {
  LogCapture capture("OSAL:9;");
  std::atomic<bool> ran{false};
  auto mark = [](void* flag) -> void* {
    static_cast<std::atomic<bool>*>(flag)->store(true);
    return nullptr;
  };
  // A 1-byte stack is refused while setting the attribute: the launch fails, logs the error
  // number, and starts no thread.
  EXPECT_EQ(osal_launchThread(mark, 1, &ran), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:EL2 Cannot set stack size thread attribute (22)"}));
  // The pause gives a wrongly started thread time to set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ran.load());
}

}  // namespace
