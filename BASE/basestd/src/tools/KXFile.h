// The toolkit's file object and its static path operations, over the
// abstraction layer's OSAL_File and path functions.
//
// Error convention: where the layer answers -1, KXFile logs at ERR in module
// EXCP ("NET: ...") and throws KXException with code 1, so that callers write
// straight-line code. Every operation but close and the destructor runs under
// the "ECT" trace (KXException.h): an exception leaving it adds one
// "ECT - <address>" record per operation it passes through. The layer's own
// records appear as the layer writes them.
//
// Paths are NUL-terminated byte strings; in records a path stands between
// double quotes, with "(root)" for the empty path.
#ifndef BASE_BASESTD_SRC_TOOLS_KXFILE_H_
#define BASE_BASESTD_SRC_TOOLS_KXFILE_H_

#include "BASE/basestd/src/osal/osal_fs.h"
#include "BASE/basestd/src/sysdef/kxdefs.h"

// Longest path that cleanupPath writes and that copy backs up, in characters;
// buffers for such paths hold one more byte for the terminator.
constexpr unsigned int KX_PATH_MAX_CHARS = 4096;
constexpr unsigned int KX_PATH_BUFFER_SIZE = KX_PATH_MAX_CHARS + 1;

class KXFile : public kx_no_duplic {
 public:
  KXFile() = default;
  // Closes the file as close() does.
  virtual ~KXFile();

  // Opens `path` (KX_OPENMODE_*, KX_OPENOPT_* as OSAL_File::open). With
  // KX_OPENOPT_MKPARENTS and a mode that creates, missing parent directories
  // are created when the first attempt fails. An object already open is
  // closed first (with an OSAL record saying so). Throws on failure and is
  // then closed.
  void open(const unsigned char* path, KXOpenMode mode, unsigned short options);

  // Closes the file if it is open; never throws.
  void close();

  // Reads until `length` bytes are in or the file ends; returns the count.
  unsigned int read(void* buffer, unsigned int length);
  // Reads exactly `length` bytes; throws when the file ends first.
  void readFix(void* buffer, unsigned int length);
  void writeFix(const void* buffer, unsigned int length);
  void truncate(unsigned long long size);
  // Moves the offset back to 0.
  void reset();
  void seekSet(unsigned long long position);
  void sync();
  // The file's length; `realSize` (may be null) receives the space it occupies.
  unsigned long long getSize(unsigned long long* realSize);

  // Whether anything is at `path` (links followed).
  static bool exists(const unsigned char* path);

  // Removes the entry at `path` (not a directory; a link, not its target).
  // True when it removed one, false when nothing was there. A failing removal
  // is tried 4 times, with a pause of 1 second after each failure, then
  // throws (about 4 seconds in all).
  static bool remove(const unsigned char* path);

  // Creates an empty file and its missing parents. False, touching nothing,
  // when something is already at `path`.
  static bool createEmpty(const unsigned char* path);

  // KX_FILETYPE_NOTEXISTS, or the type with links followed: _REG, _DIR or
  // _UNKNOWN.
  static KXFileType getType(const unsigned char* path);

  // Sets the permission bits to 0777. With `quiet`, a failure is ignored.
  static void setAllRights(const unsigned char* path, bool quiet);

  // Access and modification times in nanoseconds since the Unix epoch.
  static void setTimes(const unsigned char* path, unsigned long long accessTime,
                       unsigned long long modifyTime);

  // Renames, replacing an existing `to`; retried as remove.
  static void rename(const unsigned char* from, const unsigned char* to);

  // Copies the content of the regular file `from` to the new file `to`, in
  // passes of 32768 bytes; nothing but the bytes is copied. Something at
  // `to` is an error, unless `backupExisting`: it is then renamed to `to`
  // followed by ".bak", replacing an older backup. Both files are held with
  // an advisory exclusive lock (not waited for) during the copy. A failure
  // leaves what was written so far.
  static void copy(const unsigned char* from, const unsigned char* to, bool backupExisting);

  // Normalises the absolute `path` into `out` (KX_PATH_BUFFER_SIZE bytes):
  // runs of slashes become one and trailing slashes go; "." and ".." are
  // kept. Returns `out`, null for a null path, and an empty path itself
  // (leaving `out` untouched). Throws for a relative path and for a result
  // longer than KX_PATH_MAX_CHARS.
  static unsigned char* cleanupPath(const unsigned char* path, unsigned char* out);

 private:
  // Throws "File not opened (<operation>)" unless open.
  void requireOpened(const char* operation) const;
  // Under the trace: requires the file open, then makes one layer call, whose
  // -1 is thrown with `failure`.
  template <typename Call>
  void onOpenFile(const char* operation, const char* failure, Call&& call);

  OSAL_File _file;
  bool _opened = false;
};

#endif  // BASE_BASESTD_SRC_TOOLS_KXFILE_H_
