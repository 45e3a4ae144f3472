#include "Sources/Updater/DiskImage.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/Updater/utils.h"

static const char kLogSource[] = "Sources/Updater/Updater";

namespace utils {

std::string shellQuote(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

void readAttachOutput(const std::vector<std::string>& lines, const std::string& pkgName,
                      std::string& device, std::string& pkgPath) {
  for (const std::string& line : lines) {
    std::vector<std::string> fields;
    boost::split(fields, line, [](char c) { return c == '\t'; });
    for (const std::string& field : fields) {
      if (field.find("/dev/") != std::string::npos) {
        device = boost::trim_copy(field);
        KXLOG(KXLOGM_ROOT, KXLOG_DBG, "Mounted device is " << device);
      }
      if (field.find("/Volumes/") != std::string::npos) {
        pkgPath = boost::trim_copy(field) + "/" + pkgName + ".pkg";
        KXLOG(KXLOGM_ROOT, KXLOG_DBG, "PKG path is " << pkgPath);
      }
    }
  }
}

int mountAndGetPkgPath(const std::string& pkgName, const std::string& imagePath,
                       std::string& device, std::string& pkgPath) {
  try {
    std::string command = "hdiutil attach " + shellQuote(imagePath) + " -nobrowse";
    std::vector<std::string> lines;
    const int status = exec(command, lines);
    if (status != 0) {
      return status;
    }
    readAttachOutput(lines, pkgName, device, pkgPath);
    return device.empty() || pkgPath.empty() ? -1 : 0;
  } catch (const std::exception& e) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "mountAndGetPkgPath Error: " << e.what());
    return -1;
  }
}

int unmount(const std::string& device) {
  const std::string command = "hdiutil detach " + shellQuote(device);
  return std::system(command.c_str());
}

}  // namespace utils
