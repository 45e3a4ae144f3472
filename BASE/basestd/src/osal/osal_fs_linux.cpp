// Linux pieces of the file layer: the cache hint, the directory read and the
// canonical path with Linux's PATH_MAX.
#include "BASE/basestd/src/osal/osal_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include "BASE/basestd/src/log/KXLog.h"

static const char kLogSource[] = "BASE/basestd/src/osal/osal_fs";

static_assert(OSAL_MAX_PATH == 4096, "Linux paths hold 4095 characters and a terminator");

// Linux has no per-descriptor switch for data caching: the file's cached
// pages are dropped once, which keeps a file read or written at open from
// lingering in the cache. posix_fadvise returns its error number.
int OSAL_File::dropCache(int fd) {
  return posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// readdir_r is deprecated on Linux: readdir on a stream that a single thread
// uses is its reentrant equivalent (each stream has its own buffer).
int OSAL_Dir::nextEntry(DIR* stream, struct dirent** entry) {
  errno = 0;
  *entry = readdir(stream);
  return *entry == nullptr ? errno : 0;
}

int osal_getRealPath(const unsigned char* path, unsigned char* resolved) {
  char* buffer = reinterpret_cast<char*>(resolved);
  // A null output buffer would make realpath allocate one that nobody frees.
  if (buffer != nullptr) {
    buffer[0] = '\0';  // what a failure before any resolution shows
  }
  if (path == nullptr || buffer == nullptr ||
      realpath(reinterpret_cast<const char*>(path), buffer) == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "osal_getRealPath failed (\"" << buffer << "\") on path: " << osal_quoted(path));
    return -1;
  }
  return 0;
}
