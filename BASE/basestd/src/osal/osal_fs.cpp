// Shared POSIX code of the file layer: keep it generic to every Unix (see osal_fs_linux.cpp).
#include "BASE/basestd/src/osal/osal_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "BASE/basestd/src/log/KXLog.h"

static const char kLogSource[] = "BASE/basestd/src/osal/osal_fs";

// A record of module OSAL, left out when `quiet` holds.
#define OSAL_FS_LOG_UNLESS(quiet, level, ...)   \
  do {                                          \
    if (!(quiet)) {                             \
      KXLOG(KXLOGM_OSAL, (level), __VA_ARGS__); \
    }                                           \
  } while (0)

namespace {

// Same bytes seen as a C string for the system calls; nothing is copied and null is not checked
// here.
const char* sysPath(const unsigned char* path) {
  return reinterpret_cast<const char*>(path);
}

// The system refuses a null path with EFAULT; saying so here keeps null
// pointers away from C library functions that must not receive them.
bool refuseNullPath(const void* path) {
  if (path != nullptr) {
    return false;
  }
  // Setting errno lets callers use one error path for a null path and for a failed system call,
  // both reading errno right after.
  errno = EFAULT;
  return true;
}

}  // namespace

KXStreamLogger& operator<<(KXStreamLogger& out, OSAL_QuotedPath quoted) {
  out << '"';
  if (quoted.path != nullptr && quoted.path[0] == '\0') {
    out << "(root)";
  } else {
    out << quoted.path;  // a null path prints "(null)"
  }
  return out << '"';
}

// ---------------------------------------------------------------------------
// OSAL_File

OSAL_File::~OSAL_File() {
  // Quiet and not strict: a closed handle is no error, and neither a failed close nor the close
  // itself leaves a record.
  close(true, false);
}

int OSAL_File::open(const unsigned char* path, KXOpenMode mode, unsigned short options,
                    bool quiet) {
  return openFile(path, mode, options, quiet, 0);
}

// Differs from open only by O_NOFOLLOW: if the last component is a symbolic link, the open fails
// instead of following it.
int OSAL_File::openNoFollow(const unsigned char* path, KXOpenMode mode, unsigned short options,
                            bool quiet) {
  return openFile(path, mode, options, quiet, O_NOFOLLOW);
}

int OSAL_File::openFile(const unsigned char* path, KXOpenMode mode, unsigned short options,
                        bool quiet, int extraFlags) {
  if (path == nullptr) {
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR, "Arguments error");
    return -1;
  }
  // The handle is checked before opening, so the descriptor already held is neither replaced nor
  // leaked.
  if (_fd != -1) {
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR,
                       "Cannot open (handle already in use) file " << osal_quoted(path));
    return -1;
  }

  // A mode outside the four cases keeps -1, so no open is made and the failure below reports
  // EINVAL (22).
  int flags = -1;
  switch (mode) {
    case KX_OPENMODE_RWNOTEXISTING:
      flags = O_RDWR | O_CREAT | O_EXCL;
      break;
    case KX_OPENMODE_RWEXISTING:
      flags = O_RDWR;
      break;
    case KX_OPENMODE_RWCANCREATE:
      flags = O_RDWR | O_CREAT;
      break;
    case KX_OPENMODE_RDONLY:
      flags = O_RDONLY;
      break;
  }
  int error = EINVAL;
  if (flags != -1) {
    // Close-on-exec: a child started later must not inherit the file, nor
    // keep its lock alive after this handle is closed.
    _fd = ::open(sysPath(path), flags | extraFlags | O_CLOEXEC, 0777);
    // errno is saved at once, since logging may change it.
    error = errno;
  }
  if (_fd < 0) {
    // Puts back the closed-handle value so later calls see the handle as unused.
    _fd = -1;
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR,
                       "Cannot open (" << error << ") file " << osal_quoted(path));
    return -1;
  }

  // Failing to drop the cache only warns; the file stays open and the call succeeds.
  if ((options & KX_OPENOPT_NOCACHE) != 0) {
    const int cacheError = dropCache(_fd);
    if (cacheError != 0) {
      OSAL_FS_LOG_UNLESS(
          quiet, KXLOG_WRN,
          "Cannot desactivate cache (" << cacheError << ") for file " << osal_quoted(path));
    }
  }

  if ((options & KX_OPENOPT_LOCK) != 0) {
    // With LOCKWAIT the call blocks until the lock is granted; without it another holder makes
    // flock fail at once with EWOULDBLOCK.
    const int operation = (options & KX_OPENOPT_LOCKWAIT) != 0 ? LOCK_EX : LOCK_EX | LOCK_NB;
    if (flock(_fd, operation) != 0) {
      const int lockError = errno;
      if (lockError == EWOULDBLOCK) {
        OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR,
                           "Non-blocking, but would block for file " << osal_quoted(path));
      } else {
        OSAL_FS_LOG_UNLESS(
            quiet, KXLOG_ERR,
            "Cannot get exclusive lock (" << lockError << ") for file " << osal_quoted(path));
      }
      // A failed lock gives the file back, so the handle ends closed and can be opened again.
      closeDescriptor(_fd, !quiet);
      _fd = -1;
      return -1;
    }
    // Formatting state outlives the record in the shared logger, so the base is set back to
    // decimal after the hex descriptor.
    OSAL_FS_LOG_UNLESS(
        quiet, KXLOG_INF,
        "File locked (0x" << KXStreamLogger::HEX << _fd << KXStreamLogger::DEC << ")");
  }

  OSAL_FS_LOG_UNLESS(quiet, KXLOG_INF, "File opened (" << _fd << ") : " << osal_quoted(path));
  return 0;
}

bool OSAL_File::isOpen(const char* operation, bool speak) const {
  if (_fd != -1) {
    return true;
  }
  // speak false keeps the refusal silent; the result is the same either way.
  OSAL_FS_LOG_UNLESS(!speak, KXLOG_ERR, "Invalid handle (" << operation << ")");
  return false;
}

int OSAL_File::closeDescriptor(int fd, bool speak) {
  if (::close(fd) != 0) {
    const int error = errno;
    // The descriptor is closed here only; the caller decides what the handle holds afterwards.
    OSAL_FS_LOG_UNLESS(!speak, KXLOG_EL2, "Cannot close (" << error << ") file (" << fd << ")");
    return -1;
  }
  return 0;
}

void OSAL_File::dumpData(const void* data, unsigned int count) {
  // Large transfers show their first 16 bytes only, unless OSAL logs at its
  // most verbose level.
  KXLOG(KXLOGM_OSAL, KXLOG_DGB,
        "Data (" << count << " B) = "
                 << KXLogBlob(data,
                              count < 16 || KXLog::getLogger()->threshold(KXLOGM_OSAL) >= KXLOG_DBG9
                                  ? count
                                  : 16));
}

int OSAL_File::writeFix(const void* buffer, unsigned int length) {
  if (buffer == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Arguments error");
    return -1;
  }
  if (!isOpen("writeFix", true)) {
    return -1;
  }
  // One write call with no retry: a short count is a failure, although those bytes are already in
  // the file and the offset has moved.
  const ssize_t written = ::write(_fd, buffer, length);
  if (written < 0) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot write (" << error << ") to file (" << _fd << ")");
    return -1;
  }
  if (static_cast<size_t>(written) != length) {
    // Example: 100 bytes asked and 60 written give "Only 60B instead of 100B" and -1.
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Only " << static_cast<long>(written) << "B instead of " << length
                  << "B written to file (" << _fd << ")");
    return -1;
  }
  KXLOG(KXLOGM_OSAL, KXLOG_INF, "Data written (" << length << "B) to file (" << _fd << ")");
  dumpData(buffer, length);
  return 0;
}

int OSAL_File::read(void* buffer, unsigned int* length, bool quiet) {
  if (buffer == nullptr || length == nullptr) {
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR, "Arguments error");
    return -1;
  }
  if (!isOpen("read", !quiet)) {
    return -1;
  }
  // *length is the capacity on entry and the count read on return; 0 at end of file is a success.
  const ssize_t count = ::read(_fd, buffer, *length);
  if (count < 0) {
    const int error = errno;
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR, "Cannot read (" << error << ") from file (" << _fd << ")");
    return -1;
  }
  *length = static_cast<unsigned int>(count);
  // quiet drops both the record and the data dump.
  if (!quiet) {
    KXLOG(KXLOGM_OSAL, KXLOG_INF, "Data read (" << *length << "B) from file (" << _fd << ")");
    dumpData(buffer, *length);
  }
  return 0;
}

int OSAL_File::truncate(unsigned long long size) {
  if (!isOpen("truncate", true)) {
    return -1;
  }
  // ftruncate shrinks the file or extends it with zero bytes up to size.
  if (ftruncate(_fd, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Cannot truncate (" << error << ") file (" << _fd << ") to size " << size << "B");
    return -1;
  }
  KXLOG(KXLOGM_OSAL, KXLOG_INF, "File (" << _fd << ") truncated to size " << size << "B");
  return 0;
}

int OSAL_File::seekSet(unsigned long long position) {
  if (!isOpen("seekSet", true)) {
    return -1;
  }
  // The position is absolute; seeking past the end is allowed and only takes effect on the next
  // write.
  if (lseek(_fd, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(-1)) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Cannot make lseek/SEEK_SET (" << error << ") on file (" << _fd << ")");
    return -1;
  }
  KXLOG(KXLOGM_OSAL, KXLOG_INF, "lseek/SEEK_SET at pos " << position << " on file (" << _fd << ")");
  return 0;
}

int OSAL_File::sync() {
  if (!isOpen("sync", true)) {
    return -1;
  }
  if (fsync(_fd) != 0) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot synchronize (" << error << ") file (" << _fd << ")");
    return -1;
  }
  KXLOG(KXLOGM_OSAL, KXLOG_INF, "File synchronized (" << _fd << ")");
  return 0;
}

int OSAL_File::getSize(unsigned long long* size, unsigned long long* realSize, bool quiet) {
  // Size and real size are both optional, so the call can also check only that fstat succeeds.
  if (!isOpen("getSize", true)) {
    return -1;
  }
  struct stat info {};
  if (fstat(_fd, &info) != 0) {
    const int error = errno;
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR,
                       "Cannot get stat (" << error << ") on file (" << _fd << ")");
    return -1;
  }
  if (info.st_size < 0 || info.st_blocks < 0) {
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR,
                       "Incoherent values (st_size = " << static_cast<long long>(info.st_size)
                                                       << ", st_blocks = "
                                                       << static_cast<long long>(info.st_blocks)
                                                       << ") for file (" << _fd << ")");
    return -1;
  }
  if (size != nullptr) {
    *size = static_cast<unsigned long long>(info.st_size);
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_DBG, "get size = " << *size << " of file (" << _fd << ")");
  }
  if (realSize != nullptr) {
    *realSize = static_cast<unsigned long long>(info.st_blocks) * 512u;
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_DBG,
                       "get real size = " << *realSize << " of file (" << _fd << ")");
  }
  return 0;
}

int OSAL_File::close(bool quiet, bool strict) {
  // A non-strict close of a closed handle succeeds silently; a strict one logs an invalid handle
  // unless quiet and fails.
  if (_fd == -1) {
    if (!strict) {
      return 0;
    }
    isOpen("close", !quiet);
    return -1;
  }
  const int fd = _fd;
  // The handle is cleared before the close, so even a failed close leaves it closed and never
  // closes the same number twice.
  _fd = -1;
  if (closeDescriptor(fd, !quiet) != 0) {
    return -1;
  }
  OSAL_FS_LOG_UNLESS(quiet, KXLOG_INF, "File closed (" << fd << ")");
  return 0;
}

// ---------------------------------------------------------------------------
// OSAL_Dir

OSAL_Dir::~OSAL_Dir() {
  // Not strict: a directory already closed leaves no record, while an open one is closed with its
  // usual record.
  closeDir(false);
}

int OSAL_Dir::openDir(const unsigned char* path) {
  if (path == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Arguments error");
    return -1;
  }
  if (_stream != nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Cannot open (handle already in use) directory : " << osal_quoted(path));
    return -1;
  }
  // Only opendir's result decides success; the handle takes the stream just after.
  DIR* stream = opendir(sysPath(path));
  if (stream == nullptr) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot open (" << error << ") directory " << osal_quoted(path));
    return -1;
  }
  _stream = stream;
  const std::size_t length = std::strlen(sysPath(path));
  // _path must hold the path, a '/' and a NUL; entryType later adds entry names after the '/'.
  if (length + 1 >= kPathBufferSize) {
    // The stream stays in the handle until closeDir: the path cannot be kept
    // for type look-ups, but the caller still owns an open directory.
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Path too long : " << osal_quoted(path));
    return -1;
  }
  std::memcpy(_path, path, length);
  // Example: "/tmp/d" (6 bytes) gives "/tmp/d/" with _pathLength 7.
  _path[length] = '/';
  _path[length + 1] = '\0';
  _pathLength = length + 1;
  KXLOG(KXLOGM_OSAL, KXLOG_INF,
        "Directory opened (" << static_cast<const void*>(_stream) << ") -> " << osal_quoted(path));
  return 0;
}

int OSAL_Dir::readDir(void* buffer, unsigned int size, KXFileType* type) {
  // Arguments come before the handle, so a null or empty buffer is refused even on a closed
  // handle.
  if (buffer == nullptr || size == 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Arguments error");
    return -1;
  }
  if (_stream == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Invalid handle (readDir)");
    return -1;
  }
  const void* stream = _stream;
  struct dirent* entry = nullptr;
  // nextEntry gives an error number, or 0 with a null entry at the end of the listing.
  const int error = nextEntry(_stream, &entry);
  if (error != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Read directory (" << stream << ") -> error (" << error << ")");
    return -1;
  }
  char* name = static_cast<char*>(buffer);
  // The end answer leaves the type untouched and repeats on each later call.
  if (entry == nullptr) {
    name[0] = '\0';
    KXLOG(KXLOGM_OSAL, KXLOG_INF, "Read directory (" << stream << ") -> done");
    return 0;
  }
  const std::size_t length = std::strlen(entry->d_name);
  // Copies the name with its NUL when it fits, otherwise only size bytes with no NUL. Example:
  // size 10 and "abcdefghij" copy 10 bytes and fail, and the entry is gone from the stream.
  std::memcpy(name, entry->d_name, length < size ? length + 1 : size);
  if (length >= size) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Buffer too short to read directory (" << stream << ") -> \"" << entry->d_name << "\"");
    return -1;
  }
  if (type != nullptr) {
    *type = entryType(entry->d_name, entry->d_type);
  }
  KXLOG(KXLOGM_OSAL, KXLOG_INF, "Read directory (" << stream << ") -> \"" << name << "\"");
  return 0;
}

KXFileType OSAL_Dir::entryType(const char* name, unsigned char listingType) {
  switch (listingType) {
    case DT_REG:
      return KX_FILETYPE_REG;
    case DT_DIR:
      return KX_FILETYPE_DIR;
    case DT_LNK:
      return KX_FILETYPE_SYMLINK;
    case DT_UNKNOWN:
      break;
    default:
      return KX_FILETYPE_UNKNOWN;
  }
  // The file system gives no type: ask for the entry's path.
  const std::size_t length = std::strlen(name);
  // _pathLength is 0 while no directory is open or when openDir could not store the path; the
  // joined name plus its NUL must also fit the buffer.
  if (_pathLength == 0 || _pathLength + length + 1 > kPathBufferSize) {
    return KX_FILETYPE_UNKNOWN;
  }
  // The name goes after the stored '/', replacing the name of the previous look-up.
  std::memcpy(_path + _pathLength, name, length + 1);
  KXFileType type = KX_FILETYPE_UNKNOWN;
  // Not quiet, so a failed look-up is logged, while the caller only sees UNKNOWN.
  if (osal_getFileType(_path, &type, false) != 0) {
    return KX_FILETYPE_UNKNOWN;
  }
  return type;
}

int OSAL_Dir::closeDir(bool strict) {
  if (_stream == nullptr) {
    if (!strict) {
      return 0;
    }
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Invalid handle (closeDir)");
    return -1;
  }
  // The records name the stream after it is gone: only its address is kept,
  // as a number read back afterwards, never the pointer itself.
  volatile std::uintptr_t address = reinterpret_cast<std::uintptr_t>(_stream);
  const int result = closedir(_stream);
  // errno is read straight after closedir, before any logging can change it.
  const int error = errno;
  const void* stream = reinterpret_cast<const void*>(address);
  // Cleared whatever closedir returned: after a failure the handle is closed too.
  _stream = nullptr;
  // Stops entryType from joining names to a path that no longer matches an open directory.
  _pathLength = 0;
  if (result != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot close (" << error << ") directory (" << stream << ")");
    return -1;
  }
  KXLOG(KXLOGM_OSAL, KXLOG_INF, "Directory closed (" << stream << ")");
  return 0;
}

// ---------------------------------------------------------------------------
// Free functions on paths

int osal_getFileType(const unsigned char* path, KXFileType* type, bool quiet) {
  struct stat info {};
  // stat follows symbolic links, so a link reports its target's type and a dangling link fails
  // with ENOENT.
  if (refuseNullPath(path) || stat(sysPath(path), &info) != 0) {
    const int error = errno;
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR,
                       "Cannot get file type (" << error << ") for path :" << osal_quoted(path));
    return -1;
  }
  // Only regular files and directories are told apart; fifos, devices and sockets are UNKNOWN. The
  // type is left untouched on failure.
  if (type != nullptr) {
    if (S_ISREG(info.st_mode)) {
      *type = KX_FILETYPE_REG;
    } else if (S_ISDIR(info.st_mode)) {
      *type = KX_FILETYPE_DIR;
    } else {
      *type = KX_FILETYPE_UNKNOWN;
    }
  }
  return 0;
}

int osal_mkdir(const unsigned char* path, bool* existed, bool quiet) {
  bool already = false;
  // 0777 is reduced by the process umask.
  if (refuseNullPath(path) || mkdir(sysPath(path), 0777) != 0) {
    const int error = errno;
    // EEXIST counts as success whatever kind of object holds the name; existed then reports true.
    if (error != EEXIST) {
      OSAL_FS_LOG_UNLESS(
          quiet, KXLOG_ERR,
          "osal_mkdir : cannot create directory (" << error << ") at path " << osal_quoted(path));
      return -1;
    }
    already = true;
  }
  OSAL_FS_LOG_UNLESS(quiet, already ? KXLOG_DBG : KXLOG_INF,
                     "osal_mkdir : directory " << (already ? "already exists" : "created")
                                               << " at path " << osal_quoted(path));
  if (existed != nullptr) {
    *existed = already;
  }
  return 0;
}

namespace {

// Removal shared by osal_rmdir and osal_rmfile: a missing object is success.
int removeEntry(const unsigned char* path, bool* removed, bool quiet, bool directory) {
  const char* what = directory ? "osal_rmdir : " : "osal_rmfile : ";
  const char* kind = directory ? "directory" : "file";
  bool missing = false;
  // rmdir for directories, unlink for files: the same missing-object rule applies to both.
  if (refuseNullPath(path) || (directory ? rmdir(sysPath(path)) : unlink(sysPath(path))) != 0) {
    const int error = errno;
    // ENOENT means nothing to remove, which counts as success with removed set to false.
    if (error != ENOENT) {
      OSAL_FS_LOG_UNLESS(
          quiet, KXLOG_ERR,
          what << "cannot remove " << kind << " (" << error << ") at path " << osal_quoted(path));
      return -1;
    }
    missing = true;
  }
  // A missing directory is a detail; a missing file is reported as loudly as
  // a removed one.
  const int level = missing && directory ? KXLOG_DBG : KXLOG_INF;
  OSAL_FS_LOG_UNLESS(quiet, level,
                     what << kind << " " << (missing ? "not exists" : "removed") << " at path "
                          << osal_quoted(path));
  if (removed != nullptr) {
    *removed = !missing;
  }
  return 0;
}

}  // namespace

int osal_rmdir(const unsigned char* path, bool* removed) {
  // Never quiet: every removal or failure is logged.
  return removeEntry(path, removed, false, true);
}

int osal_rmfile(const unsigned char* path, bool* removed, bool quiet) {
  return removeEntry(path, removed, quiet, false);
}

int osal_rename(const unsigned char* from, const unsigned char* to, bool quiet) {
  // rename replaces an existing target and fails if the two paths are on different file systems.
  if (refuseNullPath(from) || refuseNullPath(to) || rename(sysPath(from), sysPath(to)) != 0) {
    const int error = errno;
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR,
                       "osal_rename : cannot rename file (" << error << ") at path "
                                                            << osal_quoted(from) << " to "
                                                            << osal_quoted(to));
    return -1;
  }
  OSAL_FS_LOG_UNLESS(
      quiet, KXLOG_INF,
      "osal_rename : file at path " << osal_quoted(from) << " renamed to " << osal_quoted(to));
  return 0;
}

int osal_exists(const unsigned char* path, bool* exists, bool quiet) {
  if (path == nullptr) {
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR, "osal_exists : NULL arg");
    return -1;
  }
  bool found = true;
  // F_OK asks only whether the name resolves, not for any permission.
  if (access(sysPath(path), F_OK) != 0) {
    const int error = errno;
    // A missing name or a file used as a directory in the path means "does not exist"; others,
    // such as a denied search, are errors.
    if (error != ENOENT && error != ENOTDIR) {
      OSAL_FS_LOG_UNLESS(
          quiet, KXLOG_ERR,
          "osal_exists : cannot check file (" << error << ") at path " << osal_quoted(path));
      return -1;
    }
    found = false;
  }
  // The result record is written only when the caller asks for the result.
  if (exists != nullptr) {
    *exists = found;
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_DBG,
                       "osal_exists : check file (" << (found ? "exists" : "not exists")
                                                    << ") at path " << osal_quoted(path));
  }
  return 0;
}

int osal_setAllRights(const unsigned char* path, bool quiet) {
  // chmod sets 0777 exactly; the umask applies only to creation.
  if (refuseNullPath(path) || chmod(sysPath(path), 0777) != 0) {
    const int error = errno;
    OSAL_FS_LOG_UNLESS(quiet, KXLOG_ERR,
                       "Cannot make chmod/0777 (" << error << ") at path : " << osal_quoted(path));
    return -1;
  }
  OSAL_FS_LOG_UNLESS(quiet, KXLOG_INF, "chmod/0777 at path : " << osal_quoted(path));
  return 0;
}

int osal_setTimes(const unsigned char* path, unsigned long long accessTime,
                  unsigned long long modifyTime) {
  // Input is in nanoseconds and is cut down to microseconds. Example: 1500000123456 ns gives
  // tv_sec 1500 and tv_usec 123.
  const auto toTimeval = [](unsigned long long nanoseconds) {
    struct timeval value {};
    value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000ull);
    value.tv_usec = static_cast<suseconds_t>((nanoseconds / 1000ull) % 1000000ull);
    return value;
  };
  const struct timeval times[2] = {toTimeval(accessTime), toTimeval(modifyTime)};
  // The whole second timeval also goes to the file; the times apply to the link target, since
  // utimes follows links.
  if (refuseNullPath(path) || utimes(sysPath(path), times) != 0) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Cannot change aTime & mTime (" << error << ") at path : " << osal_quoted(path));
    return -1;
  }
  KXLOG(KXLOGM_OSAL, KXLOG_INF,
        "Set aTime = " << accessTime << " ; mTime = " << modifyTime
                       << " at path : " << osal_quoted(path));
  return 0;
}

int osal_mktemp(unsigned char* pattern, int suffixLength, bool) {
  // A negative suffix length would make the C library look past the pattern.
  if (pattern == nullptr || suffixLength < 0) {
    errno = EINVAL;
    return -1;
  }
  // mkstemps replaces the six 'X' that come just before the suffix, in place, and creates the
  // file.
  const int fd = mkstemps(reinterpret_cast<char*>(pattern), suffixLength);
  if (fd < 0) {
    return -1;
  }
  ::close(fd);
  return 0;
}

int osal_getFSFreeSpace(const unsigned char* path, unsigned long long* freeBytes) {
  // An empty path is refused here, before statvfs.
  if (path == nullptr || path[0] == '\0') {
    KXLOG(KXLOGM_OSAL, KXLOG_WRN, "osal_FSGetFreeSpace : Invalid path");
    return -1;
  }
  struct statvfs info {};
  if (statvfs(sysPath(path), &info) != 0) {
    const int error = errno;
    KXLOG(
        KXLOGM_OSAL, KXLOG_WRN,
        "OSAL_FSGetFreeSpace : Cannot get fstatfs (" << error << ") on directory (" << path << ")");
    return -1;
  }
  if (freeBytes != nullptr) {
    // Available blocks are counted in units of the fundamental block size.
    *freeBytes = static_cast<unsigned long long>(static_cast<std::uint32_t>(info.f_frsize)) *
                 static_cast<unsigned long long>(info.f_bavail);
    KXLOG(KXLOGM_OSAL, KXLOG_DBG,
          "OSAL_FSGetFreeSpace : get free space = " << *freeBytes << " on FS of directory (" << path
                                                    << ")");
  }
  return 0;
}

int osal_getFSInfo(const char* path, int*, int*, int*, char*, int, char*, int) {
  return path == nullptr ? -1 : -2;
}

// ---------------------------------------------------------------------------
// OSAL_Map

OSAL_Map::~OSAL_Map() {
  unmap(false);
}

// Always -1, so each failure path in map can end with a return of this call.
int OSAL_Map::abandon(int fd, const unsigned char* path) {
  if (::close(fd) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot close file " << osal_quoted(path));
  }
  return -1;
}

int OSAL_Map::map(const unsigned char* path, bool writable, unsigned int size, char** data,
                  unsigned int* mappedSize) {
  // Any field left over from an earlier mapping refuses the call, so unmap must come first.
  if (_fd != -1 || _address != nullptr || _size != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Cannot map (handle already in use) file : " << osal_quoted(path));
    return -1;
  }
  const int fd =
      refuseNullPath(path) ? -1 : ::open(sysPath(path), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot open (" << error << ") file " << osal_quoted(path));
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Cannot get stat (" << error << ") of file " << osal_quoted(path));
    return abandon(fd, path);
  }
  // length is an unsigned int, so a file larger than UINT32_MAX cannot be mapped whole.
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > UINT32_MAX) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Size too big or incoherent (st_size = " << static_cast<long long>(info.st_size)
                                                   << ") for file " << osal_quoted(path));
    return abandon(fd, path);
  }
  // Size 0 maps the whole file. Example: a 100-byte file and size 4096 grow the file to 4096
  // before mapping; size 50 maps only the first 50 bytes and keeps the file as it is.
  const unsigned int length = size == 0 ? static_cast<unsigned int>(info.st_size) : size;
  if (static_cast<off_t>(length) > info.st_size && ftruncate(fd, static_cast<off_t>(length)) != 0) {
    const int error = errno;
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "Cannot expand to size " << length << "B (" << error << ") file " << osal_quoted(path));
    return abandon(fd, path);
  }
  // MAP_SHARED sends writes through the mapping to the file. A length of 0, from an empty file
  // with size 0, makes mmap fail.
  void* address = mmap(nullptr, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot map " << length << "B of file " << osal_quoted(path));
    return abandon(fd, path);
  }
  // The fields are set only after every step succeeded, so a failure leaves the handle empty.
  _fd = fd;
  _address = address;
  _size = length;
  if (data != nullptr) {
    *data = static_cast<char*>(address);
  }
  if (mappedSize != nullptr) {
    *mappedSize = length;
  }
  return 0;
}

int OSAL_Map::unmap(bool strict) {
  int result = 0;
  // The mapping and the descriptor are released independently, so a failure in one still lets the
  // other go.
  if (_address != nullptr) {
    if (munmap(_address, _size) != 0) {
      const int error = errno;
      KXLOG(KXLOGM_OSAL, KXLOG_ERR,
            "OSAL_Map::unmap - Cannot unmap zone " << _address << " of size " << _size << "B ("
                                                   << error << ")");
      result = -1;
    }
  } else if (strict) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "OSAL_Map::unmap - Map pointer is NULL");
    result = -1;
  }
  // The fields are cleared even after a failed munmap, so the handle can map again.
  _address = nullptr;
  _size = 0;
  if (_fd != -1) {
    if (::close(_fd) != 0) {
      const int error = errno;
      KXLOG(KXLOGM_OSAL, KXLOG_ERR, "OSAL_Map::unmap - Cannot close (" << error << ") file");
      result = -1;
    }
    _fd = -1;
  } else if (strict) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "OSAL_Map::unmap - File handle invalid");
    result = -1;
  }
  return result;
}
