// The update engine's parsers of what the server, the command line, the
// disk-image tool and the lock file hand it. The first byte of the input
// chooses the parser, the rest is its input.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sources/Updater/CommandLine.h"
#include "Sources/Updater/DiskImage.h"
#include "Sources/Updater/HttpClient.h"
#include "Sources/Updater/LockFile.h"
#include "Sources/Updater/Version.h"
#include "Sources/Updater/utils.h"
#include "fuzz/fuzz_common.h"

namespace {

void fuzzDecodeUrl(const std::string& input) {
  try {
    const std::string url = utils::decodeURL(input);
    if (url.size() >= 4096 || url.find('\0') != std::string::npos) {
      __builtin_trap();
    }
  } catch (const std::exception&) {
    // 4096 bytes or more would decode: refused.
  }
}

void fuzzVersion(const std::string& input) {
  const Version version(input);
  for (int part : {version.major, version.minor, version.build, version.revision}) {
    if (part < -1) {
      __builtin_trap();
    }
  }
  // A valid version printed and read again is the same version.
  if (version.isValid()) {
    const Version again(version.str());
    if (again.str() != version.str() || version.isNewerThan(again) || again.isNewerThan(version)) {
      __builtin_trap();
    }
  }
}

// Header lines as libcurl hands them over, one callback per line.
void fuzzHeaders(const std::string& input) {
  std::map<std::string, std::string> headers;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    end = end == std::string::npos ? input.size() : end + 1;
    std::string line = input.substr(start, end - start);
    if (HttpClient::readHeadersCb(line.data(), 1, line.size(), &headers) != line.size()) {
      __builtin_trap();
    }
    start = end;
  }
  unsigned long long length = 0;
  try {
    utils::getContentLength(headers, length);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
}

void fuzzAttachOutput(const std::string& input) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = input.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(input.substr(start, end - start));
  }
  lines.push_back(input.substr(start));
  std::string device;
  std::string pkgPath;
  utils::readAttachOutput(lines, "setup", device, pkgPath);
  if ((!device.empty() && device.find("/dev/") == std::string::npos) ||
      (!pkgPath.empty() && pkgPath.find("/Volumes/") == std::string::npos)) {
    __builtin_trap();
  }
}

void fuzzLockLine(const std::string& input) {
  try {
    lockfile::parseStamp(input);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silenceLogger();
  static const fuzz::Parser kParsers[] = {
      fuzz::onText<fuzzDecodeUrl>,    fuzz::onText<fuzzVersion>,  fuzz::onText<fuzzHeaders>,
      fuzz::onText<fuzzAttachOutput>, fuzz::onText<fuzzLockLine>,
  };
  fuzz::dispatchByFirstByte(data, size, kParsers);
  return 0;
}
