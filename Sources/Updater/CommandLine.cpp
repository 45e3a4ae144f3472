#include "Sources/Updater/CommandLine.h"

#include <cstdio>
#include <cstring>

#include "BASE/basestd/src/tools/KXSys.h"

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  const int count = argc - 1;
  if (count == 2) {
    line.valid = true;
    line.encodedUrl = argv[1];
    line.version = argv[2];
  } else if (count == 3) {
    const std::string flag = argv[1];
    // An unknown flag would leave the run without an address or a version;
    // it is a usage error like a wrong argument count.
    if (flag == "-D" || flag == "-S") {
      line.valid = true;
      line.debug = true;
      line.skipInstall = flag == "-S";
      line.encodedUrl = argv[2];
      line.version = argv[3];
    }
  }
  return line;
}

void printUsage() {
  std::fputs("Usage : \nupdate [-D] <url> <version>\n", stdout);
  std::fflush(stdout);
}

namespace utils {

std::string decodeURL(const std::string& hex) {
  constexpr unsigned int kMaxDigits = 8192;
  constexpr unsigned int kBufferSize = 4096;
  const unsigned int digits = static_cast<unsigned int>(strnlen(hex.c_str(), kMaxDigits));
  unsigned char decoded[kBufferSize];
  KXSys::convertHexStrNullToBin(reinterpret_cast<const unsigned char*>(hex.c_str()), digits,
                                decoded, kBufferSize);
  return std::string(reinterpret_cast<const char*>(decoded));
}

}  // namespace utils
