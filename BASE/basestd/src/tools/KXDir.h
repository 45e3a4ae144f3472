// The toolkit's directory object and its static directory operations, over
// the abstraction layer's OSAL_Dir and path functions: listing, existence,
// creation (with missing parents), removal, a callback-driven walk of a tree
// and a recursive removal built on that walk.
//
// Error convention: as KXFile (KXFile.h), failures are logged at ERR in
// module EXCP ("NET: ...") and thrown as KXException with code 1. Every
// operation but _close, exists and the destructor runs under the "ECT" trace.
//
// Paths are NUL-terminated byte strings. Paths that the walk and the parent
// creation build hold at most 4096 characters; a longer one throws.
#ifndef BASE_BASESTD_SRC_TOOLS_KXDIR_H_
#define BASE_BASESTD_SRC_TOOLS_KXDIR_H_

#include "BASE/basestd/src/osal/osal_fs.h"
#include "BASE/basestd/src/sysdef/kxdefs.h"
#include "BASE/basestd/src/tools/KXFile.h"

// Receives the items of a walk (KXDir::browse).
class ZRDir_cbArgBrowse : public kx_interface_base_qualifier {
 public:
  // One item: its path (relative to the root when the walk asked for it) and
  // its listing type; a symbolic link is KX_FILETYPE_SYMLINK. True to go on,
  // false to stop the whole walk.
  virtual bool processItem(const unsigned char* path, KXFileType type) = 0;
};

// Removes each item it receives: files, links and other entries with
// KXFile::remove (retried), directories with one removal attempt. A failure
// is logged and dropped, and the walk always goes on, so a directory whose
// contents could not all be removed stays.
class ZRDirRemoveRecCb : public ZRDir_cbArgBrowse {
 public:
  bool processItem(const unsigned char* path, KXFileType type) override;
};

// Told of each directory that the creation functions have just created.
class ZRDir_cbArgCreateDirs : public kx_interface_base_qualifier {
 public:
  virtual void dirCreated(const unsigned char* path) = 0;
};

class KXDir : public kx_no_duplic {
 public:
  KXDir() = default;
  // Closes the directory as _close() does.
  virtual ~KXDir();

  // Opens the directory for listing. An object already open is closed first
  // (with an OSAL record saying so). Throws on failure.
  void _open(const unsigned char* path);
  // Closes the directory if it is open; never throws.
  void _close();
  // The next entry's name ("." and ".." included), valid until the next call,
  // or null at the end; `type` (may be null) receives its listing type.
  const unsigned char* read(KXFileType* type);

  // Whether a directory is at `path` (links followed). Throws only when the
  // question cannot be answered.
  static bool exists(const unsigned char* path);

  // Removes the empty directory at `path`: true when it removed one, false
  // when nothing was there. A failing removal is tried 4 times, with a pause
  // of 1 second after each failure, then throws (about 4 seconds in all).
  static bool remove(const unsigned char* path);

  // Removes the directory at `path` if it holds nothing. Returns whether a
  // directory was there; `empty` (may be null) receives whether none is left
  // (it was empty and removed, or it was missing). Something other than a
  // directory throws.
  static bool removeIfEmpty(const unsigned char* path, bool* empty);

  // Walks the directory at `path` depth first, calling `cb` for each entry
  // ("." and ".." left out) in the system's listing order. `recursive`:
  // enter subdirectories (never links). `includeRoot`: report the root too,
  // as `path` in full. `postOrder`: report a directory after its contents
  // rather than before. `relative`: report entries relative to `path`.
  // Returns false when the callback stopped the walk. A listing that fails
  // part-way is logged (module SCAN) and that directory counts as done.
  static bool browse(const unsigned char* path, bool recursive, bool includeRoot, bool postOrder,
                     ZRDir_cbArgBrowse& cb, bool relative);

  // Removes the tree at `path`, contents first. False when nothing was
  // there, true after the removal walk, which goes on past items it cannot
  // remove (they and their directories stay, with their records). Links in
  // the tree are removed, never followed.
  static bool removeRec(const unsigned char* path);

  // Creates the directory at `path`; with `withParents`, missing parents
  // too. `cb` (may be null) is told of every directory created. Returns
  // whether it already existed.
  static bool create(const unsigned char* path, bool withParents, ZRDir_cbArgCreateDirs* cb);

  // Creates the missing directories above the last component of `path`, from
  // the top down, telling `cb` (may be null) of each. A path ending with "/"
  // names a directory that is created too.
  static void createParentsOfPath(const unsigned char* path, ZRDir_cbArgCreateDirs* cb);

  // create() for each path of the ";"-separated `pathList` (empty pieces
  // skipped), in order. Returns the result of the last, false when the list
  // names none.
  static bool creates(const unsigned char* pathList, bool withParents, ZRDir_cbArgCreateDirs* cb);

 private:
  // The walk below `path`; `skip` leading characters are cut from every
  // reported entry path.
  static bool _browse(const unsigned char* path, bool recursive, bool includeRoot, bool postOrder,
                      ZRDir_cbArgBrowse& cb, unsigned int skip);
  // Creates the missing parents of the first `length` characters of `path`,
  // which it cuts and restores in place.
  static void _createParentsOfPathRec(unsigned char* path, unsigned int length,
                                      ZRDir_cbArgCreateDirs* cb);

  OSAL_Dir _dir;
  unsigned char _name[KX_PATH_BUFFER_SIZE] = {};
  bool _opened = false;
};

#endif  // BASE_BASESTD_SRC_TOOLS_KXDIR_H_
