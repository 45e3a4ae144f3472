// Fault injection for the update program. Its test build (a transfer that
// receives nothing for 2 seconds is abandoned, instead of after 300) runs as
// a child process against a scripted server on 127.0.0.1 that drops
// connections, lies about lengths, changes the digest, loops redirects and
// stalls; on a small file system that fills up; and it is killed at chosen
// and at random moments and started again. The stand-ins of hdiutil,
// launchctl and installer do the installation in a sandbox of each test.
//
// After every run, whatever the fault, two things must hold:
//  - the installer was only ever handed a package byte-identical to the
//    published one: a tool in front of the installer stand-in notes the MD5
//    digest and size of every package at the moment of the call;
//  - the agent's daemon runs (after a run that stopped it, again).
//
// Random choices come from a fixed seed that each test prints. Options of
// this program (or the environment variables in brackets):
//   --fault-seed=N   (KX_FAULT_SEED)   base seed; repetition r of
//                    --gtest_repeat uses N + r
//   --fault-scale=N  (KX_FAULT_SCALE)  N times the default number of rounds
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"
#include "Sources/Updater/testing/test_http_server.h"
#include "Sources/Updater/testing/update_child.h"
#include "platform/linux/standins/standins_testing.h"

namespace {

namespace fs = std::filesystem;
using kxstandins::JournalEntry;
using kxstandins::Sandbox;
using kxtest::archDir;
using kxtest::joined;
using kxtest::md5Hex;
using kxtest::nowMs;
using kxtest::RawConnection;
using kxtest::readFile;
using kxtest::toHex;
using kxtest::writeFile;
using RunResult = kxstandins::ProcessResult;
using Clock = std::chrono::steady_clock;

const char kProgram[] = KX_UPDATE_FAULT_PROGRAM;
const char kFaultTools[] = KX_FAULT_TOOLS_DIR;
const char kPlist[] = "/Library/LaunchDaemons/com.kxagent.plist";
const char kLabel[] = "com.kxagent";
const char kLockName[] = "upgrade_qrv.lock";
const char kLogName[] = "agent_upd.log";
constexpr long long kHourMs = 3600000;
// Random filler in the published package, so that a drop or a cut has many
// places to fall and a full disk has something to refuse.
constexpr int kFillerBytes = 400000;

// Set by main from the options.
unsigned long g_seed = 20240517;
int g_scale = 1;
// The repetition of --gtest_repeat that runs now.
int g_repetition = 0;

// ---------------------------------------------------------------------------
// Small helpers

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The random source of one test: a fixed seed, printed so that a failure can
// be replayed.
std::mt19937 seededRandom() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const unsigned long seed = g_seed + static_cast<unsigned long>(g_repetition);
  std::cout << "[ fault    ] " << name << ": seed " << seed << " (--fault-seed=" << seed
            << "), scale " << g_scale << std::endl;
  std::seed_seq sequence(name.begin(), name.end());
  std::vector<std::uint32_t> mixed(1);
  sequence.generate(mixed.begin(), mixed.end());
  return std::mt19937(static_cast<std::uint32_t>(seed) ^ mixed[0]);
}

int uniform(std::mt19937& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

template <typename T>
const T& pick(std::mt19937& random, const std::vector<T>& choices) {
  return choices[static_cast<size_t>(uniform(random, 0, static_cast<int>(choices.size()) - 1))];
}

// ---------------------------------------------------------------------------
// The scripted update server

// What the server publishes below /<archDir>: the version file, one setup
// under `name` and its digest file.
struct Published {
  std::string name;  // "setup.pkg" or "setup.dmg"
  std::string bytes;
  std::string digest;
};

struct Request {
  std::string method;  // "GET", "HEAD"
  std::string path;
  std::string name;  // the path's last part, "setup.pkg.md5"
  int index = 0;     // earlier requests with the same method and path
};

std::string reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    default:
      return "Not Found";
  }
}

// A response head: the status line, `headers` (each "Name: value") and
// "Connection: close", since the server closes every connection.
std::string responseHead(int status, const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
  for (const std::string& header : headers) {
    head += header + "\r\n";
  }
  return head + "Connection: close\r\n\r\n";
}

std::string lengthHeader(size_t length) {
  return "Content-Length: " + std::to_string(length);
}

// What an honest server answers: the version file, the setup and its digest
// below /<archDir>, 404 for anything else. A HEAD gets the head only.
std::string honestAnswer(const Published& published, const Request& request) {
  const std::string dir = "/" + archDir() + "/";
  std::string body;
  bool found = true;
  if (request.path == dir + "version_long.txt") {
    body = "2.0.0.0\n";
  } else if (request.path == dir + published.name) {
    body = published.bytes;
  } else if (request.path == dir + published.name + ".md5") {
    body = published.digest + "  " + published.name + "\n";
  } else {
    found = false;
    body = "not here\n";
  }
  const std::string head = responseHead(found ? 200 : 404, {lengthHeader(body.size())});
  return request.method == "HEAD" ? head : head + body;
}

// An update server on 127.0.0.1 whose every answer a test can replace: each
// request goes to the test's fault first, and what it leaves unanswered gets
// the honest answer. Connections are served one at a time and closed after
// each answer.
class UpdateServer {
 public:
  // Answers the request itself and returns true, or returns false.
  using Fault = std::function<bool(const Request&, RawConnection&)>;

  explicit UpdateServer(Published published, Fault fault = nullptr)
      : published_(std::move(published)),
        fault_(std::move(fault)),
        raw_([this](RawConnection& connection) { answer(connection); }) {}

  std::string url() const { return raw_.url(); }

  // "METHOD path" of every request, in order.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Requests with `method` of a path ending in "/" + `name`.
  int count(const std::string& method, const std::string& name) const {
    const std::string end = "/" + name;
    int count = 0;
    for (const std::string& request : requests()) {
      count += request.rfind(method + " ", 0) == 0 && request.size() >= end.size() &&
               request.compare(request.size() - end.size(), end.size(), end) == 0;
    }
    return count;
  }

 private:
  void answer(RawConnection& connection) {
    Request request;
    request.method = connection.method();
    request.path = connection.path();
    request.name = request.path.substr(request.path.rfind('/') + 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      request.index = indexes_[request.method + " " + request.path]++;
      requests_.push_back(request.method + " " + request.path);
    }
    if (!fault_ || !fault_(request, connection)) {
      connection.send(honestAnswer(published_, request));
    }
  }

  Published published_;
  Fault fault_;
  mutable std::mutex mutex_;
  std::map<std::string, int> indexes_;
  std::vector<std::string> requests_;
  kxtest::RawHttpServer raw_;  // last: its thread uses the members above
};

// The request a fault aims at.
enum class Target { kNone, kVersion, kProbe, kDigest, kPackage };

const char* nameOf(Target target) {
  static const char* const kNames[] = {"nothing", "the version file", "the setup's probe",
                                       "the digest file", "the package download"};
  return kNames[static_cast<int>(target)];
}

bool hits(Target target, const Request& request, const std::string& setupName) {
  switch (target) {
    case Target::kNone:
      return false;
    case Target::kVersion:
      return request.name == "version_long.txt";
    case Target::kProbe:
      return request.method == "HEAD" && request.name == setupName;
    case Target::kDigest:
      return request.name == setupName + ".md5";
    case Target::kPackage:
      return request.method == "GET" && request.name == setupName;
  }
  return false;
}

// The run's result when the request `target` fails outright: a failed
// version file leads to the next root (which has none), a failed probe to the
// next candidates (none), a failed digest to 7 and a failed download to 2.
int resultOfFailed(Target target) {
  switch (target) {
    case Target::kNone:
      return 9;
    case Target::kVersion:
    case Target::kProbe:
      return 5;
    case Target::kDigest:
      return 7;
    case Target::kPackage:
      return 2;
  }
  return -1;
}

// The run's result when the answer to `target` is cut after `cut` of its
// bytes (the honest `answer`, whose head starts with the length header). The
// HTTP client reads a cut answer in three ways:
//  - before its status line is whole: no answer, the request fails;
//  - after it, before the length header is whole: a whole answer with
//    status 200 and neither length nor body (it cannot be told from an
//    answer that ends with the connection). An empty version file is
//    invalid, an empty digest file holds none, a probe without length gives
//    no size, and an empty download has the wrong size, so the package is
//    downloaded again (honestly, this time);
//  - after the length header: a transfer cut short, which fails, except for
//    a probe, which has all it needs.
int resultOfCut(Target target, const std::string& answer, size_t cut) {
  const size_t statusEnd = answer.find("\r\n") + 2;
  const size_t lengthEnd = answer.find("\r\n", statusEnd) + 2;
  if (target == Target::kNone) {
    return 9;
  }
  if (cut < statusEnd) {
    return resultOfFailed(target);
  }
  if (cut < lengthEnd) {
    switch (target) {
      case Target::kVersion:
        return 5;
      case Target::kPackage:
        return 9;
      default:
        return 7;
    }
  }
  return target == Target::kProbe ? 9 : resultOfFailed(target);
}

// ---------------------------------------------------------------------------
// Running the program

std::string realPathOf(const std::string& path) {
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  return error ? path : real.string();
}

// The NUL-separated entries of a /proc file (environ, cmdline).
std::vector<std::string> procEntries(pid_t pid, const char* file) {
  const std::string content = readFile("/proc/" + std::to_string(pid) + "/" + file);
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1) {
    entries.push_back(content.substr(start, end - start));
  }
  return entries;
}

pid_t parentOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(stat.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

bool isAgentDaemon(pid_t pid) {
  for (const std::string& arg : procEntries(pid, "cmdline")) {
    if (arg.find("kx-agentd") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// A small file system for the download: a tmpfs in a mount namespace of its
// own, held by a child process for the object's lifetime.

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` at `dir` (an existing folder), seen only by
  // processes that enter the namespace. error() says why not.
  SmallDisk(const std::string& dir, size_t bytes) : dir_(dir) {
    int status[2];
    int hold[2];
    if (pipe2(status, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
      error_ = "no pipe";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    holder_ = fork();
    if (holder_ == 0) {
      close(status[0]);
      close(hold[1]);  // or the holder would never see the end of the file
      // The type of the second call is ignored by a change of propagation;
      // it is named all the same, since memory checkers read it.
      int failure = 0;
      if (unshare(CLONE_NEWNS) != 0) {
        failure = errno;
      } else if (mount(nullptr, "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
        failure = errno;
      } else if (mount("kx-fault-disk", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.c_str()) != 0) {
        failure = errno;
      }
      if (write(status[1], &failure, sizeof failure) != sizeof failure || failure != 0) {
        _exit(1);
      }
      // Held until the test closes its end (or ends).
      char byte;
      while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(status[1]);
    close(hold[0]);
    hold_ = hold[1];
    int failure = -1;
    const bool reported = read(status[0], &failure, sizeof failure) == sizeof failure;
    close(status[0]);
    if (holder_ < 0 || !reported || failure != 0) {
      error_ = "cannot mount a tmpfs in a mount namespace of its own: " +
               std::string(reported && failure > 0 ? std::strerror(failure) : "no answer");
      return;
    }
    namespace_ = open(("/proc/" + std::to_string(holder_) + "/ns/mnt").c_str(), O_RDONLY);
    if (namespace_ < 0) {
      error_ = "cannot open the namespace";
    }
  }

  ~SmallDisk() {
    if (namespace_ >= 0) {
      close(namespace_);
    }
    if (hold_ >= 0) {
      close(hold_);
    }
    if (holder_ > 0) {
      waitpid(holder_, nullptr, 0);
    }
  }

  const std::string& error() const { return error_; }
  int mountNamespace() const { return namespace_; }
  // `path` below the mount point as this process reaches it.
  std::string view(const std::string& name = "") const {
    return "/proc/" + std::to_string(holder_) + "/root" + dir_ + (name.empty() ? "" : "/" + name);
  }

 private:
  std::string dir_;
  std::string error_;
  pid_t holder_ = -1;
  int hold_ = -1;
  int namespace_ = -1;
};

// ---------------------------------------------------------------------------
// What the suite shares: the packages, built once

struct FaultSite {
  std::string error;
  std::string dir;
  std::string newPackage;  // 2.0.0.0 with random filler
  std::string newImage;    // a disk image holding it
  std::string oldPackage;  // 1.0.0.0
  Published pkg;
  Published dmg;
};

class UpdateFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new FaultSite;
    char pattern[] = "/tmp/kx-update-faults.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      site_->error = "no temporary directory";
      return;
    }
    site_->dir = pattern;
    site_->newPackage = site_->dir + "/setup.pkg";
    site_->newImage = site_->dir + "/setup.dmg";
    site_->oldPackage = site_->dir + "/old.pkg";
    const kxstandins::ProcessResult steps[] = {
        kxstandins::makePackage("2.0.0.0", site_->newPackage,
                                {"--filler", std::to_string(kFillerBytes)}),
        kxstandins::makePackage("1.0.0.0", site_->oldPackage),
        kxstandins::makeImage(site_->newPackage, site_->newImage),
    };
    for (const auto& step : steps) {
      if (step.exitCode() != 0) {
        site_->error = "cannot build the packages: " + step.describe();
        return;
      }
    }
    const std::string packageBytes = readFile(site_->newPackage);
    const std::string imageBytes = readFile(site_->newImage);
    site_->pkg = {"setup.pkg", packageBytes, md5Hex(packageBytes)};
    site_->dmg = {"setup.dmg", imageBytes, md5Hex(imageBytes)};
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(site_->dir, ignored);
    delete site_;
    site_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(site_, nullptr);
    ASSERT_EQ(site_->error, "");
    char pattern[] = "/tmp/kx-update-fault.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    installs_ = work_ + "/installs";
    sandbox_ = std::make_unique<Sandbox>(work_ + "/root");
    useTmp(work_ + "/tmp");
    resetAgent();
  }

  void TearDown() override {
    if (sandbox_) {
      settle();
      // Stopped the ordinary way the daemon ends its children too; killed,
      // they would linger.
      sandbox_->tool("launchctl", {"unload", kPlist});
      sandbox_->killServices();
    }
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  // Makes `dir` (created) the program's temporary directory; `view` is where
  // this process reads it, when that differs (a folder in another mount
  // namespace).
  void useTmp(const std::string& dir, const std::string& view = "") {
    fs::create_directories(dir);
    tmp_ = dir;
    tmpView_ = view.empty() ? dir : view;
  }

  void newRound(int round) { useTmp(work_ + "/tmp" + std::to_string(round)); }

  std::string lockPath() const { return tmpView_ + "/" + kLockName; }

  // The agent 1.0.0.0 installed and its daemon running, as before an update.
  void resetAgent() {
    if (sandbox_->installedVersion() != "1.0.0.0") {
      const auto installed =
          sandbox_->tool("installer", {"-pkg", site_->oldPackage, "-target", "/"});
      ASSERT_EQ(installed.exitCode(), 0) << installed.describe();
      ++ownInstalls_;
    }
    const auto status = sandbox_->serviceStatus(kLabel);
    const bool runsOld = status.count("version") && status.at("version") == "1.0.0.0" &&
                         kxstandins::processRunning(sandbox_->servicePid(kLabel));
    if (!runsOld) {
      sandbox_->tool("launchctl", {"unload", kPlist});  // fails when nothing runs
      const auto loaded = sandbox_->tool("launchctl", {"load", kPlist});
      ASSERT_EQ(loaded.exitCode(), 0) << loaded.describe();
    }
  }

  // The program's environment: this process's without proxy settings and
  // agent instance; TMPDIR, the sandbox, and first on PATH the tools in front
  // of the stand-ins, then the stand-ins.
  std::vector<std::string> environment(const std::string& killAt) const {
    std::vector<std::string> added = {"TMPDIR=" + tmp_, "KX_STANDIN_ROOT=" + sandbox_->root(),
                                      "KX_FAULT_STANDINS=" + kxstandins::standinsDir(),
                                      "KX_FAULT_VICTIM=" + realPathOf(kProgram),
                                      "KX_FAULT_INSTALLS=" + installs_};
    if (!killAt.empty()) {
      added.push_back("KX_FAULT_KILL_AT=" + killAt);
    }
    return kxtest::childEnvironment({kFaultTools, kxstandins::standinsDir()}, added);
  }

  // Starts "update -D <url in hexadecimal> 1.0.0.0".
  std::unique_ptr<kxtest::Child> start(const std::string& url, const std::string& killAt = "",
                                       int mountNamespace = -1) {
    kxtest::ChildOptions options;
    options.cwd = work_;
    options.outputDir = work_;
    options.mountNamespace = mountNamespace;
    return std::make_unique<kxtest::Child>(
        std::vector<std::string>{kProgram, "-D", toHex(url), "1.0.0.0"}, environment(killAt),
        options);
  }

  RunResult run(const std::string& url, const std::string& killAt = "") {
    return start(url, killAt)->wait();
  }

  // Processes working in this test's sandbox, the agent's daemon (and its
  // children) aside: the program, its guardian, the tools they started.
  std::vector<pid_t> sandboxProcesses() const {
    const std::string mark = "KX_STANDIN_ROOT=" + sandbox_->root();
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      const pid_t pid = std::atoi(name.c_str());
      const std::vector<std::string> env = procEntries(pid, "environ");
      if (std::find(env.begin(), env.end(), mark) == env.end() || isAgentDaemon(pid) ||
          isAgentDaemon(parentOf(pid))) {
        continue;
      }
      found.push_back(pid);
    }
    return found;
  }

  // Waits until nothing works in the sandbox any more: after a killed run,
  // its children and its guardian finish on their own.
  void settle() const {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int quiet = 0;
    while (quiet < 3) {
      const std::vector<pid_t> busy = sandboxProcesses();
      quiet = busy.empty() ? quiet + 1 : 0;
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "processes still work in the sandbox: " << ::testing::PrintToString(busy);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The two rules that hold after every run, whatever the fault.
  void expectSafe() {
    settle();
    // Every package the installer was handed is the published one.
    const std::string published =
        md5Hex(site_->pkg.bytes) + " " + std::to_string(site_->pkg.bytes.size());
    const std::vector<std::string> installs = linesOf(readFile(installs_));
    for (const std::string& line : installs) {
      EXPECT_EQ(line, published) << "the installer was handed a package that is not the "
                                    "published one";
    }
    // Every installer call of the program went through the tool that checks.
    size_t calls = 0;
    for (const JournalEntry& entry : sandbox_->journal()) {
      calls += entry.tool == "installer";
    }
    EXPECT_EQ(calls, ownInstalls_ + installs.size());
    expectDaemonRunning();
  }

  void expectDaemonRunning(const std::string& version = "") const {
    const auto status = sandbox_->serviceStatus(kLabel);
    EXPECT_EQ(status.count("state") ? status.at("state") : "", "running") << "the agent is down";
    const pid_t pid = sandbox_->servicePid(kLabel);
    EXPECT_TRUE(kxstandins::processRunning(pid)) << "the agent's daemon " << pid << " is gone";
    if (!version.empty()) {
      EXPECT_EQ(status.count("version") ? status.at("version") : "", version);
    }
  }

  size_t installCount() const { return linesOf(readFile(installs_)).size(); }

  // Records of the log without their "[time] - " prefix.
  std::vector<std::string> records() const {
    std::vector<std::string> result;
    for (const std::string& line : linesOf(readFile(tmpView_ + "/" + kLogName))) {
      const size_t prefix = line.find("] - ");
      result.push_back(prefix == std::string::npos ? line : line.substr(prefix + 4));
    }
    return result;
  }

  // The sandbox before a round's run, for expectRoundEnd.
  struct Before {
    size_t journal = 0;
    pid_t daemon = 0;
  };
  Before before() const { return {sandbox_->journal().size(), sandbox_->servicePid(kLabel)}; }

  // After a round's run that had to end with `expected`: the two rules hold;
  // after 9 the update is installed (and the agent is put back to 1.0.0.0
  // for the next round); after any other result the agent was never touched
  // and nothing was installed.
  void expectRoundEnd(const RunResult& result, int expected, const Before& before) {
    ASSERT_EQ(result.exitCode(), expected) << result.describe() << joined(records());
    expectSafe();
    if (expected == 9) {
      expectUpdated();
      resetAgent();
      return;
    }
    const std::vector<JournalEntry> journal = sandbox_->journal();
    EXPECT_EQ(journal.size(), before.journal)
        << "a tool ran: " << ::testing::PrintToString(journal);
    EXPECT_EQ(sandbox_->servicePid(kLabel), before.daemon);
    EXPECT_EQ(sandbox_->installedVersion(), "1.0.0.0");
  }

  ::testing::AssertionResult HasRecordContaining(const std::string& text) const {
    const std::vector<std::string> all = records();
    for (const std::string& line : all) {
      if (line.find(text) != std::string::npos) {
        return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure() << "no record holds \"" << text << "\":\n" << joined(all);
  }

  // After a run that installed the update.
  void expectUpdated() const {
    EXPECT_EQ(sandbox_->installedVersion(), "2.0.0.0");
    EXPECT_EQ(readFile(sandbox_->root() + "/Library/Application Support/KX/agent/kxagent.txt"),
              "KX agent 2.0.0.0\n");
    expectDaemonRunning("2.0.0.0");
  }

  // After a run killed on purpose: the agent runs; a start within the hour
  // is refused while the lock holds a recent stamp; "an hour later" (the
  // stamp moved back) the run installs the update and starts the agent.
  void expectStartedAgainAfterKill(const std::string& url) {
    expectSafe();
    const std::string lock = readFile(lockPath());
    long long stamp = -1;
    try {
      stamp = std::stoll(lock);
    } catch (const std::logic_error&) {
      // No stamp yet: killed before the lock was written (or while).
    }
    if (stamp > 0 && nowMs() - stamp <= kHourMs) {
      const size_t journalBefore = sandbox_->journal().size();
      const RunResult refused = run(url);
      ASSERT_EQ(refused.exitCode(), 0) << refused.describe();
      const std::vector<std::string> all = records();
      ASSERT_FALSE(all.empty());
      EXPECT_EQ(all.back().rfind("ROOT:NFY - Another instance of has been launched less than one "
                                 "hour ago ",
                                 0),
                0u)
          << joined(all);
      EXPECT_EQ(readFile(lockPath()), lock);
      EXPECT_EQ(sandbox_->journal().size(), journalBefore);
      writeFile(lockPath(), std::to_string(nowMs() - kHourMs - 1000) + "\n");
      ASSERT_EQ(chmod(lockPath().c_str(), 0600), 0);
    }
    const RunResult again = run(url);
    ASSERT_EQ(again.exitCode(), 9) << again.describe() << joined(records());
    EXPECT_EQ(records().back(), "ROOT:NFY - Agent Update done");
    expectSafe();
    expectUpdated();
  }

  static FaultSite* site_;
  std::string work_;
  std::string tmp_;
  std::string tmpView_;
  std::string installs_;
  size_t ownInstalls_ = 0;  // installer calls of the test itself
  std::unique_ptr<Sandbox> sandbox_;
};

FaultSite* UpdateFaultTest::site_ = nullptr;

int rounds(int base) {
  return base * g_scale;
}

// --- The connection dropped ------------------------------------------------

TEST_F(UpdateFaultTest, ConnectionDroppedAnywhereNeverInstallsAPartialPackage) {
  std::mt19937 random = seededRandom();
  // Mostly the package, whose drop can fall in many places; "nothing" keeps
  // the honest run in the mix.
  const std::vector<Target> targets = {Target::kNone,    Target::kVersion, Target::kProbe,
                                       Target::kDigest,  Target::kPackage, Target::kPackage,
                                       Target::kPackage, Target::kPackage};
  for (int round = 0; round < rounds(10); ++round) {
    newRound(round);
    const Published& published = uniform(random, 0, 2) == 0 ? site_->dmg : site_->pkg;
    const Target target = pick(random, targets);
    // Anywhere before the last byte, an empty answer included; one time in
    // four inside the head.
    Request aimed{target == Target::kProbe ? "HEAD" : "GET", "", "", 0};
    aimed.path = "/" + archDir() + "/" +
                 (target == Target::kVersion  ? std::string("version_long.txt")
                  : target == Target::kDigest ? published.name + ".md5"
                                              : published.name);
    const std::string answer = honestAnswer(published, aimed);
    const size_t head = answer.find("\r\n\r\n") + 4;
    const size_t cut = static_cast<size_t>(
        uniform(random, 0, 3) == 0 ? uniform(random, 0, static_cast<int>(head) - 1)
                                   : uniform(random, 0, static_cast<int>(answer.size()) - 1));
    UpdateServer server(
        published, [&published, target, cut](const Request& request, RawConnection& connection) {
          if (request.index > 0 || !hits(target, request, published.name)) {
            return false;
          }
          connection.send(honestAnswer(published, request).substr(0, cut));
          return true;
        });
    const Before initial = before();

    const RunResult result = run(server.url());

    SCOPED_TRACE("round " + std::to_string(round) + ": " + published.name + ", dropped " +
                 nameOf(target) + " after " + std::to_string(cut) + " of " +
                 std::to_string(answer.size()) + " bytes");
    const int expected = resultOfCut(target, answer, cut);
    ASSERT_NO_FATAL_FAILURE(expectRoundEnd(result, expected, initial));
    if (expected == 2) {
      // No second attempt after a failed transfer; the lock goes, so the
      // next start runs at once.
      EXPECT_EQ(server.count("GET", published.name), 1);
      const std::vector<std::string> all = records();
      ASSERT_GE(all.size(), 2u);
      EXPECT_EQ(all[all.size() - 2], "ROOT:ERR - 'Fail to download setup file: [-1]");
      EXPECT_EQ(all.back(), "ROOT:NFY - Remove lock file");
      EXPECT_FALSE(fs::exists(lockPath()));
    } else if (expected != 9) {
      EXPECT_EQ(server.count("GET", published.name), 0);
    }
  }
}

// --- Lengths that lie --------------------------------------------------------

// How the server answers one download of the package.
enum class Download {
  kHonest,
  kShortLength,       // announces fewer bytes than the package has, sends them all
  kLongLengthCut,     // announces more bytes than it sends, then closes
  kUnannouncedExtra,  // no length; the package and more, up to the close
  kUnannouncedExact,  // no length; the package, up to the close
  kAnnouncedExtra,    // announces and sends the package and more
};

const char* nameOf(Download kind) {
  static const char* const kNames[] = {"honest",           "short length",     "long length, cut",
                                       "no length, extra", "no length, exact", "extra announced"};
  return kNames[static_cast<int>(kind)];
}

struct LyingDownload {
  Download kind = Download::kHonest;
  int by = 0;  // bytes missing or extra
  std::string extra;

  // What goes on the wire, and what lands in the file.
  std::string answer(const std::string& body) const {
    const size_t size = body.size();
    switch (kind) {
      case Download::kHonest:
        return responseHead(200, {lengthHeader(size)}) + body;
      case Download::kShortLength:
        return responseHead(200, {lengthHeader(size - by)}) + body;
      case Download::kLongLengthCut:
        return responseHead(200, {lengthHeader(size + by)}) + body;
      case Download::kUnannouncedExtra:
        return responseHead(200, {}) + body + extra;
      case Download::kUnannouncedExact:
        return responseHead(200, {}) + body;
      case Download::kAnnouncedExtra:
        return responseHead(200, {lengthHeader(size + by)}) + body + extra;
    }
    return "";
  }
  std::string received(const std::string& body) const {
    switch (kind) {
      case Download::kShortLength:
        return body.substr(0, body.size() - by);
      case Download::kUnannouncedExtra:
      case Download::kAnnouncedExtra:
        return body + extra;
      default:
        return body;
    }
  }
};

// The run's result for a probe that announced `expectedSize` and these
// downloads, in order, by the rules of the download loop: a failed transfer
// ends it with 2, a wrong size or digest tries again, three attempts at most.
int expectedResult(size_t expectedSize, const std::string& digest, const std::string& body,
                   const std::vector<LyingDownload>& downloads) {
  bool sizeFailure = false;
  for (const LyingDownload& download : downloads) {
    if (download.kind == Download::kLongLengthCut) {
      return 2;
    }
    const std::string file = download.received(body);
    sizeFailure = file.size() != expectedSize;
    if (!sizeFailure && md5Hex(file) == digest) {
      return 9;
    }
  }
  return sizeFailure ? 6 : 7;
}

TEST_F(UpdateFaultTest, ServerLyingAboutLengthsNeverGetsAWrongPackageInstalled) {
  std::mt19937 random = seededRandom();
  const std::vector<Download> kinds = {Download::kHonest,           Download::kShortLength,
                                       Download::kShortLength,      Download::kLongLengthCut,
                                       Download::kUnannouncedExtra, Download::kUnannouncedExact,
                                       Download::kAnnouncedExtra,   Download::kAnnouncedExtra};
  for (int round = 0; round < rounds(8); ++round) {
    newRound(round);
    const Published& published = uniform(random, 0, 2) == 0 ? site_->dmg : site_->pkg;
    // The probe lies too, one round in three, by as much as a download may.
    const int headLie = uniform(random, 0, 2) == 0
                            ? pick(random, std::vector<int>{-1, 1}) * uniform(random, 1, 3000)
                            : 0;
    std::vector<LyingDownload> downloads(3);
    std::string plan;
    for (LyingDownload& download : downloads) {
      download.kind = pick(random, kinds);
      download.by = uniform(random, 1, 3000);
      for (int i = 0; i < download.by; ++i) {
        download.extra += static_cast<char>(random());
      }
      plan += std::string(nameOf(download.kind)) + " by " + std::to_string(download.by) + "; ";
    }
    const size_t size = published.bytes.size();
    UpdateServer server(published, [&published, headLie, downloads](const Request& request,
                                                                    RawConnection& connection) {
      if (request.name != published.name) {
        return false;
      }
      if (request.method == "HEAD") {
        connection.send(responseHead(
            200, {lengthHeader(
                     static_cast<size_t>(static_cast<long>(published.bytes.size()) + headLie))}));
      } else {
        connection.send(downloads.at(static_cast<size_t>(request.index)).answer(published.bytes));
      }
      return true;
    });
    const Before initial = before();
    const int expected = expectedResult(static_cast<size_t>(static_cast<long>(size) + headLie),
                                        published.digest, published.bytes, downloads);

    const RunResult result = run(server.url());

    SCOPED_TRACE("round " + std::to_string(round) + ": " + published.name + ", probe off by " +
                 std::to_string(headLie) + ", downloads: " + plan);
    ASSERT_NO_FATAL_FAILURE(expectRoundEnd(result, expected, initial));
  }
}

// --- A digest that changes ---------------------------------------------------

TEST_F(UpdateFaultTest, DigestChangingBetweenRequestsInstallsOnlyThePublishedPackage) {
  std::mt19937 random = seededRandom();
  // One server for the whole test: each request of the digest file and of
  // the package draws its answer from these sequences, so the answers change
  // from request to request and from run to run.
  enum class Digest { kRight, kWrong, kUpperCase, kWithoutBlank, kEmpty, kMissing };
  const std::vector<Digest> digestKinds = {
      Digest::kRight,     Digest::kRight,        Digest::kRight, Digest::kWrong,
      Digest::kUpperCase, Digest::kWithoutBlank, Digest::kEmpty, Digest::kMissing};
  const Published& published = site_->pkg;
  const int runs = rounds(8);
  std::vector<Digest> digests;
  std::vector<std::string> wrongDigests;
  std::vector<std::string> bodies;  // the package, or a copy with one byte changed
  for (int i = 0; i < runs; ++i) {
    digests.push_back(pick(random, digestKinds));
    std::string wrong;
    for (int j = 0; j < 16; ++j) {
      wrong += static_cast<char>(random());
    }
    wrongDigests.push_back(toHex(wrong));
  }
  for (int i = 0; i < 3 * runs; ++i) {
    std::string body = published.bytes;
    if (uniform(random, 0, 1) == 0) {
      const size_t at = static_cast<size_t>(uniform(random, 0, static_cast<int>(body.size()) - 1));
      body[at] = static_cast<char>(body[at] ^ (1 + uniform(random, 0, 254)));
    }
    bodies.push_back(body);
  }
  const std::string upperDigest = [&published] {
    std::string upper = published.digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    return upper;
  }();
  UpdateServer server(published, [&](const Request& request, RawConnection& connection) {
    if (request.method == "GET" && request.name == published.name) {
      const std::string& body = bodies.at(static_cast<size_t>(request.index));
      connection.send(responseHead(200, {lengthHeader(body.size())}) + body);
      return true;
    }
    if (request.name != published.name + ".md5") {
      return false;
    }
    const size_t index = static_cast<size_t>(request.index);
    std::string text;
    switch (digests.at(index)) {
      case Digest::kRight:
        text = published.digest + "  setup.pkg\n";
        break;
      case Digest::kWrong:
        text = wrongDigests.at(index) + "  setup.pkg\n";
        break;
      case Digest::kUpperCase:
        text = upperDigest + "  setup.pkg\n";
        break;
      case Digest::kWithoutBlank:
        text = published.digest + "\n";
        break;
      case Digest::kEmpty:
        break;
      case Digest::kMissing:
        connection.send(responseHead(404, {lengthHeader(0)}));
        return true;
    }
    connection.send(responseHead(200, {lengthHeader(text.size())}) + text);
    return true;
  });

  size_t gets = 0;
  for (int round = 0; round < runs; ++round) {
    newRound(round);
    // The run's result by the download rules, and the bodies it takes.
    const Digest digest = digests[static_cast<size_t>(round)];
    int expected = 7;
    size_t downloads = 0;
    if (digest == Digest::kRight || digest == Digest::kWrong || digest == Digest::kUpperCase) {
      const std::string announced = digest == Digest::kRight   ? published.digest
                                    : digest == Digest::kWrong ? wrongDigests[round]
                                                               : upperDigest;
      while (downloads < 3 && expected != 9) {
        expected = md5Hex(bodies[gets + downloads]) == announced ? 9 : 7;
        ++downloads;
      }
    }
    const Before initial = before();

    const RunResult result = run(server.url());

    SCOPED_TRACE("round " + std::to_string(round) + ": digest kind " +
                 std::to_string(static_cast<int>(digest)) + ", downloads from " +
                 std::to_string(gets));
    gets += downloads;
    ASSERT_NO_FATAL_FAILURE(expectRoundEnd(result, expected, initial));
    EXPECT_EQ(server.count("GET", published.name), static_cast<int>(gets));
    if (expected != 9) {
      EXPECT_EQ(records().back(), "ROOT:ERR - Invalid setup md5");
    }
  }
}

// --- Redirects that never end ------------------------------------------------

TEST_F(UpdateFaultTest, RedirectLoopEndsTheRunAtEveryStep) {
  const Published& published = site_->pkg;
  // The package loops between two addresses, the others on themselves.
  const std::vector<Target> targets = {Target::kVersion, Target::kProbe, Target::kDigest,
                                       Target::kPackage};
  int round = 0;
  for (const Target target : targets) {
    SCOPED_TRACE(nameOf(target));
    newRound(round++);
    const std::string loop = "?loop";
    UpdateServer server(published, [&published, target, loop](const Request& request,
                                                              RawConnection& connection) {
      const size_t query = request.path.find('?');
      Request plain = request;
      plain.path = request.path.substr(0, query);
      plain.name = plain.path.substr(plain.path.rfind('/') + 1);
      if (!hits(target, plain, published.name)) {
        return false;
      }
      const std::string next =
          target == Target::kPackage && query == std::string::npos ? plain.path + loop : plain.path;
      connection.send(responseHead(302, {"Location: " + next, lengthHeader(0)}));
      return true;
    });
    const Before initial = before();

    const RunResult result = run(server.url());

    ASSERT_NO_FATAL_FAILURE(expectRoundEnd(result, resultOfFailed(target), initial));
    // Each looping address: the first request and the 50 redirects that the
    // client follows. (The version file loops under both roots.)
    std::map<std::string, int> looped;
    for (const std::string& request : server.requests()) {
      const std::string path = request.substr(request.find(' ') + 1);
      Request seen{request.substr(0, request.find(' ')), path.substr(0, path.find('?')), "", 0};
      seen.name = seen.path.substr(seen.path.rfind('/') + 1);
      if (hits(target, seen, published.name)) {
        ++looped[seen.path];
      }
    }
    EXPECT_EQ(looped.size(), target == Target::kVersion ? 2u : 1u);
    for (const auto& entry : looped) {
      EXPECT_EQ(entry.second, 51) << entry.first;
    }
    EXPECT_TRUE(HasRecordContaining("failed : [47] -> Number of redirects hit maximum amount"));
  }
}

// --- A server that stops sending --------------------------------------------

TEST_F(UpdateFaultTest, StalledTransferIsAbandonedAtEveryStep) {
  const Published& published = site_->pkg;
  // How much of its answer the server sends before it falls silent.
  struct StallCase {
    Target target;
    const char* sent;
  };
  const std::vector<StallCase> cases = {{Target::kVersion, "nothing"},
                                        {Target::kProbe, "half of the head"},
                                        {Target::kDigest, "the head"},
                                        {Target::kPackage, "the head and half of the package"}};
  int round = 0;
  for (const StallCase& test : cases) {
    SCOPED_TRACE(std::string(nameOf(test.target)) + " after " + test.sent);
    newRound(round++);
    auto stalls = std::make_shared<std::atomic<int>>(0);
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    const Target target = test.target;
    UpdateServer server(published, [&published, target, stalls, abandoned](
                                       const Request& request, RawConnection& connection) {
      // Only the first request aimed at: a stalled version file makes the
      // program ask the next root, which answers.
      if (!hits(target, request, published.name) || stalls->fetch_add(1) > 0) {
        return false;
      }
      const std::string answer = honestAnswer(published, request);
      const size_t head = answer.find("\r\n\r\n") + 4;
      size_t sent = 0;
      switch (target) {
        case Target::kProbe:
          sent = head / 2;
          break;
        case Target::kDigest:
          sent = head;
          break;
        case Target::kPackage:
          sent = head + (answer.size() - head) / 2;
          break;
        default:
          break;
      }
      connection.send(answer.substr(0, sent));
      // Silent, until the program gives up and closes the connection.
      abandoned->store(connection.waitForPeerClose(90));
      return true;
    });
    const Before initial = before();

    const RunResult result = run(server.url());

    ASSERT_NO_FATAL_FAILURE(expectRoundEnd(result, resultOfFailed(target), initial));
    EXPECT_TRUE(abandoned->load()) << "the program did not close the stalled connection";
    EXPECT_TRUE(HasRecordContaining("failed : [28] -> Timeout was reached"));
  }
}

// --- A disk that fills up ----------------------------------------------------

TEST_F(UpdateFaultTest, FullDiskNeverInstallsAndLeavesTheAgentRunning) {
  std::mt19937 random = seededRandom();
  constexpr size_t kDiskBytes = 1 << 20;
  for (int round = 0; round < rounds(6); ++round) {
    const Published& published = uniform(random, 0, 2) == 0 ? site_->dmg : site_->pkg;
    const size_t size = published.bytes.size();
    // Every other round the download fits, with room for the lock and the
    // log; otherwise the free room ends somewhere inside the package.
    const bool fits = round % 2 == 0;
    const size_t room =
        fits ? size + 65536 + static_cast<size_t>(uniform(random, 0, 65536))
             : static_cast<size_t>(uniform(random, 0, static_cast<int>(size) - 8192));
    const std::string mountPoint = work_ + "/disk" + std::to_string(round);
    fs::create_directories(mountPoint);
    SmallDisk disk(mountPoint, kDiskBytes);
    if (!disk.error().empty()) {
      GTEST_SKIP() << "no small file system for this test: " << disk.error()
                   << " (needs CAP_SYS_ADMIN to mount a tmpfs in a new mount namespace)";
    }
    writeFile(disk.view("filler"), std::string(kDiskBytes - room, 'f'));
    useTmp(mountPoint, disk.view());
    UpdateServer server(published);
    const Before initial = before();

    const RunResult result = start(server.url(), "", disk.mountNamespace())->wait();

    SCOPED_TRACE("round " + std::to_string(round) + ": " + published.name + ", " +
                 std::to_string(room) + " bytes free for " + std::to_string(size));
    // Without room the transfer fails on a write (2), or a last block lost
    // at the close leaves every download short (6). The log file may have
    // lost its records to the full disk; the echo on standard output has
    // them all.
    const int expected = fits ? 9 : result.exitCode() == 6 ? 6 : 2;
    ASSERT_NO_FATAL_FAILURE(expectRoundEnd(result, expected, initial));
    if (expected == 2) {
      EXPECT_NE(result.out.find("failed : [23] -> Failed writing received data to disk"),
                std::string::npos)
          << result.describe();
    } else if (expected == 6) {
      EXPECT_NE(result.out.find("ROOT:ERR - Invalid setup size"), std::string::npos)
          << result.describe();
    }
  }
}

// --- Killed and started again ------------------------------------------------

TEST_F(UpdateFaultTest, KilledAtChosenMomentsTheAgentRunsAndTheNextRunFinishesTheUpdate) {
  struct KillCase {
    const char* at;  // KX_FAULT_KILL_AT
    bool image;
    // The journal's last calls after the kill, before any new run, as "tool
    // status" (and the verb for launchctl).
    std::vector<std::string> tail;
    std::string daemonVersion;  // what the agent runs then
  };
  const std::vector<KillCase> cases = {
      // While the stop is under way (the tool lingers a second before it
      // stops the agent): the guardian waits for it, then starts the agent.
      {"launchctl-unload before", false, {"launchctl 0 unload", "launchctl 0 load"}, "1.0.0.0"},
      // Right after the stop: the guardian starts the agent.
      {"launchctl-unload after", false, {"launchctl 0 unload", "launchctl 0 load"}, "1.0.0.0"},
      {"launchctl-unload after", true, {"launchctl 0 unload", "launchctl 0 load"}, "1.0.0.0"},
      // While the installer is under way, and right after it: the guardian
      // waits for it and starts the new agent.
      {"installer before", false, {"installer 0", "launchctl 0 load"}, "2.0.0.0"},
      {"installer after", true, {"installer 0", "launchctl 0 load"}, "2.0.0.0"},
      // While the program's own start is under way, and right after it: the
      // second start finds the agent started.
      {"launchctl-load before", false, {"launchctl 0 load", "launchctl 1 load"}, "2.0.0.0"},
      {"launchctl-load after", false, {"launchctl 0 load", "launchctl 1 load"}, "2.0.0.0"},
  };
  int round = 0;
  for (const KillCase& test : cases) {
    SCOPED_TRACE(std::string(test.at) + (test.image ? ", disk image" : ", package"));
    newRound(round++);
    UpdateServer server(test.image ? site_->dmg : site_->pkg);
    const pid_t daemonBefore = sandbox_->servicePid(kLabel);

    const RunResult killed = run(server.url(), test.at);

    ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL)
        << killed.describe() << joined(records());
    expectSafe();
    std::vector<std::string> calls;
    for (const JournalEntry& entry : sandbox_->journal()) {
      calls.push_back(entry.tool + " " + std::to_string(entry.exitStatus) +
                      (entry.tool == "launchctl" ? " " + entry.args.at(0) : ""));
    }
    ASSERT_GE(calls.size(), test.tail.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - test.tail.size(), calls.end()), test.tail);
    EXPECT_NE(sandbox_->servicePid(kLabel), daemonBefore);
    expectDaemonRunning(test.daemonVersion);
    EXPECT_NE(records().back(), "ROOT:NFY - Agent Update done");

    expectStartedAgainAfterKill(server.url());
    resetAgent();
  }
}

TEST_F(UpdateFaultTest, KilledAtRandomMomentsTheAgentRunsAndTheNextRunFinishesTheUpdate) {
  std::mt19937 random = seededRandom();
  // A whole run's length on this machine, the span the kills fall in.
  newRound(0);
  UpdateServer calibration(site_->pkg);
  const auto started = Clock::now();
  const RunResult whole = run(calibration.url());
  const int spanMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  ASSERT_EQ(whole.exitCode(), 9) << whole.describe();
  expectSafe();
  resetAgent();

  for (int round = 1; round <= rounds(6); ++round) {
    newRound(round);
    const Published& published = uniform(random, 0, 2) == 0 ? site_->dmg : site_->pkg;
    const int delayMs = uniform(random, 0, spanMs + spanMs / 5);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + published.name + ", killed after " +
                 std::to_string(delayMs) + " of " + std::to_string(spanMs) + " ms");
    UpdateServer server(published);

    std::unique_ptr<kxtest::Child> program = start(server.url());
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    program->crash();
    const RunResult killed = program->wait();

    ASSERT_FALSE(killed.timedOut) << killed.describe();
    // Where the kill fell: the last record the run wrote (echoed on its
    // standard output, since it runs with -D).
    const std::vector<std::string> echoed = linesOf(killed.out);
    std::cout << "[ fault    ] round " << round << ": killed after " << delayMs << " ms, "
              << (echoed.empty() ? "before any record" : "after \"" + echoed.back() + "\"")
              << std::endl;
    expectStartedAgainAfterKill(server.url());
    resetAgent();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* seed = std::getenv("KX_FAULT_SEED")) {
    g_seed = std::strtoul(seed, nullptr, 10);
  }
  if (const char* scale = std::getenv("KX_FAULT_SCALE")) {
    g_scale = std::max(1, std::atoi(scale));
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--fault-seed=", 0) == 0) {
      g_seed = std::strtoul(arg.c_str() + 13, nullptr, 10);
    } else if (arg.rfind("--fault-scale=", 0) == 0) {
      g_scale = std::max(1, std::atoi(arg.c_str() + 14));
    } else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }
  // Each repetition of --gtest_repeat draws from the next seed.
  class Repetitions : public ::testing::EmptyTestEventListener {
    void OnTestIterationStart(const ::testing::UnitTest&, int iteration) override {
      g_repetition = iteration;
    }
  };
  ::testing::UnitTest::GetInstance()->listeners().Append(new Repetitions);
  return RUN_ALL_TESTS();
}
