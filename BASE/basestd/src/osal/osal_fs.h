// Files, directories and memory maps of the abstraction layer.
//
// Error convention: every operation returns 0 on success and -1 on failure
// (osal_getFSInfo excepted) and logs in module OSAL: failures at ERR (a few
// at EL2 or WRN), successes at INF or DBG. A `quiet` argument silences the
// operation's own records; a `strict` argument of a release operation makes
// releasing an empty handle an error. Nothing is retried. In records a path
// stands between double quotes, "(root)" standing for the empty path, and
// system error numbers print in decimal.
//
// Paths are NUL-terminated byte strings handed to the system unchanged.
#ifndef BASE_BASESTD_SRC_OSAL_OSAL_FS_H_
#define BASE_BASESTD_SRC_OSAL_OSAL_FS_H_

#include <dirent.h>
#include <limits.h>

#include <cstddef>

#include "BASE/basestd/src/log/KXStreamLogger.h"
#include "BASE/basestd/src/sysdef/kxdefs.h"

// Size of the buffer that osal_getRealPath fills: the system's longest path
// with its terminator (4096 on Linux, 1024 on macOS).
constexpr unsigned int OSAL_MAX_PATH = PATH_MAX;

// A path as it appears in the layer's records: between double quotes, with
// "(root)" for the empty path. Insert it into a log message:
//   KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot open (" << errno << ") file " << osal_quoted(path));
struct OSAL_QuotedPath {
  const unsigned char* path;
};
inline OSAL_QuotedPath osal_quoted(const unsigned char* path) {
  return OSAL_QuotedPath{path};
}
KXStreamLogger& operator<<(KXStreamLogger& out, OSAL_QuotedPath quoted);

// A handle on one open file. Reads and writes are single system calls at the
// file's current offset, with no buffering in the handle. Destroying an open
// handle closes its file without a record. One thread uses a handle at a time.
class OSAL_File : public kx_no_duplic {
 public:
  OSAL_File() = default;
  virtual ~OSAL_File();

  // Opens `path` into this handle; the offset starts at 0 and no mode
  // truncates or appends. New files get the bits 0777 less the creation mask.
  // `options` (KX_OPENOPT_*):
  //   NOCACHE   keep the file's data out of the system cache; on Linux the
  //             cached pages are dropped once at open. A failure only warns.
  //   LOCK      take an advisory exclusive whole-file lock (flock); without
  //             LOCKWAIT the call fails at once when another open holds it.
  //   LOCKWAIT  with LOCK: wait until the lock is granted.
  // Other bits are ignored. Refused on a handle that already holds a file,
  // which then stays open and untouched. The descriptor is not inherited by
  // child processes.
  int open(const unsigned char* path, KXOpenMode mode, unsigned short options, bool quiet);

  // As open, but a symbolic link at the path's last component is refused
  // (the open fails with ELOOP) instead of being followed. For files in
  // directories that other users can write to.
  int openNoFollow(const unsigned char* path, KXOpenMode mode, unsigned short options, bool quiet);

  // Writes exactly `length` bytes with one write call; a short write fails
  // and leaves what was written in the file.
  int writeFix(const void* buffer, unsigned int length);

  // Reads up to *length bytes with one read call and stores the count read
  // back through `length` (0 at the end of the file).
  int read(void* buffer, unsigned int* length, bool quiet);

  // Sets the file's length; the offset does not move.
  int truncate(unsigned long long size);

  // Moves the offset to an absolute position.
  int seekSet(unsigned long long position);

  // Flushes the file's data and metadata to the device.
  int sync();

  // `size` receives the file's length and `realSize` the space it occupies
  // (512-byte blocks); either may be null. A closed handle is reported even
  // when quiet.
  int getSize(unsigned long long* size, unsigned long long* realSize, bool quiet);

  // Closes the file. On a closed handle: -1 when `strict`, else 0. The handle
  // is closed afterwards whatever the outcome.
  int close(bool quiet, bool strict);

 private:
  int openFile(const unsigned char* path, KXOpenMode mode, unsigned short options, bool quiet,
               int extraFlags);
  // Logs "Invalid handle (<operation>)" and answers false on a closed handle.
  bool isOpen(const char* operation, bool speak) const;
  // Closes `fd`; a failure is logged at EL2 (when `speak`) and gives -1.
  static int closeDescriptor(int fd, bool speak);
  // Logs the level-DGB dump of data read or written.
  static void dumpData(const void* data, unsigned int count);
  // Platform: drops the file's cached data. 0 or the system error number.
  static int dropCache(int fd);

  int _fd = -1;
};

// Reads one directory's entries, in the system's order, once. The entries
// "." and ".." are returned like any other. One thread uses a handle at a
// time; different handles may be read from different threads.
class OSAL_Dir : public kx_no_duplic {
 public:
  static constexpr std::size_t kPathBufferSize = 4097;  // 4096 characters and a terminator

  OSAL_Dir() = default;
  // Closes an open directory (with its record) as closeDir(false).
  virtual ~OSAL_Dir();

  // Opens the directory at `path`. A path of 4096 bytes or more fails after
  // the directory was opened: the handle then stays in use until closeDir.
  int openDir(const unsigned char* path);

  // Copies the next entry's name into `buffer` (at most `size` bytes with its
  // terminator) and, when `type` is not null, its type: KX_FILETYPE_REG, _DIR,
  // _SYMLINK or _UNKNOWN. At the end the name is empty and `type` untouched.
  // A name that does not fit fails that call only; the entry is consumed.
  int readDir(void* buffer, unsigned int size, KXFileType* type);

  // Closes the directory. On a closed handle: -1 when `strict`, else 0.
  int closeDir(bool strict);

 protected:
  // Type of the entry `name` of the open directory from its listing type
  // (a DT_* value). When the listing gives no type, the type is looked up by
  // path (links followed); KX_FILETYPE_UNKNOWN when that fails or the joined
  // path does not fit the path buffer.
  KXFileType entryType(const char* name, unsigned char listingType);

 private:
  // Platform: the next entry of `stream` through *entry (null at the end).
  // Returns 0, or the system error number of a failed read.
  static int nextEntry(DIR* stream, struct dirent** entry);

  DIR* _stream = nullptr;
  // The open directory's path and a "/"; an entry's name is written after it
  // while its type is looked up by path.
  unsigned char _path[kPathBufferSize] = {};
  std::size_t _pathLength = 0;  // including the "/"
};

// Type of the object at `path`, following links: KX_FILETYPE_REG, _DIR or
// _UNKNOWN. A dangling link fails. `type` may be null.
int osal_getFileType(const unsigned char* path, KXFileType* type, bool quiet);

// Creates one directory with the bits 0777 less the creation mask. An object
// already at `path` (of any kind) counts as success; `existed` (may be null)
// tells whether it was there.
int osal_mkdir(const unsigned char* path, bool* existed, bool quiet);

// Removes one empty directory; a missing one counts as success. `removed`
// (may be null) tells whether it was removed now.
int osal_rmdir(const unsigned char* path, bool* removed);

// Removes one entry that is not a directory; a missing one counts as success.
int osal_rmfile(const unsigned char* path, bool* removed, bool quiet);

// Renames with the system's semantics: an existing target is replaced.
int osal_rename(const unsigned char* from, const unsigned char* to, bool quiet);

// Whether `path` names anything; a path that continues below a file answers
// "not exists". `exists` (may be null) receives the answer.
int osal_exists(const unsigned char* path, bool* exists, bool quiet);

// Sets the permission bits to 0777.
int osal_setAllRights(const unsigned char* path, bool quiet);

// Sets the access and modification times, following links. Times are
// nanoseconds since the Unix epoch; parts below the microsecond are dropped.
int osal_setTimes(const unsigned char* path, unsigned long long accessTime,
                  unsigned long long modifyTime);

// Creates a new unique file from `pattern` (six "X" then `suffixLength`
// suffix characters), writes the chosen name back into it and closes the
// file. The third argument is ignored. Logs nothing.
int osal_mktemp(unsigned char* pattern, int suffixLength, bool);

// Bytes available to unprivileged users on the file system holding `path`.
// `freeBytes` may be null.
int osal_getFSFreeSpace(const unsigned char* path, unsigned long long* freeBytes);

// Canonical absolute path of `path`, without links, "." or "..". `resolved`
// must hold OSAL_MAX_PATH bytes; after a failure it holds the part of the
// path at which resolution stopped, or the empty string.
int osal_getRealPath(const unsigned char* path, unsigned char* resolved);

// Not supported: -1 for a null path, -2 otherwise; touches nothing.
int osal_getFSInfo(const char* path, int*, int*, int*, char*, int, char*, int);

// Maps one existing file, or its first part, into memory, shared with the
// file and from offset 0. Files of 4 GiB or more cannot be mapped. Destroying
// a mapped handle releases its mapping and its file as unmap(false).
class OSAL_Map : public kx_no_duplic {
 public:
  OSAL_Map() = default;
  ~OSAL_Map();

  // Maps `size` bytes of `path` (0: the whole file) for reading, and for
  // writing when `writable`; a writable file shorter than `size` is grown
  // first (the new bytes read as zero). `data` and `mappedSize` (each may be
  // null) receive the mapping. Refused on a handle that holds a mapping.
  int map(const unsigned char* path, bool writable, unsigned int size, char** data,
          unsigned int* mappedSize);

  // Releases the mapping and the file; the handle is idle afterwards. With
  // `strict`, a missing mapping or file is an error.
  int unmap(bool strict);

 private:
  // Closes `fd` after a failed map; returns -1.
  static int abandon(int fd, const unsigned char* path);

  int _fd = -1;
  void* _address = nullptr;
  unsigned int _size = 0;
};

#endif  // BASE_BASESTD_SRC_OSAL_OSAL_FS_H_
