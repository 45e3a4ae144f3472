/*
 * Exercises the platform layer of osal_sys.h with GoogleTest: environment access, host identity
 * and UUIDs, the computer name, kernel release parsing, clocks and time zones, and process
 * helpers. Most tests open a LogCapture before the call and compare the exact records, so the
 * wording of each log message is part of what is checked. File-based cases call the osal_internal
 * entry points with paths inside a temporary directory, while the Real tests call the public
 * functions against the running system. Tests that touch process-wide state (environment, time
 * zone, signal handler, priority) go through scoped helpers, restore it themselves or run in a
 * forked child.
 */
#include "BASE/basestd/src/osal/osal_sys.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "BASE/basestd/src/osal/osal_sys_internal.h"
#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/testing/kxtest_env.h"

namespace {

using ::kxtest::HasNoRecord;
using ::kxtest::HasRecords;
using ::kxtest::LogCapture;
using ::kxtest::ScopedEnv;
using ::kxtest::ScopedTimeZone;

// Variable name shared by the environment tests; each one fixes its state through ScopedEnv before
// calling osal_getEnv or osal_setEnv.
constexpr char kKey[] = "KX_OSAL_SYS_TEST_VARIABLE";

// The empty string also passes, so callers check the length separately.
bool isUpperHex(const std::string& text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// ---- Environment ---------------------------------------------------------------

TEST(OsalEnvTest, UnsetVariableGivesTheEmptyStringWithAWarning) {
  ScopedEnv unset(kKey, nullptr);
  LogCapture capture("OSAL:9;");
  char buffer[16];
  // Filling with 'x' makes the following STREQ prove that a terminator was written at buffer[0]
  // for the unset variable.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(osal_getEnv(kKey, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(HasRecords(
      capture, {std::string("OSAL:WRN Could not find environment variable \"") + kKey + "\""}));
}

TEST(OsalEnvTest, UnsetVariableWithoutBufferFails) {
  ScopedEnv unset(kKey, nullptr);
  const std::string warning =
      std::string("OSAL:WRN Could not find environment variable \"") + kKey + "\"";
  char buffer[4] = "abc";
  // Both a null buffer and a real buffer announced with size 0 must fail, each logging the
  // missing-variable warning followed by the size error.
  for (char* target : {static_cast<char*>(nullptr), buffer}) {
    LogCapture capture("OSAL:9;");
    // A null buffer, or a real one announced with a size of 0.
    EXPECT_EQ(osal_getEnv(kKey, target, target == nullptr ? 16 : 0), -1);
    EXPECT_TRUE(HasRecords(capture, {warning, "OSAL:ERR Buffer too small"}));
  }
  // The zero-size call must not have written into the real buffer.
  EXPECT_STREQ(buffer, "abc");
}

TEST(OsalEnvTest, ValueMustFitWithItsTerminator) {
  ScopedEnv set(kKey, "abcd");
  char buffer[8];
  {
    LogCapture capture("OSAL:9;");
    EXPECT_EQ(osal_getEnv(kKey, buffer, 5), 0);  // four characters and the NUL
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_TRUE(HasNoRecord(capture));
  }
  // A known value lets the failed call below be shown to leave the buffer unwritten.
  std::strcpy(buffer, "keep");
  const std::string tooSmall =
      std::string("OSAL:ERR Buffer too small to put result = \"abcd\" for key = \"") + kKey + "\"";
  LogCapture capture("OSAL:9;");
  EXPECT_EQ(osal_getEnv(kKey, buffer, 4), -1);
  EXPECT_STREQ(buffer, "keep");  // untouched
  // A null buffer fails with the same too-small record even with a large size, hence two identical
  // expected records.
  EXPECT_EQ(osal_getEnv(kKey, nullptr, 100), -1);
  EXPECT_TRUE(HasRecords(capture, {tooSmall, tooSmall}));
}

TEST(OsalEnvTest, NullKeyIsABadArgument) {
  LogCapture capture("OSAL:9;");
  char buffer[8];
  EXPECT_EQ(osal_getEnv(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(osal_setEnv(nullptr, "v"), -1);
  EXPECT_EQ(osal_setEnv("K", nullptr), -1);
  // Null arguments are rendered as "(null)" in the records.
  EXPECT_TRUE(HasRecords(capture, {
                                      "OSAL:ERR Bad argument : key = \"(null)\"",
                                      "OSAL:ERR Bad argument : key = \"(null)\" ; value = \"v\"",
                                      "OSAL:ERR Bad argument : key = \"K\" ; value = \"(null)\"",
                                  }));
}

TEST(OsalEnvTest, SetReplacesTheValue) {
  ScopedEnv restore(kKey, "old");
  LogCapture capture("OSAL:9;");
  EXPECT_EQ(osal_setEnv(kKey, "new value"), 0);
  char buffer[32];
  EXPECT_EQ(osal_getEnv(kKey, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "new value");
  EXPECT_STREQ(getenv(kKey), "new value");
  // A name with "=" cannot be set (EINVAL).
  EXPECT_EQ(osal_setEnv("A=B", "v"), -1);
  EXPECT_TRUE(HasRecords(
      capture, {"OSAL:ERR Could not set (22) environment variable \"A=B\" to value : \"v\""}));
}

// ---- Host identity -------------------------------------------------------------

class OsalHostIdTest : public kxtest::TempDirTest {};

TEST_F(OsalHostIdTest, MachineIdIsWrittenInUpperCase) {
  kxtest::writeFile(path("machine-id"), "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  char buffer[OSAL_HOSTID_SIZE];
  std::memset(buffer, 'x', sizeof buffer);
  LogCapture capture("OSAL:9;");
  // The 'x' fill shows that the 32 digits are followed by a written terminator, so
  // OSAL_HOSTID_SIZE covers the digits plus the NUL.
  ASSERT_EQ(osal_internal::getHostUIDFrom(path("machine-id").c_str(), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "3D1219C7C4C5404AAA1F6D2A48ADFDA4");
  // Without a line end as well.
  kxtest::writeFile(path("machine-id"), "0123456789abcdefABCDEF0123456789");
  ASSERT_EQ(osal_internal::getHostUIDFrom(path("machine-id").c_str(), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "0123456789ABCDEFABCDEF0123456789");
  EXPECT_TRUE(HasNoRecord(capture));
}

TEST_F(OsalHostIdTest, BufferOf32BytesIsTooShort) {
  kxtest::writeFile(path("machine-id"), "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  char buffer[32];
  LogCapture capture("OSAL:9;");
  // The id itself reads fine; only the size check fails, and it runs after the file was read.
  EXPECT_EQ(osal_internal::getHostUIDFrom(path("machine-id").c_str(), buffer, sizeof buffer), -1);
  // getHostUIDFrom zeroes the whole buffer before any check, so even a failure leaves an empty
  // string.
  EXPECT_EQ(buffer[0], '\0');  // cleared
  EXPECT_TRUE(HasRecords(capture, {"OSAL:ERR Buffer too short"}));
}

TEST_F(OsalHostIdTest, MissingOrMalformedMachineIdFails) {
  struct Case {
    const char* content;  // null: no file
    const char* record;
  };
  // Error 2 comes from open on a missing file; 22 (EINVAL) from the length and digit checks. The
  // 31-digit case is 32 bytes with its line end, so it passes the length test and fails when the
  // newline is parsed as a hex digit; the 33-byte case fails because its last byte is not a line
  // end.
  const Case cases[] = {
      {nullptr, "OSAL:ERR gethostuuid failed with error 2"},                               // ENOENT
      {"", "OSAL:ERR gethostuuid failed with error 22"},                                   // empty
      {"3d1219c7c4c5404aaa1f6d2a48adfda\n", "OSAL:ERR gethostuuid failed with error 22"},  // 31
      {"3d1219c7c4c5404aaa1f6d2a48adfda4a", "OSAL:ERR gethostuuid failed with error 22"},  // 33
      {"3d1219c7c4c5404aaa1f6d2a48adfdg4", "OSAL:ERR gethostuuid failed with error 22"},   // 'g'
  };
  for (const Case& c : cases) {
    const std::string file = path("machine-id");
    // Removing the file left by the previous case makes the nullptr case really see no file.
    std::remove(file.c_str());
    if (c.content != nullptr) {
      kxtest::writeFile(file, c.content);
    }
    char buffer[OSAL_HOSTID_SIZE];
    LogCapture capture("OSAL:9;");
    EXPECT_EQ(osal_internal::getHostUIDFrom(file.c_str(), buffer, sizeof buffer), -1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_TRUE(HasRecords(capture, {c.record})) << (c.content ? c.content : "(no file)");
  }
}

// Compares the public call with the system's own machine id; when that file cannot be read, the
// call must fail with exactly one record.
TEST(OsalHostIdRealTest, HostUidIsTheMachineId) {
  char buffer[OSAL_HOSTID_SIZE];
  std::ifstream in("/etc/machine-id");
  std::string id;
  if (!(in >> id)) {
    LogCapture capture("OSAL:9;");
    EXPECT_EQ(osal_getHostUID(buffer, sizeof buffer), -1);
    EXPECT_EQ(capture.records().size(), 1u) << capture.dump();
    return;
  }
  ASSERT_EQ(osal_getHostUID(buffer, sizeof buffer), 0);
  for (char& c : id) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(std::string(buffer), id);
}

TEST(OsalUuidTest, TimeBasedUuidsAre32UpperCaseDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    // Eight spare bytes filled with 'x' detect any write beyond the terminator at index 32
    // although only OSAL_HOSTID_SIZE is announced.
    char buffer[OSAL_HOSTID_SIZE + 8];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(osal_genUUID(buffer, OSAL_HOSTID_SIZE), 0);
    ASSERT_EQ(buffer[32], '\0');
    EXPECT_EQ(buffer[33], 'x');  // nothing written past the terminator
    const std::string uuid(buffer);
    EXPECT_EQ(uuid.size(), 32u);
    EXPECT_TRUE(isUpperHex(uuid)) << uuid;
    // In the 32-digit form without dashes, index 12 holds the version digit.
    EXPECT_EQ(uuid[12], '1') << "not a time-based (version 1) UUID: " << uuid;
    seen.insert(uuid);
  }
  // All 100 UUIDs must differ.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(OsalUuidTest, BufferOf32BytesIsTooSmall) {
  char buffer[32];
  LogCapture capture("OSAL:9;");
  EXPECT_EQ(osal_genUUID(buffer, sizeof buffer), -1);
  EXPECT_TRUE(
      HasRecords(capture, {"OSAL:ERR osal_genUUID -> buffer too small (32 B ; 33 B needed)"}));
}

// ---- Computer name ---------------------------------------------------------------

class OsalComputerNameTest : public kxtest::TempDirTest {
 protected:
  // The computer name for a machine-info file holding `content`.
  int nameFor(const std::string& content, unsigned char* buffer, unsigned int size) {
    // Overwrites the file on each call, so one fixture can try several contents.
    kxtest::writeFile(path("machine-info"), content);
    return osal_internal::getComputerNameFrom(path("machine-info").c_str(), buffer, size);
  }

  // Mirrors the fallback of getComputerNameFrom: a 1025-byte zeroed buffer with one byte kept back
  // so the name stays terminated.
  static std::string hostname() {
    char host[1025] = {};
    gethostname(host, sizeof host - 1);
    return host;
  }
};

TEST_F(OsalComputerNameTest, PrettyHostnameInItsQuotingForms) {
  struct Case {
    const char* content;
    const char* name;
  };
  // Covers double quotes with escapes, single quotes taken literally, a bare value, backslash
  // escapes for a backslash and a quote, and a UTF-8 value in a file without a final line end; the
  // second case also shows that other keys are ignored.
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Ana's Mac\"\n", "Ana's Mac"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME='Quoted \"one\"'\nDEPLOYMENT=x\n", "Quoted \"one\""},
      {"PRETTY_HOSTNAME=bare\n", "bare"},
      {"PRETTY_HOSTNAME=\"back\\\\slash \\\"q\\\"\"\n", "back\\slash \"q\""},
      {"PRETTY_HOSTNAME=\"Caf\xC3\xA9\"", "Caf\xC3\xA9"},  // no line end
  };
  for (const Case& c : cases) {
    unsigned char buffer[64];
    LogCapture capture("OSAL:9;");
    ASSERT_EQ(nameFor(c.content, buffer, sizeof buffer), 0) << c.content;
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.name);
    EXPECT_TRUE(HasNoRecord(capture));
  }
}

TEST_F(OsalComputerNameTest, HostnameWhenNoPrettyNameIsSet) {
  // An empty file, an empty value and a file without the key all fall back to gethostname.
  for (const char* content : {"", "PRETTY_HOSTNAME=\n", "ICON_NAME=computer\n"}) {
    unsigned char buffer[1025];
    ASSERT_EQ(nameFor(content, buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), hostname());
  }
  unsigned char buffer[1025];
  // A missing file also falls back: the stream fails and no line is read.
  ASSERT_EQ(osal_internal::getComputerNameFrom(path("missing").c_str(), buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), hostname());
  // On the real system some name must come back.
  ASSERT_EQ(osal_getcomputername(buffer, sizeof buffer), 0);
  EXPECT_FALSE(std::string(reinterpret_cast<char*>(buffer)).empty());
}

TEST_F(OsalComputerNameTest, OnlyWholeCharactersAndTheTerminatorMustFit) {
  // "Caf" and a two-byte e acute: five bytes.
  const std::string content = "PRETTY_HOSTNAME=Caf\xC3\xA9\n";
  struct Case {
    unsigned int size;
    int result;
    const char* name;    // when the result is 0
    const char* record;  // when it is -1
  };
  // Tracing getComputerNameFrom: with size 6 all five bytes fit and the NUL goes at index 5; with
  // 5 the written count equals the size, leaving no room for the NUL; with 4 "Caf" fits and the
  // two-byte character would need bytes 3 and 4, so copying stops at 3; with 3 "Caf" fills the
  // buffer; with 0 nothing is written, which is checked before the size.
  const Case cases[] = {
      {6, 0, "Caf\xC3\xA9", nullptr},
      {5, -1, nullptr, "OSAL:ERR Buffer too short to get computer name"},  // no room for the NUL
      {4, 0, "Caf", nullptr},  // the e acute does not fit whole
      {3, -1, nullptr, "OSAL:ERR Buffer too short to get computer name"},
      {0, -1, nullptr, "OSAL:EL2 Error converting computer name"},
  };
  for (const Case& c : cases) {
    unsigned char buffer[16];
    LogCapture capture("OSAL:9;");
    ASSERT_EQ(nameFor(content, buffer, c.size), c.result) << c.size;
    if (c.result == 0) {
      EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.name);
      EXPECT_TRUE(HasNoRecord(capture));
    } else {
      EXPECT_TRUE(HasRecords(capture, {c.record})) << c.size;
    }
  }
  // A name that starts with a character wider than the buffer converts nothing.
  unsigned char buffer[4];
  LogCapture capture("OSAL:9;");
  // The three-byte character cannot fit in two bytes, so nothing is written and the conversion
  // error is logged rather than the size error.
  EXPECT_EQ(nameFor("PRETTY_HOSTNAME=\xE2\x82\xAC\n", buffer, 2), -1);
  EXPECT_TRUE(HasRecords(capture, {"OSAL:EL2 Error converting computer name"}));
}

TEST_F(OsalComputerNameTest, MalformedBytesBecomeQuestionMarks) {
  unsigned char buffer[16];
  // getline strips the line end, so the trailing C3 is a lead byte with no continuation left and
  // becomes "?" like the FF byte.
  ASSERT_EQ(nameFor("PRETTY_HOSTNAME=a\xFF"
                    "b\xC3\n",
                    buffer, sizeof buffer),
            0);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "a?b?");
}

// ---- Kernel release ----------------------------------------------------------------

TEST(OsalReleaseTest, MajorIsTheNumberBeforeTheFirstDot) {
  struct Case {
    const char* release;
    int result;
    int major;
  };
  // Only a positive leading number is accepted; on failure the output stays at its initial 0. The
  // last call shows a null output pointer is accepted.
  const Case cases[] = {
      {"18.7.0", 0, 18}, {"6.1.0-18-amd64", 0, 6}, {"23", 0, 23}, {"0.1", -1, 0}, {"abc", -1, 0},
      {"", -1, 0},       {"-3.2", -1, 0},
  };
  for (const Case& c : cases) {
    char text[32];
    std::strcpy(text, c.release);
    int major = 0;
    EXPECT_EQ(osal_internal::releaseMajor(text, &major), c.result) << c.release;
    EXPECT_EQ(major, c.major) << c.release;
  }
  char text[] = "5.2";
  EXPECT_EQ(osal_internal::releaseMajor(text, nullptr), 0);
}

TEST(OsalReleaseTest, RunningKernelMajor) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  LogCapture capture("OSAL:9;");
  int major = 0;
  ASSERT_EQ(osal_macOSReleaseGet(&major), 0);
  // On Linux the major comes from the kernel release reported by uname, so it must match atoi of
  // that string.
  EXPECT_EQ(major, std::atoi(names.release));
  EXPECT_GT(major, 0);
  EXPECT_TRUE(HasNoRecord(capture));
}

// ---- Clocks, sleeping, time zones -----------------------------------------------

TEST(OsalTimeTest, MillisecondsFollowTheWallClock) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // Bracketing the two calls between system clock reads shows that osal_getMs returns wall-clock
  // milliseconds since the epoch and never goes backwards between calls.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  unsigned long long first = 0;
  unsigned long long second = 0;
  ASSERT_EQ(osal_getMs(&first), 0);
  ASSERT_EQ(osal_getMs(&second), 0);
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(first, static_cast<unsigned long long>(before));
  EXPECT_LE(first, second);
  EXPECT_LE(second, static_cast<unsigned long long>(after));
  EXPECT_EQ(osal_getMs(nullptr), 0);
}

TEST(OsalTimeTest, SleepLogsAndSleeps) {
  LogCapture capture("OSAL:6;");
  // Even a zero-length sleep logs its debug record.
  EXPECT_EQ(osal_doSleep(0), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(osal_doSleep(30), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_TRUE(HasRecords(capture, {"OSAL:DBG Sleeping 0 ms", "OSAL:DBG Sleeping 30 ms"}));
}

// Installed only so that SIGALRM interrupts the sleep instead of ending the process.
void onAlarm(int) {}

TEST(OsalTimeTest, InterruptedSleepReturnsAtOnce) {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = onAlarm;  // no SA_RESTART: the sleep sees EINTR
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  struct itimerval timer = {};
  // A one-shot 50 ms timer: it_interval stays zero.
  timer.it_value.tv_usec = 50000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  LogCapture capture("OSAL:9;");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(osal_doSleep(10000), 0);
  // Ending far below the requested 10 s shows that the interrupted sleep was not resumed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(HasRecords(capture, {"OSAL:DBG Sleeping 10000 ms"}));
  // Puts back the handler saved before the test.
  sigaction(SIGALRM, &previous, nullptr);
}

TEST(OsalTimeTest, FormattedTimeIsLocal) {
  unsigned char buffer[64];
  {
    // POSIX TZ strings: the offset sign is inverted, so "XXX-1" is one hour east of UTC. The 1000
    // ms input lands one second after the epoch.
    ScopedTimeZone utc("UTC0");
    ASSERT_EQ(osal_formated_time(buffer, true, 1000), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "1970/01/01, 00:00:01");
  }
  ScopedTimeZone east("XXX-1");
  ASSERT_EQ(osal_formated_time(buffer, false, 1000), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "1970/01/01, 01:00:01");
  // Milliseconds are dropped: only the whole seconds of the input appear in the text.
  ASSERT_EQ(osal_formated_time(buffer, false, 1700000000123ULL), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "2023/11/14, 23:13:20");

  // 0 means now: the text is that of the current second (or the next one).
  const time_t before = time(nullptr);
  ASSERT_EQ(osal_formated_time(buffer, false, 0), 0);
  std::set<std::string> candidates;
  // The call may cross a second boundary, so both the second read before it and the next one are
  // accepted.
  for (time_t t = before; t <= before + 1; ++t) {
    char text[64];
    struct tm local;
    localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y/%m/%d, %H:%M:%S", &local);
    candidates.insert(text);
  }
  EXPECT_EQ(candidates.count(reinterpret_cast<char*>(buffer)), 1u) << buffer;
}

TEST(OsalTimeTest, TimeZoneOffsets) {
  struct Case {
    const char* zone;
    int now;  // INT32_MIN: depends on the date, checked against tm_gmtoff
    int ini;
  };
  const Case cases[] = {
      {"UTC0", 0, 0},
      {"XXX-1", 3600, 3600},  // one hour east, no summer time
      {"XXX+3", -10800, -10800},
      {"XXX-5:30", 19800, 19800},
      {"CET-1CEST,M3.5.0,M10.5.0/3", INT32_MIN, 3600},   // winter offset at the fixed instant
      {"AAA-10BBB,M10.1.0,M4.1.0/3", INT32_MIN, 39600},  // southern summer at the instant
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    LogCapture capture("OSAL:9;");
    // A sentinel value shows that the functions really wrote their outputs.
    int now = 12345;
    int ini = 12345;
    ASSERT_EQ(osal_getTZOffset(&now), 0) << c.zone;
    ASSERT_EQ(osal_getIniTZOffset(&ini), 0) << c.zone;
    int expectedNow = c.now;
    // For zones with summer time the current offset depends on today's date, so the expected value
    // is taken from tm_gmtoff for the same zone.
    if (expectedNow == INT32_MIN) {
      const time_t t = time(nullptr);
      struct tm local;
      localtime_r(&t, &local);
      expectedNow = static_cast<int>(local.tm_gmtoff);
    }
    // Offsets are in seconds east of UTC: "XXX+3" gives -10800 and "XXX-5:30" gives 19800.
    EXPECT_EQ(now, expectedNow) << c.zone;
    EXPECT_EQ(ini, c.ini) << c.zone;
    EXPECT_EQ(osal_getTZOffset(nullptr), 0);
    EXPECT_TRUE(HasNoRecord(capture));
  }
}

TEST(OsalTimeTest, RunTimeCountsFromSystemStart) {
  std::ifstream in("/proc/uptime");
  double before = 0;
  ASSERT_TRUE(in >> before);
  const std::uint64_t secs = osal_getRunTimeSecs();
  // /proc/uptime starts with seconds since boot; the bounds leave room for truncation and the time
  // between the two reads.
  EXPECT_GE(secs + 1, static_cast<std::uint64_t>(before));
  EXPECT_LE(secs, static_cast<std::uint64_t>(before) + 2);
}

// ---- Process ----------------------------------------------------------------------

TEST(OsalProcessTest, TrivialFunctions) {
  // Fixed answers on this platform, and a block from osal_procAlloc must be writable over its
  // whole size before being freed.
  EXPECT_TRUE(osal_EnableBackupRestorePrivileges());
  EXPECT_FALSE(osal_isJemallocEnabled());
  void* block = osal_procAlloc(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xA5, 64);
  osal_procFree(block);
}

void sayBye() {
  std::fputs("exit handlers ran\n", stderr);
}

TEST(OsalProcessDeathTest, ExitRunsExitHandlers) {
  // EXPECT_EXIT runs the body in a child; the stderr text can only appear if osal_exit lets atexit
  // handlers run.
  EXPECT_EXIT(
      {
        std::atexit(sayBye);
        osal_exit(5);
      },
      ::testing::ExitedWithCode(5), "exit handlers ran");
}

// Niceness of the caller's process group.
int groupNiceness() {
  // getpriority can legitimately return -1, so errno is cleared first to let a caller tell that
  // value from a failure.
  errno = 0;
  return getpriority(PRIO_PGRP, 0);
}

// Runs `body` in a child that leads a process group of its own (priority
// changes must not reach the test runner) with the probe not yet made; the
// child exits with `body`'s result.
template <typename Body>
void inOwnProcessGroup(Body body) {
  // The child leads its own process group, resets both probe flags so the probe runs again, and
  // ends with std::_Exit so that the body's result becomes the exit code without running exit
  // handlers.
  EXPECT_EXIT(
      {
        setpgid(0, 0);
        canRaisePriorityChecked = false;
        canRaisePriority = false;
        std::_Exit(body());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OsalProcessDeathTest, PriorityMovesByTheDeltaWhenItCanBeRaised) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "raising the priority needs root";
  }
  inOwnProcessGroup([] {
    // The expected values 4, -4 and then 7 show that each call sets the group niceness to plus or
    // minus BASE_POSIX_PRIORITY_DELTA rather than adding to the current value, and that the probe
    // found raising possible.
    osal_AdjustProcessPriority(true);
    if (!canRaisePriorityChecked || !canRaisePriority || groupNiceness() != 4) {
      return 1;
    }
    osal_AdjustProcessPriority(false);
    if (groupNiceness() != -4) {
      return 2;
    }
    BASE_POSIX_PRIORITY_DELTA = 7;
    osal_AdjustProcessPriority(true);
    return groupNiceness() == 7 ? 0 : 3;
  });
}

TEST(OsalProcessDeathTest, PriorityIsLeftAloneWhenItCannotBeRaised) {
  inOwnProcessGroup([] {
    // An unprivileged user may lower its priority but never raise it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      return 10;
    }
    const int before = groupNiceness();
    osal_AdjustProcessPriority(true);
    // The probe must have run and recorded that raising is impossible, leaving the niceness
    // unchanged.
    if (!canRaisePriorityChecked || canRaisePriority || groupNiceness() != before) {
      return 1;
    }
    // Later calls in either direction still leave the niceness alone.
    osal_AdjustProcessPriority(true);
    osal_AdjustProcessPriority(false);
    return groupNiceness() == before ? 0 : 2;
  });
}

}  // namespace
