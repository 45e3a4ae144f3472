#include "Sources/base/osal/MacOS/UxosalConf.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/basestd/src/log/KXLog.h"
#include "BASE/basestd/src/osal/osal_fs.h"
#include "Sources/base/osal/MacOS/UxosalConf_testing.h"

static const char kLogSource[] = "Sources/base/osal/MacOS/UxosalConf";

namespace uxosal_conf_detail {

const char kTmpStoreDir[] = "/tmp/.mossvault\r";

}  // namespace uxosal_conf_detail

namespace {

// Path buffer of the temporary store's value files, and the text buffer of
// integer values.
constexpr int kPathSize = 1025;
constexpr unsigned int kValueSize = 1025;

const unsigned char* layerPath(const char* path) {
  return reinterpret_cast<const unsigned char*>(path);
}

// Replaces the content of `path` with `value`; records begin with `caller`.
// With `noFollow`, a link at the path's last component is refused.
int writeValue(const char* caller, const char* path, const char* value, bool noFollow) {
  OSAL_File file;
  const int opened =
      noFollow
          ? file.openNoFollow(layerPath(path), KX_OPENMODE_RWCANCREATE, KX_OPENOPT_NOCACHE, false)
          : file.open(layerPath(path), KX_OPENMODE_RWCANCREATE, KX_OPENOPT_NOCACHE, false);
  if (opened != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, caller << " -> osal_open failed");
    return -1;
  }
  // A null value is refused by the write below; the old value is kept.
  if (value != nullptr && file.truncate(0) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, caller << " -> osal_truncate failed");
    return -1;
  }
  const unsigned int length = value != nullptr ? static_cast<unsigned int>(std::strlen(value)) : 0;
  if (file.writeFix(value, length) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, caller << " -> osal_writeFix failed");
    return -1;
  }
  if (file.close(false, true) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, caller << " -> osal_close failed");
  }
  return 0;
}

// The temporary store directory sits where every user can create entries:
// it is trusted only as a real directory (not a link) of the running user.
bool isOwnDirectory(const char* path) {
  struct stat info {};
  return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

}  // namespace

namespace uxosal_conf_detail {

bool endValue(char* buffer, unsigned int count, unsigned int size) {
  // The value ends at the first tab, line feed or carriage return; a NUL
  // ends the scan (and the string).
  for (unsigned int i = 0; i < count && buffer[i] != '\0'; ++i) {
    if (buffer[i] == '\t' || buffer[i] == '\n' || buffer[i] == '\r') {
      buffer[i] = '\0';
      return true;
    }
  }
  if (count < size) {
    buffer[count] = '\0';
    return true;
  }
  return false;
}

}  // namespace uxosal_conf_detail

int osal_getconfstr(const char* path, char* buffer, unsigned int size) {
  if (buffer == nullptr || size == 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "osal_getconfstr -> buffer too short");
    return -1;
  }
  buffer[0] = '\0';
  bool exists = false;
  if (osal_exists(layerPath(path), &exists, false) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_getconfstr -> osal_exists failed");
    return -1;
  }
  if (!exists) {
    return 0;
  }
  OSAL_File file;
  if (file.open(layerPath(path), KX_OPENMODE_RDONLY, KX_OPENOPT_NOCACHE, false) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_getconfstr -> osal_open failed");
    return -1;
  }
  unsigned int count = size;
  if (file.read(buffer, &count, false) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_getconfstr -> osal_read failed");
    return -1;  // the handle closes the file without a record
  }
  if (file.close(false, true) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "osal_getconfstr -> osal_close failed");
  }
  if (!uxosal_conf_detail::endValue(buffer, count, size)) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "osal_getconfstr -> buffer too short");
    return -1;
  }
  return 0;
}

int osal_setconfstr(const char* path, const char* value, bool ownerOnly, bool allUsers) {
  if (writeValue("osal_setconfstr", path, value, false) != 0) {
    return -1;
  }
  if (ownerOnly && chmod(path, 0600) != 0) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_setconfstr -> chmod failed (" << error << ")");
    return -1;
  }
  if (allUsers && chmod(path, 0666) != 0) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_setconfstr -> chmod failed (" << error << ")");
  }
  return 0;
}

int uxosal_conf_detail::setconfstrtmpIn(const char* storeDir, const char* name, const char* value) {
  if (osal_mkdir(layerPath(storeDir), nullptr, false) != 0 || !isOwnDirectory(storeDir)) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_setconfstrtmp -> osal_mkdir failed");
    return -1;
  }
  char path[kPathSize];
  const int length =
      name == nullptr ? -1 : std::snprintf(path, sizeof(path), "%s/%s", storeDir, name);
  if (length < 0 || length >= kPathSize) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_setconfstrtmp -> snprintf failed (lg=" << length << ")");
    return -1;
  }
  return writeValue("osal_setconfstrtmp", path, value, true);
}

int osal_setconfstrtmp(const char* name, const char* value) {
  return uxosal_conf_detail::setconfstrtmpIn(uxosal_conf_detail::kTmpStoreDir, name, value);
}

int osal_setconfval(const char* path, long value, bool ownerOnly, bool allUsers) {
  char text[32];
  std::snprintf(text, sizeof(text), "%ld", value);
  if (osal_setconfstr(path, text, ownerOnly, allUsers) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_setconfval -> osal_setconfstr failed");
    return -1;
  }
  return 0;
}

int osal_getconfval(const char* path, long* value) {
  char text[kValueSize];
  if (osal_getconfstr(path, text, sizeof(text)) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "osal_getconfval -> osal_getconfstr failed");
    return -1;
  }
  if (value != nullptr) {
    // atol's conversion, with out-of-range values clamped instead of undefined.
    *value = std::strtol(text, nullptr, 10);
  }
  return 0;
}
