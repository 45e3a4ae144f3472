// The command line of `update`:
//   update [-D] <url> <version>      (and the unlisted form -S <url> <version>)
// where <url> is the update server's address written in hexadecimal.
#ifndef SOURCES_UPDATER_COMMANDLINE_H_
#define SOURCES_UPDATER_COMMANDLINE_H_

#include <string>

struct CommandLine {
  bool valid = false;        // false: print the usage text and exit with 1
  bool debug = false;        // -D and -S: the log file is echoed on standard output
  bool skipInstall = false;  // -S: every stage runs but the package installer
  std::string encodedUrl;    // the server address in hexadecimal
  std::string version;       // the installed version, unchanged
};

// Reads the arguments after the program name. Two arguments are the address
// and the version; three need "-D" or "-S" first (compared exactly). Any
// other count, or an unknown flag, is a usage error.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Writes "Usage : " and the usage line, each followed by a line end, to
// standard output.
void printUsage();

namespace utils {

// Decodes the hexadecimal server address: pairs of digits of either case
// become bytes, decoding stops at the first invalid digit or at a decoded NUL,
// an odd last digit is ignored. At most 8192 characters are looked at; an
// address that would decode to 4096 bytes or more throws (an exception
// derived from std::exception).
std::string decodeURL(const std::string& hex);

}  // namespace utils

#endif  // SOURCES_UPDATER_COMMANDLINE_H_
