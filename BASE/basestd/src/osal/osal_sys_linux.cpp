#include "BASE/basestd/src/osal/osal_sys.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "BASE/basestd/src/log/KXLog.h"
#include "BASE/basestd/src/osal/osal_sys_internal.h"

static const char kLogSource[] = "BASE/basestd/src/osal/osal_sys";

namespace {

constexpr char kMachineIdPath[] = "/etc/machine-id";
constexpr char kMachineInfoPath[] = "/etc/machine-info";
constexpr char kPrettyHostnameKey[] = "PRETTY_HOSTNAME=";

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Reads the 16 bytes of a machine id file: 32 hexadecimal digits, optionally
// followed by a line end. Returns 0, or an errno value.
int readMachineId(const char* path, unsigned char id[16]) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  char text[34] = {};
  ssize_t got;
  do {
    got = read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  const int readError = errno;
  close(fd);
  if (got < 0) {
    return readError;
  }
  const bool wellFormed = (got == 32 || (got == 33 && text[32] == '\n'));
  if (!wellFormed) {
    return EINVAL;
  }
  for (int i = 0; i < 16; ++i) {
    const int high = hexValue(text[2 * i]);
    const int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return EINVAL;
    }
    id[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return 0;
}

// Undoes the shell-style quoting of a value in an environment-like file:
// 'text' is taken as is, "text" with backslash escapes, bare text as is.
std::string unquote(const std::string& raw) {
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
    return raw.substr(1, raw.size() - 2);
  }
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string value;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 2 < raw.size()) {
        ++i;
      }
      value += raw[i];
    }
    return value;
  }
  return raw;
}

// The pretty host name of a machine-info file, or "" when it has none.
std::string prettyHostname(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::string value;
  while (std::getline(in, line)) {
    if (line.compare(0, sizeof kPrettyHostnameKey - 1, kPrettyHostnameKey) == 0) {
      value = unquote(line.substr(sizeof kPrettyHostnameKey - 1));
    }
  }
  return value;
}

// Length of the UTF-8 sequence starting at `s` (at most `left` bytes), or 0
// when it is not a well-formed sequence.
size_t utf8SequenceLength(const unsigned char* s, size_t left) {
  size_t length = 0;
  if (s[0] < 0x80) {
    return 1;
  } else if ((s[0] & 0xE0) == 0xC0 && s[0] >= 0xC2) {
    length = 2;
  } else if ((s[0] & 0xF0) == 0xE0) {
    length = 3;
  } else if ((s[0] & 0xF8) == 0xF0 && s[0] <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (length > left) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

}  // namespace

namespace osal_internal {

int getHostUIDFrom(const char* machineIdPath, char* buffer, unsigned int size) {
  if (buffer != nullptr) {
    std::memset(buffer, 0, size);
  }
  unsigned char id[16];
  const int error = readMachineId(machineIdPath, id);
  if (error != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "gethostuuid failed with error " << error);
    return -1;
  }
  if (buffer == nullptr || size < OSAL_HOSTID_SIZE) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Buffer too short");
    return -1;
  }
  writeHostId(id, buffer);
  return 0;
}

int getComputerNameFrom(const char* machineInfoPath, unsigned char* buffer, unsigned int size) {
  std::string name = prettyHostname(machineInfoPath);
  if (name.empty()) {
    char host[1025] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
      KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Error getting computer name");
      return -1;
    }
    name = host;
  }
  // As many whole characters as fit; a malformed byte becomes "?" (one byte
  // in, one byte out).
  static const unsigned char kReplacement[] = "?";
  const unsigned char* in = reinterpret_cast<const unsigned char*>(name.data());
  size_t consumed = 0;
  size_t written = 0;
  while (consumed < name.size()) {
    const size_t length = utf8SequenceLength(in + consumed, name.size() - consumed);
    const unsigned char* piece = length != 0 ? in + consumed : kReplacement;
    const size_t pieceLength = length != 0 ? length : 1;
    if (buffer == nullptr || written + pieceLength > size) {
      break;
    }
    std::memcpy(buffer + written, piece, pieceLength);
    consumed += pieceLength;
    written += pieceLength;
  }
  if (written == 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Error converting computer name");
    return -1;
  }
  if (written == size) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Buffer too short to get computer name");
    return -1;
  }
  buffer[written] = '\0';
  return 0;
}

}  // namespace osal_internal

int osal_getThreadID(unsigned long long* id) {
  if (id != nullptr) {
    // gettid never fails and is unique system-wide. It is kept per thread
    // together with the process id it was read in, so that the copy a forked
    // child inherits is not mistaken for the child's own.
    thread_local unsigned int cachedFor = 0;
    thread_local unsigned long long cachedId = 0;
    unsigned int pid = 0;
    osal_getPid(&pid);
    if (cachedFor != pid) {
      cachedId = static_cast<unsigned long long>(syscall(SYS_gettid));
      cachedFor = pid;
    }
    *id = cachedId;
  }
  return 0;
}

std::uint64_t osal_getRunTimeSecs() {
  // The boot-time clock counts from system start, suspended time included.
  struct timespec now;
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
    return 0;
  }
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000ULL +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000ULL;
  return ms / 1000ULL;
}

int osal_getHostUID(char* buffer, unsigned int size) {
  return osal_internal::getHostUIDFrom(kMachineIdPath, buffer, size);
}

int osal_getcomputername(unsigned char* buffer, unsigned int size) {
  return osal_internal::getComputerNameFrom(kMachineInfoPath, buffer, size);
}

int osal_macOSReleaseGet(int* major) {
  struct utsname names;
  if (uname(&names) != 0) {
    return -1;
  }
  return osal_internal::releaseMajor(names.release, major);
}
