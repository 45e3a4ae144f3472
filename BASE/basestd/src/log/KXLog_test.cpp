/*
 * Exercises the logger end to end through the real KXLOG statement: thresholds from level strings,
 * labels and source lines in records, lazy evaluation of filtered statements, sinks, failure paths
 * and threads. Most tests gather records with kxtest::LogCapture, whose optional argument is a
 * level string. They compare records as "MODULE:LEVEL message" text or through its message lists.
 * Several tests change the shared logger's sink or thresholds or destroy it, and LevelStrings ends
 * by putting the default thresholds back with _init.
 */
#include "BASE/basestd/src/log/KXLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"

namespace {

// KXLOG expands to use this name as the record's file label.
static const char kLogSource[] = "BASE/basestd/src/log/KXLog_test";

using ::kxtest::HasNoRecord;
using ::kxtest::HasRecords;
using ::kxtest::LogCapture;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Builds one record through the real log statement and returns its message.
template <typename Build>
std::string messageOf(Build build) {
  // ROOT at 9 lets every level through. The last ROOT message is returned, or "<no record>" when
  // nothing was logged.
  LogCapture capture("ROOT:9;");
  build();
  const std::vector<std::string> messages = capture.messages("ROOT");
  return messages.empty() ? "<no record>" : messages.back();
}

// Logs at NFY (0), which passes any threshold, so only the inserted values decide the message.
#define MESSAGE_OF(...) messageOf([&] { KXLOG(KXLOGM_ROOT, KXLOG_NFY, __VA_ARGS__); })

TEST(KXLogTest, FreshLoggerFiltersAboveErr) {
  LogCapture capture;
  KXLOG(KXLOGM_OSAL, KXLOG_ERR, "err");
  KXLOG(KXLOGM_OSAL, KXLOG_WRN, "wrn");
  KXLOG(KXLOGM_OSAL, KXLOG_NFY, "nfy");
  KXLOG(KXLOGM_OSAL, KXLOG_EL2, "el2");
  // With thresholds at ERR (2), WRN (3) is dropped, while NFY (0), EL2 (1) and ERR pass.
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR err", "OSAL:NFY nfy", "OSAL:EL2 el2"}));
  for (int module = 0; module < KXLOGM_COUNT; ++module) {
    EXPECT_EQ(KXLog::getLogger()->threshold(module), KXLOG_ERR) << KXLOG_MODULES[module];
  }
}

TEST(KXLogTest, RecordsCarryLabelsSourceFileAndLine) {
  // The leading "7;" is skipped, and OSAL at 8 lets the DGB (8) record through.
  LogCapture capture("7;OSAL:8;");
  const int line = __LINE__ + 1;
  KXLOG(KXLOGM_OSAL, KXLOG_DGB, "dump");
  const std::vector<kxtest::Record> records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].module, "OSAL");
  EXPECT_EQ(records[0].level, "DGB");
  EXPECT_EQ(records[0].file, "BASE/basestd/src/log/KXLog_test");
  EXPECT_EQ(records[0].line, line);
}

TEST(KXLogTest, LabelTablesAreFourAndThreeLetters) {
  for (int module = 0; module < KXLOGM_COUNT; ++module) {
    const std::string label = KXLOG_MODULES[module];
    ASSERT_EQ(label.size(), 4u);
    for (char c : label) {
      EXPECT_TRUE(c >= 'A' && c <= 'Z') << label;
    }
  }
  EXPECT_STREQ(KXLOG_MODULES[KXLOGM_OSAL], "OSAL");
  EXPECT_STREQ(KXLOG_MODULES[KXLOGM_EXCP], "EXCP");
  EXPECT_STREQ(KXLOG_MODULES[KXLOGM_MULT], "MULT");
  const std::vector<std::string> levels(KXLOG_LEVELS, KXLOG_LEVELS + KXLOG_LEVEL_COUNT);
  EXPECT_EQ(levels, (std::vector<std::string>{"NFY", "EL2", "ERR", "WRN", "INF", "DBG", "DBG",
                                              "DBG", "DGB", "DBG"}));
}

struct LevelCase {
  const char* config;
  std::vector<std::pair<KXLogMType, int>> thresholds;  // modules not named stay at 2
  const char* stderrText;
};

TEST(KXLogTest, LevelStrings) {
  // Cases cover a plain entry, a skipped leading digit, empty and blank strings, and an unknown
  // but well-formed label. They also cover stops at a line end or blank, and bad entries that stop
  // parsing after the good ones before them. "12;" is not a single digit, so it is not skipped and
  // fails the entry check.
  const LevelCase cases[] = {
      {"ROOT:5;", {{KXLOGM_ROOT, 5}}, ""},
      {"3;OSAL:4;EXCP:1;", {{KXLOGM_OSAL, 4}, {KXLOGM_EXCP, 1}}, ""},
      {"7;", {}, ""},
      {"", {}, ""},
      {" ", {}, ""},
      {"ZZZZ:9;", {}, ""},  // well formed, no such module: silently ignored
      {"ROOT:5;\nOSAL:4;", {{KXLOGM_ROOT, 5}}, ""},  // a line end ends the string
      {"ROOT:5; OSAL:4;", {{KXLOGM_ROOT, 5}}, ""},   // so does a blank
      // Bad entries stop parsing; entries before them stay applied.
      {"ROOT:5;osal:4;", {{KXLOGM_ROOT, 5}}, "KXLog::readConfig -> bad config ([...];osal:4;)\n"},
      {"ROOT:5;BAD", {{KXLOGM_ROOT, 5}}, "KXLog::readConfig -> bad config ([...];BAD)\n"},
      {"ROOT:x;", {}, "KXLog::readConfig -> bad config ([...];ROOT:x;)\n"},
      {"ROOT5;", {}, "KXLog::readConfig -> bad config ([...];ROOT5;)\n"},
      {"ROOT:5", {}, "KXLog::readConfig -> bad config ([...];ROOT:5)\n"},  // no ';'
      {"12;ROOT:5;", {}, "KXLog::readConfig -> bad config ([...];12;ROOT:5;)\n"},
  };
  KXLog* logger = KXLog::getLogger();
  for (const LevelCase& c : cases) {
    // Setting OSAL and ROOT to 9 first shows that each setLevels call starts again from the
    // defaults.
    logger->setLevels("OSAL:9;ROOT:9;");  // must be forgotten by the next call
    CaptureStderr();
    logger->setLevels(c.config);
    EXPECT_EQ(GetCapturedStderr(), c.stderrText) << c.config;
    for (int module = 0; module < KXLOGM_COUNT; ++module) {
      int expected = KXLOG_DEFAULT_THRESHOLD;
      for (const auto& [named, value] : c.thresholds) {
        if (named == module) {
          expected = value;
        }
      }
      EXPECT_EQ(logger->threshold(module), expected)
          << "config \"" << c.config << "\" module " << KXLOG_MODULES[module];
    }
  }
  // Puts every threshold back to ERR for the tests that follow.
  logger->_init();
}

TEST(KXLogTest, RootAtFiveEmitsDebugButNotLevelSix) {
  LogCapture capture("ROOT:5;");
  KXLOG(KXLOGM_ROOT, KXLOG_DBG, "five");
  KXLOG(KXLOGM_ROOT, KXLOG_DBG6, "six");
  KXLOG(KXLOGM_OSAL, KXLOG_WRN, "osal wrn");
  // DBG (5) meets ROOT's threshold of 5, DBG6 (6) is above it, and OSAL's WRN (3) is above its
  // default of 2.
  EXPECT_TRUE(HasRecords(capture, {"ROOT:DBG five"}));
}

TEST(KXLogTest, FilteredStatementEvaluatesNothing) {
  LogCapture capture;
  int evaluations = 0;
  auto touch = [&] { return ++evaluations; };
  // DBG (5) is above the default threshold of 2, so touch() is never called.
  KXLOG(KXLOGM_ROOT, KXLOG_DBG, "value " << touch());
  EXPECT_EQ(evaluations, 0);
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, "value " << touch());
  EXPECT_EQ(evaluations, 1);
  // The passing ERR statement runs touch() once, so the message reads "value 1".
  EXPECT_TRUE(HasRecords(capture, {"ROOT:ERR value 1"}));
}

TEST(KXLogTest, ShorterRecordAfterLongerOneEndsAtItsOwnNul) {
  LogCapture capture;
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, "abcdef");
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, "ab");
  // The shared builder is reused; "ab" arriving without "cdef" shows that the second message ends
  // at its own NUL.
  EXPECT_TRUE(HasRecords(capture, {"ROOT:ERR abcdef", "ROOT:ERR ab"}));
}

TEST(KXLogTest, Inserters) {
  const char* nullText = nullptr;
  const void* nullPointer = nullptr;
  const unsigned char bytes[] = "uc";
  // Expected renderings from the builder: null character pointers as "(null)", bools as words, a
  // null pointer as "@0", and an unknown base or spec as a bracketed marker.
  EXPECT_EQ(MESSAGE_OF(nullText), "(null)");
  EXPECT_EQ(MESSAGE_OF(static_cast<const unsigned char*>(nullptr)), "(null)");
  EXPECT_EQ(MESSAGE_OF(bytes), "uc");
  EXPECT_EQ(MESSAGE_OF(true << " " << false), "true false");
  EXPECT_EQ(MESSAGE_OF(nullPointer), "@0");
  EXPECT_EQ(MESSAGE_OF(static_cast<char>(65) << static_cast<unsigned char>(66)), "AB");
  EXPECT_EQ(MESSAGE_OF(std::string("str")), "str");
  EXPECT_EQ(MESSAGE_OF(static_cast<short>(-3)
                       << ' ' << 4u << ' ' << -5L << ' ' << 6ULL << ' ' << 1.5 << ' ' << 2.5f),
            "-3 4 -5 6 1.5 2.5");
  // DEC at the end resets the base, so the next MESSAGE_OF starts in decimal.
  EXPECT_EQ(MESSAGE_OF(KXStreamLogger::HEX << 255 << KXStreamLogger::DEC), "ff");
  EXPECT_EQ(MESSAGE_OF(KXStreamLogger::OCT << 8 << KXStreamLogger::DEC << " " << 8), "10 8");
  EXPECT_EQ(MESSAGE_OF(static_cast<KXStreamLogger::Base>(7) << 10), " < unknown base 7 > 10");
  EXPECT_EQ(MESSAGE_OF("a" << KXStreamLogger::END_OF_LINE << "b"), "a\nb");
  EXPECT_EQ(MESSAGE_OF(static_cast<KXStreamLogger::Spec>(3)), " < unknown spec 3 > ");
}

TEST(KXLogTest, PointerPrintsHexWithPrefixThenRestoresDecimal) {
  int local = 0;
  void* address = &local;
  char expected[64];
  // "%#lx" prints the address with a 0x prefix, matching the builder's "@" form of a pointer.
  std::snprintf(expected, sizeof expected, "@%#lx 17",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
  // Even when the stream was left in octal, the address is hexadecimal and the
  // number after it is decimal again.
  EXPECT_EQ(MESSAGE_OF(KXStreamLogger::OCT << address << " " << 17), expected);
}

TEST(KXLogTest, FormattingStateCarriesOverBetweenRecords) {
  LogCapture capture;
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, KXStreamLogger::HEX << 255);
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, 255 << KXStreamLogger::DEC);
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, 255);
  // HEX set in the first record still applies to the second, whose trailing DEC makes the third
  // print 255.
  EXPECT_TRUE(HasRecords(capture, {"ROOT:ERR ff", "ROOT:ERR ff", "ROOT:ERR 255"}));
}

class Printable : public KXStreamLoggerImpl {
 public:
  void print(std::ostringstream& stream) const override { stream << "<printable>"; }
};

TEST(KXLogTest, AdapterPrintsTheWrappedObject) {
  Printable printable;
  EXPECT_EQ(MESSAGE_OF("x " << KXStreamLoggerAdapter(printable) << " y"), "x <printable> y");
}

TEST(KXLogTest, BuiltInSinkLineFormat) {
  KXLog::KXLogDefCb sink;
  CaptureStdout();
  sink.log(500, 6699, "OSAL", "ERR", "x", 12, "function", "m");
  // pid 500 is 0x1f4 and thread 6699 is 0x1a2b; the function argument is not printed.
  EXPECT_EQ(GetCapturedStdout(), "0x1f4,0x1a2b - OSAL:ERR [ x:12 ] - m\n");
}

TEST(KXLogTest, FreshLoggerWritesToStandardOutput) {
  KXLog* logger = KXLog::getLogger();
  ASSERT_EQ(logger->sink(), logger->defaultSink());
  CaptureStdout();
  const int line = __LINE__ + 1;
  KXLOG(KXLOGM_OSAL, KXLOG_ERR, "to stdout");
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find(" - OSAL:ERR [ BASE/basestd/src/log/KXLog_test:" + std::to_string(line) +
                     " ] - to stdout\n"),
            std::string::npos)
      << out;
  // The line starts with the pid in hex.
  EXPECT_EQ(out.rfind("0x", 0), 0u) << out;
}

TEST(KXLogTest, NullSinkEmitsNothing) {
  LogCapture capture;
  KXLog* logger = KXLog::getLogger();
  // A null sink makes enabled() false, so the message is never built and evaluations stays 0.
  logger->setSink(nullptr);
  int evaluations = 0;
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "silenced " << ++evaluations);
  EXPECT_EQ(evaluations, 0);
  {
    // prepareLog expects _lock to be held, as in a log statement. With a null sink it returns
    // before calling anything.
    KXLockGuard guard(logger->_lock);
    logger->prepareLog(KXLOGM_ROOT, KXLOG_NFY, "f", 1, "");  // returns at once
  }
  // Putting the capture back as the sink shows that nothing reached it while silenced.
  logger->setSink(&capture);
  EXPECT_TRUE(HasNoRecord(capture));
}

class ThrowingSink : public KXLogCb {
 public:
  void log(unsigned int, unsigned long long, const char*, const char*, const char*, int,
           const char*, const char*) override {
    throw std::runtime_error("sink failed");
  }
};

TEST(KXLogTest, ExceptionFromSinkPassesThroughAndReleasesTheLock) {
  LogCapture capture;
  ThrowingSink throwing;
  KXLog::getLogger()->setSink(&throwing);
  // A std::runtime_error is not a std::ios_base::failure, so the statement's catch lets it
  // through, and unwinding the KXLockGuard releases _lock.
  EXPECT_THROW(KXLOG(KXLOGM_ROOT, KXLOG_ERR, "lost"), std::runtime_error);
  KXLog::getLogger()->setSink(&capture);
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, "after");  // would deadlock if the lock were still held
  EXPECT_TRUE(HasRecords(capture, {"ROOT:ERR after"}));
}

class FailingPrintable : public KXStreamLoggerImpl {
 public:
  void print(std::ostringstream& stream) const override { stream.setstate(std::ios::badbit); }
};

// A named function, so that the missed-record report, which prints __func__, can be checked.
void logWithBrokenStream() {
  FailingPrintable failing;
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, "broken " << KXStreamLoggerAdapter(failing));
}

TEST(KXLogTest, StreamFailureIsReportedAsMissedAndTheNextRecordWorks) {
  LogCapture capture;
  CaptureStderr();
  logWithBrokenStream();
  const std::string err = GetCapturedStderr();
  // rfind with position 0 tests that the report starts with this prefix.
  EXPECT_EQ(err.rfind("Log error (missed): logWithBrokenStream (line ", 0), 0u) << err;
  EXPECT_TRUE(HasNoRecord(capture));
  KXLOG(KXLOGM_ROOT, KXLOG_ERR, "next");
  EXPECT_TRUE(HasRecords(capture, {"ROOT:ERR next"}));
}

TEST(KXLogTest, DestroyLoggerStartsAFreshOne) {
  KXLog* before = KXLog::getLogger();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(KXLog::getLogger(), before);
  before->setLevels("ROOT:7;");
  KXLog::destroyLogger();
  KXLog* after = KXLog::getLogger();
  ASSERT_NE(after, nullptr);
  // The fresh logger has default thresholds and the built-in sink, whatever the old one held.
  EXPECT_EQ(after->threshold(KXLOGM_ROOT), KXLOG_ERR);
  EXPECT_EQ(after->sink(), after->defaultSink());
}

TEST(KXLogTest, ConcurrentFirstUseCreatesOneLogger) {
  KXLog::destroyLogger();
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  KXLog* seen[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Every thread spins until all eight have started, so their first getLogger calls overlap
      // right after the logger was destroyed.
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      seen[i] = KXLog::getLogger();
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (KXLog* logger : seen) {
    // createLogger rechecks under the singleton guard, so every thread gets the same logger.
    EXPECT_EQ(logger, seen[0]);
  }
}

TEST(KXLogTest, ManyThreadsLogWholeRecords) {
  LogCapture capture;
  constexpr int kThreads = 8;
  constexpr int kRecords = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        // Alternate long and short records so a torn record would show.
        if (i % 2 == 0) {
          KXLOG(KXLOGM_ROOT, KXLOG_ERR, "thread " << t << " record " << i << " padding padding");
        } else {
          KXLOG(KXLOGM_ROOT, KXLOG_ERR, "thread " << t << " record " << i);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::vector<std::string> messages = capture.messages("ROOT");
  // 8 threads of 5000 records each make 40000 messages.
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kRecords));
  std::vector<int> next(kThreads, 0);
  for (const std::string& message : messages) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "thread %d record %d", &t, &i), 2) << message;
    ASSERT_TRUE(t >= 0 && t < kThreads) << message;
    ASSERT_EQ(i, next[t]) << message;  // each thread's records arrive in order, none lost
    const std::string expected = "thread " + std::to_string(t) + " record " + std::to_string(i) +
                                 (i % 2 == 0 ? " padding padding" : "");
    // Each message must match its expected text whole. Since all threads share one message
    // builder, this shows that the lock covers both building the message and the sink call.
    ASSERT_EQ(message, expected);
    ++next[t];
  }
}

}  // namespace
