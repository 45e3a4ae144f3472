// HTTP download and MD5 benchmarks against their peers, on a 1 GiB file that
// an nginx of our own serves on 127.0.0.1 (own configuration, prefix and port
// in a temporary directory, in the foreground, stopped at the end):
//  - HttpClient::download into a file, against the curl command-line tool
//    writing to a file. The 1 MiB pair gives the baseline that the 1 GiB
//    peak memory is compared with: a streamed download's peak does not grow
//    with the file.
//  - utils::computeMD5 against "openssl dgst -md5" on the same cached file.
// Every run, ours too, is a child process (counters: peak_rss_MiB, its peak
// resident memory, and cpu_ms, its processor time), and the two sides
// alternate round by round.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/Updater/HttpClient.h"
#include "Sources/Updater/utils.h"
#include "bench/paired_runs.h"

namespace {

constexpr size_t kMiB = 1 << 20;
constexpr size_t kLargeSize = 1024 * kMiB;

// std::exit runs the destructors of static objects that are already fully constructed, so once
// Site::get has returned, a failure still stops nginx and removes the directory.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "http_bench: %s\n", what.c_str());
  std::exit(1);
}

// Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reads
// back.
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("no free port on 127.0.0.1");
  }
  // The socket is closed before nginx starts so that nginx can bind the same port.
  close(fd);
  return ntohs(address.sin_port);
}

// Used as a readiness probe: a successful connect means nginx is listening.
bool accepting(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Writes `size` bytes that do not repeat within the file.
void writeDataFile(const std::string& path, size_t size) {
  // One MiB of 64-bit words, filled once and then written repeatedly.
  std::vector<unsigned long long> block(kMiB / sizeof(unsigned long long));
  unsigned long long seed = 0x9e3779b97f4a7c15ull;
  // Each word comes from shifting and XORing the running seed, so the block's contents are not a
  // short repeating pattern.
  for (unsigned long long& word : block) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    word = seed;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (size_t written = 0; written < size; written += kMiB) {
    // Stamping the block's offset into its first word makes every MiB distinct: the second block
    // starts with 1048576, the third with 2097152.
    block[0] = written;  // every MiB differs
    // The min() trims the last write when size is not a whole number of MiB; both sizes used here
    // are whole.
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(kMiB, size - written)));
  }
  // A stream error persists, so a single check after all writes also catches a write that failed
  // earlier.
  if (!out) {
    fail("cannot write " + path);
  }
}

// The served files and the nginx that serves them, for the whole program.
class Site {
 public:
  // Function-local static: built by the first benchmark that needs it, destroyed at program exit,
  // which stops nginx.
  static Site& get() {
    static Site site;
    return site;
  }

  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(_port) + "/" + name;
  }
  std::string file(const std::string& name) const { return _prefix + "/html/" + name; }
  // The single output path shared by both download sides, removed after each run by the plan's
  // cleanup.
  std::string output() const { return _prefix + "/out.bin"; }

  ~Site() {
    // Positive only while a started nginx is believed alive; it is set to -1 once the child is
    // seen to have exited.
    if (_nginx > 0) {
      kill(_nginx, SIGQUIT);  // graceful stop
      // Waiting makes nginx's exit finish before its prefix directory is removed.
      waitpid(_nginx, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(_prefix, ignored);
  }

 private:
  // Order matters: directories before files, the port before the config that embeds it, and nginx
  // last.
  Site() {
    char pattern[] = "/tmp/kxhttpbench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      fail("no temporary directory");
    }
    _prefix = pattern;
    std::filesystem::create_directories(_prefix + "/html");
    // All of nginx's temporary paths are placed under this directory, so its prefix holds
    // everything it writes.
    std::filesystem::create_directories(_prefix + "/temp");
    writeDataFile(file("large.bin"), kLargeSize);
    writeDataFile(file("small.bin"), kMiB);
    _port = freeLoopbackPort();
    writeConfig();
    startNginx();
  }

  void writeConfig() const {
    std::ofstream conf(_prefix + "/nginx.conf");
    const std::string& p = _prefix;
    // With no daemon and no master process, the forked child itself is the server, so `_nginx` is
    // the process to signal and wait for.
    conf << "daemon off;\n"
         << "master_process off;\n"
         << "worker_processes 1;\n"
         << "error_log " << p << "/error.log;\n"
         << "pid " << p << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  sendfile on;\n"
         << "  tcp_nopush on;\n"
         << "  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << p << "/temp/body;\n"
         << "  proxy_temp_path " << p << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << p << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << p << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << p << "/temp/scgi;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << _port << ";\n"
         << "    root " << p << "/html;\n"
         << "  }\n"
         << "}\n";
  }

  void startNginx() {
    const std::string conf = _prefix + "/nginx.conf";
    const std::string errors = _prefix + "/error.log";
    // The child tries nginx on the PATH, then /usr/sbin/nginx, and exits with 127 if neither can
    // be executed.
    _nginx = fork();
    if (_nginx == 0) {
      execlp("nginx", "nginx", "-p", _prefix.c_str(), "-c", conf.c_str(), "-e", errors.c_str(),
             static_cast<char*>(nullptr));
      execl("/usr/sbin/nginx", "nginx", "-p", _prefix.c_str(), "-c", conf.c_str(), "-e",
            errors.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Polls up to 500 times with 10 ms pauses, about 5 seconds in all.
    for (int i = 0; i < 500 && !accepting(_port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // WNOHANG reaps an nginx that exited early, for example on a bad config, without blocking.
      if (waitpid(_nginx, nullptr, WNOHANG) == _nginx) {
        _nginx = -1;
        fail("nginx did not start; see " + errors);
      }
    }
    // Still not accepting after the wait: the server is killed and reaped before failing, so no
    // stray process remains.
    if (!accepting(_port)) {
      kill(_nginx, SIGKILL);
      waitpid(_nginx, nullptr, 0);
      fail("nginx does not answer on port " + std::to_string(_port) + "; see " + errors);
    }
  }

  std::string _prefix;
  int _port = -1;
  pid_t _nginx = -1;
};

using kxbench::measurePair;
using kxbench::PairPlan;
using kxbench::reap;
using kxbench::report;
using kxbench::spawn;

// The download runs in a forked child so its memory and CPU use can be measured per run; exit
// status 0 means success.
pid_t oursDownload(const std::string& url, const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    KXLog::getLogger()->setSink(nullptr);  // no progress lines on the console
    HttpClient client;
    std::map<std::string, std::string> headers;
    // _exit skips static destructors in the child, which otherwise would run the copied Site's
    // destructor and stop the shared nginx.
    _exit(client.download(url, path, headers) == 0 ? 0 : 1);
  }
  return pid;
}

pid_t curlDownload(const std::string& url, const std::string& path) {
  return spawn({"curl", "--silent", "--fail", "--output", path, url}, false);
}

pid_t oursMD5(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Printing the digest gives our side the same output work as openssl, which also prints its
    // digest.
    std::printf("%s\n", utils::computeMD5(path).c_str());
    _exit(0);
  }
  return pid;
}

pid_t opensslMD5(const std::string& path) {
  return spawn({"openssl", "dgst", "-md5", path}, true);
}

// Round counts for each pair, used both in the plan and in the KX_PAIRED registrations below.
constexpr int kLargeRounds = 6;
constexpr int kSmallRounds = 40;
constexpr int kMD5Rounds = 4;

// The lambdas capture strings by value because they are called after this function returns; the
// third one deletes the output file.
PairPlan downloadPlan(const std::string& name, int rounds) {
  Site& site = Site::get();
  const std::string url = site.url(name);
  const std::string output = site.output();
  return {[url, output] { return reap(oursDownload(url, output)); },
          [url, output] { return reap(curlDownload(url, output)); },
          [output] { std::remove(output.c_str()); }, rounds};
}

// No cleanup callable: MD5 only reads the served file and writes nothing.
PairPlan md5Plan() {
  const std::string input = Site::get().file("large.bin");
  return {[input] { return reap(oursMD5(input)); }, [input] { return reap(opensslMD5(input)); },
          nullptr, kMD5Rounds};
}

// Both registrations of one case call measurePair with the same name and plan; `.first` is our
// side's result, `.second` the peer's.
void BM_DownloadLarge_Ours(benchmark::State& state) {
  report(state, measurePair("download_1GiB", downloadPlan("large.bin", kLargeRounds)).first,
         kLargeSize);
}
void BM_DownloadLarge_Curl(benchmark::State& state) {
  report(state, measurePair("download_1GiB", downloadPlan("large.bin", kLargeRounds)).second,
         kLargeSize);
}
void BM_DownloadSmall_Ours(benchmark::State& state) {
  report(state, measurePair("download_1MiB", downloadPlan("small.bin", kSmallRounds)).first, kMiB);
}
void BM_DownloadSmall_Curl(benchmark::State& state) {
  report(state, measurePair("download_1MiB", downloadPlan("small.bin", kSmallRounds)).second, kMiB);
}
void BM_MD5_Ours(benchmark::State& state) {
  report(state, measurePair("md5_1GiB", md5Plan()).first, kLargeSize);
}
void BM_MD5_Openssl(benchmark::State& state) {
  report(state, measurePair("md5_1GiB", md5Plan()).second, kLargeSize);
}

// Names follow "<case>/ours" and "<case>/peer:<what>", the form the ratio table in the entry point
// splits to pair the two sides.
KX_PAIRED(BM_DownloadLarge_Ours, "download_1GiB/ours", kLargeRounds);
KX_PAIRED(BM_DownloadLarge_Curl, "download_1GiB/peer:curl", kLargeRounds);
KX_PAIRED(BM_DownloadSmall_Ours, "download_1MiB/ours", kSmallRounds);
KX_PAIRED(BM_DownloadSmall_Curl, "download_1MiB/peer:curl", kSmallRounds);
KX_PAIRED(BM_MD5_Ours, "md5_1GiB/ours", kMD5Rounds);
KX_PAIRED(BM_MD5_Openssl, "md5_1GiB/peer:openssl", kMD5Rounds);

}  // namespace
