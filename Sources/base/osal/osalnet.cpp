#include "Sources/base/osal/osalnet.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "BASE/basestd/src/log/KXLog.h"

static const char kLogSource[] = "Sources/base/osal/osalnet";

namespace {

// Names of the 10.x releases, indexed by the minor number.
const char* const kReleaseNames[] = {
    " (Cheetah)",  " (Puma)",         " (Jaguar)",   " (Panther)",       " (Tiger)",
    " (Leopard)",  " (Snow Leopard)", " (Lion)",     " (Mountain Lion)", " (Mavericks)",
    " (Yosemite)", " (El Capitan)",   " (Sierra)",   " (High Sierra)",   " (Mojave)",
    " (Catalina)", " (Big Sur)",      " (Monterey)",
};
constexpr int kNamedReleases = sizeof kReleaseNames / sizeof kReleaseNames[0];

// Reads "major.minor[.patch]" from the command's first line. Only a line of 5
// to 9 characters ending with its newline is taken; otherwise the platform's
// own source is asked.
void getMacOsVersion(const char* command, int* major, int* minor, int* patch) {
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "popen failed on command sysctl");
  } else {
    char line[257];
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    const size_t length = read ? std::strlen(line) : 0;
    if (length >= 5 && length <= 9 && line[length - 1] == '\n') {
      std::sscanf(line, "%d.%d.%d", major, minor, patch);
      return;
    }
  }
  osalnet_internal::platformOsVersion(major, minor, patch);
}

void describe(char* text, int major, int minor, int patch) {
  const size_t size = OSAL_SYSINFO_TEXT_SIZE;
  if (major == 12) {
    std::snprintf(text, size, "macOS 12.%d (Monterey)", minor);
  } else if (major == 11) {
    std::snprintf(text, size, "macOS 11.%d (Big Sur)", minor);
  } else if (major == 10) {
    const char* name = minor >= 0 && minor < kNamedReleases ? kReleaseNames[minor] : "";
    if (minor <= 7) {
      std::snprintf(text, size, "Mac OS X 10.%d.%d%s", minor, patch, name);
    } else if (minor <= 11) {
      std::snprintf(text, size, "OS X 10.%d.%d%s", minor, patch, name);
    } else if (minor <= 15) {
      std::snprintf(text, size, "macOS 10.%d.%d%s", minor, patch, name);
    } else {
      // From 10.16 on the system calls itself 11, 12...
      std::snprintf(text, size, "macOS %d.%d%s", minor - 5, patch, name);
    }
  } else {
    std::snprintf(text, size, "Unknown OS (Apple - %d.%d.%d)", major, minor, patch);
  }
}

}  // namespace

namespace osalnet_internal {

// Only the command's output is read; its complaints (Linux has no such key)
// stay out of the caller's standard error.
const char kVersionCommand[] = "/usr/sbin/sysctl -n kern.osproductversion 2>/dev/null";

void getsysinfoFrom(const char* versionCommand, char* osDescription, char* architecture,
                    unsigned int* value) {
  osDescription[0] = '\0';
  architecture[0] = '\0';
  *value = 0x300;
  int major = 0;
  int minor = 0;
  int patch = 0;
  getMacOsVersion(versionCommand, &major, &minor, &patch);
  describe(osDescription, major, minor, patch);
  struct utsname system {};
  if (uname(&system) == 0) {
    std::snprintf(architecture, OSAL_SYSINFO_TEXT_SIZE, "%s", system.machine);
  }
}

}  // namespace osalnet_internal

void getsysinfo(char* osDescription, char* architecture, unsigned int* value) {
  osalnet_internal::getsysinfoFrom(osalnet_internal::kVersionCommand, osDescription, architecture,
                                   value);
}
