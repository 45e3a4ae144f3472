/*
 * Tests the tunables parser on the base table and on small hand-built tables, checking both the
 * values left in the variables and the exact PRFS records each text logs. kBase mirrors every base
 * setting with its type, variable, default and bounds, and the expected records for the numeric
 * clamping cases are derived from its bounds. restoreDefaults writes kBase's defaults back before
 * and after tests and before each table-driven case, so no override leaks into the next check.
 * Texts reach the parser through exactCopy, and the record builders (found, updated, tooBig,
 * tooLow, badName) spell out the record formats the parser must produce. The file tests write
 * override files in a temporary directory to check the size limit and the records of files that
 * cannot be read.
 */
#include "BASE/basestd/src/sysdef/kxTunables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/basestd/src/osal/osal_fs_test_support.h"
#include "BASE/basestd/src/sysdef/kxTunablesBase.h"
#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/tools/tools_test_support.h"

namespace {

using ::kxtest::HasNoRecord;
using ::kxtest::HasRecords;
using ::kxtest::LogCapture;

// The base settings as they must be: name, type, variable, default (0 or 1
// for booleans; string settings default to "./"), minimum, maximum.
struct Row {
  const char* name;
  KXTunableType type;
  void* variable;
  std::uint64_t defaultValue;
  // min and max are 0 for boolean and string rows; for numeric rows they must equal the parser's
  // bounds, because the clamping tests build their expected records from them.
  std::uint64_t min;
  std::uint64_t max;
};

// Sized by KX_TUNABLES_BASE_COUNT, so a row beyond that count is a compile error. Where a maximum
// equals the u32 limit (the block timeouts), a huge value is clamped by the bound alone, so only
// tooBig is logged, not the u32 overflow record.
const Row kBase[KX_TUNABLES_BASE_COUNT] = {
    {"BASE_REENTRANT_MUTEX_THROW", KX_TUNABLE_TYPE_BOOL, &BASE_REENTRANT_MUTEX_THROW, 0, 0, 0},
    {"BASE_REENTRANT_MUTEX_COREDUMP", KX_TUNABLE_TYPE_BOOL, &BASE_REENTRANT_MUTEX_COREDUMP, 0, 0,
     0},
    {"BASE_DEFAULT_THREAD_STACK", KX_TUNABLE_TYPE_U32, &BASE_DEFAULT_THREAD_STACK, 1048576ULL,
     1048576ULL, 1073741824ULL},
    {"BASE_POSIX_PRIORITY_DELTA", KX_TUNABLE_TYPE_U32, &BASE_POSIX_PRIORITY_DELTA, 4ULL, 0ULL,
     20ULL},
    {"BASE_MAX_SOAP_THREAD", KX_TUNABLE_TYPE_U32, &BASE_MAX_SOAP_THREAD, 1000ULL, 1ULL, 4096ULL},
    {"BASE_DEBUG_COMPRESS_ACTIVATED", KX_TUNABLE_TYPE_BOOL, &BASE_DEBUG_COMPRESS_ACTIVATED, 0, 0,
     0},
    {"BASE_SIMULATE_ERRORS", KX_TUNABLE_TYPE_BOOL, &BASE_SIMULATE_ERRORS, 0, 0, 0},
    {"BASE_DB_SIMULATE_ERRORS_CORRUPTED", KX_TUNABLE_TYPE_U32, &BASE_DB_SIMULATE_ERRORS_CORRUPTED,
     0ULL, 0ULL, 1000000ULL},
    {"BASE_DB_SIMULATE_ERRORS_DISKFULL", KX_TUNABLE_TYPE_U32, &BASE_DB_SIMULATE_ERRORS_DISKFULL,
     0ULL, 0ULL, 1000000ULL},
    {"BASE_SMALL_MEMORY", KX_TUNABLE_TYPE_BOOL, &BASE_SMALL_MEMORY, 0, 0, 0},
    {"BASE_NOALLOCATOR", KX_TUNABLE_TYPE_BOOL, &BASE_NOALLOCATOR, 0, 0, 0},
    {"BASE_JEALLOCATOR", KX_TUNABLE_TYPE_BOOL, &BASE_JEALLOCATOR, 0, 0, 0},
    {"BASE_DB_STD_MAX_LOADED_PAGES", KX_TUNABLE_TYPE_U32, &BASE_DB_STD_MAX_LOADED_PAGES, 8192ULL,
     128ULL, 1048576ULL},
    {"BASE_DB_STD_MAX_LOADED_PAGES_SERVER", KX_TUNABLE_TYPE_U32,
     &BASE_DB_STD_MAX_LOADED_PAGES_SERVER, 8192ULL, 128ULL, 1048576ULL},
    {"BASE_DB_SMALLMEM_MAX_LOADED_PAGES", KX_TUNABLE_TYPE_U32, &BASE_DB_SMALLMEM_MAX_LOADED_PAGES,
     128ULL, 128ULL, 1048576ULL},
    {"BASE_DB_SMALLMEM_MAX_LOADED_PAGES_SERVER", KX_TUNABLE_TYPE_U32,
     &BASE_DB_SMALLMEM_MAX_LOADED_PAGES_SERVER, 128ULL, 128ULL, 1048576ULL},
    {"STATS_AGGR_SYNC_INTERVAL_MS", KX_TUNABLE_TYPE_U32, &STATS_AGGR_SYNC_INTERVAL_MS, 60000ULL,
     250ULL, 86400000ULL},
    {"STATS_AGGR_SYNCWKL_INTERVAL_MS", KX_TUNABLE_TYPE_U32, &STATS_AGGR_SYNCWKL_INTERVAL_MS, 500ULL,
     250ULL, 86400000ULL},
    {"STATS_AGGR_SYNCAGGR_INTERVAL_MS", KX_TUNABLE_TYPE_U32, &STATS_AGGR_SYNCAGGR_INTERVAL_MS,
     3600000ULL, 250ULL, 86400000ULL},
    {"BASE_MAX_SHUTDOWN_SECS", KX_TUNABLE_TYPE_U32, &BASE_MAX_SHUTDOWN_SECS, 70ULL, 1ULL, 3600ULL},
    {"SOCKETBUFFER_KBYTES", KX_TUNABLE_TYPE_U32, &SOCKETBUFFER_KBYTES, 128ULL, 64ULL, 1024ULL},
    {"HTTP_CLT_CONNTIMEOUT_SEC", KX_TUNABLE_TYPE_U32, &HTTP_CLT_CONNTIMEOUT_SEC, 10ULL, 1ULL,
     3600ULL},
    {"HTTP_QCK_CONNTIMEOUT_MS", KX_TUNABLE_TYPE_U32, &HTTP_QCK_CONNTIMEOUT_MS, 1000ULL, 100ULL,
     60000ULL},
    {"HTTP_CLT_CONNRETRYPAUSE_SEC", KX_TUNABLE_TYPE_U32, &HTTP_CLT_CONNRETRYPAUSE_SEC, 5ULL, 0ULL,
     30ULL},
    {"HTTP_CLT_CONNRETRYTIMEOUT_SEC", KX_TUNABLE_TYPE_U32, &HTTP_CLT_CONNRETRYTIMEOUT_SEC, 60ULL,
     1ULL, 86400ULL},
    {"HTTP_CLT_SENDTIMEOUT_SEC", KX_TUNABLE_TYPE_U32, &HTTP_CLT_SENDTIMEOUT_SEC, 60ULL, 1ULL,
     3600ULL},
    {"HTTP_CLT_RECVTIMEOUT_SEC", KX_TUNABLE_TYPE_U32, &HTTP_CLT_RECVTIMEOUT_SEC, 60ULL, 1ULL,
     3600ULL},
    {"HTTP_SRV_ACPTTIMEOUT_SEC", KX_TUNABLE_TYPE_U32, &HTTP_SRV_ACPTTIMEOUT_SEC, 10ULL, 1ULL,
     3600ULL},
    {"HTTP_SRV_SENDTIMEOUT_SEC", KX_TUNABLE_TYPE_U32, &HTTP_SRV_SENDTIMEOUT_SEC, 30ULL, 1ULL,
     3600ULL},
    {"HTTP_SRV_RECVTIMEOUT_SEC", KX_TUNABLE_TYPE_U32, &HTTP_SRV_RECVTIMEOUT_SEC, 30ULL, 1ULL,
     3600ULL},
    {"HTTP_SRV_BACKLOG", KX_TUNABLE_TYPE_U32, &HTTP_SRV_BACKLOG, 100ULL, 1ULL, 65535ULL},
    {"AFILE_MAX_IO_QUEUE_LENGTH", KX_TUNABLE_TYPE_U32, &AFILE_MAX_IO_QUEUE_LENGTH, 1000ULL, 100ULL,
     10000ULL},
    {"AFILE_NO_OF_COMPLETION_THREADS", KX_TUNABLE_TYPE_U32, &AFILE_NO_OF_COMPLETION_THREADS, 1ULL,
     1ULL, 4ULL},
    {"AFILE_MAX_REQUEST_PIPE_LENGTH", KX_TUNABLE_TYPE_U32, &AFILE_MAX_REQUEST_PIPE_LENGTH, 10000ULL,
     1000ULL, 50000ULL},
    {"AFILE_MAX_REQUEST_TIMEOUT", KX_TUNABLE_TYPE_U32, &AFILE_MAX_REQUEST_TIMEOUT, 60000ULL, 0ULL,
     300000ULL},
    {"BLOCKFILEMANAGER_DEFAULT_SWAPFILE_SIZE", KX_TUNABLE_TYPE_U64,
     &BLOCKFILEMANAGER_DEFAULT_SWAPFILE_SIZE, 34359738368ULL, 1048576ULL, 137438953472ULL},
    {"BLOCKFILEMANAGER_DEFAULT_NO_OF_SWAPFILES", KX_TUNABLE_TYPE_U32,
     &BLOCKFILEMANAGER_DEFAULT_NO_OF_SWAPFILES, 2ULL, 1ULL, 16ULL},
    {"BLOCKFILEMANAGER_HOUSEKEEPING_OPEN_TIMEOUT", KX_TUNABLE_TYPE_U32,
     &BLOCKFILEMANAGER_HOUSEKEEPING_OPEN_TIMEOUT, 300000ULL, 60000ULL, 600000ULL},
    {"BLOCKFILEMANAGER_HOUSEKEEPING_CLOSE_TIMEOUT", KX_TUNABLE_TYPE_U32,
     &BLOCKFILEMANAGER_HOUSEKEEPING_CLOSE_TIMEOUT, 600000ULL, 60000ULL, 1200000ULL},
    {"BLOCKFILEMANAGER_CHECK_VALID_WRITE_POSITION", KX_TUNABLE_TYPE_BOOL,
     &BLOCKFILEMANAGER_CHECK_VALID_WRITE_POSITION, 0, 0, 0},
    {"BLOCKFILEMANAGER_CHECK_VERIFY_WRITE", KX_TUNABLE_TYPE_BOOL,
     &BLOCKFILEMANAGER_CHECK_VERIFY_WRITE, 0, 0, 0},
    {"BLOCKFILEMANAGER_CHECK_VALID_READ_BLOCK", KX_TUNABLE_TYPE_BOOL,
     &BLOCKFILEMANAGER_CHECK_VALID_READ_BLOCK, 0, 0, 0},
    {"BLOCKFILEMANAGER_FULL_ADE", KX_TUNABLE_TYPE_BOOL, &BLOCKFILEMANAGER_FULL_ADE, 1, 0, 0},
    {"BLOCKFILEMANAGER_USE_DIRECTIO", KX_TUNABLE_TYPE_BOOL, &BLOCKFILEMANAGER_USE_DIRECTIO, 1, 0,
     0},
    {"BLOCKFILEMANAGER_BLOCK_READ_TIMEOUT_SEC", KX_TUNABLE_TYPE_U32,
     &BLOCKFILEMANAGER_BLOCK_READ_TIMEOUT_SEC, 300ULL, 60ULL, 4294967295ULL},
    {"BLOCKFILEMANAGER_BLOCK_WRITE_TIMEOUT_SEC", KX_TUNABLE_TYPE_U32,
     &BLOCKFILEMANAGER_BLOCK_WRITE_TIMEOUT_SEC, 300ULL, 60ULL, 4294967295ULL},
    {"ABSIR_COMMIT_INTERVAL_SEC", KX_TUNABLE_TYPE_U32, &ABSIR_COMMIT_INTERVAL_SEC, 30ULL, 10ULL,
     120ULL},
    {"ABSIR_COMMIT_MAX_DB_OPERATIONS", KX_TUNABLE_TYPE_U32, &ABSIR_COMMIT_MAX_DB_OPERATIONS,
     10000ULL, 10000ULL, 5000000ULL},
    {"ABSIR_COMMIT_MAX_COMMIT_DURATION_MS", KX_TUNABLE_TYPE_U32,
     &ABSIR_COMMIT_MAX_COMMIT_DURATION_MS, 1500ULL, 500ULL, 5000ULL},
    {"INDEXMANAGER_SQLITE_INDEX_LOCATION", KX_TUNABLE_TYPE_STR, INDEXMANAGER_SQLITE_INDEX_LOCATION,
     0, 0, 0},
    {"REPOSITORYMANAGER_SQLITE_REPOSITORY_LOCATION", KX_TUNABLE_TYPE_STR,
     REPOSITORYMANAGER_SQLITE_REPOSITORY_LOCATION, 0, 0, 0},
    {"BLOCK_SQLITE_READ_STATISTICS_LOCATION", KX_TUNABLE_TYPE_STR,
     BLOCK_SQLITE_READ_STATISTICS_LOCATION, 0, 0, 0},
    {"BLOCKFILEREPAIRER_MAX_CHUNK_SIZE", KX_TUNABLE_TYPE_U32, &BLOCKFILEREPAIRER_MAX_CHUNK_SIZE,
     8388608ULL, 65536ULL, 1073741824ULL},
    {"BLOCKFILEREPAIRER_MAX_REPAIR_MEMORY", KX_TUNABLE_TYPE_U64,
     &BLOCKFILEREPAIRER_MAX_REPAIR_MEMORY, 1073741824ULL, 1048576ULL, 34359738368ULL},
    {"BLOCKFILEREPAIRER_MAX_REPAIRER_THREADS", KX_TUNABLE_TYPE_U32,
     &BLOCKFILEREPAIRER_MAX_REPAIRER_THREADS, 4ULL, 1ULL, 8ULL},
    {"BLOCKFILEREPAIRER_MAX_SCAN_THREADS", KX_TUNABLE_TYPE_U32, &BLOCKFILEREPAIRER_MAX_SCAN_THREADS,
     4ULL, 1ULL, 8ULL},
    {"BLOCKFILEREPAIRER_CHUNK_PROCESS_TIMEOUT_SEC", KX_TUNABLE_TYPE_U32,
     &BLOCKFILEREPAIRER_CHUNK_PROCESS_TIMEOUT_SEC, 300ULL, 60ULL, 4294967295ULL},
    {"BLOCKFILEREPAIRER_MAX_BATCH_ITEMS", KX_TUNABLE_TYPE_U32, &BLOCKFILEREPAIRER_MAX_BATCH_ITEMS,
     1000ULL, 1ULL, 10000ULL},
    {"BLOCKFILEREPAIRER_INDEX_DEQUEUE_TIMEOUT_SEC", KX_TUNABLE_TYPE_U32,
     &BLOCKFILEREPAIRER_INDEX_DEQUEUE_TIMEOUT_SEC, 5ULL, 1ULL, 60ULL},
    {"BLOCKFILEREPAIRER_COMMIT_MAX_INSERT_OPERATIONS", KX_TUNABLE_TYPE_U32,
     &BLOCKFILEREPAIRER_COMMIT_MAX_INSERT_OPERATIONS, 10000ULL, 1ULL, 500000ULL},
    {"INTELLIGENTREADCACHE_HOUSEKEEPING_INTERVAL_SEC", KX_TUNABLE_TYPE_U32,
     &INTELLIGENTREADCACHE_HOUSEKEEPING_INTERVAL_SEC, 1800ULL, 60ULL, 86400ULL},
    {"INTELLIGENTREADCACHE_LIFE_RETENTION_EVENTHORIZON_SEC", KX_TUNABLE_TYPE_U32,
     &INTELLIGENTREADCACHE_LIFE_RETENTION_EVENTHORIZON_SEC, 86400ULL, 3600ULL, 604800ULL},
    {"INTELLIGENTREADCACHE_STORAGE_RETENTION_EVENTHORIZON_SEC", KX_TUNABLE_TYPE_U32,
     &INTELLIGENTREADCACHE_STORAGE_RETENTION_EVENTHORIZON_SEC, 86400ULL, 3600ULL, 604800ULL},
    {"INTELLIGENTREADCACHE_TOP_N", KX_TUNABLE_TYPE_U32, &INTELLIGENTREADCACHE_TOP_N, 100ULL, 100ULL,
     10000ULL},
};

// Linear search by exact name. An unknown name records a non-fatal test failure and falls back to
// the first row, so callers still get a valid reference and the test goes on.
const Row& row(const std::string& name) {
  for (const Row& r : kBase) {
    if (name == r.name) {
      return r;
    }
  }
  ADD_FAILURE() << "no setting " << name;
  return kBase[0];
}

// The current value of a base setting as text ("70", "true", "./").
std::string current(const std::string& name) {
  // The row's untyped pointer is read with the type the row declares; reading it with another type
  // would give garbage rather than a compile error.
  const Row& r = row(name);
  switch (r.type) {
    case KX_TUNABLE_TYPE_BOOL:
      return *static_cast<bool*>(r.variable) ? "true" : "false";
    case KX_TUNABLE_TYPE_U32:
      return std::to_string(*static_cast<std::uint32_t*>(r.variable));
    case KX_TUNABLE_TYPE_U64:
      return std::to_string(*static_cast<std::uint64_t*>(r.variable));
    // Every type other than BOOL, U32 and U64 is read as a NUL-terminated buffer; in kBase that is
    // only the STR rows.
    default:
      return static_cast<const char*>(r.variable);
  }
}

// Runs in SetUp and TearDown and before each table case. For U32 rows the 64-bit default is
// narrowed to 32 bits here, which GlobalsStartWithTheirDefaults would catch if a default exceeded
// the u32 range.
void restoreDefaults() {
  for (const Row& r : kBase) {
    switch (r.type) {
      case KX_TUNABLE_TYPE_BOOL:
        *static_cast<bool*>(r.variable) = r.defaultValue != 0;
        break;
      case KX_TUNABLE_TYPE_U32:
        *static_cast<std::uint32_t*>(r.variable) = static_cast<std::uint32_t>(r.defaultValue);
        break;
      case KX_TUNABLE_TYPE_U64:
        *static_cast<std::uint64_t*>(r.variable) = r.defaultValue;
        break;
      default:
        // "./" takes three bytes, well inside the KX_TUNABLE_STR_SIZE buffer of each string
        // setting.
        std::strcpy(static_cast<char*>(r.variable), "./");
    }
  }
}

// The text in a heap block of exactly its size and a NUL, so that the
// sanitizer build catches any read past the end.
std::unique_ptr<unsigned char[]> exactCopy(const std::string& text) {
  // size + 1 leaves room for the terminator only; an empty text gives a one-byte block that holds
  // just the NUL.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[text.size() + 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The dump that a bad line shows.
std::string dump(const std::string& bytes) {
  std::ostringstream out;
  // The dump is rendered by KXLogBlob itself, so the expected record follows whatever layout the
  // parser's own dump uses.
  KXLogBlob(bytes.data(), bytes.size()).print(out);
  return out.str();
}

// Logged at debug level for every line whose name parses, before the name is looked up or the
// value checked: an unknown name and a repeated name each still log it.
std::string found(const std::string& name, const std::string& value) {
  return "PRFS:DBG Tunables - value found for key = \"" + name + "\" -> \"" + value + "\"";
}

// BOOL records put a single space before the value, all other types " : ", and only STR values are
// quoted. Example: updated("X", "U32", "5") gives ...updated to : 5, and updated("X", "BOOL",
// "true") gives ...updated to true.
std::string updated(const std::string& name, const char* type, const std::string& value) {
  return std::string("PRFS:INF Tunables - \"") + name + "\" -> Value (" + type + ") updated to" +
         (std::string(type) == "BOOL" ? " " : " : ") +
         (std::string(type) == "STR" ? "\"" + value + "\"" : value);
}

// The number shown is the value after digit reading, not the raw text: "0" for the value "abc", or
// the truncated 19 digits for an overflowing number.
std::string tooBig(const std::string& name, std::uint64_t max, const std::string& number) {
  return "PRFS:WRN Tunables - \"" + name + "\" -> Value too big for max = " + std::to_string(max) +
         " (" + number + ") ; set to max value";
}

// Logged only when the read number is below a non-zero minimum; the clamped value then appears in
// the following updated record.
std::string tooLow(const std::string& name, std::uint64_t min, const std::string& number) {
  return "PRFS:WRN Tunables - \"" + name + "\" -> Value too low for min = " + std::to_string(min) +
         " (" + number + ") ; set to min value";
}

// The dump holds the name characters read before the parser gave up: empty when the line opens
// with a non-name character such as "#", a lower-case letter or a line end, and all 65 characters
// when the name is one too long.
std::string badName(const std::string& bytes) {
  return "PRFS:ERR Tunables - bad read name -> skip line : " + dump(bytes);
}

class TunablesTest : public ::testing::Test {
 protected:
  // Resetting on both ends keeps a failing test from leaving overrides for the next test in the
  // same process.
  void SetUp() override { restoreDefaults(); }
  void TearDown() override { restoreDefaults(); }

  // Applies `text` to the base table and returns the PRFS and EXCP records.
  std::vector<std::string> update(const std::string& text) {
    // Captures PRFS and EXCP records, including the DBG ones that found() expects; the capture
    // stays active only until update returns.
    LogCapture capture("PRFS:9;EXCP:9;");
    // The temporary copy lives until the end of this full expression, which covers the whole call
    // to the parser.
    KXTunablesBase::tunablesUpdate(exactCopy(text).get());
    return capture.lines();
  }
};

TEST_F(TunablesTest, GlobalsStartWithTheirDefaults) {
  for (const Row& r : kBase) {
    switch (r.type) {
      case KX_TUNABLE_TYPE_BOOL:
        EXPECT_EQ(*static_cast<bool*>(r.variable), r.defaultValue != 0) << r.name;
        break;
      case KX_TUNABLE_TYPE_U32:
        // EXPECT_EQ widens the uint32_t variable to compare it with the 64-bit default, so a U32
        // row whose default does not fit in 32 bits would fail here.
        EXPECT_EQ(*static_cast<std::uint32_t*>(r.variable), r.defaultValue) << r.name;
        break;
      case KX_TUNABLE_TYPE_U64:
        EXPECT_EQ(*static_cast<std::uint64_t*>(r.variable), r.defaultValue) << r.name;
        break;
      default:
        EXPECT_STREQ(static_cast<char*>(r.variable), "./") << r.name;
    }
  }
}

// Sets a value for each row and reads it back, proving that the name reaches that exact variable
// with its declared type.
TEST_F(TunablesTest, EverySettingIsReachedWithItsTypeAndBounds) {
  for (const Row& r : kBase) {
    const std::string name = r.name;
    switch (r.type) {
      case KX_TUNABLE_TYPE_BOOL:
        EXPECT_EQ(update(name + "=true\n"),
                  std::vector<std::string>({found(name, "true"), updated(name, "BOOL", "true")}));
        EXPECT_EQ(current(name), "true");
        // This text has no line feed, so it also shows that a value ended by the NUL is read in
        // full.
        EXPECT_EQ(update(name + "=false"),
                  std::vector<std::string>({found(name, "false"), updated(name, "BOOL", "false")}));
        EXPECT_EQ(current(name), "false");
        break;
      case KX_TUNABLE_TYPE_STR:
        EXPECT_EQ(update(name + "=/var/db/x\n"),
                  std::vector<std::string>(
                      {found(name, "/var/db/x"), updated(name, "STR", "/var/db/x")}));
        EXPECT_EQ(current(name), "/var/db/x");
        break;
      default: {
        // Numeric rows: 0 must be clamped up to the minimum and a 15-digit number down to the
        // maximum. For BASE_MAX_SHUTDOWN_SECS (1 to 3600), "0" logs tooLow(1) then updated 1, and
        // the huge value logs tooBig(3600) then updated 3600.
        const char* type = r.type == KX_TUNABLE_TYPE_U32 ? "U32" : "U64";
        std::vector<std::string> low = {found(name, "0")};
        // A row whose minimum is 0 accepts 0 unchanged, so only found and updated are expected for
        // it.
        if (r.min > 0) {
          low.push_back(tooLow(name, r.min, "0"));
        }
        low.push_back(updated(name, type, std::to_string(r.min)));
        EXPECT_EQ(update(name + "=0\n"), low);
        EXPECT_EQ(current(name), std::to_string(r.min));
        // Above every maximum of the table, below the 64-bit truncation.
        const std::string huge = "999999999999999";
        // Spaces on both sides of "=" are skipped here, and the value runs to the terminating NUL.
        EXPECT_EQ(update(name + " = " + huge),
                  std::vector<std::string>({found(name, huge), tooBig(name, r.max, huge),
                                            updated(name, type, std::to_string(r.max))}));
        EXPECT_EQ(current(name), std::to_string(r.max));
      }
    }
  }
}

// One override text, the exact records it must log in their order, and optionally one setting
// whose value is checked afterwards.
struct Case {
  const char* what;
  std::string text;
  std::vector<std::string> records;
  const char* setting;  // checked afterwards (null: none)
  std::string value;
};

const std::string kShutdown = "BASE_MAX_SHUTDOWN_SECS";
const std::string kSmall = "BASE_SMALL_MEMORY";
const std::string kIndex = "INDEXMANAGER_SQLITE_INDEX_LOCATION";
const std::string kSwap = "BLOCKFILEMANAGER_DEFAULT_SWAPFILE_SIZE";

TEST_F(TunablesTest, OverrideLines) {
  // 64 and 65 characters sit on either side of the name limit; 8192 and 8193 on either side of the
  // value limit.
  const std::string name64(64, 'N');
  const std::string name65(65, 'N');
  const std::string value8192(8192, 'v');
  const std::string value8193(8193, 'v');
  // Twenty nines exceed the u64 range. The parser keeps the first nineteen digits,
  // 9999999999999999999, which then is still clamped to the swap file maximum.
  const std::string nines = "99999999999999999999";
  // The expected orders show that found records come in text order while reading, and updates come
  // afterwards in table order: BASE_SMALL_MEMORY, earlier in the table, is updated before
  // BASE_MAX_SHUTDOWN_SECS. A bad line is skipped without stopping the lines after it.
  const Case cases[] = {
      {"above the maximum",
       kShutdown + "=5000",
       {found(kShutdown, "5000"), tooBig(kShutdown, 3600, "5000"),
        updated(kShutdown, "U32", "3600")},
       kShutdown.c_str(),
       "3600"},
      {"below the minimum",
       kShutdown + "=0",
       {found(kShutdown, "0"), tooLow(kShutdown, 1, "0"), updated(kShutdown, "U32", "1")},
       kShutdown.c_str(),
       "1"},
      {"no digit reads as 0",
       kShutdown + "=abc",
       {found(kShutdown, "abc"), tooLow(kShutdown, 1, "0"), updated(kShutdown, "U32", "1")},
       kShutdown.c_str(),
       "1"},
      {"digits up to the first non-digit",
       kShutdown + "=12abc",
       {found(kShutdown, "12abc"), updated(kShutdown, "U32", "12")},
       kShutdown.c_str(),
       "12"},
      {"spaces around the equals sign",
       "   " + kShutdown + "   =   5\n",
       {found(kShutdown, "5"), updated(kShutdown, "U32", "5")},
       kShutdown.c_str(),
       "5"},
      {"a tab is not a space",
       kShutdown + "\t=5\n",
       {"PRFS:ERR Tunables - cannot find '=' ('0x9') for key = \"" + kShutdown + "\" -> skip line"},
       kShutdown.c_str(),
       "70"},
      {"booleans are case-sensitive",
       kSmall + "=TRUE",
       {found(kSmall, "TRUE"), "PRFS:ERR Tunables - \"" + kSmall +
                                   "\" -> Value (BOOL) cannot be updated (bad value) : \"TRUE\""},
       kSmall.c_str(),
       "false"},
      {"boolean true",
       kSmall + "=true",
       {found(kSmall, "true"), updated(kSmall, "BOOL", "true")},
       kSmall.c_str(),
       "true"},
      {"a trailing space is part of the value",
       kSmall + "=true \n",
       {found(kSmall, "true "), "PRFS:ERR Tunables - \"" + kSmall +
                                    "\" -> Value (BOOL) cannot be updated (bad value) : \"true \""},
       kSmall.c_str(),
       "false"},
      {"the first occurrence wins",
       kShutdown + "=10\n" + kShutdown + "=20\n",
       {found(kShutdown, "10"), found(kShutdown, "20"), updated(kShutdown, "U32", "10")},
       kShutdown.c_str(),
       "10"},
      {"a line starting with #", "#" + kShutdown + "=10\n", {badName("")}, kShutdown.c_str(), "70"},
      {"a line starting with a lower-case letter",
       "base_max_shutdown_secs=10",
       {badName("")},
       kShutdown.c_str(),
       "70"},
      {"a comment after spaces",
       "   // " + kShutdown + "=10\n" + kShutdown + "=11",
       {"PRFS:INF Tunables - // comment found -> skip line", found(kShutdown, "11"),
        updated(kShutdown, "U32", "11")},
       kShutdown.c_str(),
       "11"},
      {"a single slash is no comment", "/\n", {badName("")}, nullptr, ""},
      {"a name of 65 characters", name65 + "=1\n", {badName(name65)}, nullptr, ""},
      {"a name of 64 characters, known to no setting",
       name64 + "=1\n",
       {found(name64, "1")},
       nullptr,
       ""},
      {"a string of 8192 characters",
       kIndex + "=" + value8192 + "\n",
       {found(kIndex, value8192), updated(kIndex, "STR", value8192)},
       kIndex.c_str(),
       value8192},
      {"a string of 8193 characters",
       kIndex + "=" + value8193 + "\n" + kShutdown + "=9",
       {"PRFS:ERR Tunables - read value too long -> skip line : " + dump(value8193),
        found(kShutdown, "9"), updated(kShutdown, "U32", "9")},
       kIndex.c_str(),
       "./"},
      {"a number too big for 64 bits",
       kSwap + "=" + nines,
       {found(kSwap, nines),
        "PRFS:ERR Tunables - \"" + kSwap + "\" -> Value too big for u64 (\"" + nines +
            "\") ; truncate to 9999999999999999999",
        tooBig(kSwap, 137438953472ULL, "9999999999999999999"),
        updated(kSwap, "U64", "137438953472")},
       kSwap.c_str(),
       "137438953472"},
      {"carriage return and line feed, applied in table order",
       kShutdown + "=11\r\n" + kSmall + "=true\r\n",
       {found(kShutdown, "11"), found(kSmall, "true"), updated(kSmall, "BOOL", "true"),
        updated(kShutdown, "U32", "11")},
       kShutdown.c_str(),
       "11"},
      {"carriage returns alone",
       kShutdown + "=12\r\r" + kSmall + "=true\r",
       {found(kShutdown, "12"), found(kSmall, "true"), updated(kSmall, "BOOL", "true"),
        updated(kShutdown, "U32", "12")},
       kSmall.c_str(),
       "true"},
      {"empty lines between lines",
       kShutdown + "=13\n\n\r\n\n" + kSmall + "=true",
       {found(kShutdown, "13"), found(kSmall, "true"), updated(kSmall, "BOOL", "true"),
        updated(kShutdown, "U32", "13")},
       kShutdown.c_str(),
       "13"},
      {"a NUL ends the text",
       kShutdown + "=14\n" + std::string(1, '\0') + kSmall + "=true",
       {found(kShutdown, "14"), updated(kShutdown, "U32", "14")},
       kSmall.c_str(),
       "false"},
      {"the text ends after the name",
       kShutdown,
       {"PRFS:ERR Tunables - cannot find '=' ('0x0') for key = \"" + kShutdown + "\" -> skip line"},
       kShutdown.c_str(),
       "70"},
      {"the text ends after the equals sign",
       kShutdown + " = ",
       {found(kShutdown, ""), tooLow(kShutdown, 1, "0"), updated(kShutdown, "U32", "1")},
       kShutdown.c_str(),
       "1"},
      {"an empty value clears a string",
       kIndex + "=\n",
       {found(kIndex, ""), updated(kIndex, "STR", "")},
       kIndex.c_str(),
       ""},
      {"an empty text", "", {}, nullptr, ""},
      // Only lines that follow a line end are passed over silently: a text
      // that opens with one has an empty first line, which has no name.
      {"a leading empty line",
       "\n" + kShutdown + "=15",
       {badName(""), found(kShutdown, "15"), updated(kShutdown, "U32", "15")},
       kShutdown.c_str(),
       "15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset per case, since the fixture restores defaults only around the whole test and each case
    // expects defaults such as 70.
    restoreDefaults();
    EXPECT_EQ(update(c.text), c.records);
    // Cases with a null setting check only the records, for texts that touch no known setting.
    if (c.setting != nullptr) {
      EXPECT_EQ(current(c.setting), c.value);
    }
  }
}

// Runs on a hand-built table to show the count limit, the u32 check that follows the bound check,
// and types the parser does not handle.
TEST(KXTunablesTest, GenericTableWithCountAndUnmanagedTypes) {
  std::uint32_t wide = 0;
  int odd = 0;
  std::uint32_t beyondCount = 3;
  // WIDE's maximum of 2^40 exceeds the u32 range, so 5000000000 passes the bound check and is then
  // cut to 4294967295 with an error record.
  KXTunablesS table[] = {
      {0, 1ULL << 40, KX_TUNABLE_TYPE_U32, &wide, "WIDE"},
      {0, 0, KX_TUNABLE_TYPE_UNDEF, &odd, "ODD"},
      {0, 0, static_cast<KXTunableType>(7), &odd, "ODDER"},
      {5, 10, KX_TUNABLE_TYPE_U32, &beyondCount, "BEYOND"},
  };
  LogCapture capture("PRFS:9;");
  // A count of 3 leaves BEYOND out: its line still logs found, but no row within the count
  // matches, so its variable keeps 3 although 7 lies within 5 to 10.
  KXTunables::tunablesUpdate(exactCopy("BEYOND=7\nODDER=2\nODD=1\nWIDE=5000000000\n").get(), table,
                             3);
  EXPECT_TRUE(HasRecords(
      capture,
      {found("BEYOND", "7"), found("ODDER", "2"), found("ODD", "1"), found("WIDE", "5000000000"),
       "PRFS:ERR Tunables - \"WIDE\" -> Value too big for u32 (5000000000) ; set to max u32",
       updated("WIDE", "U32", "4294967295"),
       "PRFS:ERR Tunables - unmanaged type = KX_TUNABLE_TYPE_UNDEF",
       "PRFS:ERR Tunables - unmanaged type = KX_TUNABLE_TYPE_UNKNOWN_7"}));
  EXPECT_EQ(wide, 4294967295u);
  // Neither unmanaged row is written; each only logs its error, in table order after WIDE's
  // update.
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(beyondCount, 3u);  // outside the count
}

// A null text must return before logging anything or touching the table.
TEST(KXTunablesTest, NullTextChangesNothing) {
  std::uint32_t value = 1;
  KXTunablesS table[] = {{0, 9, KX_TUNABLE_TYPE_U32, &value, "V"}};
  LogCapture capture("PRFS:9;");
  KXTunables::tunablesUpdate(nullptr, table, 1);
  EXPECT_TRUE(HasNoRecord(capture));
  EXPECT_EQ(value, 1u);
}

// Random texts built from the characters that matter to the parser, with
// names and values around their limits: the parser must neither crash nor
// read past the text (the sanitizer build checks that), and every numeric
// setting must end within its bounds.
TEST(KXTunablesTest, AnyTextIsParsedSafely) {
  bool flag = false;
  std::uint32_t small = 5;
  std::uint64_t big = 100;
  // Starts as "x" so that the length check after each round measures a NUL-terminated buffer from
  // the first round on.
  char text[KX_TUNABLE_STR_SIZE] = "x";
  KXTunablesS table[] = {
      {0, 0, KX_TUNABLE_TYPE_BOOL, &flag, "B"},
      {3, 9, KX_TUNABLE_TYPE_U32, &small, "U"},
      {50, 1ULL << 50, KX_TUNABLE_TYPE_U64, &big, "W"},
      {0, 0, KX_TUNABLE_TYPE_STR, text, "S"},
  };
  // Besides names, "=" and values, the pieces hold characters the parser rejects in some position:
  // tab, a lone slash, "#", a lower-case letter and a byte with the high bit set.
  static const char kPieces[][16] = {"B",  "U",  "W",   "S", "=",    " ",     "\t", "\r",
                                     "\n", "//", "/",   "#", "true", "false", "7",  "123456789012",
                                     "_",  "a",  "\xFF"};
  // A fixed seed gives the same texts on every run, so a failure can be reproduced from the input
  // printed with it.
  std::mt19937 random(20240531);
  LogCapture capture("PRFS:9;EXCP:9;");
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    // From 0 to 39 pieces per text, so empty texts are among the inputs too.
    const int pieces = static_cast<int>(random() % 40);
    for (int i = 0; i < pieces; ++i) {
      // Choices 0 and 1 each come one time in 64; the other 62 map onto the 19 pieces by modulo,
      // so some pieces are somewhat more frequent than others.
      const unsigned choice = random() % 64;
      if (choice == 0) {
        input += std::string(63 + random() % 4, 'N');  // names of 63 to 66 characters
      } else if (choice == 1) {
        input += std::string(8190 + random() % 5, 'v');  // values of 8190 to 8194
      } else {
        input += kPieces[choice % (sizeof kPieces / sizeof kPieces[0])];
      }
    }
    // Variables are not reset between rounds, so the bounds must hold after any sequence of texts,
    // not just after a single one.
    KXTunables::tunablesUpdate(exactCopy(input).get(), table, 4);
    ASSERT_GE(small, 3u) << input;
    ASSERT_LE(small, 9u) << input;
    ASSERT_GE(big, 50u) << input;
    ASSERT_LE(big, 1ULL << 50) << input;
    ASSERT_LT(std::strlen(text), static_cast<size_t>(KX_TUNABLE_STR_SIZE));
    // Cleared each round so that the records of 2000 rounds do not pile up in the capture.
    capture.clear();
  }
}

// TempDirTest supplies path() and dir_; defaults are restored inside its SetUp and TearDown so the
// temporary directory exists for the whole test.
class TunablesFileTest : public kxtest::TempDirTest {
 protected:
  void SetUp() override {
    kxtest::TempDirTest::SetUp();
    restoreDefaults();
  }
  void TearDown() override {
    restoreDefaults();
    kxtest::TempDirTest::TearDown();
  }
};

// An override text of exactly `size` bytes: one setting line, then comment
// lines filling the rest.
std::string overrideOfSize(size_t size) {
  // This line is 26 bytes, the exact size used by the "one line" case.
  std::string text = "BASE_MAX_SHUTDOWN_SECS=12\n";
  while (text.size() < size) {
    // Each comment line adds at most 64 bytes. resize then trims the text to exactly size, so the
    // last comment line may end at the NUL without a line feed.
    text += "// " + std::string(std::min<size_t>(60, size - text.size()), '-') + "\n";
  }
  // For size 0, the empty-file case, resize yields an empty string.
  text.resize(size);
  return text;
}

// 4095 bytes is the largest size applied; 4096 and 5000 return false with the default left in
// place, and no case logs anything.
TEST_F(TunablesFileTest, FileShorterThan4096BytesIsApplied) {
  const std::string file = path("override");
  const struct {
    const char* what;
    bool exists;
    size_t size;
    bool applied;
  } cases[] = {
      {"missing", false, 0, false},      {"empty", true, 0, false},
      {"one line", true, 26, true},      {"4095 bytes", true, 4095, true},
      {"4096 bytes", true, 4096, false}, {"5000 bytes", true, 5000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restoreDefaults();
    // Removing a file that does not exist just fails and is ignored here, which sets up the
    // "missing" case.
    std::remove(file.c_str());
    if (c.exists) {
      kxtest::writeFile(file, overrideOfSize(c.size));
    }
    LogCapture capture;
    EXPECT_EQ(KXTunablesBase::tunablesUpdateFromFile(osaltest::u(file)), c.applied);
    // 12 comes from the setting line; 70 is the BASE_MAX_SHUTDOWN_SECS default left untouched when
    // the file is not applied.
    EXPECT_EQ(BASE_MAX_SHUTDOWN_SECS, c.applied ? 12u : 70u);
    EXPECT_TRUE(HasNoRecord(capture));
  }
}

TEST_F(TunablesFileTest, FileThatCannotBeReadIsIgnoredWithItsRecords) {
  const std::string file = path("override");
  kxtest::writeFile(file, "BASE_MAX_SHUTDOWN_SECS=12\n");
  // With all permissions removed, opening fails, and the call returns false after logging the open
  // error and the ignored exception.
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  kxtest::ScopedPermissionChecks checks;
  LogCapture capture;
  EXPECT_FALSE(KXTunablesBase::tunablesUpdateFromFile(osaltest::u(file)));
  EXPECT_EQ(BASE_MAX_SHUTDOWN_SECS, 70u);
  EXPECT_EQ(
      toolstest::linesWithTraces(capture),
      (std::vector<std::string>{"OSAL:ERR Cannot open (13) file " + osaltest::quotedPath(file),
                                "EXCP:ERR NET: Cannot open file " + osaltest::quotedPath(file),
                                "EXCP:ERR ECT - @E", "EXCP:ERR EC ignored - @E"}));
  // A directory opens, but cannot be read.
  capture.clear();
  // Opening the temporary directory succeeds, so the failure moves to the read, and the record
  // names the descriptor rather than the path.
  EXPECT_FALSE(KXTunablesBase::tunablesUpdateFromFile(osaltest::u(dir_)));
  EXPECT_EQ(toolstest::linesWithTraces(capture),
            (std::vector<std::string>{"OSAL:ERR Cannot read (21) from file (" +
                                          std::to_string(osaltest::nextDescriptor()) + ")",
                                      "EXCP:ERR NET: Cannot read file", "EXCP:ERR ECT - @E",
                                      "EXCP:ERR EC ignored - @E"}));
}

}  // namespace
