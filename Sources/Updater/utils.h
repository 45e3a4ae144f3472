// Free functions with which the update engine touches the host: running a
// shell command, testing for root, hashing a file, naming the architecture,
// finding the temporary directory and reading a response's length header.
//
// All are stateless and run on the caller's thread. Records go to module ROOT.
#ifndef SOURCES_UPDATER_UTILS_H_
#define SOURCES_UPDATER_UTILS_H_

#include <map>
#include <string>
#include <vector>

namespace utils {

// Runs `command` through "sh -c" (sh found on PATH) with its standard output
// on a pipe; standard input and error are this process's own. Returns the
// exit code, the number of the signal that ended the shell, or -1 when no
// child exists. Only when the status is 0 are the output's lines (split at
// LF, which is removed) appended to `lines`; otherwise it is left as it was.
// A child that cannot be started raises the process library's error.
//
// The shell interprets `command`: a caller quotes every outside value it puts
// there. The process's SIGCHLD disposition is the default from the start to
// the end of the wait, so this is for single-threaded callers.
int exec(std::string& command, std::vector<std::string>& lines);

// True when the process's real user id is root.
bool checkAdmin();

// MD5 of the file's contents as 32 lower-case hexadecimal digits. A file that
// cannot be opened reads as empty and a read error ends the input; nothing is
// logged, so a caller learns of it only through a digest that does not match.
std::string computeMD5(const std::string& path);

// The machine's hardware name as the kernel reports it ("x86_64", "arm64");
// empty when it is not reported.
std::string getArch();

// The temporary directory, or "" (with an ERR record) when there is none.
std::string getTempDir();

// Reads the "content-length" header, else "Content-Length" (no other
// spelling), into `length` as std::stoull does: 0 when found, -1 when absent
// (`length` unchanged). A value without a leading number throws
// std::invalid_argument, one beyond 64 bits std::out_of_range.
int getContentLength(std::map<std::string, std::string>& headers, unsigned long long& length);

}  // namespace utils

#endif  // SOURCES_UPDATER_UTILS_H_
