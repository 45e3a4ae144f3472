// Whole runs of the `update` program against their peers, on an update
// server that nginx serves on 127.0.0.1 (scripts/serve-local):
//  - update_512MiB: a full update of a 512 MiB package (agent 1.0.0.0 to
//    2.0.0.0) against "curl -o FILE" of the same package followed by
//    "md5sum FILE". Ours is the whole run as root: log set-up, lock file, the
//    version file, the package probe and its digest, the download, the size
//    and MD5 checks, the three commands (stop, install, start) as child
//    processes and the removal of the download. The commands are cheap ones
//    that check their arguments (the installer also that the package is
//    readable) and do nothing else: unpacking and copying 512 MiB of payload
//    and restarting the daemon are the agent's business, not the updater's.
//  - update_512MiB_daemon_restart: the same with the stand-in launchctl, so
//    that the agent's daemon is really stopped (and waited for) and started
//    (and reported running) within the run.
//  - nothing_to_do: a run that finds the published version not newer
//    (result 0), against one "curl" of version_long.txt.
// Both sides are child processes and alternate round by round (see
// paired_runs.h); the lock file is removed and the downloads deleted,
// untimed, before every run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BASE/basestd/src/tools/KXSys.h"
#include "bench/paired_runs.h"

namespace {

namespace fs = std::filesystem;
using kxbench::measurePair;
using kxbench::PairPlan;
using kxbench::reap;
using kxbench::report;
using kxbench::spawn;
using kxbench::then;

constexpr size_t kPackageFiller = 512u << 20;
constexpr int kUpdateRounds = 6;
constexpr int kNothingRounds = 40;
const char kPlist[] = "/Library/LaunchDaemons/com.kxagent.plist";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "update_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs a command to its end (output shown only when it fails); false on failure.
bool runQuiet(const std::vector<std::string>& argv, const std::vector<std::string>& settings = {},
              std::string* out = nullptr) {
  std::string capture = (fs::temp_directory_path() / "kxupdatebench.XXXXXX").string();
  const int fd = mkstemp(capture.data());
  if (fd < 0) {
    fail("no temporary file");
  }
  close(fd);
  std::vector<std::string> shell = {"sh", "-c", "\"$0\" \"$@\" >\"$KXB_OUT\" 2>&1"};
  shell.insert(shell.end(), argv.begin(), argv.end());
  std::vector<std::string> env = settings;
  env.push_back("KXB_OUT=" + capture);
  const bool ok = reap(spawn(shell, false, env)).ok;
  std::ifstream in(capture);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(capture.c_str());
  if (!ok) {
    std::fprintf(stderr, "update_bench: %s failed:\n%s\n", argv.front().c_str(), text.c_str());
  }
  if (out != nullptr) {
    *out = text;
  }
  return ok;
}

std::string toHex(const std::string& text) {
  std::string hex(2 * text.size(), '\0');
  KXSys::convertBinToHex(text.data(), static_cast<unsigned int>(text.size()),
                         reinterpret_cast<unsigned char*>(hex.data()),
                         static_cast<unsigned int>(hex.size()), true);
  return hex;
}

// The server folder the updater finds first on this machine.
std::string archDir() {
  utsname system{};
  const std::string arch = uname(&system) == 0 ? system.machine : "";
  return arch == "arm64" || arch == "aarch64" ? "macosx/arm64" : "macosx/amd64";
}

// The published package, nginx serving it, and a sandbox with agent 1.0.0.0
// installed and its daemon loaded; for the whole program.
class Site {
 public:
  static Site& get() {
    static Site site;
    return site;
  }

  std::string url() const { return _url; }
  std::string packageUrl() const { return _url + "/" + archDir() + "/setup.pkg"; }
  std::string versionUrl() const { return _url + "/" + archDir() + "/version_long.txt"; }
  std::string lockFile() const { return _dir + "/tmp/upgrade_qrv.lock"; }
  std::string download() const { return _dir + "/tmp/setup.pkg"; }
  std::string peerOutput() const { return _dir + "/peer.pkg"; }
  size_t packageSize() const { return _packageSize; }
  // The updater's environment: the sandbox, its own temporary directory,
  // the stand-ins on PATH and before them the cheap commands: the installer
  // only, or with `daemon` false also launchctl.
  std::vector<std::string> environment(bool daemon = true) const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + _dir + (daemon ? "/tools/install:" : "/tools/all:") +
                std::string(KX_STANDINS_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
            "KX_STANDIN_ROOT=" + _dir + "/sandbox", "TMPDIR=" + _dir + "/tmp"};
  }

  // Before each run: no lock, no download left, the daemon loaded.
  void prepare() const {
    std::remove(lockFile().c_str());
    std::remove(download().c_str());
    std::remove(peerOutput().c_str());
    if (!daemonLoaded()) {
      runQuiet({"launchctl", "load", kPlist}, environment());
    }
  }

  ~Site() {
    if (daemonLoaded()) {
      runQuiet({"launchctl", "unload", kPlist}, environment());
    }
    if (!_url.empty()) {
      runQuiet({std::string(KX_SCRIPTS_DIR) + "/serve-local", "stop", _dir + "/nginx"});
    }
    std::error_code ignored;
    fs::remove_all(_dir, ignored);
  }

 private:
  Site() {
    char pattern[] = "/tmp/kxupdatebench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      fail("no temporary directory");
    }
    _dir = pattern;
    for (const char* sub : {"/docroot", "/tmp", "/tools/install", "/tools/all", "/sandbox"}) {
      fs::create_directories(_dir + sub);
    }
    writeCheapCommands();
    const std::string standins = KX_STANDINS_DIR;
    const std::string scripts = KX_SCRIPTS_DIR;
    const std::string package = _dir + "/setup.pkg";
    if (!runQuiet({standins + "/make-agent-package", "--filler", std::to_string(kPackageFiller),
                   "2.0.0.0", package}) ||
        !runQuiet({scripts + "/publish-update", package, "2.0.0.0", _dir + "/docroot"}) ||
        !runQuiet({standins + "/make-agent-package", "1.0.0.0", _dir + "/old.pkg"}) ||
        !runQuiet({"installer", "-pkg", _dir + "/old.pkg", "-target", "/"}, standinsOnly())) {
      fail("cannot publish the package or install the old agent");
    }
    _packageSize = fs::file_size(package);
    fs::remove(package);
    std::string port;
    if (!runQuiet({scripts + "/serve-local", "start", _dir + "/docroot", _dir + "/nginx"}, {},
                  &port)) {
      fail("nginx did not start");
    }
    _url = "http://127.0.0.1:" + std::to_string(std::atoi(port.c_str()));
    prepare();
    if (!daemonLoaded()) {
      fail("the agent's daemon does not start");
    }
  }

  // The stand-in installer, which the old agent's set-up uses.
  std::vector<std::string> standinsOnly() const {
    std::vector<std::string> env = environment();
    env[0] = "PATH=" + std::string(KX_STANDINS_DIR) + ":/usr/bin:/bin";
    return env;
  }

  bool daemonLoaded() const {
    std::string listed;
    return runQuiet({"launchctl", "list"}, environment(), &listed) &&
           listed.find("com.kxagent") != std::string::npos;
  }

  static void writeScript(const std::string& path, const std::string& body) {
    std::ofstream out(path);
    out << "#!/bin/sh\n" << body;
    out.close();
    chmod(path.c_str(), 0755);
  }

  void writeCheapCommands() const {
    const std::string installer =
        "# Accepts \"-target / -pkg PACKAGE\" for a readable package; installs nothing.\n"
        "[ \"$1\" = -target ] && [ \"$2\" = / ] && [ \"$3\" = -pkg ] && [ -r \"$4\" ]\n";
    writeScript(_dir + "/tools/install/installer", installer);
    writeScript(_dir + "/tools/all/installer", installer);
    writeScript(_dir + "/tools/all/launchctl",
                "# Accepts \"load PLIST\" and \"unload PLIST\"; does nothing.\n"
                "case $1 in load | unload) [ \"$2\" = " +
                    std::string(kPlist) + " ] ;; *) exit 1 ;; esac\n");
  }

  std::string _dir;
  std::string _url;
  size_t _packageSize = 0;
};

pid_t oursUpdate(const std::string& installedVersion, bool daemon = false) {
  Site& site = Site::get();
  // Without -D: nothing echoed, the log goes to the file only.
  return spawn({KX_UPDATE_PROGRAM, toHex(site.url()), installedVersion}, true,
               site.environment(daemon));
}

// `daemon`: the stand-in launchctl really stops and starts the daemon.
PairPlan updatePlan(bool daemon) {
  const Site& site = Site::get();
  return {[daemon] { return reap(oursUpdate("1.0.0.0", daemon), 9); },
          [&site] {
            const kxbench::Usage fetched = reap(spawn(
                {"curl", "--silent", "--fail", "--output", site.peerOutput(), site.packageUrl()},
                false));
            return then(fetched, reap(spawn({"md5sum", site.peerOutput()}, true)));
          },
          [&site] { site.prepare(); }, kUpdateRounds};
}

PairPlan nothingPlan() {
  const Site& site = Site::get();
  return {[] { return reap(oursUpdate("2.0.0.0"), 0); },
          [&site] {
            return reap(spawn(
                {"curl", "--silent", "--fail", "--output", "/dev/null", site.versionUrl()}, false));
          },
          [&site] { site.prepare(); }, kNothingRounds};
}

void BM_Update_Ours(benchmark::State& state) {
  report(state, measurePair("update_512MiB", updatePlan(false)).first, Site::get().packageSize());
}
void BM_Update_CurlMd5sum(benchmark::State& state) {
  report(state, measurePair("update_512MiB", updatePlan(false)).second, Site::get().packageSize());
}
void BM_UpdateRestart_Ours(benchmark::State& state) {
  report(state, measurePair("update_512MiB_daemon_restart", updatePlan(true)).first,
         Site::get().packageSize());
}
void BM_UpdateRestart_CurlMd5sum(benchmark::State& state) {
  report(state, measurePair("update_512MiB_daemon_restart", updatePlan(true)).second,
         Site::get().packageSize());
}
void BM_Nothing_Ours(benchmark::State& state) {
  report(state, measurePair("nothing_to_do", nothingPlan()).first, 0);
}
void BM_Nothing_Curl(benchmark::State& state) {
  report(state, measurePair("nothing_to_do", nothingPlan()).second, 0);
}

KX_PAIRED(BM_Update_Ours, "update_512MiB/ours", kUpdateRounds);
KX_PAIRED(BM_Update_CurlMd5sum, "update_512MiB/peer:curl+md5sum", kUpdateRounds);
KX_PAIRED(BM_UpdateRestart_Ours, "update_512MiB_daemon_restart/ours", kUpdateRounds);
KX_PAIRED(BM_UpdateRestart_CurlMd5sum, "update_512MiB_daemon_restart/peer:curl+md5sum",
          kUpdateRounds);
KX_PAIRED(BM_Nothing_Ours, "nothing_to_do/ours", kNothingRounds);
KX_PAIRED(BM_Nothing_Curl, "nothing_to_do/peer:curl", kNothingRounds);

}  // namespace
