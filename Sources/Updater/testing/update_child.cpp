/*
 * Starts the update program as a child process and supplies small helpers for the tests: the
 * architecture folder, the wall-clock time in milliseconds, indented message text and hexadecimal
 * digests. The Child constructor forks at once and redirects the child's outputs into files.
 * wait() polls until the child ends or a deadline passes; past the deadline it kills the child's
 * process group and the child, and then reads both output files. The destructor and crash() send
 * SIGKILL only to a child that was started and not yet reaped.
 */
#include "Sources/Updater/testing/update_child.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <sched.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "BASE/basestd/src/testing/kxtest.h"
#include "BASE/basestd/src/testing/kxtest_exec.h"

extern char** environ;

namespace kxtest {

std::string machineArch() {
  utsname system{};
  // uname fills `machine` on success; on failure the empty string comes back, and archDir maps
  // that to the amd64 folder.
  return uname(&system) == 0 ? system.machine : "";
}

std::string archDir() {
  const std::string arch = machineArch();
  // Only "arm64" and "aarch64" choose the arm64 folder; any other value, the empty string
  // included, gives "macosx/amd64".
  return arch == "arm64" || arch == "aarch64" ? "macosx/arm64" : "macosx/amd64";
}

long long nowMs() {
  using namespace std::chrono;
  // Wall-clock time rather than steady_clock, so the value can be compared with the stamps in the
  // lock file.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += "  " + line + "\n";
  }
  return text;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& pathFirst,
                                          const std::vector<std::string>& added) {
  std::vector<std::string> environment;
  // This fallback is used only when the environment has no PATH entry.
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An entry without '=' makes find return npos, so the whole entry is taken as the name.
    const std::string name = text.substr(0, text.find('='));
    if (name == "PATH") {
      // substr(5) skips the five characters of "PATH=".
      path = text.substr(5);
    } else if (!isProxyVariable(name) && name != "TMPDIR" && name.rfind("KX_", 0) != 0) {
      environment.push_back(text);
    }
  }
  // Prepending in reverse keeps the given order: {"/a", "/b"} gives "/a:/b:" followed by the
  // inherited PATH.
  for (auto dir = pathFirst.rbegin(); dir != pathFirst.rend(); ++dir) {
    path = *dir + ":" + path;
  }
  environment.push_back("PATH=" + path);
  // TMPDIR and KX_* entries were dropped above, so the values in `added` are the only ones of
  // those names.
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

Child::Child(std::vector<std::string> argv, std::vector<std::string> environment,
             const ChildOptions& options)
    : _outPath(options.outputDir + "/child.out"), _errPath(options.outputDir + "/child.err") {
  // The exec vectors are built before fork, so the child does no allocation, in line with the rule
  // stated just below.
  std::vector<char*> args = execVector(argv);
  std::vector<char*> env = execVector(environment);
  const std::string& cwd = options.cwd;
  // Only system calls between fork and exec: tests run servers on threads
  // of this process.
  _pid = fork();
  if (_pid == 0) {
    // Each failing step has its own exit code: 123 for the namespace, 125 for the redirections or
    // chdir, 124 for the account switch and 127 when execve returns.
    if (options.mountNamespace >= 0 && setns(options.mountNamespace, CLONE_NEWNS) != 0) {
      _exit(123);
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(125);
    }
    // Groups are cleared and the gid is set before setuid, because once the uid is dropped the
    // process can no longer change them. The getuid check confirms the switch took effect.
    if (options.asNobody && (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 ||
                             setuid(kNobody) != 0 || getuid() != kNobody)) {
      _exit(124);
    }
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
}

Child::~Child() {
  if (_pid > 0 && !_reaped) {
    kill(_pid, SIGKILL);
    // Reaping here keeps a killed child from being left as a zombie.
    waitpid(_pid, nullptr, 0);
  }
}

void Child::crash() {
  if (_pid > 0 && !_reaped) {
    kill(_pid, SIGKILL);
  }
}

kxstandins::ProcessResult Child::wait(int seconds) {
  kxstandins::ProcessResult result;
  // A failed fork leaves _pid at -1, so the result stays default-constructed and no output files
  // are read.
  if (_pid < 0) {
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!_reaped) {
    // WNOHANG with a 2 ms sleep turns waitpid into a poll, which is what lets the deadline be
    // checked.
    const pid_t done = waitpid(_pid, &result.status, WNOHANG);
    // Any error other than EINTR (ECHILD, for example) also ends the wait, with status left as
    // waitpid left it.
    if (done == _pid || (done < 0 && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      // The negative pid reaches the process group the child leads; the second kill reaches the
      // child even if it left that group.
      kill(-_pid, SIGKILL);
      kill(_pid, SIGKILL);
      waitpid(_pid, &result.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Set even after an error, so the destructor never signals a pid that may since have been
  // reused.
  _reaped = true;
  result.out = readFile(_outPath);
  result.err = readFile(_errPath);
  return result;
}

std::string toHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char byte : bytes) {
    // Cast to unsigned so the shifts see 0..255: byte 0xAB gives 0xAB >> 4 = 10, which is 'a', and
    // 0xAB & 15 = 11, which is 'b', so the output is "ab".
    const auto value = static_cast<unsigned char>(byte);
    hex += kDigits[value >> 4];
    hex += kDigits[value & 15];
  }
  return hex;
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An MD5 digest is 16 bytes, so the result is 32 hexadecimal characters.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return toHex(std::string(reinterpret_cast<const char*>(digest), length));
}

}  // namespace kxtest
