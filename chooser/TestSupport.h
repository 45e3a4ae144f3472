// Support for the chooser's tests: temporary folders, child processes with
// a chosen environment, and a private X server.
#ifndef CHOOSER_TESTSUPPORT_H_
#define CHOOSER_TESTSUPPORT_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace choosertest {

// "AZ" -> "415A".
std::string upperHex(const std::string& bytes);
std::string lowerHex(const std::string& bytes);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A fresh folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return _path; }
  std::string path(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

// This process's environment with `changes` applied (an empty value removes
// the variable).
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes);

// A child process found through PATH, its standard output and error written
// to files (or discarded when the path is empty). Killed at destruction if
// it still runs.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& outPath = "", const std::string& errPath = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits up to `timeoutMs` for the end; true with the wait status when it
  // ended.
  bool wait(int timeoutMs, int* status);
  void kill();
  pid_t pid() const { return _pid; }

 private:
  pid_t _pid = -1;
};

// An Xvfb server on a display number it picks itself among the free ones.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return !_display.empty(); }
  // ":N"
  const std::string& display() const { return _display; }

 private:
  Child* _server = nullptr;
  std::string _display;
};

// Runs a short command to its end (up to `timeoutMs`) and returns what it
// printed on standard output, or nothing with `*ok` false when it failed or
// took too long.
std::string runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int timeoutMs, bool* ok);

}  // namespace choosertest

#endif  // CHOOSER_TESTSUPPORT_H_
