#include "Sources/Updater/LogSetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/testing/kxtest_env.h"
#include "Sources/Updater/FileKXLogCb.h"

namespace {

static const char kLogSource[] = "Sources/Updater/LogSetup_test";

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class LogSetupTest : public kxtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    conf_ = path("conf");
    db_ = path("db");
    tmp_ = path("tmp");
    for (const std::string& dir : {conf_, conf_ + ".B", db_, tmp_}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    tmpdir_ = std::make_unique<kxtest::ScopedEnv>("TMPDIR", tmp_.c_str());
    instance_ = std::make_unique<kxtest::ScopedEnv>("KX_AGENT_INSTANCE", nullptr);
  }

  void TearDown() override {
    // What main does at the end of a run.
    KXLog::getLogger()->resetSink();
    KXLog::getLogger()->_init();
    delete g_KXLogCb;
    g_KXLogCb = nullptr;
    instance_.reset();
    tmpdir_.reset();
    TempDirTest::TearDown();
  }

  // Runs the set-up and returns what it wrote on standard output.
  std::string setUpLogging(bool debug = false) {
    CaptureStdout();
    init_logging(debug, conf_.c_str());
    return GetCapturedStdout();
  }

  std::string logPath() const { return g_KXLogCb != nullptr ? g_KXLogCb->path() : "<none>"; }

  std::string conf_;
  std::string db_;
  std::string tmp_;
  std::unique_ptr<kxtest::ScopedEnv> tmpdir_;
  std::unique_ptr<kxtest::ScopedEnv> instance_;
};

TEST_F(LogSetupTest, LogsIntoTheDatabaseDirectory) {
  kxtest::writeFile(conf_ + "/dbdir.cfg", db_ + "\nsecond line\n");
  EXPECT_EQ(setUpLogging(), "");  // creating UpdLogs logs at INF: below OSAL's threshold
  EXPECT_EQ(logPath(), db_ + "/UpdLogs/agent_upd.log");
  KXLOG(KXLOGM_ROOT, KXLOG_DBG, "debug record");
  KXLOG(KXLOGM_ROOT, KXLOG_DBG6, "filtered");
  KXLOG(KXLOGM_OSAL, KXLOG_WRN, "filtered too");
  KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal error");
  const std::string log = kxtest::readFile(db_ + "/UpdLogs/agent_upd.log");
  EXPECT_NE(log.find("] - ROOT:DBG - debug record\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] - OSAL:ERR - osal error\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("filtered"), std::string::npos) << log;
}

TEST_F(LogSetupTest, DatabaseDirectoryWithATrailingSlashGetsOneSlash) {
  kxtest::writeFile(conf_ + "/dbdir.cfg", db_ + "/");
  setUpLogging();
  EXPECT_EQ(logPath(), db_ + "/UpdLogs/agent_upd.log");
}

TEST_F(LogSetupTest, InstanceNameSelectsItsOwnConfigurationDirectory) {
  kxtest::writeFile(conf_ + "/dbdir.cfg", path("wrong"));
  kxtest::writeFile(conf_ + ".B/dbdir.cfg", db_);
  kxtest::ScopedEnv instance("KX_AGENT_INSTANCE", "B");
  setUpLogging();
  EXPECT_EQ(logPath(), db_ + "/UpdLogs/agent_upd.log");
}

TEST_F(LogSetupTest, EmptyInstanceNameKeepsThePlainDirectory) {
  kxtest::writeFile(conf_ + "/dbdir.cfg", db_);
  kxtest::ScopedEnv instance("KX_AGENT_INSTANCE", "");
  setUpLogging();
  EXPECT_EQ(logPath(), db_ + "/UpdLogs/agent_upd.log");
}

TEST_F(LogSetupTest, NoDatabaseDirectoryLogsIntoTheTemporaryDirectory) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
  };
  const Case cases[] = {{"missing file", nullptr}, {"empty file", ""}, {"empty line", "\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((conf_ + "/dbdir.cfg").c_str());
    if (c.content != nullptr) {
      kxtest::writeFile(conf_ + "/dbdir.cfg", c.content);
    }
    setUpLogging();
    EXPECT_EQ(logPath(), tmp_ + "/agent_upd.log");
    TearDown();
    SetUp();
  }
}

TEST_F(LogSetupTest, ValueFillingTheBufferIsNotUsed) {
  // 1024 bytes without a line end: the read fails and no byte past the
  // buffer is looked at; the log goes to the temporary directory.
  kxtest::writeFile(conf_ + "/dbdir.cfg", "/" + std::string(1023, 'd'));
  const std::string out = setUpLogging();
  EXPECT_EQ(logPath(), tmp_ + "/agent_upd.log");
  EXPECT_NE(out.find("OSAL:EL2 [ Sources/base/osal/MacOS/UxosalConf:"), std::string::npos) << out;
  EXPECT_NE(out.find("osal_getconfstr -> buffer too short"), std::string::npos) << out;
}

TEST_F(LogSetupTest, MissingDatabaseDirectoryIsReportedOnStandardOutput) {
  kxtest::writeFile(conf_ + "/dbdir.cfg", path("gone"));
  const std::string out = setUpLogging(true);
  EXPECT_NE(out.find(" - OSAL:ERR [ BASE/basestd/src/osal/osal_fs:"), std::string::npos) << out;
  EXPECT_NE(out.find("] - osal_mkdir : cannot create directory (2) at path \"" + path("gone") +
                     "/UpdLogs\"\n"),
            std::string::npos)
      << out;
  // The sink is installed all the same: no file, but the debug echo works.
  EXPECT_EQ(logPath(), path("gone") + "/UpdLogs/agent_upd.log");
  CaptureStdout();
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "echoed");
  EXPECT_NE(GetCapturedStdout().find("] - ROOT:NFY - echoed\n"), std::string::npos);
}

}  // namespace
