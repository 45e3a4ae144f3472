// Tests of KXSys's clock, sleep, random, exit and sequence functions.
#define OPENSSL_SUPPRESS_DEPRECATED  // the tests replace the generator's method
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/testing/kxtest_env.h"
#include "BASE/basestd/src/tools/KXException.h"
#include "BASE/basestd/src/tools/KXSys.h"
#include "BASE/basestd/src/tools/KXTerm.h"

namespace {

using ::kxtest::HasNoRecord;
using ::kxtest::HasRecords;
using ::kxtest::LogCapture;
using ::kxtest::ScopedTimeZone;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// system_clock counts from the same 1970 epoch as KXSys::timeMs, so the two compare directly.
unsigned long long wallMs() {
  return std::chrono::duration_cast<milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- Clocks and identity ----

TEST(KXSysClockTest, TimeMsIsTheWallClock) {
  // Reading the wall clock before and after the call brackets the value KXSys::timeMs returns.
  const unsigned long long before = wallMs();
  const unsigned long long now = KXSys::timeMs();
  EXPECT_GE(now, before);
  EXPECT_LE(now, wallMs());
}

TEST(KXSysClockTest, IdentityQueries) {
  EXPECT_EQ(KXSys::getPID(), static_cast<unsigned int>(getpid()));
  // gettid is read through syscall, giving the kernel thread id that KXGetCurrentThreadId is
  // expected to equal.
  EXPECT_EQ(KXGetCurrentThreadId(), static_cast<unsigned long long>(syscall(SYS_gettid)));
}

TEST(KXSysClockTest, TimeZoneOffsets) {
  LogCapture capture;
  {
    // A POSIX TZ string: "XXX-1" lies one hour east of UTC with no summer time, so both queries
    // give 3600.
    ScopedTimeZone zone("XXX-1");
    EXPECT_EQ(KXSys::getTZOffset(), 3600);
    EXPECT_EQ(KXSys::getIniTZOffset(), 3600);
  }
  ScopedTimeZone zone("AAA+4BBB,M3.2.0,M11.1.0");  // summer time is not in force on 31 December
  EXPECT_EQ(KXSys::getIniTZOffset(), -14400);
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST(KXSysClockTest, WeakSequenceStartsAtTheTimeAndCountsUp) {
  // Clearing the counter makes the next call seed it from the clock again.
  KXSys::_uniqID = 0;
  const unsigned long long before = KXSys::timeMs();
  const unsigned long long first = KXSys::getWeakSeqID();
  EXPECT_GE(first, before);
  EXPECT_LE(first, KXSys::timeMs());
  EXPECT_EQ(KXSys::getWeakSeqID(), first + 1);
  EXPECT_EQ(KXSys::getWeakSeqID(), first + 2);
}

TEST(KXSysClockTest, StackAddressIsPrinted) {
  CaptureStdout();
  KXSys::dbg__printStackAddr("here");
  const std::string out = GetCapturedStdout();
  // The stack address is printed in 0x-prefixed hexadecimal, followed by a newline.
  EXPECT_TRUE(std::regex_match(out, std::regex("here -> addr = 0x[0-9a-f]+\n"))) << out;
}

// ---- Termination queries ----

// Answers true from its `trueFrom`-th question on (1-based; 0: never).
class CountingQuery : public KXTermIntf {
 public:
  explicit CountingQuery(int trueFrom) : trueFrom_(trueFrom) {}
  // Every call counts, even when trueFrom_ is 0 and the answer is always false.
  bool chkTerminate() override { return ++asked_ >= trueFrom_ && trueFrom_ != 0; }
  int asked() const { return asked_; }

 private:
  int trueFrom_;
  int asked_ = 0;
};

TEST(KXTermTest, TimeoutTerminatorAnswersOnceTheTimeHasPassed) {
  // Elapsed time of 0 already reaches a timeout of 0.
  TimeoutTerminator due(0);
  EXPECT_TRUE(due.chkTerminate());
  TimeoutTerminator later(5000);
  EXPECT_FALSE(later.chkTerminate());
  TimeoutTerminator soon(60);
  EXPECT_FALSE(soon.chkTerminate());
  const auto start = Clock::now();
  while (!soon.chkTerminate()) {
    ASSERT_LT(Clock::now() - start, std::chrono::seconds(10));
  }
  // Only 50 of the 60 ms are required on the steady clock, because the terminator itself measures
  // the wall clock.
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  EXPECT_FALSE(later.chkTerminate());
}

// ---- Sleeping ----

TEST(KXSysSleepTest, ZeroMillisecondsAsksNothing) {
  LogCapture capture("IDLE:9;OSAL:6;");
  CountingQuery query(1);
  // A zero wait never enters the slice loop, so the query is not asked; only the opening record is
  // written.
  KXSys::sleepMs(0, &query, "zero");
  EXPECT_EQ(query.asked(), 0);
  EXPECT_TRUE(HasRecords(capture, {"IDLE:INF sleep 0 ms : \"zero\""}));
  capture.clear();
  KXSys::sleep(0, &query, "none");
  EXPECT_EQ(query.asked(), 0);
  EXPECT_TRUE(HasRecords(capture, {"IDLE:INF sleep 0 s : \"none\""}));
}

TEST(KXSysSleepTest, MillisecondsAreSlicedAndTheQueryAskedBeforeEachSlice) {
  LogCapture capture("IDLE:9;OSAL:6;");
  CountingQuery query(0);
  const auto start = Clock::now();
  // 1200 ms gives slices of 1000 and 200, each logged by the OSAL layer.
  KXSys::sleepMs(1200, &query, "slices");
  EXPECT_GE(Clock::now() - start, milliseconds(1200));
  EXPECT_EQ(query.asked(), 2);  // before each slice, not after the last
  EXPECT_TRUE(HasRecords(capture, {"IDLE:INF sleep 1200 ms : \"slices\"",
                                   "OSAL:DBG Sleeping 1000 ms", "OSAL:DBG Sleeping 200 ms"}));
}

TEST(KXSysSleepTest, TerminationEndsTheSleepBeforeTheNextSlice) {
  LogCapture capture("IDLE:9;");
  // The first question (false) lets one 1000 ms slice run; the second (true) ends the sleep before
  // the next slice.
  CountingQuery query(2);
  const auto start = Clock::now();
  KXSys::sleepMs(2500, &query, "cut");
  const auto slept = Clock::now() - start;
  EXPECT_GE(slept, milliseconds(1000));
  // The upper bound shows that the remaining 1500 ms were skipped.
  EXPECT_LT(slept, milliseconds(2000));
  EXPECT_EQ(query.asked(), 2);
  EXPECT_TRUE(
      HasRecords(capture, {"IDLE:INF sleep 2500 ms : \"cut\"",
                           "IDLE:DBG Sleep interrupted due to requested termination : \"cut\""}));
}

TEST(KXSysSleepTest, SecondsSleepOneSecondAtATime) {
  LogCapture capture("IDLE:9;");
  const auto start = Clock::now();
  // With a null query, every one of the seconds is slept.
  KXSys::sleep(1, nullptr, "one");
  EXPECT_GE(Clock::now() - start, milliseconds(1000));
  EXPECT_TRUE(
      HasRecords(capture, {"IDLE:INF sleep 1 s : \"one\"", "IDLE:INF sleep 1000 ms : \"one\""}));

  capture.clear();
  CountingQuery query(2);  // the second question, before the second second
  KXSys::sleep(3, &query, "three");
  EXPECT_EQ(query.asked(), 2);
  EXPECT_TRUE(
      HasRecords(capture, {"IDLE:INF sleep 3 s : \"three\"", "IDLE:INF sleep 1000 ms : \"three\"",
                           "IDLE:DBG Sleep interrupted due to requested termination : \"three\""}));
}

// ---- Random numbers ----

TEST(KXSysRandomTest, NumbersAreNonZeroAndVary) {
  std::set<unsigned long long> seen;
  // 200 draws must give more than 190 distinct values; a few repeats are tolerated.
  for (int i = 0; i < 200; ++i) {
    const unsigned long long value = KXSys::KXRand();
    EXPECT_NE(value, 0u);
    seen.insert(value);
  }
  EXPECT_GT(seen.size(), 190u);

  unsigned char buffer[64] = {};
  unsigned char guard[8];
  std::memset(guard, 0xEE, sizeof guard);
  KXSys::KXRand(buffer, 32);
  EXPECT_NE(std::vector<unsigned char>(buffer, buffer + 32), std::vector<unsigned char>(32, 0));
  // The bytes past the requested 32 must still be zero.
  EXPECT_EQ(std::vector<unsigned char>(buffer + 32, buffer + 64),
            std::vector<unsigned char>(32, 0));  // nothing past the length
  KXSys::KXRand(buffer, 0);                      // zero bytes are accepted
}

// A replacement generator whose answers the test scripts.
struct FakeGenerator {
  static std::vector<int> results;         // RAND_bytes results, in order; then 1
  static std::vector<unsigned char> fill;  // the bytes a successful call writes, repeated
  static std::vector<std::string> seeds;   // every seed received
  static int calls;

  static int seed(const void* buffer, int size) {
    seeds.emplace_back(static_cast<const char*>(buffer), size);
    return 1;
  }
  static int bytes(unsigned char* buffer, int size) {
    const int index = calls++;
    // Calls beyond the scripted list succeed.
    const int result = index < static_cast<int>(results.size()) ? results[index] : 1;
    if (result == 0) {
      // Pushes a real error code, so the code's ERR_get_error call finds it and puts it into the
      // message.
      ERR_raise(ERR_LIB_RAND, RAND_R_GENERATE_ERROR);
      return 0;
    }
    // A result of -1 writes nothing and is passed back as it is.
    for (int i = 0; result == 1 && i < size; ++i) {
      // Call n copies bytes n*size onward from fill, wrapping around. With 8-byte draws, the third
      // call reads fill[16..23].
      buffer[i] = fill[(index * size + i) % fill.size()];
    }
    return result;
  }
  static int status() { return 1; }
};
std::vector<int> FakeGenerator::results;
std::vector<unsigned char> FakeGenerator::fill;
std::vector<std::string> FakeGenerator::seeds;
int FakeGenerator::calls = 0;

class KXSysFakeRandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeGenerator::results.clear();
    // A fill of 1 keeps every draw non-zero, so KXRand makes a single call unless a test says
    // otherwise.
    FakeGenerator::fill = {1};
    FakeGenerator::seeds.clear();
    FakeGenerator::calls = 0;
    ERR_clear_error();
    // The real method is saved here and restored in TearDown, so later tests draw from the real
    // generator.
    saved_ = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&method_), 1);
  }
  void TearDown() override { RAND_set_rand_method(saved_); }

  // Runs `call`, which must throw, and checks its record and the trace.
  template <typename Call>
  void expectThrows(Call call, const std::string& message) {
    LogCapture capture;
    try {
      call();
      ADD_FAILURE() << "no exception for " << message;
    } catch (const KXException& e) {
      char address[32];
      // The trace record names the exception object's address in %#lx form, so the expected record
      // is built the same way.
      std::snprintf(address, sizeof address, "%#lx", reinterpret_cast<unsigned long>(&e));
      EXPECT_TRUE(HasRecords(
          capture, {"EXCP:ERR NET: " + message, std::string("EXCP:ERR ECT - @") + address}));
    }
  }

  // OpenSSL's RAND_METHOD order is seed, bytes, cleanup, add, pseudorand, status; pseudorand also
  // goes to the fake.
  RAND_METHOD method_ = {FakeGenerator::seed,  FakeGenerator::bytes, nullptr, nullptr,
                         FakeGenerator::bytes, FakeGenerator::status};
  const RAND_METHOD* saved_ = nullptr;
};

TEST_F(KXSysFakeRandomTest, GeneratorIsSeededOnceWithTheTime) {
  // Clearing the flag makes this KXRand call seed the fake generator.
  KXSys::_randInit = false;
  const unsigned long long before = KXSys::timeMs();
  KXSys::KXRand();
  const unsigned long long after = KXSys::timeMs();
  unsigned char buffer[4];
  KXSys::KXRand(buffer, sizeof buffer);
  ASSERT_EQ(FakeGenerator::seeds.size(), 1u);
  // 8 bytes: the seed is the unsigned long long time taken by _initRandom.
  ASSERT_EQ(FakeGenerator::seeds[0].size(), 8u);
  unsigned long long seed = 0;
  std::memcpy(&seed, FakeGenerator::seeds[0].data(), sizeof seed);
  EXPECT_GE(seed, before);
  EXPECT_LE(seed, after);
}

TEST_F(KXSysFakeRandomTest, ZeroIsDrawnAgain) {
  FakeGenerator::fill = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  // Calls 0 and 1 copy the first 16 zero bytes; call 2 copies fill[16..23], whose first byte is 7.
  EXPECT_EQ(KXSys::KXRand(), 7u);  // two draws of 0 first
  EXPECT_EQ(FakeGenerator::calls, 3);
}

TEST_F(KXSysFakeRandomTest, GeneratorErrorsAreThrown) {
  // The error code that the failed draw leaves in the error queue.
  const unsigned long code = ERR_PACK(ERR_LIB_RAND, 0, RAND_R_GENERATE_ERROR);
  FakeGenerator::results = {0};
  expectThrows([] { KXSys::KXRand(); },
               "random (init): RAND_bytes error : " + std::to_string(code));
  FakeGenerator::results = {1, -1};
  FakeGenerator::calls = 0;
  // The first call succeeds with zeros, so KXRand draws again and hits the scripted -1.
  FakeGenerator::fill = {0};  // the first draw gives 0, the second fails
  expectThrows([] { KXSys::KXRand(); },
               "random (init): RAND_bytes error (not supported by the current RAND method)");

  unsigned char buffer[8];
  FakeGenerator::results = {0};
  FakeGenerator::calls = 0;
  expectThrows([&] { KXSys::KXRand(buffer, sizeof buffer); },
               "random: RAND_bytes error : " + std::to_string(code));
  FakeGenerator::results = {-1};
  FakeGenerator::calls = 0;
  expectThrows([&] { KXSys::KXRand(buffer, sizeof buffer); },
               "random: RAND_bytes error (not supported by the current RAND method)");
}

// ---- Exits ----

void sayBye() {
  // Writes to stderr, where EXPECT_EXIT matches its pattern.
  std::fputs("exit handlers ran\n", stderr);
}

TEST(KXSysExitDeathTest, ExitsWithTheirStatus) {
  EXPECT_EXIT(KXSys::exitRLDB(), ::testing::ExitedWithCode(97), "");
  EXPECT_EXIT(KXSys::exitErr(3), ::testing::ExitedWithCode(3), "");
  // The message only appears if exitNoErr runs the atexit handlers.
  EXPECT_EXIT(
      {
        std::atexit(sayBye);
        KXSys::exitNoErr();
      },
      ::testing::ExitedWithCode(0), "exit handlers ran");
}

}  // namespace
