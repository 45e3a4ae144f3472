#include "Sources/Updater/utils.h"

#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

#include <boost/filesystem/operations.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/base/osal/osalnet.h"

static const char kLogSource[] = "Sources/Updater/Updater";

namespace {

// Bytes read from the file per digest update.
constexpr size_t kMD5BlockSize = 64 * 1024;

// Gives SIGCHLD its default disposition for the lifetime of the object. A
// process that ignores SIGCHLD has its children reaped by the kernel, and
// their status is lost to waitpid; the default keeps the exited child until
// it is waited for. The disposition stays default until the wait is over.
class DefaultSigchld {
 public:
  DefaultSigchld() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    _restore = sigaction(SIGCHLD, &standard, &_saved) == 0;
  }
  ~DefaultSigchld() {
    if (_restore) {
      sigaction(SIGCHLD, &_saved, nullptr);
    }
  }
  DefaultSigchld(const DefaultSigchld&) = delete;
  DefaultSigchld& operator=(const DefaultSigchld&) = delete;

 private:
  struct sigaction _saved {};
  bool _restore = false;
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

namespace utils {

int exec(std::string& command, std::vector<std::string>& lines) {
  namespace bp = boost::process;
  DefaultSigchld sigchld;
  bp::ipstream output;
  bp::child child(bp::search_path("sh"), "-c", command, bp::std_out > output);
  if (!child.valid()) {
    return -1;
  }
  // Read everything before waiting: a child whose output fills the pipe
  // would otherwise block forever.
  std::vector<std::string> received;
  for (std::string line; std::getline(output, line);) {
    received.push_back(std::move(line));
  }
  child.wait();
  const int status = child.exit_code();
  if (status == 0) {
    lines.insert(lines.end(), std::make_move_iterator(received.begin()),
                 std::make_move_iterator(received.end()));
  }
  return status;
}

bool checkAdmin() {
  return getuid() == 0;
}

std::string computeMD5(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    return std::string();
  }
  std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (file) {
    // Unbuffered: every read lands straight in the block below.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    std::unique_ptr<unsigned char[]> block(new unsigned char[kMD5BlockSize]);
    for (size_t got; (got = std::fread(block.get(), 1, kMD5BlockSize, file.get())) > 0;) {
      EVP_DigestUpdate(context.get(), block.get(), got);
    }
  }
  if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
    return std::string();
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digestLength);
  for (unsigned int i = 0; i < digestLength; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

std::string getArch() {
  char description[1025];
  char architecture[1025];
  unsigned int value = 0;
  getsysinfo(description, architecture, &value);
  return architecture;
}

std::string getTempDir() {
  try {
    return boost::filesystem::temp_directory_path().string();
  } catch (const std::exception& error) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "getTempDir Error: " << error.what());
    return std::string();
  }
}

int getContentLength(std::map<std::string, std::string>& headers, unsigned long long& length) {
  auto found = headers.find("content-length");
  if (found == headers.end()) {
    found = headers.find("Content-Length");
  }
  if (found == headers.end()) {
    return -1;
  }
  // The value ends at its first NUL, as a C string would.
  length = std::stoull(std::string(found->second.c_str()), nullptr, 10);
  return 0;
}

}  // namespace utils
