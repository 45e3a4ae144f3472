#include "Sources/Updater/LogSetup.h"

#include <cstdio>
#include <cstring>

#include <boost/filesystem.hpp>

#include "BASE/basestd/src/log/KXLog.h"
#include "BASE/basestd/src/osal/osal_fs.h"
#include "BASE/basestd/src/osal/osal_sys.h"
#include "BASE/basestd/src/tools/KXSys.h"
#include "Sources/Updater/FileKXLogCb.h"
#include "Sources/base/osal/MacOS/UxosalConf.h"

const char kAgentConfigDirectory[] = "/Library/Application Support/KX/conf";

void init_logging(bool debug) {
  init_logging(debug, kAgentConfigDirectory);
}

void init_logging(bool debug, const char* configDirectory) {
  KXLog* logger = KXLog::getLogger();
  logger->setLevels("ROOT:5;");

  char instance[1024];
  if (osal_getEnv("KX_AGENT_INSTANCE", instance, sizeof instance) != 0) {
    instance[0] = '\0';
  }
  const char* separator = instance[0] != '\0' ? "." : "";
  char configPath[1056];
  KXSys::snprintf(configPath, sizeof configPath, "%s%s%s", configDirectory, separator, instance);
  char dbDirFile[2048];
  KXSys::snprintf(dbDirFile, sizeof dbDirFile, "%s%s", configPath, "/dbdir.cfg");

  // A missing or unreadable file leaves the value empty. A value that fills
  // the whole buffer has no terminator and is no usable path either.
  char dbDir[1024];
  std::memset(dbDir, 0, sizeof dbDir);
  if (osal_getconfstr(dbDirFile, dbDir, sizeof dbDir) != 0) {
    dbDir[0] = '\0';
  }

  boost::filesystem::path logDirectory;
  if (dbDir[0] != '\0') {
    logDirectory = boost::filesystem::path(dbDir) / "UpdLogs";
    const std::string created = logDirectory.string();
    osal_mkdir(reinterpret_cast<const unsigned char*>(created.c_str()), nullptr, false);
  } else {
    logDirectory = boost::filesystem::temp_directory_path();
  }

  g_KXLogCb = new FileKXLogCb((logDirectory / "agent_upd.log").string(), debug);
  logger->setSink(g_KXLogCb);
}
