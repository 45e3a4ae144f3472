// Entry point of `update`: reads the command line, sets up logging, decodes
// the server address and runs one update. The run's result is the exit
// status; see Updater.h for its values.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/Updater/CommandLine.h"
#include "Sources/Updater/FileKXLogCb.h"
#include "Sources/Updater/LogSetup.h"
#include "Sources/Updater/Updater.h"

namespace {

// An exception that escapes the run must not read as "up to date" (0).
constexpr int kExceptionResult = 11;

}  // namespace

int main(int argc, char** argv) {
  setpgrp();  // lead a process group of our own
  const CommandLine line = parseCommandLine(argc, argv);
  if (!line.valid) {
    printUsage();
    return 1;
  }
  int result = 0;
  try {
    init_logging(line.debug);
    std::string url = utils::decodeURL(line.encodedUrl);
    if (!url.empty() && url.back() == '/') {
      url.pop_back();  // one slash only
    }
    auto updater = std::make_unique<Updater>(line.skipInstall);
    result = updater->checkAndUpdate(url, line.version);
    if (g_KXLogCb != nullptr) {
      KXLog::getLogger()->resetSink();  // nothing is logged after this point
      delete g_KXLogCb;
      g_KXLogCb = nullptr;
    }
  } catch (const std::exception& e) {
    std::fputs(e.what(), stdout);
    std::fflush(stdout);
    return kExceptionResult;
  }
  return result;
}
